#pragma once
// The query layer: one statement per operation and the readers that turn its rows into the
// shared records. Every operation takes a connection whose DbState lock the caller already
// holds; none locks, opens a transaction or keeps a prepared statement.
//
// List readers return the whole list or the first error (a failing row or step), never part
// of a list. Single-row readers read the first row and ignore the rest.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/json_writer.hpp"
#include "records/records.hpp"
#include "db/sqlite.hpp"

namespace kalvex::db {

using SettingsMap = std::unordered_map<std::string, std::string>;

// The value of one setting; none when the key has no row.
Result<std::optional<std::string>> get_setting_value(Database& db, std::string_view key);

// Every setting. Rows whose key or value is no text are skipped and a failing step ends the
// reading with what was read; only a failure to prepare is an error.
Result<SettingsMap> query_all_settings(Database& db);

// Visible recipes: default recipes first, then newest created first.
Result<std::vector<records::Recipe>> query_recipes(Database& db);

// Visible measurements with their analysis figures, newest started first, at most 200.
Result<std::vector<records::MeasurementSummary>> query_measurements(Database& db);
// The same list as the JSON array of MeasurementSummary objects, written from the rows.
Result<std::string> query_measurements_json(Database& db);

// The stored frames of a measurement in ascending seq (deleted or not; empty for an unknown id).
Result<std::vector<records::Frame>> query_frames(Database& db, std::string_view measurement_id);

// Reads one row of the frames query (seq, timestamp_ms, temperature_c, current_ma, voltage_mv)
// with the strict readers: a NULL or text temperature, a negative seq, ... are errors.
Result<records::Frame> read_frame_row(const Statement& stmt);

// Runs the frames query and calls `on_frame(const records::Frame&)` for each row in seq order,
// without keeping them. Ends at the first failing row or step.
template <class F>
Result<void> visit_frames(Database& db, std::string_view measurement_id, F&& on_frame);

// The same rows as query_frames as the JSON array of Frame objects that
// `write_json(JsonWriter&, const std::vector<Frame>&)` would write, made from the frames read
// into one buffer sized for them.
Result<std::string> query_frames_json(Database& db, std::string_view measurement_id);

// The stored result_json of a measurement's analysis result; none when it has none.
Result<std::optional<std::string>> query_result_json(Database& db, std::string_view measurement_id);

// Inserts the frames in order with one prepared statement, each row committed on its own
// unless the caller holds a Transaction. Stops at the first failure; earlier rows stay.
Result<void> insert_frames(Database& db, std::string_view measurement_id,
                           const std::vector<records::Frame>& frames);

// Writes (or replaces whole) the analysis result "ar-" + measurement_id.
Result<void> save_analysis_result(Database& db, std::string_view measurement_id,
                                  double thermal_conductivity, double uncertainty,
                                  double r_squared, double slope, std::string_view result_json,
                                  std::string_view algorithm_version);

inline constexpr std::string_view kFramesSql =
    "SELECT seq, timestamp_ms, temperature_c, current_ma, voltage_mv FROM measurement_frames "
    "WHERE measurement_id = ?1 ORDER BY seq ASC";

template <class F>
Result<void> visit_frames(Database& db, std::string_view measurement_id, F&& on_frame) {
  auto stmt = db.prepare(kFramesSql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto b = stmt->bind(1, measurement_id); !b) return b;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
    auto frame = read_frame_row(*stmt);
    if (!frame) return std::unexpected(std::move(frame.error()));
    on_frame(*frame);
  }
}

}  // namespace kalvex::db
