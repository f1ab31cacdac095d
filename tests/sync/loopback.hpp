#pragma once
// Loopback servers for the cloud tests: a cpp-httplib server on 127.0.0.1 that records what it
// received, a listener that never answers, and a CA with a server certificate made by openssl.
#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kalvex::sync::testing {

struct Received {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;
  std::string body;

  bool has_header(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// Runs `server` on a free port of 127.0.0.1 until destroyed. Every request that reaches a
// handler is recorded first.
class Loopback {
 public:
  explicit Loopback(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>(),
                    bool tls = false);
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  httplib::Server& server() { return *server_; }
  int port() const { return port_; }
  std::string base() const;  // "http://127.0.0.1:PORT" (or https)

  std::vector<Received> received();
  void clear();

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Received> received_;
};

// Accepts connections and never writes a byte (nor reads one).
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  // Connections accepted so far.
  std::size_t accepted();

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> accepted_;
};

// A server that speaks raw bytes, for answers a well-behaved server library will not write
// (a reason phrase of its own, a body cut short, no HTTP at all) and for connections dropped
// at a chosen request. Each connection is served on a thread of its own: requests are read one
// after another (the head, then as many body bytes as it announces) and each gets what
// `answer` returns for it, written as given.
struct RawRequest {
  std::string head;
  std::string body;
};

class RawServer {
 public:
  struct Reply {
    std::string bytes;
    // Close the connection once written; otherwise read the next request on it.
    bool close = true;
    // Close it with a reset rather than an orderly end.
    bool reset = false;
    // After `bytes`, send filler without end, until the peer goes away.
    bool endless = false;
    // Keep the connection after `bytes` until the peer sends more (left unread) or leaves, then
    // close it: a server whose keep-alive ends just as the next request comes in, and which
    // never takes that request.
    bool close_as_next_arrives = false;
  };
  // `index` counts the requests over all connections, from 0. No reply: the connection is
  // closed without a byte written.
  using Answer = std::function<std::optional<Reply>(std::size_t index, const RawRequest&)>;

  explicit RawServer(Answer answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Every request read to its end, in the order they arrived.
  std::vector<RawRequest> received();

 private:
  void serve(int fd);

  Answer answer_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<RawRequest> received_;
};

// Answers every connection's first request with `response`, then closes.
class CannedServer : public RawServer {
 public:
  explicit CannedServer(std::string response)
      : RawServer([response = std::move(response)](std::size_t, const RawRequest&) {
          return std::optional<Reply>(Reply{response, true});
        }) {}
};

// A service that has moved: every POST is answered with `status` and a Location on `target`
// (an address such as "http://127.0.0.1:PORT") with the request's path.
std::unique_ptr<httplib::Server> moved_to(int status, std::string target);

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

// Credentials as a user may write them into the cloud address: the text between "://" and the
// host, and the user name and password the server is to receive for it as Basic credentials
// (none when the address carries none).
struct AddressCredentials {
  std::string userinfo;
  std::optional<std::pair<std::string, std::string>> sent;
};
// Name and password, a password alone, a name alone, a percent-encoded password, none at all.
const std::vector<AddressCredentials>& address_credentials();
// The value of the header `name` (compared without regard to case) in a raw request head;
// empty when absent.
std::string header_in(const std::string& head, const std::string& name);
// The Authorization header value that the server is to receive for `c`; empty for none.
std::string authorization_for(const AddressCredentials& c);
// The Authorization header value of the last request `server` received; "<no request>" when
// it received none.
std::string last_authorization(RawServer& server);

// A certificate authority and a certificate for 127.0.0.1 signed by it, written to `dir`.
struct TestCerts {
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
};
TestCerts make_test_certs(const std::string& dir);

}  // namespace kalvex::sync::testing
