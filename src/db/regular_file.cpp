#include "db/regular_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "db/fs_errors.hpp"

namespace kalvex::db {

namespace {

std::string not_regular_text(mode_t mode) {
  std::string text = "not a regular file";
  if (S_ISFIFO(mode)) {
    text += ": a named pipe";
  } else if (S_ISSOCK(mode)) {
    text += ": a socket";
  } else if (S_ISCHR(mode)) {
    text += ": a character device";
  } else if (S_ISBLK(mode)) {
    text += ": a block device";
  }
  return text;
}

OpenFailure os_failure(int error_number) { return {error_number, os_error_text(error_number)}; }

}  // namespace

int RegularFile::close() {
  const int rc = fd_ >= 0 ? ::close(fd_) : 0;
  fd_ = -1;
  return rc;
}

std::expected<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path,
                                                          int flags, mode_t mode) {
  // O_NONBLOCK: a named pipe opens at once whether or not another process holds its other end,
  // and a file under another process's lease fails instead of waiting for it.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  // Only a named pipe that nobody reads, a socket or a device without its driver fail with
  // ENXIO: opened as a mere path (which reads or writes nothing), it tells which one it is.
  const bool path_only = fd < 0 && errno == ENXIO;
  if (path_only) fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_failure(path_only ? ENXIO : errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(os_failure(err));
  }
  RegularFile file(fd, st);
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_failure(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(OpenFailure{0, not_regular_text(st.st_mode)});
  if (path_only) return std::unexpected(os_failure(ENXIO));  // replaced by a file meanwhile
  // A regular file's reads and writes never wait on another process; the flag goes so that
  // they behave as plain ones.
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    return std::unexpected(os_failure(errno));
  }
  return file;
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  auto file = open_regular_file(path, O_RDONLY);
  if (!file) return std::unexpected(std::move(file.error().text));
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file->fd(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<void> write_all(int fd, std::string_view content) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace kalvex::db
