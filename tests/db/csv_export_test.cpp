// CSV export: number formatting, the folder and name rules, the refusal of ids that are no
// plain file-name text and of export paths that hold no regular file, through the real
// start-up in kalvex-invoke.
#include "db/csv_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <bit>
#include <charconv>
#include <cmath>
#include <random>

#include "records/ids.hpp"
#include "invoke_process.hpp"
#include "seed.hpp"
#include "files.hpp"
#include "special_files.hpp"

using kalvex::testing::read_file;
using kalvex::testing::write_file;

namespace kalvex::db {
namespace {

namespace fs = std::filesystem;
using kalvex::testing::InvokeProcess;
using kalvex::testing::Json;
using kalvex::testing::Special;
using kalvex::testing::SpecialFile;
using kalvex::testing::TempDir;

std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) found.push_back(e.path());
  }
  return found;
}

TEST(CsvLine, NumbersAreCorrectlyRoundedWithTiesToEven) {
  struct Case {
    records::Frame frame;
    const char* line;
  };
  const Case cases[] = {
      {{3, 30, 25.5, 1020, 512.25}, "3,30,25.5000,1020.00,512.25\n"},
      // 0.125 and 0.375 are exact binary ties: they go to the even last digit.
      {{0, 0, 0.5, 0.125, 0.375}, "0,0,0.5000,0.12,0.38\n"},
      // 2.675 and 0.00015 lie just below their ties in binary, 1.00005 and 12.345 just above.
      {{1, 1, 0.00015, 2.675, 12.345}, "1,1,0.0001,2.67,12.35\n"},
      {{2, 2, 1.00005, 99.995, 0.005}, "2,2,1.0001,100.00,0.01\n"},
      // The sign of a value that rounds to zero is kept.
      {{4, 4, -2.5e-5, -0.0, -0.001}, "4,4,-0.0000,-0.00,-0.00\n"},
      {{5, 5, -273.15, 1e20, -12.5}, "5,5,-273.1500,100000000000000000000.00,-12.50\n"},
      {{std::numeric_limits<std::uint64_t>::max(), 18446744073709551615ull, 0, 0, 0},
       "18446744073709551615,18446744073709551615,0.0000,0.00,0.00\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_csv_line(out, c.frame);
    EXPECT_EQ(out, c.line);
  }
}

TEST(CsvLine, FixedNotationMatchesTheExactConversionEverywhere) {
  auto exact = [](double v, int d) {
    char buf[400];
    auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d).ptr;
    return std::string(buf, end);
  };
  std::mt19937_64 rng(20261216);
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 2.675, 1.00005,
                                0.00005, 0.00015, 99.995, 5e-324, 1e-300, 1e300,
                                1099511627775.5, 1099511627776.5, 4503599627370495.5,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  // Values right at and around the half-way points of every precision.
  for (int d = 0; d <= 4; ++d) {
    for (int k = 0; k < 2000; ++k) {
      const double tie = (k + 0.5) / std::pow(10.0, d) * (k % 3 == 0 ? 1 : 37);
      values.push_back(tie);
      values.push_back(std::nextafter(tie, 0.0));
      values.push_back(std::nextafter(tie, 1e300));
      values.push_back(-tie);
    }
  }
  // Random values over many magnitudes, and the instrument's own ranges.
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 16);
  for (int i = 0; i < 200000; ++i) values.push_back(unit(rng) * std::pow(10.0, exponent(rng)));
  for (int i = 0; i < 100000; ++i) values.push_back(20.0 + 80.0 * (unit(rng) + 1.0));
  for (int i = 0; i < 100000; ++i) values.push_back(std::bit_cast<double>(rng()));

  std::size_t mismatches = 0;
  for (const double v : values) {
    if (std::isnan(v)) continue;
    for (int d : {0, 1, 2, 3, 4, 6}) {
      std::string out;
      append_fixed(out, v, d);
      if (out != exact(v, d) && ++mismatches < 10) {
        ADD_FAILURE() << std::hexfloat << v << " with " << d << " decimals: " << out << " vs " << exact(v, d);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(CsvExport, IdsMadeByTheProgramPassAndPathLikeIdsDoNot) {
  EXPECT_TRUE(is_exportable_id(records::make_record_id()));
  EXPECT_TRUE(is_exportable_id("recipe-abc_DEF-09"));
  for (const char* bad : {"../evil", "..", "a/b", "a\\b", "C:evil", "a\nb", "a\tb", "a b", "a.b",
                          "측정", "a\x7f"}) {
    EXPECT_FALSE(is_exportable_id(bad)) << bad;
  }
}

TEST(CsvExport, DefaultFolderPrefersUserProfileThenHomeThenWorkingDirectory) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* folder;
  };
  const Case cases[] = {
      {{{"USERPROFILE", "/p"}, {"HOME", "/h"}}, "/p/Documents/Kalvex"},
      {{{"HOME", "/h"}}, "/h/Documents/Kalvex"},
      {{{"USERPROFILE", "/p\xff"}, {"HOME", "/h"}}, "/h/Documents/Kalvex"},
      {{}, "./Documents/Kalvex"},
  };
  for (const auto& c : cases) {
    auto folder = default_export_folder([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(folder.string(), c.folder);
  }
}

class CsvExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    Database db = test::open_folder(db_folder());
    test::insert_measurement(db, {"m-1", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt,
                                  test::ramp_frames(3)});
    test::insert_measurement(db, {"m-1x", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt,
                                  test::ramp_frames(1)});
  }

  fs::path root() const { return tmp_.path(); }
  fs::path db_folder() const { return root() / "data" / "com.kalvex.app"; }

  std::unique_ptr<InvokeProcess> start(std::map<std::string, std::string> env = {},
                                       std::string working_dir = {}) {
    env.emplace("XDG_DATA_HOME", (root() / "data").string());
    env.emplace("HOME", (root() / "home").string());
    return std::make_unique<InvokeProcess>(env, working_dir);
  }

  static std::string path_of(InvokeProcess& p, const std::string& id) {
    auto reply = p.call("export_csv", {{"measurementId", id}});
    EXPECT_TRUE(reply.ok) << reply.error;
    return reply.ok ? reply.value.get<std::string>() : std::string();
  }

  TempDir tmp_;
};

constexpr const char* kRampCsv =
    "seq,timestamp_ms,temperature_c,current_ma,voltage_mv\n"
    "0,0,25.0000,1020.00,512.25\n"
    "1,10,25.2500,1020.00,513.25\n"
    "2,20,25.5000,1020.00,514.25\n";

TEST_F(CsvExportCommand, WritesTheWholeFileUnderTheProfileFolder) {
  auto p = start({{"USERPROFILE", (root() / "profile").string()}});
  const std::string path = path_of(*p, "m-1");
  EXPECT_EQ(path, (root() / "profile" / "Documents" / "Kalvex" / "kalvex_m-1.csv").string());
  EXPECT_EQ(read_file(path), kRampCsv);

  // Ids that share a prefix get files of their own; a second export replaces the first.
  const std::string other = path_of(*p, "m-1x");
  EXPECT_NE(other, path);
  EXPECT_EQ(path_of(*p, "m-1"), path);
  EXPECT_EQ(read_file(path), kRampCsv);

  // An id without frames gives the header alone.
  EXPECT_EQ(read_file(path_of(*p, "unknown")), "seq,timestamp_ms,temperature_c,current_ma,voltage_mv\n");
}

TEST_F(CsvExportCommand, FallsBackToHomeThenTheWorkingDirectory) {
  {
    auto p = start();
    EXPECT_EQ(path_of(*p, "m-1"), (root() / "home" / "Documents" / "Kalvex" / "kalvex_m-1.csv").string());
  }
  const fs::path work = root() / "work";
  fs::create_directories(work);
  // A HOME that is not valid Unicode counts as not set.
  auto p = start({{"HOME", "/h\xff"}}, work.string());
  EXPECT_EQ(path_of(*p, "m-1"), "./Documents/Kalvex/kalvex_m-1.csv");
  EXPECT_EQ(read_file(work / "Documents" / "Kalvex" / "kalvex_m-1.csv"), kRampCsv);
}

TEST_F(CsvExportCommand, SavePathIsCreatedWithItsParents) {
  auto p = start();
  const fs::path target = root() / "exports" / "deep" / "er";
  ASSERT_TRUE(p->call("set_setting", {{"key", "save_path"}, {"value", target.string()}}).ok);
  EXPECT_EQ(path_of(*p, "m-1"), (target / "kalvex_m-1.csv").string());
  // A folder text that ends with a separator gets no second one.
  ASSERT_TRUE(p->call("set_setting", {{"key", "save_path"}, {"value", target.string() + "/"}}).ok);
  EXPECT_EQ(path_of(*p, "m-1"), (target / "kalvex_m-1.csv").string());
  EXPECT_EQ(read_file(target / "kalvex_m-1.csv"), kRampCsv);

  // A save_path whose place is taken by a file cannot be created.
  { std::ofstream(root() / "file") << "x"; }
  ASSERT_TRUE(p->call("set_setting", {{"key", "save_path"}, {"value", (root() / "file" / "sub").string()}}).ok);
  auto reply = p->call("export_csv", {{"measurementId", "m-1"}});
  ASSERT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("(os error"), std::string::npos) << reply.error;
}

TEST_F(CsvExportCommand, ASavePathHoldingANulIsRefusedWithNothingCreated) {
  auto p = start();
  ASSERT_TRUE(p->call("get_setting", {{"key", "save_path"}}).ok);  // start-up is done
  const auto before = files_under(root());
  const std::string folder = (root() / "before-nul").string();
  for (const std::string& save_path :
       {folder + std::string("\0/after", 7), folder + std::string(1, '\0'),
        std::string(1, '\0') + folder}) {
    ASSERT_TRUE(p->call("set_setting", {{"key", "save_path"}, {"value", save_path}}).ok);
    auto back = p->call("get_setting", {{"key", "save_path"}});
    ASSERT_EQ(back.value, save_path);  // the setting itself keeps every character
    auto reply = p->call("export_csv", {{"measurementId", "m-1"}});
    ASSERT_FALSE(reply.ok) << reply.value;
    EXPECT_EQ(reply.error, "file name contained an unexpected NUL byte");
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(files_under(root()), before);
  EXPECT_FALSE(fs::exists(root() / "home" / "Documents"));
  // The database is still there for the next export.
  ASSERT_TRUE(p->call("set_setting", {{"key", "save_path"}, {"value", folder}}).ok);
  EXPECT_EQ(read_file(path_of(*p, "m-1")), kRampCsv);
}

TEST_F(CsvExportCommand, HostileIdsAreRefusedWithNothingWritten) {
  auto p = start();
  ASSERT_TRUE(p->call("get_setting", {{"key", "save_path"}}).ok);  // start-up is done
  const auto before = files_under(root());
  for (const char* id : {"../../escaped", "/abs/path", "sub/dir", "..", "C:evil", "a\\b", "a\nb"}) {
    auto reply = p->call("export_csv", {{"measurementId", id}});
    ASSERT_FALSE(reply.ok) << id;
    EXPECT_NE(reply.error.find("측정 ID"), std::string::npos) << reply.error;
  }
  EXPECT_EQ(files_under(root()), before);
  EXPECT_FALSE(fs::exists(root() / "home" / "Documents"));
}

// Whatever stands in the export file's place, the export answers at once and lets the
// database lock go: the next database command is answered right after it. Each entry here
// would hold a plain open for writing for ever, or take the lines without a file to show.
TEST_F(CsvExportCommand, AnExportPathHoldingNoRegularFileIsAnsweredAtOnce) {
  auto p = start();
  const fs::path folder = root() / "exports";
  fs::create_directories(folder);
  ASSERT_TRUE(p->call("set_setting", {{"key", "save_path"}, {"value", folder.string()}}).ok);
  const fs::path csv = folder / "kalvex_m-1.csv";
  for (const Special kind : {Special::Pipe, Special::HeldPipe, Special::Socket}) {
    SCOPED_TRACE(kalvex::testing::special_name(kind));
    {
      const SpecialFile entry(csv, kind);
      auto reply = p->call("export_csv", {{"measurementId", "m-1"}});
      ASSERT_FALSE(reply.ok);
      EXPECT_EQ(reply.error, kalvex::testing::special_error(kind));
      auto next = p->call("list_measurements");
      ASSERT_TRUE(next.ok) << next.error;
      EXPECT_EQ(next.value.size(), 2u);
      EXPECT_FALSE(fs::is_regular_file(csv));
    }
    fs::remove(csv);
  }

  // A folder keeps its own error.
  fs::create_directory(csv);
  EXPECT_EQ(p->call("export_csv", {{"measurementId", "m-1"}}).error, "Is a directory (os error 21)");
  fs::remove(csv);

  // A link to a regular file is rewritten through the link, which stays.
  const fs::path real = root() / "elsewhere.csv";
  write_file(real, "old");
  fs::create_symlink(real, csv);
  EXPECT_EQ(path_of(*p, "m-1"), csv.string());
  EXPECT_TRUE(fs::is_symlink(csv));
  EXPECT_EQ(read_file(real), kRampCsv);
}

}  // namespace
}  // namespace kalvex::db
