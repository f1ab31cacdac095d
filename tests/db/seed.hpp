#pragma once
// Rows written straight into a test's database file, the way a saved measurement stores them.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "records/records.hpp"
#include "db/database.hpp"
#include "db/queries.hpp"

namespace kalvex::db::test {

struct SeedMeasurement {
  std::string id;
  std::string started_at;
  std::optional<std::string> stopped_at;
  std::optional<std::string> notes;
  std::vector<records::Frame> frames;
};

inline void insert_measurement(Database& db, const SeedMeasurement& m) {
  auto r = db.execute(
      "INSERT INTO measurements (id, frame_count, started_at, stopped_at, notes, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))",
      m.id, static_cast<std::int64_t>(m.frames.size()), m.started_at, m.stopped_at, m.notes);
  ASSERT_TRUE(r) << r.error();
  auto f = insert_frames(db, m.id, m.frames);
  ASSERT_TRUE(f) << f.error();
}

// Frames with easily checked values: seq i, i * 10 ms, 25 + i / 4 degrees.
inline std::vector<records::Frame> ramp_frames(std::size_t n) {
  std::vector<records::Frame> frames;
  for (std::size_t i = 0; i < n; ++i) {
    frames.push_back({i, i * 10, 25.0 + static_cast<double>(i) / 4, 1020.0, 512.25 + static_cast<double>(i)});
  }
  return frames;
}

inline Database open_folder(const std::filesystem::path& folder) {
  auto db = open_database_in(folder);
  EXPECT_TRUE(db) << db.error();
  return std::move(*db);
}

}  // namespace kalvex::db::test
