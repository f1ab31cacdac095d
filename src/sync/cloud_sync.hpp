#pragma once
// The link to the cloud service: its configuration in the settings, the queue of items waiting
// for upload, the upload run, push-token registration and the development request.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_writer.hpp"
#include "db/db_state.hpp"
#include "db/sqlite.hpp"
#include "sync/credential_store.hpp"
#include "sync/http_client.hpp"

namespace kalvex::sync {

struct CloudConfig {
  std::string url;
  std::string key;
};

struct SyncQueueItem {
  std::int64_t id = 0;
  std::string entity_type;
  std::string operation;
  std::string payload_json;
};

struct SyncStatus {
  std::uint64_t pending = 0;
  bool configured = false;
};

void write_json(records::JsonWriter& w, const SyncStatus& status);
std::string serialize_sync_status(const SyncStatus& status);

// How the cloud code reaches the one database connection: only under its lock.
class DatabaseAccess {
 public:
  virtual ~DatabaseAccess() = default;
  // Runs `body` with the connection while holding the lock, or returns the lock's failure text
  // (a poisoned lock) without running it.
  virtual std::expected<void, std::string> with_connection(
      const std::function<void(db::Database&)>& body) = 0;
};

// The program's DbState as the cloud code reaches it.
class DbStateAccess final : public DatabaseAccess {
 public:
  explicit DbStateAccess(db::DbState& state) : state_(state) {}
  std::expected<void, std::string> with_connection(
      const std::function<void(db::Database&)>& body) override {
    return state_.with([&](db::Database& conn) { body(conn); });
  }

 private:
  db::DbState& state_;
};

// What the cloud commands share for the whole run of the program.
class SyncState {
 public:
  explicit SyncState(std::unique_ptr<CredentialStore> store = nullptr, HttpOptions http = {})
      : store_(std::move(store)), http_(std::move(http)) {}

  // Null when no credential store is present.
  CredentialStore* store() const { return store_.get(); }
  const HttpOptions& http() const { return http_; }
  // Held for a whole upload run: two runs at once would take the same rows and send them twice.
  std::mutex& upload_gate() { return upload_gate_; }

 private:
  std::unique_ptr<CredentialStore> store_;
  HttpOptions http_;
  std::mutex upload_gate_;
};

// ---- operations on a connection whose lock the caller holds ----

// The two cloud settings rows as stored (either may be empty; the key's row is empty while the
// key rests in the credential store). Absent when a row is missing, not text or unreadable.
struct CloudSettings {
  std::string url;
  std::string key_row;
};
std::optional<CloudSettings> read_cloud_settings(db::Database& db);

// The configuration of those rows, with the key through the credential store: absent unless
// both texts have at least one character. It may ask the store, so callers run it without the
// database lock held.
std::optional<CloudConfig> resolve_cloud_config(const std::optional<CloudSettings>& rows,
                                                CredentialStore* store);

// Both settings rows as text of at least one character, where no credential store is used;
// any database failure counts as absent.
std::optional<CloudConfig> read_cloud_config(db::Database& db);
// Every row of the queue; 0 when the count fails.
std::uint64_t count_sync_queue(db::Database& db);
// Queues an item; `payload_json` is stored as given (callers write it compact, keys sorted).
std::expected<void, std::string> enqueue_sync(db::Database& db, std::string_view entity_type,
                                              std::string_view entity_id,
                                              std::string_view operation,
                                              std::string_view payload_json);
// The settings rows and up to 50 of the oldest routed rows with fewer than 5 failures; absent
// when the settings give no address or the batch query cannot be prepared.
std::optional<std::pair<CloudSettings, std::vector<SyncQueueItem>>> query_sync_batch(
    db::Database& db);

// The path for an (entity_type, operation) pair, compared byte for byte.
std::optional<std::string_view> route_for(std::string_view entity_type, std::string_view operation);

// A queued payload as the request body: parsed and written again compact with sorted keys, or
// "null" when it is not one JSON value, nests deeper than 128 levels or has trailing text.
std::string normalized_payload(std::string_view payload_json);

// ---- the commands' bodies ----

std::expected<SyncStatus, std::string> get_sync_status(DatabaseAccess& db, SyncState& state);
std::expected<void, std::string> register_fcm_token(DatabaseAccess& db, SyncState& state,
                                                    std::string_view token);
// The number of items the service accepted in this run. A run ends at the first item whose
// connection fails; the items after it are left untouched.
std::expected<std::uint64_t, std::string> sync_to_cloud(DatabaseAccess& db, SyncState& state);
// The request identifier the service gives the development request.
std::expected<std::string, std::string> submit_dev_request(DatabaseAccess& db, SyncState& state,
                                                           const nlohmann::ordered_json& payload);

inline constexpr std::string_view kNotConfiguredText =
    "클라우드 API 미설정. 설정 페이지에서 API URL과 키를 입력하세요.";

}  // namespace kalvex::sync
