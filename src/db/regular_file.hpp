#pragma once
// Files the program reads or writes at a path that the user's folders decide: opened so that no
// other process can make the call wait (a named pipe that nobody writes or nobody reads, a
// device), and used only when what was opened is a regular file. A symbolic link is followed to
// what it names.
#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "db/sqlite.hpp"

namespace kalvex::db {

// An open regular file; closes its descriptor when it goes.
class RegularFile {
 public:
  RegularFile(int fd, const struct stat& st) : fd_(fd), stat_(st) {}
  RegularFile(RegularFile&& other) noexcept : fd_(other.fd_), stat_(other.stat_) { other.fd_ = -1; }
  RegularFile& operator=(RegularFile&&) = delete;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile() { close(); }

  int fd() const { return fd_; }
  // As it was when opened.
  const struct stat& status() const { return stat_; }
  // The result of close(2); 0 when already closed.
  int close();

 private:
  int fd_;
  struct stat stat_;
};

struct OpenFailure {
  int os_error = 0;  // the system's error number; 0 for an entry that is no regular file
  std::string text;  // what the page sees
};

// Opens `path` with `flags` (O_RDONLY or O_WRONLY, with O_CREAT and `mode` when it may be
// created; never O_TRUNC, which would act before the kind of file is known). The open itself
// never waits, and the descriptor is kept only when it is a regular file: a folder fails with
// "Is a directory (os error 21)", anything else with "not a regular file: a named pipe" and the
// like, also a named pipe that nobody reads (where the system only says "No such device or
// address").
std::expected<RegularFile, OpenFailure> open_regular_file(const std::filesystem::path& path,
                                                          int flags, mode_t mode = 0666);

// The whole content of the regular file at `path`, as bytes.
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Writes every byte of `content` at the descriptor's offset.
Result<void> write_all(int fd, std::string_view content);

}  // namespace kalvex::db
