#pragma once
// A real SQLite file with the settings and sync_queue tables as the program creates them, and
// a lock around its connection that a test can poison.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "sync/cloud_sync.hpp"

namespace kalvex::sync::testing {

inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

class SyncDb final : public DatabaseAccess {
 public:
  SyncDb() {
    dir_ = std::filesystem::temp_directory_path() /
           ("kalvex-sync-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
    if (sqlite3_open((dir_ / "kalvex.db").c_str(), &db_) != SQLITE_OK) {
      throw std::runtime_error("open failed");
    }
    exec(R"(
      PRAGMA journal_mode = WAL;
      CREATE TABLE IF NOT EXISTS sync_queue (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        entity_type TEXT NOT NULL,
        entity_id TEXT NOT NULL,
        operation TEXT NOT NULL,
        payload_json TEXT NOT NULL,
        queued_at TEXT NOT NULL DEFAULT (datetime('now')),
        retry_count INTEGER NOT NULL DEFAULT 0,
        last_error TEXT);
      CREATE INDEX IF NOT EXISTS idx_sync_queue_pending ON sync_queue(queued_at ASC);
      CREATE TABLE IF NOT EXISTS settings (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL,
        updated_at TEXT NOT NULL);
      INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES
        ('cloud_api_url', '', datetime('now')),
        ('cloud_api_key', '', datetime('now')),
        ('fcm_token', '', datetime('now'));
    )");
  }
  ~SyncDb() override {
    sqlite3_close(db_);
    std::filesystem::remove_all(dir_);
  }
  SyncDb(const SyncDb&) = delete;
  SyncDb& operator=(const SyncDb&) = delete;

  std::expected<void, std::string> with_connection(
      const std::function<void(sqlite3*)>& body) override {
    std::lock_guard lock(mutex_);
    if (poison_after_ >= 0 && uses_++ >= poison_after_) return std::unexpected(std::string(kPoisoned));
    body(db_);
    return {};
  }

  // The lock fails from the `n`-th use on (0: at once).
  void poison_after(int n) {
    std::lock_guard lock(mutex_);
    poison_after_ = n;
    uses_ = 0;
  }

  void exec(const std::string& sql) {
    std::lock_guard lock(mutex_);
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : "exec failed";
      sqlite3_free(err);
      throw std::runtime_error(text + ": " + sql);
    }
  }

  // The first column of the first row as text ("<null>" for NULL, "<none>" without a row).
  std::string scalar(const std::string& sql) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    std::string out = "<none>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out = text ? reinterpret_cast<const char*>(text) : "<null>";
    }
    sqlite3_finalize(stmt);
    return out;
  }

  void configure(const std::string& url, const std::string& key) {
    exec("UPDATE settings SET value = " + quote(url) + " WHERE key = 'cloud_api_url'");
    exec("UPDATE settings SET value = " + quote(key) + " WHERE key = 'cloud_api_key'");
  }

  // Queues a row with an explicit time stamp so the order of the batch is known.
  void queue(const std::string& entity_type, const std::string& operation,
             const std::string& payload, const std::string& queued_at = "2026-01-01 00:00:00") {
    exec("INSERT INTO sync_queue (entity_type, entity_id, operation, payload_json, queued_at) "
         "VALUES (" + quote(entity_type) + ", 'e', " + quote(operation) + ", " + quote(payload) +
         ", " + quote(queued_at) + ")");
  }

  static std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }

  std::filesystem::path file() const { return dir_ / "kalvex.db"; }

 private:
  static std::atomic<int>& counter() {
    static std::atomic<int> n{0};
    return n;
  }

  std::filesystem::path dir_;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  int poison_after_ = -1;
  int uses_ = 0;
};

}  // namespace kalvex::sync::testing
