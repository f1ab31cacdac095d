#include "db/queries.hpp"

namespace kalvex::db {

namespace {

#define KALVEX_TRY(var, expr)                                   \
  auto var##_r = (expr);                                        \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

#define KALVEX_CHECK(expr)                                      \
  do {                                                          \
    auto check_r = (expr);                                      \
    if (!check_r) return std::unexpected(std::move(check_r.error())); \
  } while (0)

Result<std::optional<std::string>> first_text(Database& db, std::string_view sql,
                                              std::string_view param) {
  KALVEX_TRY(stmt, db.prepare(sql));
  KALVEX_CHECK(stmt.bind(1, param));
  KALVEX_TRY(row, stmt.step());
  if (!row) return std::optional<std::string>();
  KALVEX_TRY(value, stmt.text(0));
  return std::optional<std::string>(std::move(value));
}

}  // namespace

Result<records::Frame> read_frame_row(const Statement& s) {
  records::Frame f;
  KALVEX_TRY(seq, s.u64(0));
  KALVEX_TRY(ts, s.u64(1));
  KALVEX_TRY(t, s.f64(2));
  KALVEX_TRY(c, s.f64(3));
  KALVEX_TRY(v, s.f64(4));
  f.seq = seq;
  f.timestamp_ms = ts;
  f.temperature_c = t;
  f.current_ma = c;
  f.voltage_mv = v;
  return f;
}

Result<std::optional<std::string>> get_setting_value(Database& db, std::string_view key) {
  return first_text(db, "SELECT value FROM settings WHERE key = ?1", key);
}

Result<SettingsMap> query_all_settings(Database& db) {
  KALVEX_TRY(stmt, db.prepare("SELECT key, value FROM settings"));
  SettingsMap map;
  for (;;) {
    auto row = stmt.step();
    if (!row || !*row) break;
    auto key = stmt.text(0);
    auto value = stmt.text(1);
    if (!key || !value) continue;
    map.insert_or_assign(std::move(*key), std::move(*value));
  }
  return map;
}

Result<std::vector<records::Recipe>> query_recipes(Database& db) {
  KALVEX_TRY(stmt, db.prepare(
      "SELECT id, name, description, measurement_method, recipe_json, is_default, created_at, "
      "updated_at FROM recipes WHERE deleted_at IS NULL ORDER BY is_default DESC, created_at DESC"));
  std::vector<records::Recipe> recipes;
  for (;;) {
    KALVEX_TRY(row, stmt.step());
    if (!row) break;
    records::Recipe r;
    KALVEX_TRY(id, stmt.text(0));
    KALVEX_TRY(name, stmt.text(1));
    KALVEX_TRY(description, stmt.optional_text(2));
    KALVEX_TRY(method, stmt.text(3));
    KALVEX_TRY(json, stmt.text(4));
    KALVEX_TRY(is_default, stmt.boolean(5));
    KALVEX_TRY(created_at, stmt.text(6));
    KALVEX_TRY(updated_at, stmt.text(7));
    r.id = std::move(id);
    r.name = std::move(name);
    r.description = std::move(description);
    r.measurement_method = std::move(method);
    r.recipe_json = std::move(json);
    r.is_default = is_default;
    r.created_at = std::move(created_at);
    r.updated_at = std::move(updated_at);
    recipes.push_back(std::move(r));
  }
  return recipes;
}

namespace {

// One row of the measurement list, read strictly but not copied.
struct MeasurementRow {
  std::string_view id;
  std::string_view started_at;
  std::optional<std::string_view> stopped_at;
  std::int64_t frame_count = 0;
  std::optional<std::string_view> notes;
  std::optional<double> thermal_conductivity;
  std::optional<double> uncertainty;
  std::optional<double> r_squared;
};

template <class F>
Result<void> visit_measurements(Database& db, F&& on_row) {
  KALVEX_TRY(stmt, db.prepare(
      "SELECT m.id, m.started_at, m.stopped_at, m.frame_count, m.notes, "
      "ar.thermal_conductivity, ar.uncertainty, ar.r_squared FROM measurements m "
      "LEFT JOIN analysis_results ar ON ar.measurement_id = m.id WHERE m.deleted_at IS NULL "
      "ORDER BY m.started_at DESC LIMIT 200"));
  for (;;) {
    KALVEX_TRY(row, stmt.step());
    if (!row) return {};
    MeasurementRow m;
    KALVEX_TRY(id, stmt.text_ref(0));
    KALVEX_TRY(started_at, stmt.text_ref(1));
    KALVEX_TRY(stopped_at, stmt.optional_text_ref(2));
    KALVEX_TRY(frame_count, stmt.i64(3));
    KALVEX_TRY(notes, stmt.optional_text_ref(4));
    KALVEX_TRY(k, stmt.optional_f64(5));
    KALVEX_TRY(u, stmt.optional_f64(6));
    KALVEX_TRY(r2, stmt.optional_f64(7));
    m.id = id;
    m.started_at = started_at;
    m.stopped_at = stopped_at;
    m.frame_count = frame_count;
    m.notes = notes;
    m.thermal_conductivity = k;
    m.uncertainty = u;
    m.r_squared = r2;
    on_row(m);
  }
}

std::optional<std::string> owned(std::optional<std::string_view> view) {
  if (!view) return std::nullopt;
  return std::string(*view);
}

}  // namespace

Result<std::vector<records::MeasurementSummary>> query_measurements(Database& db) {
  std::vector<records::MeasurementSummary> list;
  KALVEX_CHECK(visit_measurements(db, [&](const MeasurementRow& m) {
    list.push_back({std::string(m.id), std::string(m.started_at), owned(m.stopped_at),
                    m.frame_count, owned(m.notes), m.thermal_conductivity, m.uncertainty,
                    m.r_squared});
  }));
  return list;
}

Result<std::string> query_measurements_json(Database& db) {
  // Keys are fixed ASCII and written as they are; texts and numbers go through the shared
  // JSON formatting, so the result equals the record writer's.
  std::string out;
  out.reserve(200 * 256);
  out.push_back('[');
  auto text = [&out](std::optional<std::string_view> v) {
    if (v) {
      records::append_json_string(out, *v);
    } else {
      out += "null";
    }
  };
  auto number = [&out](std::optional<double> v) {
    if (v) {
      records::append_json_double(out, *v);
    } else {
      out += "null";
    }
  };
  KALVEX_CHECK(visit_measurements(db, [&](const MeasurementRow& m) {
    out += out.size() == 1 ? "{\"id\":" : ",{\"id\":";
    records::append_json_string(out, m.id);
    out += ",\"started_at\":";
    records::append_json_string(out, m.started_at);
    out += ",\"stopped_at\":";
    text(m.stopped_at);
    out += ",\"frame_count\":";
    records::append_json_i64(out, m.frame_count);
    out += ",\"notes\":";
    text(m.notes);
    out += ",\"thermal_conductivity\":";
    number(m.thermal_conductivity);
    out += ",\"uncertainty\":";
    number(m.uncertainty);
    out += ",\"r_squared\":";
    number(m.r_squared);
    out.push_back('}');
  }));
  out.push_back(']');
  return out;
}

Result<std::vector<records::Frame>> query_frames(Database& db, std::string_view measurement_id) {
  std::vector<records::Frame> frames;
  KALVEX_CHECK(visit_frames(db, measurement_id, [&](const records::Frame& f) { frames.push_back(f); }));
  return frames;
}

Result<std::string> query_frames_json(Database& db, std::string_view measurement_id) {
  // The frames are read first (40 bytes each), so the reply's buffer, about 112 bytes a frame,
  // is sized once from what was read: repeated growth would copy it and touch fresh pages over
  // and over, which dominates a reply of 100,000 frames. The measurement's stored frame_count is
  // no measure of them.
  KALVEX_TRY(frames, query_frames(db, measurement_id));
  std::string out;
  out.reserve(2 + frames.size() * 112);
  out.push_back('[');
  for (const records::Frame& f : frames) {
    // The keys are fixed ASCII, so they are written as they are; the numbers go through the
    // same formatting as every other reply.
    out += out.size() == 1 ? "{\"seq\":" : ",{\"seq\":";
    records::append_json_u64(out, f.seq);
    out += ",\"timestamp_ms\":";
    records::append_json_u64(out, f.timestamp_ms);
    out += ",\"temperature_c\":";
    records::append_json_double(out, f.temperature_c);
    out += ",\"current_ma\":";
    records::append_json_double(out, f.current_ma);
    out += ",\"voltage_mv\":";
    records::append_json_double(out, f.voltage_mv);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

Result<std::optional<std::string>> query_result_json(Database& db,
                                                     std::string_view measurement_id) {
  return first_text(db, "SELECT result_json FROM analysis_results WHERE measurement_id = ?1",
                    measurement_id);
}

Result<void> insert_frames(Database& db, std::string_view measurement_id,
                           const std::vector<records::Frame>& frames) {
  KALVEX_TRY(stmt, db.prepare(
      "INSERT INTO measurement_frames (measurement_id, seq, timestamp_ms, temperature_c, "
      "current_ma, voltage_mv) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  KALVEX_CHECK(stmt.bind(1, measurement_id));
  for (const records::Frame& f : frames) {
    KALVEX_CHECK(stmt.bind(2, f.seq));
    KALVEX_CHECK(stmt.bind(3, f.timestamp_ms));
    KALVEX_CHECK(stmt.bind(4, f.temperature_c));
    KALVEX_CHECK(stmt.bind(5, f.current_ma));
    KALVEX_CHECK(stmt.bind(6, f.voltage_mv));
    KALVEX_CHECK(stmt.run());
    KALVEX_CHECK(stmt.reset());
  }
  return {};
}

Result<void> save_analysis_result(Database& db, std::string_view measurement_id,
                                  double thermal_conductivity, double uncertainty,
                                  double r_squared, double slope, std::string_view result_json,
                                  std::string_view algorithm_version) {
  const std::string row_id = "ar-" + std::string(measurement_id);
  KALVEX_CHECK(db.execute(
      "INSERT OR REPLACE INTO analysis_results (id, measurement_id, thermal_conductivity, "
      "uncertainty, r_squared, slope, result_json, algorithm_version, analyzed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now'))",
      row_id, measurement_id, thermal_conductivity, uncertainty, r_squared, slope, result_json,
      algorithm_version));
  return {};
}

#undef KALVEX_TRY
#undef KALVEX_CHECK

}  // namespace kalvex::db
