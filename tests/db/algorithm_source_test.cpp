// The algorithm source file: where it is looked for, byte-exact reads and writes, a failed
// write that leaves the old file as it was, the file's own permissions, owner, names, access
// list and extended attributes kept (the writes that need an ordinary user run as one in a
// child), and entries that are no regular file answered at once.
#include "db/algorithm_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "child.hpp"
#include "invoke_process.hpp"
#include "files.hpp"
#include "owners.hpp"
#include "special_files.hpp"

using kalvex::testing::read_file;
using kalvex::testing::write_file;

namespace kalvex::db {
namespace {

namespace fs = std::filesystem;
using kalvex::testing::Entry;
using kalvex::testing::InvokeProcess;
using kalvex::testing::gid_of;
using kalvex::testing::make_owned;
using kalvex::testing::Owner;
using kalvex::testing::uid_of;
using kalvex::testing::Special;
using kalvex::testing::SpecialFile;
using kalvex::testing::TempDir;

const fs::path kRelative = fs::path("python-sidecar") / "algorithm" / "thermal_calc.py";

TEST(AlgorithmSource, WorkingDirectoryCandidatesComeFirstInTheirOrder) {
  TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path work = root / "a" / "b" / "work";
  const fs::path exe = root / "bin" / "kalvex";
  fs::create_directories(work);
  write_file(root / "bin" / kRelative, "beside the executable");
  EXPECT_EQ(find_algorithm_source(work, exe), root / "bin" / kRelative);

  write_file(root / "a" / kRelative, "two up");
  EXPECT_EQ(find_algorithm_source(work, exe), fs::path("../..") / kRelative);
  write_file(root / "a" / "b" / kRelative, "one up");
  EXPECT_EQ(find_algorithm_source(work, exe), fs::path("..") / kRelative);
  // Any kind of entry counts, a folder too.
  fs::create_directories(work / kRelative);
  EXPECT_EQ(find_algorithm_source(work, exe), kRelative);
}

TEST(AlgorithmSource, TheExecutablesFolderAndSevenAncestorsAreSearched) {
  TempDir tmp;
  fs::path deep = tmp.path();
  std::vector<fs::path> levels;  // levels[k]: the k-th ancestor of the executable's folder
  for (int i = 0; i <= 8; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  for (fs::path f = deep; levels.size() < 9; f = f.parent_path()) levels.push_back(f);
  const fs::path exe = deep / "kalvex";
  const fs::path work = tmp.path();  // holds no candidate

  write_file(levels[8] / kRelative, "8th ancestor");
  EXPECT_EQ(find_algorithm_source(work, exe), std::nullopt);
  write_file(levels[7] / kRelative, "7th ancestor");
  EXPECT_EQ(find_algorithm_source(work, exe), levels[7] / kRelative);
  write_file(levels[0] / kRelative, "beside");
  EXPECT_EQ(find_algorithm_source(work, exe), levels[0] / kRelative);
  EXPECT_EQ(find_algorithm_source(work, std::nullopt), std::nullopt);
}

TEST(AlgorithmSource, CommandsReadAndWriteTheFileByteForByte) {
  TempDir tmp;
  const fs::path work = tmp.path();
  // The driver's own ancestors hold no algorithm file on a build machine; were one there, the
  // search would rightly find it.
  ASSERT_EQ(find_algorithm_source(work, fs::path(kalvex::testing::invoke_binary_path())), std::nullopt);
  InvokeProcess missing({{"XDG_DATA_HOME", tmp.path() + "/data"}}, work.string());
  auto none = missing.call("read_algorithm_source");
  ASSERT_FALSE(none.ok);
  EXPECT_EQ(none.error, "thermal_calc.py를 찾을 수 없습니다");
  auto none_w = missing.call("write_algorithm_source", {{"content", "x"}});
  ASSERT_FALSE(none_w.ok);
  EXPECT_EQ(none_w.error, "thermal_calc.py를 찾을 수 없습니다");
  EXPECT_FALSE(fs::exists(work / "python-sidecar"));
  missing.finish();

  write_file(work / kRelative, "old\n");
  ::chmod((work / kRelative).c_str(), 0640);
  InvokeProcess p({{"XDG_DATA_HOME", tmp.path() + "/data"}}, work.string());
  auto old = p.call("read_algorithm_source");
  ASSERT_TRUE(old.ok) << old.error;
  EXPECT_EQ(old.value, "old\n");

  const std::string content = "\xEF\xBB\xBF# 열전도도\r\ndef k():\r\n    return 1\n\tend";
  auto written = p.call("write_algorithm_source", {{"content", content}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_TRUE(written.value.is_null());
  EXPECT_EQ(read_file(work / kRelative), content);
  struct stat st{};
  ASSERT_EQ(::stat((work / kRelative).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto back = p.call("read_algorithm_source");
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.value, content);

  write_file(work / kRelative, "bad \xff byte");
  auto bad = p.call("read_algorithm_source");
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "stream did not contain valid UTF-8");
}

TEST(AlgorithmSource, AFailedWriteKeepsTheOldFile) {
  TempDir tmp;
  const fs::path file = fs::path(tmp.path()) / kRelative;
  write_file(file, "def keep_me(): pass\n");

  // Limit the size of files this process may write, so the new content cannot be written.
  struct rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = replace_file_contents(file, std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File too large (os error 27)");
  EXPECT_EQ(read_file(file), "def keep_me(): pass\n");
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(file.parent_path())) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<fs::path>{file});  // no temporary file stays behind

  // A folder in the file's place is refused without touching it.
  const fs::path folder = fs::path(tmp.path()) / "dir";
  fs::create_directories(folder);
  auto on_folder = replace_file_contents(folder, "x");
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(folder));
}

// Written through one name, the file keeps its others: a symbolic link still points at it, and
// a second hard link is not left holding the old text (as a rename over it would leave it).
TEST(AlgorithmSource, WritingThroughALinkKeepsTheLink) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& file, const fs::path& link);
    bool symbolic;
  };
  const Case cases[] = {
      {"symbolic link", [](const fs::path& f, const fs::path& l) { fs::create_symlink(f, l); },
       true},
      {"hard link", [](const fs::path& f, const fs::path& l) { fs::create_hard_link(f, l); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path real = fs::path(tmp.path()) / "real.py";
    const fs::path link = fs::path(tmp.path()) / "link.py";
    write_file(real, "old");
    c.make(real, link);
    ASSERT_TRUE(replace_file_contents(link, "new"));
    EXPECT_EQ(fs::is_symlink(link), c.symbolic);
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(read_file(link), "new");
    EXPECT_TRUE(fs::equivalent(real, link));
    EXPECT_EQ(fs::hard_link_count(real), c.symbolic ? 1u : 2u);
  }
}

TEST(AlgorithmSource, AFifoWithoutAReaderFailsAtOnce) {
  TempDir tmp;
  const fs::path fifo = fs::path(tmp.path()) / "thermal_calc.py";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  auto result = replace_file_contents(fifo, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "not a regular file: a named pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// Whatever stands in the file's place, both commands answer at once, and the next command is
// answered right after them. Each entry here would hold a plain open, read or write for ever.
TEST(AlgorithmSource, CommandsAnswerAtOnceWhateverStandsInTheFilesPlace) {
  TempDir tmp;
  const fs::path work = tmp.path();
  const fs::path file = work / kRelative;
  fs::create_directories(file.parent_path());
  InvokeProcess p({{"XDG_DATA_HOME", tmp.path() + "/data"}}, work.string());
  // More than a pipe holds (64 KiB unless its owner enlarges it, at most 1 MiB for a user).
  const std::string large((1 << 20) + 1, 'x');
  for (const Special kind : {Special::Pipe, Special::HeldPipe, Special::Socket}) {
    SCOPED_TRACE(kalvex::testing::special_name(kind));
    {
      const SpecialFile entry(file, kind);
      auto read = p.call("read_algorithm_source");
      ASSERT_FALSE(read.ok);
      EXPECT_EQ(read.error, kalvex::testing::special_error(kind));
      auto written = p.call("write_algorithm_source", {{"content", large}});
      ASSERT_FALSE(written.ok);
      EXPECT_EQ(written.error, kalvex::testing::special_error(kind));
      auto next = p.call("get_setting", {{"key", "theme"}});
      ASSERT_TRUE(next.ok) << next.error;
      EXPECT_EQ(fs::status(file).type(),
                kind == Special::Socket ? fs::file_type::socket : fs::file_type::fifo);
    }
    fs::remove(file);
  }

  // A folder keeps its own error.
  fs::create_directory(file);
  EXPECT_EQ(p.call("read_algorithm_source").error, "Is a directory (os error 21)");
  EXPECT_EQ(p.call("write_algorithm_source", {{"content", "x"}}).error, "Is a directory (os error 21)");
  fs::remove(file);

  // A link to a regular file is that file.
  const fs::path real = work / "real.py";
  write_file(real, "old\n");
  fs::create_symlink(real, file);
  auto old = p.call("read_algorithm_source");
  ASSERT_TRUE(old.ok) << old.error;
  EXPECT_EQ(old.value, "old\n");
  auto written = p.call("write_algorithm_source", {{"content", large}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(read_file(real), large);
  EXPECT_EQ(p.finish(), 0);
}

struct PermissionCase {
  const char* name;
  Entry folder;
  Entry file;
  bool through_link;      // the write names a link, in a folder of the user's, to the file
  const char* error;      // null when the write succeeds
  bool renamed;           // a new file took the old one's place (else the same file was written)
};

const PermissionCase kPermissionCases[] = {
    {"a read-only file of the user's own", {Owner::User, 0755}, {Owner::User, 0444}, false,
     "Permission denied (os error 13)", false},
    {"another user's file it may only read", {Owner::User, 0755}, {Owner::Root, 0644}, false,
     "Permission denied (os error 13)", false},
    {"a read-only file through a link", {Owner::User, 0755}, {Owner::User, 0444}, true,
     "Permission denied (os error 13)", false},
    {"a writable file in a folder that takes no new files", {Owner::Root, 0755},
     {Owner::User, 0644}, false, nullptr, false},
    {"a writable file in its own read-only folder", {Owner::User, 0555}, {Owner::User, 0600},
     false, nullptr, false},
    // Replaced by a file of the user's, it would lose its owner.
    {"another user's file it may write, in an open folder", {Owner::Root, 0777},
     {Owner::Root, 0666}, false, nullptr, false},
    // Where nothing stands in the way, the file is still replaced whole.
    {"its own file in its own folder", {Owner::User, 0755}, {Owner::User, 0640}, false, nullptr,
     true},
    {"its own file through a link", {Owner::User, 0755}, {Owner::User, 0640}, true, nullptr,
     true},
};

// Root passes every permission check: the writes run in a child that has become an ordinary
// user. The expected outcome, and what is left on disk, is checked by the parent.
TEST(AlgorithmSource, TheFilesOwnPermissionDecidesAndItsOwnerAndModeStay) {
  const bool root = ::geteuid() == 0;
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  struct Prepared {
    const PermissionCase* c;
    fs::path folder, file, named;
    ino_t inode;
  };
  std::vector<Prepared> prepared;
  int n = 0;
  for (const auto& c : kPermissionCases) {
    if (!root && (c.folder.owner == Owner::Root || c.file.owner == Owner::Root)) {
      std::cout << "not run without root (files of two owners): " << c.name << '\n';
      continue;
    }
    const std::string number = std::to_string(n++);
    const fs::path folder = fs::path(tmp.path()) / ("case-" + number);
    const fs::path file = folder / "thermal_calc.py";
    write_file(file, "old\n");
    fs::path named = file;
    if (c.through_link) {
      const fs::path links = fs::path(tmp.path()) / ("links-" + number);
      fs::create_directories(links);
      make_owned(links, {Owner::User, 0755});
      named = links / "thermal_calc.py";
      fs::create_symlink(file, named);
      ASSERT_EQ(::lchown(named.c_str(), uid_of(Owner::User), gid_of(Owner::User)), 0);
    }
    make_owned(file, c.file);
    make_owned(folder, c.folder);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    prepared.push_back({&c, folder, file, named, st.st_ino});
  }

  const auto outcome = kalvex::testing::run_in_child([&]() -> std::string {
    if (!kalvex::testing::become_ordinary_user()) return "cannot become the ordinary user";
    nlohmann::json replies = nlohmann::json::array();
    for (const auto& p : prepared) {
      auto r = replace_file_contents(p.named, "new\n");
      replies.push_back(r ? std::string("ok") : r.error());
    }
    return replies.dump();
  });
  ASSERT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << '\n' << outcome.err;
  if (outcome.report == "cannot become the ordinary user") {
    GTEST_SKIP() << "a child cannot take on uid " << kalvex::testing::ordinary_uid()
                 << ", so no write can run as an ordinary user here";
  }
  const auto replies = nlohmann::json::parse(outcome.report, nullptr, false);
  ASSERT_TRUE(replies.is_array()) << outcome.report;
  ASSERT_EQ(replies.size(), prepared.size());
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const auto& p = prepared[i];
    SCOPED_TRACE(p.c->name);
    EXPECT_EQ(replies[i].get<std::string>(), std::string(p.c->error ? p.c->error : "ok"));
    EXPECT_EQ(read_file(p.file), p.c->error ? "old\n" : "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(p.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, p.c->file.mode);
    EXPECT_EQ(st.st_uid, uid_of(p.c->file.owner));
    EXPECT_EQ(st.st_gid, gid_of(p.c->file.owner));
    EXPECT_EQ(st.st_ino != p.inode, p.c->renamed);
    EXPECT_EQ(fs::is_symlink(p.named), p.c->through_link);
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(p.folder)) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{p.file});  // no temporary file stays behind
  }
}

TEST(AlgorithmSource, TheCommandRepliesTheErrorOfAFileTheUserMayNotWrite) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const fs::path work = tmp.path();
  write_file(work / kRelative, "def keep_me(): pass\n");
  for (fs::path p = work / kRelative; p != work; p = p.parent_path()) {
    make_owned(p, {Owner::User, p == work / kRelative ? mode_t{0444} : mode_t{0755}});
  }
  const auto outcome = kalvex::testing::run_in_child([&]() -> std::string {
    if (!kalvex::testing::become_ordinary_user()) return "cannot become the ordinary user";
    if (::chdir(work.c_str()) != 0) return "cannot enter the working directory";
    auto written = write_algorithm_source("replaced");
    auto read = read_algorithm_source();
    return (written ? std::string("null") : written.error()) + "|" + (read ? *read : read.error());
  });
  ASSERT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << '\n' << outcome.err;
  if (outcome.report == "cannot become the ordinary user") {
    GTEST_SKIP() << "a child cannot take on uid " << kalvex::testing::ordinary_uid()
                 << ", so the command cannot run as an ordinary user here";
  }
  EXPECT_EQ(outcome.report, "Permission denied (os error 13)|def keep_me(): pass\n");
  EXPECT_EQ(read_file(work / kRelative), "def keep_me(): pass\n");
}

// The raw value of system.posix_acl_access, as <linux/posix_acl_xattr.h> lays it out: a
// little-endian version word, then per entry a 16-bit tag, a 16-bit permission set and a 32-bit
// id, sorted by tag and id; the kernel gives a list back in the same form.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
};

std::string acl_xattr(std::initializer_list<AclEntry> entries) {
  std::string out;
  auto put = [&out](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(POSIX_ACL_XATTR_VERSION, 4);
  for (const auto& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return out;
}

std::optional<std::string> get_xattr(const fs::path& p, const char* name) {
  std::string value(4096, '\0');
  const ssize_t n = ::getxattr(p.c_str(), name, value.data(), value.size());
  if (n < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(n));
  return value;
}

// Sets the attribute, or says why the file system of the test folder cannot keep it.
std::optional<std::string> set_xattr(const fs::path& p, const char* name, const std::string& value) {
  if (::setxattr(p.c_str(), name, value.data(), value.size(), 0) == 0) return std::nullopt;
  return std::string("the file system of ") + p.parent_path().string() + " keeps no " + name +
         " attribute: " + std::strerror(errno);
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path());
  return found;
}

// A colleague named in the file's access list may write it; root passes every check, so the
// open runs as that user in a child.
std::string open_for_writing_as_ordinary_user(const fs::path& file) {
  const auto outcome = kalvex::testing::run_in_child([&]() -> std::string {
    if (!kalvex::testing::become_ordinary_user()) return "cannot become the ordinary user";
    const int fd = ::open(file.c_str(), O_WRONLY);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return "ok";
  });
  if (!outcome.exited_with(0)) return outcome.how_it_ended() + " " + outcome.err;
  return outcome.report;
}

// Replaced whole by the command, the file keeps its access list, so the colleague it names can
// still write it, and its extended attributes.
TEST(AlgorithmSource, TheReplacementKeepsTheAccessListAndExtendedAttributes) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const fs::path work = tmp.path();
  const fs::path file = work / kRelative;
  write_file(file, "old\n");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const std::string note = "calibrated against glycerol";
  const std::uint16_t rw = ACL_READ | ACL_WRITE;
  // The user nobody, whom a child can become; the owning group may only read.
  const std::string acl = acl_xattr({{ACL_USER_OBJ, rw},
                                     {ACL_USER, rw, 65534},
                                     {ACL_GROUP_OBJ, ACL_READ},
                                     {ACL_MASK, rw},
                                     {ACL_OTHER, 0}});
  if (auto why = set_xattr(file, "user.kalvex.note", note)) {
    GTEST_SKIP() << *why;
  }
  if (auto why = set_xattr(file, "system.posix_acl_access", acl)) {
    GTEST_SKIP() << *why;
  }
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ASSERT_EQ(before.st_mode & 07777, 0660u);  // the group bits show the list's mask
  const bool as_nobody = ::geteuid() == 0;  // else the ordinary user is the owner
  if (as_nobody) {
    ASSERT_EQ(open_for_writing_as_ordinary_user(file), "ok");
  }

  InvokeProcess p({{"XDG_DATA_HOME", tmp.path() + "/data"}}, work.string());
  auto written = p.call("write_algorithm_source", {{"content", "new\n"}});
  ASSERT_TRUE(written.ok) << written.error;
  EXPECT_EQ(p.finish(), 0);

  EXPECT_EQ(read_file(file), "new\n");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took its place: the attributes moved
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  EXPECT_EQ(get_xattr(file, "system.posix_acl_access"), acl);
  EXPECT_EQ(get_xattr(file, "user.kalvex.note"), note);
  EXPECT_EQ(entries_of(file.parent_path()), std::vector<fs::path>{file});
  if (as_nobody) {
    EXPECT_EQ(open_for_writing_as_ordinary_user(file), "ok");
  } else {
    std::cout << "not run without root (the colleague's write): only the list is compared\n";
  }
}

// An attribute the writer may not read (a user attribute of a file without read permission)
// cannot be carried over to a new file: the file is written in place and keeps it.
TEST(AlgorithmSource, AnAttributeThatCannotBeCarriedOverKeepsTheFileInPlace) {
  TempDir tmp;
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  const fs::path folder = fs::path(tmp.path()) / "algorithm";
  const fs::path file = folder / "thermal_calc.py";
  write_file(file, "old\n");
  if (auto why = set_xattr(file, "user.kalvex.note", "keep")) {
    GTEST_SKIP() << *why;
  }
  make_owned(file, {Owner::User, 0200});
  make_owned(folder, {Owner::User, 0755});
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  const auto outcome = kalvex::testing::run_in_child([&]() -> std::string {
    if (!kalvex::testing::become_ordinary_user()) return "cannot become the ordinary user";
    auto r = replace_file_contents(file, "new\n");
    return r ? std::string("ok") : r.error();
  });
  ASSERT_TRUE(outcome.exited_with(0)) << outcome.how_it_ended() << '\n' << outcome.err;
  if (outcome.report == "cannot become the ordinary user") {
    GTEST_SKIP() << "a child cannot take on uid " << kalvex::testing::ordinary_uid()
                 << ", so the write cannot run as an ordinary user here";
  }
  EXPECT_EQ(outcome.report, "ok");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);  // to read it back without root
  EXPECT_EQ(read_file(file), "new\n");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(get_xattr(file, "user.kalvex.note"), std::string("keep"));
  EXPECT_EQ(entries_of(folder), std::vector<fs::path>{file});
}

}  // namespace
}  // namespace kalvex::db
