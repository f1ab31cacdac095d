#include "loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace kalvex::sync::testing {

namespace {

int bind_loopback(int& port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

Loopback::Loopback(std::unique_ptr<httplib::Server> server, bool tls)
    : server_(std::move(server)), tls_(tls) {
  // After routing, so the body has been read; before the answer is written, so a test that
  // has its answer sees the record.
  server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    Received r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.body = req.body;
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(r));
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server could not bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

Loopback::~Loopback() {
  server_->stop();
  thread_.join();
}

std::string Loopback::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<Received> Loopback::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

void Loopback::clear() {
  std::lock_guard lock(mutex_);
  received_.clear();
}

SilentListener::SilentListener() {
  listen_fd_ = bind_loopback(port_, 16);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd >= 0) {
          std::lock_guard lock(mutex_);
          accepted_.push_back(fd);
        }
      }
    }
  });
}

std::size_t SilentListener::accepted() {
  std::lock_guard lock(mutex_);
  return accepted_.size();
}

SilentListener::~SilentListener() {
  stop_ = true;
  thread_.join();
  for (int fd : accepted_) ::close(fd);
  ::close(listen_fd_);
}

RawServer::RawServer(Answer answer) : answer_(std::move(answer)) {
  listen_fd_ = bind_loopback(port_, 16);
  acceptor_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
  acceptor_.join();
  // The acceptor has ended, so no thread is added any more.
  for (auto& t : connections_) t.join();
  ::close(listen_fd_);
}

std::vector<RawRequest> RawServer::received() {
  std::lock_guard lock(mutex_);
  return received_;
}

namespace {

// Waits for more bytes on `fd`; false once the peer has closed or `stop` is set.
bool fill(int fd, std::string& buffer, const std::atomic<bool>& stop) {
  char chunk[65536];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// The next whole request at the front of `buffer`, reading more as needed.
std::optional<RawRequest> read_request(int fd, std::string& buffer, const std::atomic<bool>& stop) {
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(fd, buffer, stop)) return std::nullopt;
  }
  RawRequest request;
  request.head = buffer.substr(0, head_end + 4);
  std::string lower = request.head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t length = 0;
  if (const auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::stoul(request.head.substr(at + 17));
  }
  while (buffer.size() < head_end + 4 + length) {
    if (!fill(fd, buffer, stop)) return std::nullopt;
  }
  request.body = buffer.substr(head_end + 4, length);
  buffer.erase(0, head_end + 4 + length);
  return request;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sends filler until the peer has gone or `stop` is set.
void send_forever(int fd, const std::atomic<bool>& stop) {
  const std::string chunk(65536, 'x');
  while (!stop) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) return;
  }
}

}  // namespace

void RawServer::serve(int fd) {
  std::string buffer;
  bool reset = false;
  while (auto request = read_request(fd, buffer, stop_)) {
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = received_.size();
      received_.push_back(*request);
    }
    const auto reply = answer_(index, *request);
    if (!reply || !send_all(fd, reply->bytes)) break;
    if (reply->endless) send_forever(fd, stop_);
    if (reply->close_as_next_arrives) {
      pollfd p{fd, POLLIN, 0};
      while (!stop_ && ::poll(&p, 1, 20) == 0) {
      }
    }
    reset = reply->reset;
    if (reply->close || reply->endless || reply->close_as_next_arrives) break;
  }
  if (reset) {
    // A linger time of zero makes close() send a reset at once.
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  } else {
    ::shutdown(fd, SHUT_RDWR);
  }
  ::close(fd);
}

std::unique_ptr<httplib::Server> moved_to(int status, std::string target) {
  auto s = std::make_unique<httplib::Server>();
  s->Post(R"(/.*)", [status, target = std::move(target)](const httplib::Request& req,
                                                          httplib::Response& res) {
    res.status = status;
    res.set_header("Location", target + req.path);
  });
  return s;
}

int closed_port() {
  int port = 0;
  const int fd = bind_loopback(port, 1);
  ::close(fd);
  return port;
}

const std::vector<AddressCredentials>& address_credentials() {
  static const std::vector<AddressCredentials> cases = {
      {"alice:s3cretPW@", {{"alice", "s3cretPW"}}},
      {":s3cretPW@", {{"", "s3cretPW"}}},
      {"alice@", {{"alice", ""}}},
      {"alice:s3cret%40PW%3A%2F@", {{"alice", "s3cret@PW:/"}}},
      {"", std::nullopt},
  };
  return cases;
}

std::string header_in(const std::string& head, const std::string& name) {
  std::string lower_head = head;
  std::string lower_name = "\r\n" + name + ":";
  for (auto* text : {&lower_head, &lower_name}) {
    for (auto& c : *text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const auto at = lower_head.find(lower_name);
  if (at == std::string::npos) return {};
  auto begin = head.find_first_not_of(' ', at + lower_name.size());
  const auto end = head.find("\r\n", begin);
  return head.substr(begin, end - begin);
}

std::string authorization_for(const AddressCredentials& c) {
  if (!c.sent) return {};
  return httplib::make_basic_authentication_header(c.sent->first, c.sent->second).second;
}

std::string last_authorization(RawServer& server) {
  const auto got = server.received();
  return got.empty() ? "<no request>" : header_in(got.back().head, "Authorization");
}

TestCerts make_test_certs(const std::string& dir) {
  TestCerts certs{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  const std::string q = "'" + dir + "'";
  const std::string script =
      "cd " + q + " && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj '/CN=Kalvex Test CA' >/dev/null 2>&1 && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr "
      "-subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
      "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
      "-out server.pem -days 2 -extfile ext.cnf >/dev/null 2>&1";
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
  return certs;
}

}  // namespace kalvex::sync::testing
