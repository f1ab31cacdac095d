#include "db/algorithm_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "db/fs_errors.hpp"
#include "db/regular_file.hpp"

namespace kalvex::db {

namespace fs = std::filesystem;

namespace {

const fs::path kInSidecar = fs::path("python-sidecar") / "algorithm" / "thermal_calc.py";

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int close() {
    const int rc = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return rc;
  }
  void keep() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

// The file keeps its inode, and so its owner, mode, extended attributes and every name it has;
// a failure part way leaves it truncated or part written.
Result<void> write_in_place(const RegularFile& file, std::string_view content) {
  if (::ftruncate(file.fd(), 0) != 0) return std::unexpected(os_error_text(errno));
  if (auto w = write_all(file.fd(), content); !w) return w;
  if (::fsync(file.fd()) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// The names of the file's extended attributes, each ended by a NUL; empty where the file
// system keeps none. None when they cannot be listed.
std::optional<std::string> xattr_names(int fd) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? std::optional<std::string>("") : std::nullopt;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t n = ::flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(static_cast<std::size_t>(n));
      return names;
    }
    if (errno != ERANGE) return std::nullopt;  // ERANGE: one was added meanwhile
  }
}

std::optional<std::string> xattr_value(int fd, const char* name) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t n = ::fgetxattr(fd, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(static_cast<std::size_t>(n));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// The names of a NUL-separated list.
std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = list.find('\0', at);
    names.push_back(list.substr(at, end - at));
    at = end == std::string::npos ? list.size() : end + 1;
  }
  return names;
}

// Gives the new file exactly the old one's extended attributes, its access control list
// (system.posix_acl_access) among them: the colleagues it names keep their rights, and the
// owning group keeps its own rather than the list's mask. Attributes the new file was given by
// itself (from a default list of the folder) are taken off. False when any of this fails: an
// attribute the process may not read, or one the new file cannot take.
bool copy_xattrs(int from, int to) {
  const auto wanted = xattr_names(from);
  const auto present = xattr_names(to);
  if (!wanted || !present) return false;
  const auto names = split_names(*wanted);
  for (const auto& name : split_names(*present)) {
    if (std::find(names.begin(), names.end(), name) == names.end() &&
        ::fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (const auto& name : names) {
    const auto value = xattr_value(from, name.c_str());
    if (!value || ::fsetxattr(to, name.c_str(), value->data(), value->size(), 0) != 0) return false;
  }
  return true;
}

// Writes the content to a temporary file beside `target`, flushed to disk, with the old file's
// owner, extended attributes and mode, then renames it over the old one, so a failure at any
// point leaves the old file as it was. False, with nothing changed, when the folder takes no
// new file there or the new one cannot have the old one's owner and every one of its
// attributes: the caller then writes in place.
Result<bool> replace_by_rename(const fs::path& target, const RegularFile& old,
                               std::string_view content) {
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string tmpl = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return false;
  TempFile temp(fd, tmpl);

  if (auto w = write_all(temp.fd(), content); !w) return std::unexpected(std::move(w.error()));
  struct stat made {};
  if (::fstat(temp.fd(), &made) != 0) return std::unexpected(os_error_text(errno));
  const struct stat& was = old.status();
  if ((made.st_uid != was.st_uid || made.st_gid != was.st_gid) &&
      ::fchown(temp.fd(), was.st_uid, was.st_gid) != 0) {
    return false;
  }
  if (!copy_xattrs(old.fd(), temp.fd())) return false;
  // Last: changing the owner or the access list may clear the set-id bits. On a file with a
  // list, the mode's group bits are the list's mask, so the old mode gives the old mask.
  if (::fchmod(temp.fd(), was.st_mode & 07777) != 0) return std::unexpected(os_error_text(errno));
  if (::fsync(temp.fd()) != 0) return std::unexpected(os_error_text(errno));
  if (temp.close() != 0) return std::unexpected(os_error_text(errno));
  if (::rename(temp.path().c_str(), target.c_str()) != 0) return false;
  temp.keep();
  // Make the rename itself durable; a failure here leaves the new content in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace

std::optional<fs::path> find_algorithm_source(const fs::path& working_dir,
                                              const std::optional<fs::path>& exe_path) {
  for (const char* up : {"", "../", "../../"}) {
    const fs::path relative = fs::path(up) / kInSidecar;
    const fs::path probe = working_dir.empty() ? relative : working_dir / relative;
    if (entry_exists(probe)) return relative;
  }
  if (!exe_path) return std::nullopt;
  fs::path folder = exe_path->parent_path();
  for (int i = 0; i < 8 && !folder.empty(); ++i) {
    const fs::path candidate = folder / kInSidecar;
    if (entry_exists(candidate)) return candidate;
    if (folder == folder.root_path()) break;
    folder = folder.parent_path();
  }
  return std::nullopt;
}

std::optional<fs::path> find_algorithm_source() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return find_algorithm_source({}, ec ? std::nullopt : std::optional<fs::path>(exe));
}

Result<std::string> read_text_file(const fs::path& path) {
  auto text = read_regular_file(path);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

Result<void> replace_file_contents(const fs::path& path, std::string_view content) {
  // Opening the file itself decides whether it may be written, as for any program that writes
  // it: one its user may not write stays exactly as it is.
  auto file = open_regular_file(path, O_WRONLY);
  if (!file && file.error().os_error == ENOENT) {
    // Gone since it was found (or a link to nothing): created like any new file.
    auto created = open_regular_file(path, O_WRONLY | O_CREAT);
    if (!created) return std::unexpected(std::move(created.error().text));
    return write_in_place(*created, content);
  }
  if (!file) return std::unexpected(std::move(file.error().text));
  // A rename would leave the file's other names holding the old text.
  if (file->status().st_nlink > 1) return write_in_place(*file, content);

  // Write through a link to the file it names, so the link stays a link.
  fs::path target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    target = fs::canonical(path, ec);
    if (ec) return std::unexpected(os_error_text(ec));
  }
  auto replaced = replace_by_rename(target, *file, content);
  if (!replaced) return std::unexpected(std::move(replaced.error()));
  if (*replaced) return {};
  return write_in_place(*file, content);
}

Result<std::string> read_algorithm_source() {
  auto path = find_algorithm_source();
  if (!path) return std::unexpected(std::string(kAlgorithmNotFound));
  return read_text_file(*path);
}

Result<void> write_algorithm_source(std::string_view content) {
  auto path = find_algorithm_source();
  if (!path) return std::unexpected(std::string(kAlgorithmNotFound));
  return replace_file_contents(*path, content);
}

}  // namespace kalvex::db
