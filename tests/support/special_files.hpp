#pragma once
// Entries that stand where a program expects a regular file but are none, each made so that a
// plain open, read or write of it would wait for ever: a named pipe that nobody holds open (an
// open for reading waits for a writer), one that this process holds open at both ends without
// reading or writing (a read waits for data, a write larger than the pipe holds waits for
// room), and a bound UNIX socket (which no open can reach).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kalvex::testing {

enum class Special { Pipe, HeldPipe, Socket };

inline const char* special_name(Special kind) {
  switch (kind) {
    case Special::Pipe: return "a named pipe nobody holds open";
    case Special::HeldPipe: return "a named pipe held open that nobody reads or writes";
    case Special::Socket: return "a UNIX socket";
  }
  return "";
}

// The text the program answers with for such an entry.
inline const char* special_error(Special kind) {
  return kind == Special::Socket ? "not a regular file: a socket"
                                 : "not a regular file: a named pipe";
}

// Makes the entry at `path` (which must not exist) and keeps what holds it open until it goes.
class SpecialFile {
 public:
  SpecialFile(const std::filesystem::path& path, Special kind) {
    if (kind == Special::Socket) {
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.native().size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
      std::memcpy(addr.sun_path, path.c_str(), path.native().size());
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot bind a socket at " + path.string());
      }
      return;
    }
    if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("cannot make " + path.string());
    // Open at both ends at once, which Linux allows for a pipe; nobody else needs to be there.
    if (kind == Special::HeldPipe) fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  SpecialFile(const SpecialFile&) = delete;
  SpecialFile& operator=(const SpecialFile&) = delete;
  ~SpecialFile() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace kalvex::testing
