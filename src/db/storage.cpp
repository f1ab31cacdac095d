#include "db/storage.hpp"

#include "records/ids.hpp"
#include "records/records.hpp"
#include "db/queries.hpp"

namespace kalvex::db {

namespace {

// Runs one write statement under the lock; its changed-row count is not the caller's concern.
template <class... Args>
Result<void> write(DbState& db, std::string_view sql, const Args&... args) {
  return db.with([&](Database& conn) -> Result<void> {
    auto changed = conn.execute(sql, args...);
    if (!changed) return std::unexpected(std::move(changed.error()));
    return {};
  });
}

template <class T>
Result<JsonText> as_json(Result<T>&& value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return JsonText{records::to_json(*value)};
}

}  // namespace

Result<JsonText> list_measurements(DbState& db) {
  auto json = db.with([](Database& conn) { return query_measurements_json(conn); });
  if (!json) return std::unexpected(std::move(json.error()));
  return JsonText{std::move(*json)};
}

Result<std::optional<std::string>> get_measurement_result(DbState& db,
                                                          std::string_view measurement_id) {
  return db.with([&](Database& conn) { return query_result_json(conn, measurement_id); });
}

Result<JsonText> get_measurement_frames(DbState& db, std::string_view measurement_id) {
  auto json = db.with([&](Database& conn) { return query_frames_json(conn, measurement_id); });
  if (!json) return std::unexpected(std::move(json.error()));
  return JsonText{std::move(*json)};
}

Result<void> delete_measurement(DbState& db, std::string_view measurement_id) {
  return write(db, "UPDATE measurements SET deleted_at = datetime('now') WHERE id = ?1",
               measurement_id);
}

Result<JsonText> list_recipes(DbState& db) {
  return as_json(db.with([](Database& conn) { return query_recipes(conn); }));
}

Result<std::string> create_recipe(DbState& db, std::string_view name,
                                  const std::optional<std::string>& description,
                                  std::string_view recipe_json) {
  // The id is made before locking, so a poisoned lock simply discards it.
  std::string id = "recipe-" + records::make_record_id();
  auto done = write(db,
                    "INSERT INTO recipes (id, name, description, measurement_method, recipe_json, "
                    "created_at, updated_at) VALUES (?1, ?2, ?3, 'THW', ?4, datetime('now'), "
                    "datetime('now'))",
                    id, name, description, recipe_json);
  if (!done) return std::unexpected(std::move(done.error()));
  return id;
}

Result<void> update_recipe(DbState& db, std::string_view id, std::string_view name,
                           const std::optional<std::string>& description,
                           std::string_view recipe_json) {
  return write(db,
               "UPDATE recipes SET name=?2, description=?3, recipe_json=?4, "
               "updated_at=datetime('now') WHERE id=?1 AND is_default=0",
               id, name, description, recipe_json);
}

Result<void> delete_recipe(DbState& db, std::string_view id) {
  return write(db, "UPDATE recipes SET deleted_at=datetime('now') WHERE id=?1 AND is_default=0",
               id);
}

Result<JsonText> get_all_settings(DbState& db) {
  auto settings = db.with([](Database& conn) { return query_all_settings(conn); });
  if (!settings) return std::unexpected(std::move(settings.error()));
  records::JsonWriter w;
  w.begin_object();
  for (const auto& [key, value] : *settings) w.key(key).value(value);
  w.end_object();
  return JsonText{std::move(w).str()};
}

Result<std::optional<std::string>> get_setting(DbState& db, std::string_view key) {
  return db.with([&](Database& conn) { return get_setting_value(conn, key); });
}

Result<void> set_setting(DbState& db, std::string_view key, std::string_view value) {
  return write(db,
               "INSERT INTO settings(key, value, updated_at) VALUES(?1, ?2, datetime('now')) "
               "ON CONFLICT(key) DO UPDATE SET value = excluded.value, "
               "updated_at = excluded.updated_at",
               key, value);
}

}  // namespace kalvex::db
