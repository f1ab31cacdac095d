// Saving a measurement of 100,000 frames (goal: at most 300 ms, and at most 1.5 times a bare
// prepared-insert loop in one transaction on the same file, measured in the same run).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "records/app_state.hpp"
#include "db/database.hpp"
#include "device/demo.hpp"
#include "device/save_measurement.hpp"

namespace {

using namespace kalvex;
using Clock = std::chrono::steady_clock;

// Frames saved on each iteration, identical for the command and for the baseline.
constexpr std::size_t kFrames = 100'000;

// SQLITE_OK is what exec returns on success and SQLITE_DONE is what a finished insert step
// returns; anything else, including SQLITE_ROW, counts as a failure.
bool ok(int rc) { return rc == SQLITE_OK || rc == SQLITE_DONE; }

// The baseline: the same rows written with the C API alone, one transaction, one statement.
bool bare_insert(sqlite3* db, const std::string& id, const std::vector<records::Frame>& frames) {
  // BEGIN and COMMIT put the measurement row and all 100,000 frame rows in a single transaction.
  if (!ok(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr))) return false;
  sqlite3_stmt* row = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO measurements (id, status, frame_count, started_at, created_at) "
                     "VALUES (?1, 'completed', ?2, '2026-12-16T08:00:00Z', datetime('now'))",
                     -1, &row, nullptr);
  // SQLITE_TRANSIENT makes SQLite copy the id at bind time.
  sqlite3_bind_text(row, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(row, 2, static_cast<sqlite3_int64>(frames.size()));
  bool good = ok(sqlite3_step(row));
  sqlite3_finalize(row);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO measurement_frames (measurement_id, seq, timestamp_ms, "
                     "temperature_c, current_ma, voltage_mv) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     -1, &stmt, nullptr);
  // The id is bound once, because sqlite3_reset keeps bindings; each row rebinds only columns 2 to
  // 6.
  sqlite3_bind_text(stmt, 1, id.c_str(), -1, SQLITE_TRANSIENT);
  for (const auto& f : frames) {
    sqlite3_bind_int64(stmt, 2, static_cast<sqlite3_int64>(f.seq));
    sqlite3_bind_int64(stmt, 3, static_cast<sqlite3_int64>(f.timestamp_ms));
    sqlite3_bind_double(stmt, 4, f.temperature_c);
    sqlite3_bind_double(stmt, 5, f.current_ma);
    sqlite3_bind_double(stmt, 6, f.voltage_mv);
    // Once a step fails, good stays false, but the loop runs on and the COMMIT is still issued.
    good = good && ok(sqlite3_step(stmt));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  // Returns true only when both the COMMIT and every step succeeded.
  return ok(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr)) && good;
}

// Clears measurements between the two timed parts, so each insert starts on an emptied table; the
// result is ignored.
void remove_all(db::DbState& db) {
  (void)db.with([](db::Database& conn) { return conn.execute_batch("DELETE FROM measurements"); });
}

void BM_SaveCurrentMeasurement(benchmark::State& bench) {
  char pattern[] = "/tmp/kalvex-save-bench-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  auto conn = db::open_database_in(folder);
  if (!conn) {
    bench.SkipWithError(conn.error().c_str());
    return;
  }
  // From here on the connection is used only through db.with or the save command.
  db::DbState db(std::move(*conn));

  std::vector<records::Frame> frames;
  frames.reserve(kFrames);
  // q is computed once and shared by all frames.
  const double q = device::heating_power(1020.0);
  for (std::size_t i = 0; i < kFrames; ++i) {
    frames.push_back(device::model_frame(i, 0.01 * static_cast<double>(i), q, 0.342, 1020.0));
  }
  auto session = records::make_session();
  {
    auto s = session->lock();
    // The frames are copied into the session once; the loop changes only its measurement_id.
    s->frames = frames;
    s->started_at = "2026-12-16T08:00:00Z";
    s->stopped_at = "2026-12-16T08:16:40Z";
  }
  device::SaveAnalysisPayload payload{0.342, 0.004, 0.9991, 12.1, "1.0.0-ts", {}, {}};

  double save_seconds = 0;
  double bare_seconds = 0;
  std::uint64_t n = 0;
  for (auto _ : bench) {
    // A new id on each iteration: bench-0, bench-1, and so on.
    const std::string id = "bench-" + std::to_string(n++);
    session->lock()->measurement_id = id;
    auto start = Clock::now();
    auto saved = device::save_current_measurement(session, db, payload);
    // Only the save is inside this timing; remove_all after it is not.
    const double save = std::chrono::duration<double>(Clock::now() - start).count();
    if (!saved) {
      bench.SkipWithError(saved.error().c_str());
      break;
    }
    remove_all(db);

    bool bare_ok = false;
    start = Clock::now();
    (void)db.with([&](db::Database& c) { bare_ok = bare_insert(c.handle(), id, frames); });
    const double bare = std::chrono::duration<double>(Clock::now() - start).count();
    if (!bare_ok) {
      bench.SkipWithError("bare insert failed");
      break;
    }
    remove_all(db);

    save_seconds += save;
    bare_seconds += bare;
    // The reported iteration time is the save alone; the baseline appears only in the counters.
    bench.SetIterationTime(save);
  }
  // Mean baseline time in milliseconds over the n iterations.
  bench.counters["bare_ms"] = benchmark::Counter(bare_seconds * 1e3 / static_cast<double>(n));
  // Total save time over total baseline time. For example, 240 ms against 200 ms gives 1.2; with
  // no baseline time the ratio is 0.
  bench.counters["ratio"] = benchmark::Counter(bare_seconds > 0 ? save_seconds / bare_seconds : 0);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace

// Ten iterations, timed manually, reported in milliseconds.
BENCHMARK(BM_SaveCurrentMeasurement)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
