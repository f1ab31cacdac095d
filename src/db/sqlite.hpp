#pragma once
// A thin RAII layer over the SQLite C API.
//
// Every fallible call returns `Result<T>`: the value, or the error text the page sees (SQLite's
// own message for engine failures, a conversion message for strict column reads). Nothing here
// throws for a database failure, so an exception escaping a locked section always means a
// holder ended abnormally (see DbState).
//
//   auto stmt = db.prepare("SELECT value FROM settings WHERE key = ?1");
//   if (!stmt) return std::unexpected(stmt.error());
//   if (auto b = stmt->bind(1, key); !b) return std::unexpected(b.error());
//   auto row = stmt->step();            // true: a row is ready; false: done
//   if (row && *row) auto value = stmt->text(0);
//
// Parameters are positional and counted from 1 (?1, ?2, ...); columns are counted from 0.
// Statements are released by their destructor; none is cached by this layer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_writer.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kalvex::db {

template <class T>
using Result = std::expected<T, std::string>;

// The storage type SQLite reports for one column of the current row.
enum class ColumnType { Integer, Real, Text, Blob, Null };
std::string_view column_type_name(ColumnType type);  // "Integer", "Real", "Text", "Blob", "Null"

class Database;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding. Texts are bound as TEXT (copied by SQLite), absent optionals as NULL, doubles as
  // REAL (SQLite stores a NaN as NULL), integers as INTEGER. An unsigned value above 2^63 - 1
  // cannot be stored and is refused before anything runs.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::optional<std::string>& text);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::optional<double> value);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::uint64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind_null(int index);
  Result<void> bind(int index, std::nullopt_t) { return bind_null(index); }

  // Binds every argument in order to ?1, ?2, ...
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    ((result ? (result = bind(++index, args), void()) : void()), ...);
    return result;
  }

  // Runs to the next row: true when a row is ready to read, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring any rows (for writes and pragmas).
  Result<void> run();
  // Makes the statement ready to run again; bindings are kept until rebound.
  Result<void> reset();

  // Strict reads of column `col` of the current row. Any stored type that the wanted type does
  // not accept is an error naming the index, the column's name and the stored type:
  //   text           TEXT (must be valid UTF-8)
  //   optional_text  NULL or TEXT
  //   i64            INTEGER
  //   u64            INTEGER >= 0 (a negative value is out of range)
  //   f64            REAL or INTEGER (converted); NULL is an error
  //   optional_f64   NULL, REAL or INTEGER
  //   boolean        INTEGER, true when not 0
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> optional_text(int col) const;
  Result<std::int64_t> i64(int col) const;
  Result<std::uint64_t> u64(int col) const;
  Result<double> f64(int col) const;
  Result<std::optional<double>> optional_f64(int col) const;
  Result<bool> boolean(int col) const;
  // text and optional_text without a copy: the view stays valid until the next step or reset.
  Result<std::string_view> text_ref(int col) const;
  Result<std::optional<std::string_view>> optional_text_ref(int col) const;

  // Unchecked access for hot loops that have checked `type(col)` themselves. The view of a text
  // stays valid until the next step, reset or read of that column.
  ColumnType type(int col) const;
  std::string_view text_view(int col) const;
  std::int64_t raw_i64(int col) const;
  double raw_f64(int col) const;
  std::string_view name(int col) const;
  int column_count() const;

  // The errors of the strict reads, for readers that check types themselves.
  std::string type_error(int col) const;
  std::string range_error(int col, std::int64_t value) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Result<void> check_bind(int rc) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // The flags of the program's one connection: read-write, created when missing, URI names,
  // no mutex of SQLite's own (DbState's lock is the guard).
  static int default_flags();

  // Opens (creating when missing) the file at `path` with `flags`, extended result codes on and
  // a 5000 ms busy timeout. A relative path is made absolute first, so it can never be read as
  // a "file:" URI.
  static Result<Database> open(const std::filesystem::path& path, int flags = default_flags());

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Prepares one statement; text after the first statement is an error.
  Result<Statement> prepare(std::string_view sql);

  // Prepares, binds and runs one statement to its end; returns the number of changed rows.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
    auto stmt = prepare(sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    if (auto b = stmt->bind_all(args...); !b) return std::unexpected(std::move(b.error()));
    if (auto r = stmt->run(); !r) return std::unexpected(std::move(r.error()));
    return changes();
  }

  // Runs every statement of `sql` in text order, each prepared, stepped until done and
  // released; rows a statement yields are ignored. Stops at the first failure (statements
  // before it stay applied).
  Result<void> execute_batch(std::string_view sql);

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  // SQLite's message for the last failure on this connection.
  std::string last_error() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// An explicit transaction: rolled back by the destructor unless committed.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Result<void> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

// True when `text` is valid UTF-8.
using records::is_valid_utf8;

}  // namespace kalvex::db
