#pragma once
// Loopback servers for the cloud tests: a cpp-httplib server on 127.0.0.1 that records what it
// received, a listener that never answers, and a CA with a server certificate made by openssl.
#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> accepted_;
};

// Answers every connection with `response`, written as given, once the request has arrived;
// then closes. For answers a well-behaved server library will not write (a reason phrase of
// its own, a body cut short).
class CannedServer {
 public:
  explicit CannedServer(std::string response);
  ~CannedServer();
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string response_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

// A certificate authority and a certificate for 127.0.0.1 signed by it, written to `dir`.
struct TestCerts {
  std::string ca_cert;
  std::string server_cert;
  std::string server_key;
};
TestCerts make_test_certs(const std::string& dir);

}  // namespace kalvex::sync::testing
