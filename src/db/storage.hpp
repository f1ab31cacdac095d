#pragma once
// The storage commands: measurement history, recipes and settings. Each takes the lock of
// `db` for its one statement only and replies plain values; the command handler turns them into
// the page's reply. Writes ignore how many rows they changed: an unknown id, or a default recipe
// that the statements never touch, succeeds like any other.
#include <optional>
#include <string>
#include <string_view>

#include "records/json_writer.hpp"
#include "db/db_state.hpp"

namespace kalvex::db {

// A reply that is already JSON (lists and maps written straight from their rows).
struct JsonText {
  std::string text;
};
inline void write_json(records::JsonWriter& w, const JsonText& json) { w.raw(json.text); }

Result<JsonText> list_measurements(DbState& db);
Result<std::optional<std::string>> get_measurement_result(DbState& db,
                                                          std::string_view measurement_id);
Result<JsonText> get_measurement_frames(DbState& db, std::string_view measurement_id);
Result<void> delete_measurement(DbState& db, std::string_view measurement_id);

Result<JsonText> list_recipes(DbState& db);
// Replies the new id, "recipe-" followed by a fresh record id.
Result<std::string> create_recipe(DbState& db, std::string_view name,
                                  const std::optional<std::string>& description,
                                  std::string_view recipe_json);
Result<void> update_recipe(DbState& db, std::string_view id, std::string_view name,
                           const std::optional<std::string>& description,
                           std::string_view recipe_json);
Result<void> delete_recipe(DbState& db, std::string_view id);

Result<JsonText> get_all_settings(DbState& db);
Result<std::optional<std::string>> get_setting(DbState& db, std::string_view key);
Result<void> set_setting(DbState& db, std::string_view key, std::string_view value);

}  // namespace kalvex::db
