#include "sync/cloud_sync.hpp"

#include <array>

#include "records/json_read.hpp"

namespace kalvex::sync {

namespace {

using SortedJson = nlohmann::json;

std::optional<std::string> setting_text(db::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row || stmt->type(0) != db::ColumnType::Text) return std::nullopt;
  auto text = stmt->text(0);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A key written while no store was present still sits in its row: move it into the store so
// the file no longer holds it. The store is asked without the database lock held.
void move_key_into_store(DatabaseAccess& db, CredentialStore* store, const CloudSettings& rows) {
  if (store == nullptr || rows.key_row.empty()) return;
  if (!store->save(kCloudKeySetting, rows.key_row)) return;
  (void)db.with_connection([&](db::Database& conn) {
    // Overwrite the old text in the page and fold the journal back, so no copy of the key is
    // left behind in free space or in the write-ahead log.
    bool was_secure = false;
    if (auto query = conn.prepare("PRAGMA secure_delete"); query) {
      auto row = query->step();
      was_secure = row && *row && query->type(0) == db::ColumnType::Integer &&
                   query->raw_i64(0) != 0;
    }
    (void)conn.execute_batch("PRAGMA secure_delete = ON");
    // Only while the row still holds what went into the store.
    (void)conn.execute("UPDATE settings SET value = '', updated_at = datetime('now') "
                       "WHERE key = 'cloud_api_key' AND value = ?1",
                       rows.key_row);
    if (!was_secure) (void)conn.execute_batch("PRAGMA secure_delete = OFF");
    (void)conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  });
}

struct Route {
  std::string_view entity_type;
  std::string_view operation;
  std::string_view path;
};

constexpr std::array kRoutes{
    Route{"measurement", "upsert", "/measurements"},
    Route{"recipe", "upsert", "/recipes"},
    Route{"fcm_token", "register", "/fcm/token"},
};

// Whether `text` keeps its arrays and objects within `limit` levels. Strings are skipped so
// brackets inside them do not count.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

constexpr int kMaxNesting = 128;

std::optional<SortedJson> parse_json(std::string_view text) {
  if (!nesting_within(text, kMaxNesting)) return std::nullopt;
  SortedJson value = records::read_json_text<SortedJson>(text);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string dump_compact(const SortedJson& value) {
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

std::string fcm_payload(std::string_view token) {
  records::JsonWriter w;
  w.begin_object();
  w.key("device_id").value("local-default");
  w.key("platform").value("windows");
  w.key("token").value(token);
  w.end_object();
  return std::move(w).str();
}

struct Failure {
  std::int64_t id;
  std::string text;
};

}  // namespace

void write_json(records::JsonWriter& w, const SyncStatus& status) {
  w.begin_object();
  w.key("pending").value(status.pending);
  w.key("configured").value(status.configured);
  w.end_object();
}

std::string serialize_sync_status(const SyncStatus& status) {
  records::JsonWriter w;
  write_json(w, status);
  return std::move(w).str();
}

std::optional<CloudSettings> read_cloud_settings(db::Database& db) {
  auto url = setting_text(db, "SELECT value FROM settings WHERE key = 'cloud_api_url'");
  if (!url) return std::nullopt;
  auto key = setting_text(db, "SELECT value FROM settings WHERE key = 'cloud_api_key'");
  if (!key) return std::nullopt;
  return CloudSettings{std::move(*url), std::move(*key)};
}

std::optional<CloudConfig> resolve_cloud_config(const std::optional<CloudSettings>& rows,
                                                CredentialStore* store) {
  if (!rows || rows->url.empty()) return std::nullopt;
  std::string key = reveal_cloud_key(store, rows->key_row);
  if (key.empty()) return std::nullopt;
  return CloudConfig{rows->url, std::move(key)};
}

std::optional<CloudConfig> read_cloud_config(db::Database& db) {
  return resolve_cloud_config(read_cloud_settings(db), nullptr);
}

std::uint64_t count_sync_queue(db::Database& db) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM sync_queue");
  if (!stmt) return 0;
  auto row = stmt->step();
  if (!row || !*row) return 0;
  return stmt->u64(0).value_or(0);
}

std::expected<void, std::string> enqueue_sync(db::Database& db, std::string_view entity_type,
                                              std::string_view entity_id,
                                              std::string_view operation,
                                              std::string_view payload_json) {
  auto done = db.execute(
      "INSERT INTO sync_queue (entity_type, entity_id, operation, payload_json) "
      "VALUES (?1, ?2, ?3, ?4)",
      entity_type, entity_id, operation, payload_json);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::optional<std::pair<CloudSettings, std::vector<SyncQueueItem>>> query_sync_batch(
    db::Database& db) {
  auto config = read_cloud_settings(db);
  if (!config || config->url.empty()) return std::nullopt;
  // Only rows that have a route: unroutable rows would otherwise fill the batch of 50 and
  // keep every later item from ever being sent.
  auto stmt = db.prepare(
                 "SELECT id, entity_type, operation, payload_json FROM sync_queue "
                 "WHERE retry_count < 5 AND ("
                 "(entity_type = 'measurement' AND operation = 'upsert') OR "
                 "(entity_type = 'recipe' AND operation = 'upsert') OR "
                 "(entity_type = 'fcm_token' AND operation = 'register')) "
                 "ORDER BY queued_at ASC, id ASC LIMIT 50");
  if (!stmt) return std::nullopt;
  std::vector<SyncQueueItem> items;
  // A database error while stepping ends the list; what was read before it stays.
  for (auto row = stmt->step(); row && *row; row = stmt->step()) {
    auto id = stmt->i64(0);
    auto entity_type = stmt->text(1);
    auto operation = stmt->text(2);
    auto payload = stmt->text(3);
    // A row with a column of another storage type is skipped without a word.
    if (!id || !entity_type || !operation || !payload) continue;
    items.push_back(SyncQueueItem{*id, std::move(*entity_type), std::move(*operation),
                                  std::move(*payload)});
  }
  return std::pair{std::move(*config), std::move(items)};
}

std::optional<std::string_view> route_for(std::string_view entity_type,
                                          std::string_view operation) {
  for (const auto& r : kRoutes) {
    if (r.entity_type == entity_type && r.operation == operation) return r.path;
  }
  return std::nullopt;
}

std::string normalized_payload(std::string_view payload_json) {
  auto value = parse_json(payload_json);
  if (!value) return "null";
  return dump_compact(*value);
}

std::expected<SyncStatus, std::string> get_sync_status(DatabaseAccess& db, SyncState& state) {
  SyncStatus status;
  std::optional<CloudSettings> rows;
  auto locked = db.with_connection([&](db::Database& conn) {
    rows = read_cloud_settings(conn);
    status.pending = count_sync_queue(conn);
  });
  if (!locked) return std::unexpected(std::move(locked.error()));
  status.configured = resolve_cloud_config(rows, state.store()).has_value();
  if (rows) move_key_into_store(db, state.store(), *rows);
  return status;
}

std::expected<void, std::string> register_fcm_token(DatabaseAccess& db, SyncState& state,
                                                    std::string_view token) {
  std::expected<void, std::string> result;
  std::optional<CloudSettings> rows;
  bool queued = false;
  auto locked = db.with_connection([&](db::Database& conn) {
    auto upsert = conn.execute(
        "INSERT OR IGNORE INTO settings(key, value, updated_at) "
        "VALUES('fcm_token', ?1, datetime('now')) "
        "ON CONFLICT(key) DO UPDATE SET value = ?1, updated_at = datetime('now')",
        token);
    if (!upsert) {
      result = std::unexpected(std::move(upsert.error()));
      return;
    }
    rows = read_cloud_settings(conn);
    // Without a store the configuration is settled here, in the one locked section.
    if (state.store() == nullptr && resolve_cloud_config(rows, nullptr)) {
      (void)enqueue_sync(conn, "fcm_token", "local-default", "register", fcm_payload(token));
      queued = true;
    }
  });
  if (!locked) return std::unexpected(std::move(locked.error()));
  if (!result || queued || state.store() == nullptr) return result;
  // The key sits in the credential store, which is asked without the database lock held.
  if (resolve_cloud_config(rows, state.store())) {
    (void)db.with_connection([&](db::Database& conn) {
      (void)enqueue_sync(conn, "fcm_token", "local-default", "register", fcm_payload(token));
    });
  }
  if (rows) move_key_into_store(db, state.store(), *rows);
  return result;
}

std::expected<std::uint64_t, std::string> sync_to_cloud(DatabaseAccess& db, SyncState& state) {
  // A second run waits here, then takes what the first one left.
  std::lock_guard gate(state.upload_gate());

  std::optional<std::pair<CloudSettings, std::vector<SyncQueueItem>>> batch;
  auto read = db.with_connection([&](db::Database& conn) { batch = query_sync_batch(conn); });
  if (!read) return std::unexpected(std::move(read.error()));
  if (!batch) return 0;
  const auto config = resolve_cloud_config(batch->first, state.store());
  if (!config) return 0;
  move_key_into_store(db, state.store(), batch->first);
  const auto& items = batch->second;
  // No lock is held from here until the write-back.
  auto client = make_http_client(state.http());
  std::vector<std::int64_t> delivered;
  std::vector<Failure> failures;
  for (const auto& item : items) {
    auto path = route_for(item.entity_type, item.operation);
    if (!path) continue;
    const std::string body = normalized_payload(item.payload_json);
    auto response = client->post_json(config->url + std::string(*path), config->key, body, false);
    if (!response) {
      failures.push_back({item.id, std::move(response.error().text)});
      // With the service out of reach every further item would wait out the same failure and
      // use up one of its attempts; they stay queued as they are for the next run.
      if (response.error().unreachable) break;
    } else if (response->status >= 200 && response->status <= 299) {
      delivered.push_back(item.id);
    } else {
      failures.push_back({item.id, status_failure_text(response->status)});
    }
  }

  auto written = db.with_connection([&](db::Database& conn) {
    // Each delivered row is deleted on its own, so one that cannot be deleted keeps no other
    // row queued. The deletes share one transaction: each outside it would be a commit of its
    // own, and a commit waits for the disk. Should the transaction fail as a whole (not begun,
    // undone by the engine, or refused at its commit) they run again one by one; deleting a
    // row twice changes nothing.
    const auto delete_each = [&] {
      for (auto id : delivered) (void)conn.execute("DELETE FROM sync_queue WHERE id = ?1", id);
    };
    if (!delivered.empty()) {
      bool committed = false;
      if (auto tx = db::Transaction::begin(conn)) {
        delete_each();
        committed = tx->commit().has_value();
      }
      if (!committed) delete_each();
    }
    // A statement that fails is passed over; the others still run.
    for (const auto& f : failures) {
      (void)conn.execute(
          "UPDATE sync_queue SET retry_count = retry_count + 1, last_error = ?1 WHERE id = ?2",
          f.text, f.id);
    }
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return static_cast<std::uint64_t>(delivered.size());
}

std::expected<std::string, std::string> submit_dev_request(DatabaseAccess& db, SyncState& state,
                                                           const nlohmann::ordered_json& payload) {
  std::optional<CloudSettings> rows;
  auto read = db.with_connection([&](db::Database& conn) { rows = read_cloud_settings(conn); });
  if (!read) return std::unexpected(std::move(read.error()));
  const auto config = resolve_cloud_config(rows, state.store());
  if (!config) return std::unexpected(std::string(kNotConfiguredText));
  move_key_into_store(db, state.store(), *rows);

  const std::string body = dump_compact(SortedJson(payload));
  auto client = make_http_client(state.http());
  auto response = client->post_json(config->url + "/dev-request", config->key, body, true);
  if (!response) return std::unexpected("전송 실패: " + response.error().text);

  SortedJson answer = SortedJson::object();
  if (response->body_complete) {
    if (auto parsed = parse_json(response->body)) answer = std::move(*parsed);
  }
  const bool success = response->status >= 200 && response->status <= 299;
  if (success) {
    if (answer.is_object()) {
      auto data = answer.find("data");
      if (data != answer.end() && data->is_object()) {
        auto id = data->find("request_id");
        if (id != data->end() && id->is_string()) return id->get<std::string>();
      }
    }
    return std::string("접수 완료");
  }
  if (answer.is_object()) {
    auto error = answer.find("error");
    if (error != answer.end() && error->is_string()) {
      return std::unexpected(error->get<std::string>());
    }
  }
  return std::unexpected(std::string("서버 오류"));
}

}  // namespace kalvex::sync
