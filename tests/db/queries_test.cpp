// The query layer against a real file: the JSON written straight from the frame rows, the
// writes of a saved measurement and the forgiving settings reader.
#include "db/queries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "invoke_process.hpp"
#include "seed.hpp"

namespace kalvex::db {
namespace {

using kalvex::testing::TempDir;

TEST(Queries, FramesJsonIsTheRecordWritersJsonWhateverTheStoredCountSays) {
  TempDir dir;
  Database db = test::open_folder(dir.path());
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<records::Frame> frames = {
      {0, 0, 25.0, 1020.0, 512.25},
      {1, 10, -0.0, 1e300, 5e-324},
      {2, 20, inf, -inf, 0.1},  // stored as REAL infinities, written as null
      {9223372036854775807ull, 9223372036854775807ull, -273.15, 1e-7, 123456789.125},
  };
  test::insert_measurement(db, {"m", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt, frames});
  const std::string expected = records::to_json(*query_frames(db, "m"));
  ASSERT_NE(expected.find("\"temperature_c\":null"), std::string::npos) << expected;
  for (const char* count : {"4", "0", "1000000000000", "'text'"}) {
    ASSERT_TRUE(db.execute(std::string("UPDATE measurements SET frame_count = ") + count));
    auto json = query_frames_json(db, "m");
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json, expected) << "frame_count " << count;
  }
  EXPECT_EQ(*query_frames_json(db, "unknown"), "[]");
}

TEST(Queries, MeasurementListJsonIsTheRecordWritersJson) {
  TempDir dir;
  Database db = test::open_folder(dir.path());
  test::insert_measurement(db, {"a", "2026-01-02T00:00:00Z", "2026-01-02T00:00:09Z",
                                "메모 \"quoted\"\n\tline", test::ramp_frames(2)});
  test::insert_measurement(db, {"b", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(save_analysis_result(db, "a", 0.25, std::nan(""), 1, 0.5, "{}", "1.0.0"));
  const std::string expected = records::to_json(*query_measurements(db));
  EXPECT_EQ(*query_measurements_json(db), expected);
  EXPECT_NE(expected.find("\"uncertainty\":null"), std::string::npos) << expected;

  ASSERT_TRUE(db.execute("UPDATE measurements SET notes = CAST(x'c328' AS TEXT) WHERE id = 'b'"));
  auto bad = query_measurements_json(db);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Conversion error from type Text at index: 4, name: notes, invalid UTF-8");
}

TEST(Queries, InsertFramesStopsAtTheFirstBadFrameAndKeepsTheOnesBefore) {
  TempDir dir;
  Database db = test::open_folder(dir.path());
  test::insert_measurement(db, {"m", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt, {}});
  auto frames = test::ramp_frames(3);
  frames[2].seq = std::uint64_t{1} << 63;
  auto r = insert_frames(db, "m", frames);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("out of range"), std::string::npos) << r.error();
  EXPECT_EQ(query_frames(db, "m")->size(), 2u);

  auto orphan = insert_frames(db, "no-such-measurement", test::ramp_frames(1));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");
  EXPECT_TRUE(insert_frames(db, "m", {}));
}

TEST(Queries, ASecondAnalysisResultReplacesTheFirst) {
  TempDir dir;
  Database db = test::open_folder(dir.path());
  test::insert_measurement(db, {"m", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt, {}});
  ASSERT_TRUE(save_analysis_result(db, "m", 1, 2, 3, 4, "{\"a\":1}", "1.0.0"));
  ASSERT_TRUE(save_analysis_result(db, "m", 5, 6, 7, 8, "{\"b\":2}", "1.0.0-python"));
  auto s = db.prepare("SELECT count(*), id, thermal_conductivity, algorithm_version FROM analysis_results");
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(*s->i64(0), 1);
  EXPECT_EQ(*s->text(1), "ar-m");
  EXPECT_EQ(*s->f64(2), 5.0);
  EXPECT_EQ(*s->text(3), "1.0.0-python");
  EXPECT_EQ(**query_result_json(db, "m"), "{\"b\":2}");
  const auto list = *query_measurements(db);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].r_squared, 7.0);
}

TEST(Queries, SettingsReaderSkipsRowsThatAreNoText) {
  TempDir dir;
  Database db = test::open_folder(dir.path());
  ASSERT_TRUE(db.execute("INSERT INTO settings VALUES ('number', x'35', datetime('now'))"));
  ASSERT_TRUE(db.execute("INSERT INTO settings VALUES (x'00ff', 'blob key', datetime('now'))"));
  auto map = query_all_settings(db);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->size(), 10u);
  EXPECT_FALSE(map->contains("number"));
  EXPECT_EQ(map->at("sidecar_port"), "18000");
  // The single-value reader is strict.
  auto number = get_setting_value(db, "number");
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error(), "Invalid column type Blob at index: 0, name: value");
}

}  // namespace
}  // namespace kalvex::db
