#pragma once
// CSV export of one measurement's stored frames into the user's export folder.
//
// The file is "kalvex_" + the whole measurement id + ".csv", UTF-8 without byte-order mark,
// every line ended by LF: the header, then one line per frame in seq order with seq and
// timestamp_ms as integers, temperature with 4 decimals and current and voltage with 2
// (correctly rounded, ties to even). The folder is the `save_path` setting, or
// Documents/Kalvex under the user's profile folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "records/records.hpp"
#include "db/database.hpp"
#include "db/db_state.hpp"

namespace kalvex::db {

inline constexpr std::string_view kCsvHeader = "seq,timestamp_ms,temperature_c,current_ma,voltage_mv\n";

// Whether an id may become part of the export file name: only ASCII letters, digits, "-" and
// "_", so the file always lands directly inside the export folder under a portable name. The
// program's own ids always pass.
bool is_exportable_id(std::string_view measurement_id);

// Appends `value` in fixed notation with `decimals` digits (0 to 4 take a shortcut, others the
// general path): correctly rounded from the double's exact value, ties to even, "-" kept on
// negative values that round to zero. The same text as std::to_chars with chars_format::fixed.
void append_fixed(std::string& out, double value, int decimals);

// Appends one frame's line (with its LF).
void append_csv_line(std::string& out, const records::Frame& frame);

// Documents/Kalvex under USERPROFILE, else HOME (each only when set and valid UTF-8), else the
// working directory.
std::filesystem::path default_export_folder(const GetEnv& getenv);

// Writes the export file and replies its full path. Holds the lock of `db` from the frame
// query to the end of the file write; an export path that holds no regular file (a named pipe,
// whether anyone reads it or not) is refused at once, so the lock is never held waiting.
Result<std::string> export_csv(DbState& db, std::string_view measurement_id,
                               const GetEnv& getenv = process_environment);

}  // namespace kalvex::db
