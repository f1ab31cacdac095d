#pragma once
// The program's real database file in a temporary folder, reached through its DbState, with a
// lock that a test can make fail as a poisoned one would.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>

#include "db/database.hpp"
#include "sync/cloud_sync.hpp"

namespace kalvex::sync::testing {

inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

class SyncDb final : public DatabaseAccess {
 public:
  SyncDb() {
    dir_ = std::filesystem::temp_directory_path() /
           ("kalvex-sync-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    auto opened = db::open_database_in(dir_);
    if (!opened) throw std::runtime_error(opened.error());
    state_ = std::make_shared<db::DbState>(std::move(*opened));
  }
  ~SyncDb() override {
    state_.reset();
    std::filesystem::remove_all(dir_);
  }
  SyncDb(const SyncDb&) = delete;
  SyncDb& operator=(const SyncDb&) = delete;

  std::expected<void, std::string> with_connection(
      const std::function<void(db::Database&)>& body) override {
    if (poison_after_ >= 0 && uses_++ >= poison_after_) {
      return std::unexpected(std::string(kPoisoned));
    }
    return DbStateAccess(*state_).with_connection(body);
  }

  // The lock fails from the `n`-th use on (0: at once; -1: never).
  void poison_after(int n) {
    poison_after_ = n;
    uses_ = 0;
  }

  db::DbState& state() { return *state_; }

  void exec(const std::string& sql) {
    auto done = state_->with([&](db::Database& conn) { return conn.execute_batch(sql); });
    if (!done) throw std::runtime_error(done.error() + ": " + sql);
  }

  // The first column of the first row as text ("<null>" for NULL, "<none>" without a row).
  std::string scalar(const std::string& sql) {
    auto out = state_->with([&](db::Database& conn) -> db::Result<std::string> {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return std::string("<none>");
      if (stmt->type(0) == db::ColumnType::Null) return std::string("<null>");
      return std::string(stmt->text_view(0));
    });
    if (!out) throw std::runtime_error(out.error() + ": " + sql);
    return *out;
  }

  void configure(const std::string& url, const std::string& key) {
    exec("UPDATE settings SET value = " + quote(url) + " WHERE key = 'cloud_api_url'");
    exec("UPDATE settings SET value = " + quote(key) + " WHERE key = 'cloud_api_key'");
  }

  // Queues a row with an explicit time stamp so the order of the batch is known. The texts are
  // bound, so a payload may hold any byte (a NUL included).
  void queue(const std::string& entity_type, const std::string& operation,
             const std::string& payload, const std::string& queued_at = "2026-01-01 00:00:00") {
    auto done = state_->with([&](db::Database& conn) {
      return conn.execute(
          "INSERT INTO sync_queue (entity_type, entity_id, operation, payload_json, queued_at) "
          "VALUES (?1, 'e', ?2, ?3, ?4)",
          entity_type, operation, payload, queued_at);
    });
    if (!done) throw std::runtime_error(done.error() + ": queue " + entity_type);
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
  std::shared_ptr<db::DbState> state_;
  std::atomic<int> poison_after_{-1};
  std::atomic<int> uses_{0};
};

}  // namespace kalvex::sync::testing
