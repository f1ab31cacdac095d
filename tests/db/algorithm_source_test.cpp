// The algorithm source file: where it is looked for, byte-exact reads and writes, and a failed
// write that leaves the old file as it was.
#include "db/algorithm_source.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "invoke_process.hpp"
#include "files.hpp"

using kalvex::testing::read_file;
using kalvex::testing::write_file;

namespace kalvex::db {
namespace {

namespace fs = std::filesystem;
using kalvex::testing::InvokeProcess;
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

TEST(AlgorithmSource, WritingThroughALinkKeepsTheLink) {
  TempDir tmp;
  const fs::path real = fs::path(tmp.path()) / "real.py";
  const fs::path link = fs::path(tmp.path()) / "link.py";
  write_file(real, "old");
  fs::create_symlink(real, link);
  ASSERT_TRUE(replace_file_contents(link, "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_file(real), "new");
}

}  // namespace
}  // namespace kalvex::db
