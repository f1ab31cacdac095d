// The storage commands on a database of 10,000 measurements and 1,000,000 frames, each next to
// the bare SQLite query (or query and file write) that it wraps, measured in the same run. The
// end of the run prints every command's time and its ratio to its baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/command_handler.hpp"
#include "db/csv_export.hpp"
#include "db/database.hpp"
#include "db/queries.hpp"
#include "db/storage.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kalvex;

// Every one of the 10,000 measurements also gets one analysis result; the list benchmarks read at
// most 200 of them because of the LIMIT in kListSql.
constexpr int kMeasurements = 10'000;
constexpr int kFramesPerSmall = 90;
constexpr int kBigFrames = 100'000;  // 9,999 x 90 + 100,000 ~ 1,000,000 frames
// Id of the measurement at index kMeasurements / 2 (5,000). It is the only one with kBigFrames
// frames, and the frames and export benchmarks and their baselines all query it.
const std::string kBigId = "big-measurement";

// Built once by fixture(). It holds a temporary folder with the database under "data" and the
// export target under "export", the shared DbState, and a registry through which the command
// handler reaches that same state.
struct Fixture {
  fs::path folder;
  std::shared_ptr<db::DbState> state;
  shell::StateRegistry registry;  // what the command handler reads `db` from
  fs::path export_folder;

  Fixture() {
    // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array; the
    // returned path is copied into folder.
    char tmpl[] = "/tmp/kalvex-bench-XXXXXX";
    folder = ::mkdtemp(tmpl);
    export_folder = folder / "export";
    auto opened = db::open_database_in(folder / "data");
    if (!opened) std::abort();
    // The rows are filled on the bare connection, before it is moved into the DbState.
    fill(*opened);
    // save_path points the export at export_folder, where the export baseline later looks for the
    // exported file. The DbState is created and assigned inside this condition.
    if (!db::set_setting(*(state = std::make_shared<db::DbState>(std::move(*opened))), "save_path",
                         export_folder.string())) {
      std::abort();
    }
    // Registers the state, so that every CommandContext built in call() reaches the same DbState
    // the baselines lock.
    registry.manage<db::DbState>(state);
  }
  ~Fixture() {
    state.reset();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(folder, ec);
  }

  static void fill(db::Database& conn) {
    // One transaction wraps all 10,000 measurements and their frames, instead of SQLite committing
    // each insert on its own.
    auto tx = db::Transaction::begin(conn);
    char started[32];
    for (int i = 0; i < kMeasurements; ++i) {
      const bool big = i == kMeasurements / 2;
      const std::string id = big ? kBigId : "m-" + std::to_string(i);
      // started_at varies with i, so the list query's ORDER BY has varied keys. For example, i =
      // 61 gives the fields 02, 06, 13, 01 and 01.
      std::snprintf(started, sizeof started, "2026-%02d-%02dT%02d:%02d:%02dZ", 1 + i % 12,
                    1 + i % 28, i % 24, i % 60, (i / 60) % 60);
      // 100,000 frames for the big measurement and 90 for every other one.
      const int n = big ? kBigFrames : kFramesPerSmall;
      // ?3 is bound once and fills both started_at and stopped_at.
      if (!conn.execute("INSERT INTO measurements (id, frame_count, started_at, stopped_at, notes, "
                        "created_at) VALUES (?1, ?2, ?3, ?3, 'bench', datetime('now'))",
                        id, n, std::string(started))) {
        std::abort();
      }
      // Frame k gets seq k, a timestamp of 10 * k, and readings that change with k. For example, k
      // = 2 gives a timestamp of 20 and a temperature of 25.0274.
      std::vector<records::Frame> frames(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) {
        frames[static_cast<std::size_t>(k)] = {static_cast<std::uint64_t>(k),
                                               static_cast<std::uint64_t>(k) * 10,
                                               25.0 + k * 0.0137, 1020.0 + (k % 7) * 0.01,
                                               512.25 + k * 0.0031};
      }
      if (!db::insert_frames(conn, id, frames)) std::abort();
      // One analysis result per measurement, so the LEFT JOIN in the list query finds a row for
      // each of them.
      if (!db::save_analysis_result(conn, id, 0.2 + i * 1e-5, 0.01, 0.999, 0.5,
                                    R"({"r_squared":0.999})", "1.0.0-ts")) {
        std::abort();
      }
    }
    // Any failure while filling aborts the process instead of benchmarking a partly filled
    // database.
    if (!tx->commit()) std::abort();
  }
};

// A function-local static: it is built on first use, which is the export in main before any
// benchmark runs, and destroyed at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// ---- the commands, through the command handler (JSON arguments in, reply text out) ----------

shell::Reply call(const char* cmd, shell::Json args = shell::Json::object()) {
  // If the handler never calls the responder, the default-constructed reply is returned.
  shell::Reply reply;
  shell::Invocation inv{cmd, std::move(args), shell::Responder([&](shell::Reply r) { reply = std::move(r); })};
  // Only the state registry is given; the other two members are left empty.
  const app::CommandContext context{&fixture().registry, {}, {}};
  app::invoke_handler(context, inv);
  return reply;
}

void BM_list_measurements(benchmark::State& st) {
  for (auto _ : st) {
    auto r = call("list_measurements");
    // On a failed reply, its body becomes the error text of the skipped benchmark.
    if (!r.ok) st.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_get_measurement_frames_100k(benchmark::State& st) {
  for (auto _ : st) {
    auto r = call("get_measurement_frames", {{"measurementId", kBigId}});
    if (!r.ok) st.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_export_csv_100k(benchmark::State& st) {
  for (auto _ : st) {
    // Repeats, on each iteration, the export that main ran once before measuring, for the same id.
    auto r = call("export_csv", {{"measurementId", kBigId}});
    if (!r.ok) st.SkipWithError(r.body.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// ---- the bare SQLite work they wrap -----------------------------------------------------------

// The baselines run on the same connection as the commands (so with the same page cache),
// straight on the C API with no checks, records or JSON.
void bare_rows(const char* sql, const char* param, int columns) {
  // Holds the DbState lock for the whole query and reaches the raw handle through the guard.
  auto guard = fixture().state->lock();
  sqlite3* db = (*guard)->handle();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  // SQLITE_STATIC means SQLite does not copy param, so param must outlive the statement; kBigId's
  // text does.
  if (param != nullptr) sqlite3_bind_text(s, 1, param, -1, SQLITE_STATIC);
  // The loop steps until anything other than SQLITE_ROW, so an error ends it just as SQLITE_DONE
  // does.
  while (sqlite3_step(s) == SQLITE_ROW) {
    for (int c = 0; c < columns; ++c) {
      // Text columns are read as text and every other column as a double. DoNotOptimize keeps the
      // reads from being dropped.
      if (sqlite3_column_type(s, c) == SQLITE_TEXT) {
        benchmark::DoNotOptimize(sqlite3_column_text(s, c));
      } else {
        benchmark::DoNotOptimize(sqlite3_column_double(s, c));
      }
    }
  }
  sqlite3_finalize(s);
}

// Measurements that are not deleted, newest started_at first, at most 200 rows, each with its
// analysis result. The query has 8 columns, which matches the count passed to bare_rows.
constexpr const char* kListSql =
    "SELECT m.id, m.started_at, m.stopped_at, m.frame_count, m.notes, ar.thermal_conductivity, "
    "ar.uncertainty, ar.r_squared FROM measurements m LEFT JOIN analysis_results ar ON "
    "ar.measurement_id = m.id WHERE m.deleted_at IS NULL ORDER BY m.started_at DESC LIMIT 200";
// The frames of one measurement in seq order, 5 columns.
constexpr const char* kFramesSql =
    "SELECT seq, timestamp_ms, temperature_c, current_ma, voltage_mv FROM measurement_frames "
    "WHERE measurement_id = ?1 ORDER BY seq ASC";

void BM_list_measurements_bare_query(benchmark::State& st) {
  // Makes sure the fixture exists outside the timed loop.
  fixture();
  for (auto _ : st) bare_rows(kListSql, nullptr, 8);
}

void BM_get_measurement_frames_100k_bare_query(benchmark::State& st) {
  fixture();
  for (auto _ : st) bare_rows(kFramesSql, kBigId.c_str(), 5);
}

// The same query, then one write of a file the size of the export.
void BM_export_csv_100k_bare_query_and_write(benchmark::State& st) {
  auto& f = fixture();
  // The size comes from the file that main exported, kalvex_<id>.csv, and the baseline writes as
  // many bytes.
  const auto size = fs::file_size(f.export_folder / ("kalvex_" + kBigId + ".csv"));
  const std::string bytes(size, 'x');
  // A separate name, so the baseline never overwrites the export whose size it copied.
  const fs::path target = f.export_folder / "bare.csv";
  for (auto _ : st) {
    bare_rows(kFramesSql, kBigId.c_str(), 5);
    // O_TRUNC empties the file first, so each iteration writes it whole from an empty file.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::close(fd);
  }
}

// Each command is registered next to its baseline, in milliseconds, the unit of the goals in
// Finalize.
BENCHMARK(BM_list_measurements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_list_measurements_bare_query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_measurement_frames_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_get_measurement_frames_100k_bare_query)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_csv_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_export_csv_100k_bare_query_and_write)->Unit(benchmark::kMillisecond);

// Keeps every run's time so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps each run's adjusted real time by function name, in the benchmark's unit (ms here), and
  // then prints as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions the median stands for the benchmark; otherwise its one run.
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      // Only the median aggregate is kept; mean, stddev and other aggregates are skipped.
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") medians_[name] = run.GetAdjustedRealTime();
      } else {
        // With repetitions, each repetition overwrites the one before it here, and Finalize
        // replaces the value with the median.
        times_[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const struct {
      const char* command;
      const char* baseline;
      double goal_ms;
    } pairs[] = {
        {"BM_list_measurements", "BM_list_measurements_bare_query", 10},
        {"BM_get_measurement_frames_100k", "BM_get_measurement_frames_100k_bare_query", 50},
        {"BM_export_csv_100k", "BM_export_csv_100k_bare_query_and_write", 150},
    };
    // Medians take the place of single-run times wherever both exist.
    for (const auto& [name, t] : medians_) times_[name] = t;
    std::printf("\n%-34s %10s %10s %8s\n", "command", "ms", "goal ms", "ratio");
    for (const auto& p : pairs) {
      // A pair is left out of the table when either side did not run, for example because
      // --benchmark_filter excluded it.
      if (!times_.count(p.command) || !times_.count(p.baseline)) continue;
      // The ratio is command over baseline: 12 ms against 8 ms prints 1.50x.
      std::printf("%-34s %10.2f %10.0f %7.2fx (goal <= 1.50x)\n", p.command, times_[p.command],
                  p.goal_ms, times_[p.command] / times_[p.baseline]);
    }
  }

 private:
  // By function name: the last single run's time, replaced by the median when there is one.
  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the benchmark flags out of argc and argv before the fixture is built.
  benchmark::Initialize(&argc, argv);
  // The export baseline needs the export's own file size: export once before measuring.
  if (!kalvex::db::export_csv(*fixture().state, kBigId)) return 1;
  // The reporter must live until RunSpecifiedBenchmarks returns, because Finalize is called on it
  // at the end of the run.
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
