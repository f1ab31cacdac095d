#include "invoke_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kalvex::testing {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::string invoke_binary_path() {
#ifdef KALVEX_INVOKE_PATH
  return KALVEX_INVOKE_PATH;
#else
  return "kalvex-invoke";
#endif
}

InvokeProcess::InvokeProcess(std::map<std::string, std::string> env, std::string working_dir) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string binary = invoke_binary_path();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      ::close(fd);
    }
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(127);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    execve(binary.c_str(), argv, envp.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  fcntl(err_fd_, F_SETFL, fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
  signal(SIGPIPE, SIG_IGN);
}

InvokeProcess::~InvokeProcess() {
  if (!status_ && pid_ > 0) {
    close_fd(in_fd_);
    // Give it a moment to end by itself, then make sure it does.
    for (int i = 0; i < 200 && !status_; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
      if (!status_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!status_) {
      kill(pid_, SIGKILL);
      int st = 0;
      waitpid(pid_, &st, 0);
    }
  }
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void InvokeProcess::send_line(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(in_fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("write to kalvex-invoke failed");
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool InvokeProcess::read_line(std::string& line, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = out_buffer_.find('\n');
    if (nl != std::string::npos) {
      line = out_buffer_.substr(0, nl);
      out_buffer_.erase(0, nl + 1);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_fd_ < 0) return false;
    pollfd pfd{out_fd_, POLLIN, 0};
    int rc = poll(&pfd, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    char buf[65536];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      close_fd(out_fd_);
      return false;
    }
    out_buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

void InvokeProcess::take_line(const std::string& line) {
  auto j = Json::parse(line, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    throw std::runtime_error("kalvex-invoke wrote a line that is not a JSON object: " + line);
  }
  if (j.contains("event")) {
    events_.push_back(Event{j["event"].get<std::string>(), j["payload"]});
  } else if (j.contains("ok")) {
    replies_.push_back(Reply{true, j["ok"], {}});
  } else if (j.contains("err")) {
    replies_.push_back(Reply{false, nullptr, j["err"].get<std::string>()});
  } else {
    throw std::runtime_error("unexpected line from kalvex-invoke: " + line);
  }
}

std::optional<InvokeProcess::Reply> InvokeProcess::next_reply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (replies_taken_ >= replies_.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::string line;
    if (left.count() <= 0 || !read_line(line, left)) return std::nullopt;
    take_line(line);
  }
  return replies_[replies_taken_++];
}

InvokeProcess::Reply InvokeProcess::call(const std::string& cmd, const Json& args,
                                         std::chrono::milliseconds timeout) {
  Json request = {{"cmd", cmd}, {"args", args}};
  send_line(request.dump());
  auto reply = next_reply(timeout);
  if (!reply) throw std::runtime_error("no reply to " + cmd + "; stderr: " + stderr_text());
  return *reply;
}

bool InvokeProcess::wait_event(const std::string& name, const std::optional<Json>& payload,
                               std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (; events_scanned_ < events_.size(); ++events_scanned_) {
      const auto& e = events_[events_scanned_];
      if (e.name == name && (!payload || e.payload == *payload)) {
        ++events_scanned_;
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    std::string line;
    if (left.count() <= 0 || !read_line(line, left)) return false;
    take_line(line);
  }
}

int InvokeProcess::finish(std::chrono::milliseconds timeout) {
  close_fd(in_fd_);
  std::string line;
  while (read_line(line, timeout)) take_line(line);
  if (!status_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        status_ = st;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  stderr_text();
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
}

std::string InvokeProcess::stderr_text() {
  if (err_fd_ >= 0) {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(err_fd_, buf, sizeof buf);
      if (n <= 0) break;
      err_text_.append(buf, static_cast<std::size_t>(n));
    }
  }
  return err_text_;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kalvex-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kalvex::testing
