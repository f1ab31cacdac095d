#pragma once
// DbState: the program's one SQLite connection behind a blocking mutex.
//
// Every use of the connection happens inside a locked section. Take it as short as possible:
// never across an event emission, a sleep, a channel operation, an HTTP request or the session
// lock.
//
//   auto frames = db.with([&](Database& conn) { return query_frames(conn, id); });
//   // Result<std::vector<records::Frame>>: the holder's own result, or the poisoned-lock text
//
// Poisoning: when a holder ends abnormally (an exception leaves the locked section), the lock
// is marked poisoned for the rest of the run and the exception goes on to the caller. Every
// later attempt to lock fails with kPoisonedText. Nothing clears the mark; the file itself is
// unaffected. Database failures are not abnormal ends: they come back as error values.
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "db/sqlite.hpp"

namespace kalvex::db {

inline constexpr std::string_view kPoisonedText = "poisoned lock: another task failed inside";

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, std::string>> : std::true_type {};

class DbState {
 public:
  explicit DbState(Database connection) : connection_(std::move(connection)) {}
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  // The locked section: while a Guard lives, its holder alone uses the connection. A Guard
  // destroyed while an exception unwinds through it poisons the lock.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }

    Database& operator*() const { return owner_->connection_; }
    Database* operator->() const { return &owner_->connection_; }

   private:
    friend class DbState;
    explicit Guard(DbState& owner) : owner_(&owner), exceptions_(std::uncaught_exceptions()) {}
    DbState* owner_;
    int exceptions_;
  };

  // Waits for the lock. Fails with kPoisonedText when a former holder failed abnormally.
  Result<Guard> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::unexpected(std::string(kPoisonedText));
    }
    return Guard(*this);
  }

  // Runs `fn(Database&)` under the lock. `fn` returns either a Result<T> (passed on as it is) or
  // a plain value T (wrapped), or nothing (Result<void>).
  template <class F>
  auto with(F&& fn) {
    using R = std::invoke_result_t<F, Database&>;
    if constexpr (is_result<R>::value) {
      auto guard = lock();
      if (!guard) return R(std::unexpect, std::move(guard.error()));
      return std::forward<F>(fn)(**guard);
    } else if constexpr (std::is_void_v<R>) {
      auto guard = lock();
      if (!guard) return Result<void>(std::unexpect, std::move(guard.error()));
      std::forward<F>(fn)(**guard);
      return Result<void>();
    } else {
      auto guard = lock();
      if (!guard) return Result<R>(std::unexpect, std::move(guard.error()));
      return Result<R>(std::forward<F>(fn)(**guard));
    }
  }

  // Whether a holder has failed abnormally (for tests and diagnostics only; do not branch on
  // it before locking, lock() tells the same under the lock).
  bool poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  Database connection_;
};

}  // namespace kalvex::db
