#pragma once
// Saving the session's measurement: its row, every frame the session received and the page's
// analysis figures, as one unit in the database.
#include <expected>
#include <string>

#include "records/app_state.hpp"
#include "db/db_state.hpp"
#include "device/save_payload.hpp"

namespace kalvex::device {

// Copies what it needs of the session under the session lock, then writes under the database
// lock, in one transaction: the save stores everything or changes nothing. Replies the
// measurement id (the session's, or a new one when the session has none). AppState is never
// changed.
std::expected<std::string, std::string> save_current_measurement(const records::SessionHandle& state,
                                                                  db::DbState& db,
                                                                  const SaveAnalysisPayload& payload);

}  // namespace kalvex::device
