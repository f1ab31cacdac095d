#include "device/save_measurement.hpp"

#include <vector>

#include "records/ids.hpp"
#include "db/queries.hpp"
#include "db/sqlite.hpp"

namespace kalvex::device {

namespace {

struct SessionCopy {
  std::string id;
  std::vector<records::Frame> frames;
  std::string started_at;
  std::string stopped_at;
};

SessionCopy copy_session(const records::SessionHandle& state) {
  auto s = state->lock();
  SessionCopy copy;
  // A session without a measurement id stores a new measurement each time; the new id is not
  // kept in the session.
  copy.id = s->measurement_id ? *s->measurement_id : records::make_record_id();
  copy.frames = s->frames;
  copy.started_at = s->started_at ? *s->started_at : records::now_iso8601();
  copy.stopped_at = s->stopped_at ? *s->stopped_at : records::now_iso8601();
  return copy;
}

db::Result<void> write_measurement(db::Database& conn, const SessionCopy& session,
                                   const SaveAnalysisPayload& payload) {
  // One transaction for the three writes: a failure anywhere (a recipe that does not exist, a
  // full disk, a read-only file) rolls back to the state before the save, so a stored
  // measurement never disagrees with its frames and a failed re-save keeps the good one. It
  // also makes the frames one commit instead of one each.
  auto tx = db::Transaction::begin(conn);
  if (!tx) return std::unexpected(std::move(tx.error()));
  // REPLACE removes an earlier save of the same id first, and with it (by the foreign keys'
  // cascade) its frames and analysis result.
  auto row = conn.execute(
      "INSERT OR REPLACE INTO measurements (id, recipe_id, status, frame_count, started_at, "
      "stopped_at, notes, created_at) VALUES (?1, ?2, 'completed', ?3, ?4, ?5, ?6, "
      "datetime('now'))",
      session.id, payload.recipe_id, static_cast<std::int64_t>(session.frames.size()),
      session.started_at, session.stopped_at, payload.notes);
  if (!row) return std::unexpected(std::move(row.error()));
  if (auto frames = db::insert_frames(conn, session.id, session.frames); !frames) return frames;
  const std::string result_json = build_result_json(payload);
  if (auto result = db::save_analysis_result(
          conn, session.id, payload.thermal_conductivity, payload.uncertainty, payload.r_squared,
          payload.slope, result_json, payload.algorithm_version.value_or(kDefaultAlgorithmVersion));
      !result) {
    return result;
  }
  return tx->commit();
}

}  // namespace

std::expected<std::string, std::string> save_current_measurement(const records::SessionHandle& state,
                                                                  db::DbState& db,
                                                                  const SaveAnalysisPayload& payload) {
  SessionCopy session = copy_session(state);
  auto written = db.with([&](db::Database& conn) { return write_measurement(conn, session, payload); });
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(session.id);
}

}  // namespace kalvex::device
