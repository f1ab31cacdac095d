#include "script/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kalvex::script {

namespace {

std::string not_regular_text(mode_t mode) {
  if (S_ISFIFO(mode)) return "not a regular file: a named pipe";
  if (S_ISSOCK(mode)) return "not a regular file: a socket";
  if (S_ISCHR(mode)) return "not a regular file: a character device";
  if (S_ISBLK(mode)) return "not a regular file: a block device";
  return "not a regular file";
}

// Closes the descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

std::expected<std::string, SourceFailure> read_source_file(const std::string& path) {
  // O_NONBLOCK: a named pipe opens at once, with or without a writer, and is then refused.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A socket or a device without its driver: opened as a mere path, it tells which it is.
  if (fd < 0 && errno == ENXIO) fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::unexpected(SourceFailure{true, {}});
  const Descriptor file{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return std::unexpected(SourceFailure{true, {}});
  if (!S_ISREG(st.st_mode)) return std::unexpected(SourceFailure{false, not_regular_text(st.st_mode)});
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SourceFailure{false, std::generic_category().message(errno)});
    }
    if (n == 0) return text;
    text.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace kalvex::script
