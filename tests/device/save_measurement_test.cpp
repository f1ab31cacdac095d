// Saving the session's measurement into a real database file: what is stored, re-saving, and
// saves that fail at each of their three writes, which must leave the database as it was.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "records/app_state.hpp"
#include "db/database.hpp"
#include "db/queries.hpp"
#include "device/save_measurement.hpp"
#include "invoke_process.hpp"

namespace kalvex::device {
namespace {

using Json = nlohmann::ordered_json;

// Frame i has seq i, timestamp 10·i ms and temperature base + i/8, so every value is exact in a
// double and JSON comparisons of stored frames are stable.
std::vector<records::Frame> frames_of(std::size_t n, double base) {
  std::vector<records::Frame> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back({i, i * 10, base + static_cast<double>(i) / 8, 1020.0 + 0.25, 3299.8});
  }
  return out;
}

// Every payload_of payload is identical except for k; recipe_id and notes are left at their
// defaults.
SaveAnalysisPayload payload_of(double k) {
  SaveAnalysisPayload p;
  p.thermal_conductivity = k;
  p.uncertainty = 0.004;
  p.r_squared = 0.9991;
  p.slope = 1.25;
  p.algorithm_version = "1.0.0-ts";
  return p;
}

// The fields follow the column order of the SELECT in stored(), which fills them by position.
struct StoredRow {
  std::optional<std::string> recipe_id;
  std::string status;
  std::int64_t frame_count = 0;
  std::string started_at;
  std::optional<std::string> stopped_at;
  std::optional<std::string> notes;
  std::optional<std::string> deleted_at;
};

class SaveMeasurement : public ::testing::Test {
 protected:
  // Each test opens a new database in its own temporary folder, and a failed open ends the test
  // here.
  void SetUp() override {
    auto conn = db::open_database_in(dir.path());
    ASSERT_TRUE(conn) << conn.error();
    db = std::make_shared<db::DbState>(std::move(*conn));
  }

  // The session fields are set directly under its lock, so a test chooses exactly what
  // save_current_measurement will read.
  void set_session(std::optional<std::string> id, std::vector<records::Frame> frames,
                   std::optional<std::string> started, std::optional<std::string> stopped) {
    auto s = state->lock();
    s->measurement_id = std::move(id);
    s->frames = std::move(frames);
    s->started_at = std::move(started);
    s->stopped_at = std::move(stopped);
  }

  // Runs fn through DbState::with and records a non-fatal failure when it errs; for a void result
  // nothing is returned.
  template <class F>
  auto with_db(F&& fn) {
    auto r = db->with(std::forward<F>(fn));
    EXPECT_TRUE(r) << r.error();
    if constexpr (!std::is_void_v<typename decltype(r)::value_type>) return std::move(*r);
  }

  // COUNT(*) always yields one row, so whether a row came back is not checked before reading
  // column 0.
  std::int64_t count(const std::string& sql) {
    return with_db([&](db::Database& conn) -> db::Result<std::int64_t> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      return stmt->i64(0);
    });
  }

  // Returns an empty optional when no row has this id, which is how the tests show that a save
  // stored nothing.
  std::optional<StoredRow> stored(const std::string& id) {
    return with_db([&](db::Database& conn) -> db::Result<std::optional<StoredRow>> {
      auto stmt = conn.prepare(
          "SELECT recipe_id, status, frame_count, started_at, stopped_at, notes, deleted_at "
          "FROM measurements WHERE id = ?1");
      if (!stmt) return std::unexpected(stmt.error());
      (void)stmt->bind(1, id);
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::optional<StoredRow>{};
      return StoredRow{*stmt->optional_text(0), *stmt->text(1),          *stmt->i64(2),
                       *stmt->text(3),          *stmt->optional_text(4), *stmt->optional_text(5),
                       *stmt->optional_text(6)};
    });
  }

  // An empty optional means there is no analysis_results row for the id.
  std::optional<std::string> stored_version(const std::string& id) {
    return with_db([&](db::Database& conn) -> db::Result<std::optional<std::string>> {
      auto stmt = conn.prepare("SELECT algorithm_version FROM analysis_results WHERE measurement_id = ?1");
      if (!stmt) return std::unexpected(stmt.error());
      (void)stmt->bind(1, id);
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::optional<std::string>{};
      return stmt->optional_text(0);
    });
  }

  // Frames and result are read back through the same query functions the commands use.
  std::vector<records::Frame> stored_frames(const std::string& id) {
    return with_db([&](db::Database& conn) { return db::query_frames(conn, id); });
  }

  std::optional<std::string> stored_result(const std::string& id) {
    return with_db([&](db::Database& conn) { return db::query_result_json(conn, id); });
  }

  // Members are destroyed in reverse order, so db, and with it the connection, goes before dir
  // deletes the folder.
  kalvex::testing::TempDir dir;
  std::shared_ptr<db::DbState> db;
  records::SessionHandle state = records::make_session();
};

// Comparing JSON serializations covers every frame field without needing an equality operator on
// Frame.
bool same_frames(const std::vector<records::Frame>& a, const std::vector<records::Frame>& b) {
  return records::to_json(a) == records::to_json(b);
}

TEST_F(SaveMeasurement, StoresTheSessionAsThePageHandsItIn) {
  const auto frames = frames_of(25, 25.0);
  set_session("m-1", frames, "2026-12-16T08:00:00Z", "2026-12-16T08:00:05Z");
  // The payload is parsed from JSON as the page sends it, with recipe_id and notes given as null.
  auto payload = deserialize_save_analysis_payload(Json::parse(
      R"({"thermal_conductivity":0.342,"uncertainty":0.004,"r_squared":0.9991,"slope":1,)"
      R"("algorithm_version":"1.0.0-ts","recipe_id":null,"notes":null})"));
  ASSERT_TRUE(payload);
  auto id = save_current_measurement(state, *db, *payload);
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "m-1");

  const auto row = stored("m-1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->recipe_id, std::nullopt);
  EXPECT_EQ(row->notes, std::nullopt);
  EXPECT_EQ(row->status, "completed");
  EXPECT_EQ(row->frame_count, 25);
  EXPECT_EQ(row->started_at, "2026-12-16T08:00:00Z");
  EXPECT_EQ(row->stopped_at, "2026-12-16T08:00:05Z");
  EXPECT_TRUE(same_frames(stored_frames("m-1"), frames));
  // The slope, given as 1, is stored as 1.0; the version is kept outside this JSON and checked
  // next.
  EXPECT_EQ(stored_result("m-1"),
            R"({"r_squared":0.9991,"slope":1.0,"thermal_conductivity":0.342,"uncertainty":0.004})");
  EXPECT_EQ(stored_version("m-1"), "1.0.0-ts");
  const auto list = with_db([](db::Database& conn) { return db::query_measurements(conn); });
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].thermal_conductivity, 0.342);
  EXPECT_EQ(list[0].uncertainty, 0.004);
  EXPECT_EQ(list[0].r_squared, 0.9991);

  // The session is left as it was.
  auto s = state->lock();
  EXPECT_EQ(s->measurement_id, "m-1");
  EXPECT_TRUE(same_frames(s->frames, frames));
}

TEST_F(SaveMeasurement, VersionDefaultsOnlyWhenAbsent) {
  struct Case {
    const char* id;
    const char* version_json;  // nullptr: key left out
    const char* stored;
  };
  // The default 1.0.0 applies when the key is absent or null; an empty string is stored as it is.
  const Case cases[] = {{"v-absent", nullptr, "1.0.0"},
                        {"v-null", "null", "1.0.0"},
                        {"v-empty", "\"\"", ""},
                        {"v-python", "\"1.0.0-python\"", "1.0.0-python"}};
  for (const auto& c : cases) {
    std::string json = R"({"thermal_conductivity":1,"uncertainty":2,"r_squared":3,"slope":4)";
    if (c.version_json) json += std::string(R"(,"algorithm_version":)") + c.version_json;
    json += "}";
    auto payload = deserialize_save_analysis_payload(Json::parse(json));
    ASSERT_TRUE(payload) << payload.error();
    // Each case saves under its own id with no frames, so the versions cannot overwrite one
    // another.
    set_session(c.id, {}, std::nullopt, std::nullopt);
    ASSERT_TRUE(save_current_measurement(state, *db, *payload));
    EXPECT_EQ(stored_version(c.id), c.stored) << json;
  }
}

TEST_F(SaveMeasurement, SessionWithoutMeasurementGetsANewIdAndTheSaveTime) {
  auto id = save_current_measurement(state, *db, payload_of(0.3));
  ASSERT_TRUE(id) << id.error();
  // With no measurement in the session, the save makes a 36-character id and uses the save time
  // for both times, 20 characters in a form like 2026-12-16T08:00:00Z.
  EXPECT_EQ(id->size(), 36u);
  const auto row = stored(*id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->frame_count, 0);
  EXPECT_EQ(row->started_at.size(), 20u);
  EXPECT_EQ(row->stopped_at->size(), 20u);
  EXPECT_TRUE(stored_frames(*id).empty());
  EXPECT_TRUE(stored_result(*id).has_value());
  // The new id is not written back to the session.
  EXPECT_FALSE(state->lock()->measurement_id.has_value());
}

// A second save under the same id leaves exactly one row in each table: the six old frames are
// replaced by the four new ones, the result and notes are updated, and the earlier deleted mark is
// cleared.
TEST_F(SaveMeasurement, ResaveReplacesTheWholeMeasurement) {
  set_session("m-2", frames_of(6, 30.0), "2026-12-16T08:00:00Z", std::nullopt);
  ASSERT_TRUE(save_current_measurement(state, *db, payload_of(0.3)));
  ASSERT_TRUE(with_db([](db::Database& conn) {
    // The first save's row is marked deleted so the re-save can be seen to clear the mark.
    return conn.execute("UPDATE measurements SET deleted_at = datetime('now') WHERE id = 'm-2'");
  }));
  const auto second = frames_of(4, 40.0);
  set_session("m-2", second, "2026-12-16T08:00:00Z", "2026-12-16T08:01:00Z");
  auto p = payload_of(0.5);
  p.notes = "again";
  ASSERT_TRUE(save_current_measurement(state, *db, p));

  EXPECT_EQ(count("SELECT COUNT(*) FROM measurements"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM analysis_results"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM measurement_frames"), 4);
  EXPECT_TRUE(same_frames(stored_frames("m-2"), second));
  const auto row = stored("m-2");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->frame_count, 4);
  EXPECT_EQ(row->notes, "again");
  EXPECT_EQ(row->stopped_at, "2026-12-16T08:01:00Z");
  EXPECT_EQ(row->deleted_at, std::nullopt);  // listed again
  EXPECT_EQ(stored_result("m-2"),
            R"({"r_squared":0.9991,"slope":1.25,"thermal_conductivity":0.5,"uncertainty":0.004})");
}

// A re-save that fails at its first, second or third write leaves the earlier save exactly as
// it was, and a first save that fails stores nothing.
TEST_F(SaveMeasurement, FailedSaveChangesNothing) {
  struct Case {
    const char* name;
    // Each fault changes the connection, the payload or the frames before the second save; an
    // empty error means the message is not compared.
    std::function<void(db::Database&, SaveAnalysisPayload&, std::vector<records::Frame>&)> fault;
    std::string error;
  };
  // A recipe id with no matching row breaks the foreign key; query_only makes every write fail; a
  // seq of 2^64 - 1 lies outside the signed 64-bit range of an SQLite integer; the trigger refuses
  // only the analysis result, which the case name places last.
  const Case cases[] = {
      {"recipe that does not exist",
       [](db::Database&, SaveAnalysisPayload& p, std::vector<records::Frame>&) { p.recipe_id = "no-such"; },
       "FOREIGN KEY constraint failed"},
      {"read-only database",
       [](db::Database& conn, SaveAnalysisPayload&, std::vector<records::Frame>&) {
         ASSERT_TRUE(conn.execute_batch("PRAGMA query_only = ON"));
       },
       "attempt to write a readonly database"},
      {"frame that cannot be stored",
       [](db::Database&, SaveAnalysisPayload&, std::vector<records::Frame>& frames) {
         frames[2].seq = std::numeric_limits<std::uint64_t>::max();
       },
       ""},
      {"analysis result refused",
       [](db::Database& conn, SaveAnalysisPayload&, std::vector<records::Frame>&) {
         ASSERT_TRUE(conn.execute_batch(
             "CREATE TRIGGER refuse_results BEFORE INSERT ON analysis_results "
             "BEGIN SELECT RAISE(ABORT, 'results refused'); END"));
       },
       "results refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("f-") + c.name;
    const auto good = frames_of(5, 25.0);
    set_session(id, good, "2026-12-16T09:00:00Z", "2026-12-16T09:00:05Z");
    // A good five-frame save comes first, and the table counts taken after it are what each failed
    // save must leave unchanged.
    ASSERT_TRUE(save_current_measurement(state, *db, payload_of(0.3)));
    const auto before_measurements = count("SELECT COUNT(*) FROM measurements");
    const auto before_frames = count("SELECT COUNT(*) FROM measurement_frames");

    auto frames = frames_of(3, 50.0);
    auto payload = payload_of(0.9);
    (void)with_db([&](db::Database& conn) { c.fault(conn, payload, frames); });
    set_session(id, frames, "2026-12-16T09:10:00Z", "2026-12-16T09:10:05Z");
    auto failed = save_current_measurement(state, *db, payload);
    // And a first save of another measurement that fails the same way stores nothing.
    set_session(id + "-new", frames, std::nullopt, std::nullopt);
    // Both failing saves run while the fault is still in place.
    auto failed_new = save_current_measurement(state, *db, payload);
    (void)with_db([](db::Database& conn) {
      // Undoes the two faults held in the database, so the next case's good save is not refused by
      // them.
      return conn.execute_batch("PRAGMA query_only = OFF; DROP TRIGGER IF EXISTS refuse_results");
    });

    ASSERT_FALSE(failed);
    ASSERT_FALSE(failed_new);
    if (!c.error.empty()) {
      EXPECT_EQ(failed.error(), c.error);
    }
    // The re-save and the first save fail with the same message.
    EXPECT_EQ(failed_new.error(), failed.error());
    EXPECT_EQ(count("SELECT COUNT(*) FROM measurements"), before_measurements);
    EXPECT_EQ(count("SELECT COUNT(*) FROM measurement_frames"), before_frames);
    EXPECT_FALSE(stored(id + "-new"));
    const auto row = stored(id);
    ASSERT_TRUE(row);
    // The earlier save's frame count, start time, frames and result all survive the failed
    // re-save.
    EXPECT_EQ(row->frame_count, 5);
    EXPECT_EQ(row->started_at, "2026-12-16T09:00:00Z");
    EXPECT_TRUE(same_frames(stored_frames(id), good));
    EXPECT_EQ(stored_result(id),
              R"({"r_squared":0.9991,"slope":1.25,"thermal_conductivity":0.3,"uncertainty":0.004})");
    // The session keeps what it had, so the page can try again.
    EXPECT_EQ(state->lock()->frames.size(), 3u);
  }
}

TEST_F(SaveMeasurement, PoisonedDatabaseWritesNothing) {
  // An exception thrown inside with passes out to the caller and leaves the DbState poisoned.
  EXPECT_THROW((void)db->with([](db::Database&) -> int { throw std::runtime_error("abort"); }),
               std::runtime_error);
  set_session("p-1", frames_of(2, 25.0), std::nullopt, std::nullopt);
  auto r = save_current_measurement(state, *db, payload_of(0.3));
  ASSERT_FALSE(r);
  // Once poisoned, the save is refused with this message and nothing is written.
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace kalvex::device
