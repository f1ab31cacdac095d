/*
 * Runs a test body in a forked child and collects its results, along with helpers a child uses to
 * drop root and cap its memory. run_in_child sends the body's returned text back over one pipe and
 * the child's standard error over another. The parent polls both pipes until each reaches end of
 * file, then reaps the child, so a child that fills one pipe never stalls waiting on the other.
 */
#include "child.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace kalvex::testing {

namespace {

// Used as both the user id and the group id whenever the process runs as root.
constexpr uid_t kNobody = 65534;

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write or any other error drops the rest silently, so the parent sees a shortened
    // report.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

bool ChildOutcome::exited_with(int code) const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

std::string ChildOutcome::how_it_ended() const {
  if (WIFEXITED(wait_status)) return "exit " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "signal " + std::to_string(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

ChildOutcome run_in_child(const std::function<std::string()>& body) {
  int report_pipe[2];
  int err_pipe[2];
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Flushing before fork keeps buffered output from being written once by each process.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::close(report_pipe[0]);
    ::close(err_pipe[0]);
    ::dup2(err_pipe[1], 2);
    const int null = ::open("/dev/null", O_WRONLY);
    // If /dev/null cannot be opened, standard output stays inherited.
    if (null >= 0) ::dup2(null, 1);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& e) {
      report = std::string("the child threw: ") + e.what();
    }
    write_all(report_pipe[1], report);
    // _exit skips stdio cleanup, so the flush must come first.
    std::fflush(nullptr);
    ::_exit(0);
  }
  ::close(report_pipe[1]);
  ::close(err_pipe[1]);

  ChildOutcome outcome;
  pollfd fds[2] = {{report_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* into[2] = {&outcome.report, &outcome.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error retires that pipe; a negative fd makes poll skip the entry.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      into[i]->append(buf, static_cast<std::size_t>(n));
    }
  }
  for (const auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // Runs only after both pipes close, which the child's exit (or an exec, through O_CLOEXEC)
  // brings about.
  while (::waitpid(pid, &outcome.wait_status, 0) < 0 && errno == EINTR) {
  }
  return outcome;
}

uid_t ordinary_uid() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

gid_t ordinary_gid() { return ::geteuid() == 0 ? kNobody : ::getegid(); }

bool become_ordinary_user() {
  if (::geteuid() != 0) return true;
  if (::setgroups(0, nullptr) != 0) return false;
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return false;
  // Root could take its identity back after a partial change; make sure it cannot.
  return ::geteuid() == kNobody && ::setuid(0) != 0;
}

bool limit_address_space(std::size_t headroom) {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const auto page = static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
  // For example, 2000 pages of 4096 bytes plus 1048576 of headroom gives 9240576 bytes as both the
  // soft and the hard limit.
  const rlimit limit{pages * page + headroom, pages * page + headroom};
  return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace kalvex::testing
