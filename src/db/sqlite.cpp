#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <charconv>
#include <cstring>
#include <utility>

namespace kalvex::db {

namespace {

std::string error_of(sqlite3* db) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  return message != nullptr ? std::string(message) : std::string("unknown SQLite error");
}

std::string to_text(std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

}  // namespace

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

// ---- Statement --------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(error_of(db_));
}

Result<void> Statement::bind(int index, std::string_view text) {
  // An empty view may carry no pointer at all, which SQLite would store as NULL, not as "".
  const char* data = text.data() != nullptr ? text.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

Result<void> Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::optional<double> value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<void> Statement::bind(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::uint64_t value) {
  if (value > static_cast<std::uint64_t>(INT64_MAX)) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    return std::unexpected("integer " + std::string(buf, end) + " at parameter " +
                           to_text(index) + " is out of range for SQLite (at most 2^63 - 1)");
  }
  return bind(index, static_cast<std::int64_t>(value));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_));
}

Result<void> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

Result<void> Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return std::unexpected(error_of(db_));
  return {};
}

ColumnType Statement::type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string_view Statement::text_view(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  const int n = sqlite3_column_bytes(stmt_, col);
  if (p == nullptr) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

std::int64_t Statement::raw_i64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::raw_f64(int col) const { return sqlite3_column_double(stmt_, col); }

std::string_view Statement::name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n != nullptr ? std::string_view(n) : std::string_view("?");
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::type_error(int col) const {
  std::string text = "Invalid column type ";
  text += column_type_name(type(col));
  text += " at index: ";
  text += to_text(col);
  text += ", name: ";
  text += name(col);
  return text;
}

std::string Statement::range_error(int col, std::int64_t value) const {
  std::string text = "Integer ";
  text += to_text(value);
  text += " out of range at index: ";
  text += to_text(col);
  text += ", name: ";
  text += name(col);
  return text;
}

Result<std::string_view> Statement::text_ref(int col) const {
  if (type(col) != ColumnType::Text) return std::unexpected(type_error(col));
  const std::string_view view = text_view(col);
  if (!is_valid_utf8(view)) {
    return std::unexpected("Conversion error from type Text at index: " + to_text(col) +
                           ", name: " + std::string(name(col)) + ", invalid UTF-8");
  }
  return view;
}

Result<std::optional<std::string_view>> Statement::optional_text_ref(int col) const {
  if (type(col) == ColumnType::Null) return std::optional<std::string_view>();
  auto t = text_ref(col);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::optional<std::string_view>(*t);
}

Result<std::string> Statement::text(int col) const {
  auto view = text_ref(col);
  if (!view) return std::unexpected(std::move(view.error()));
  return std::string(*view);
}

Result<std::optional<std::string>> Statement::optional_text(int col) const {
  auto view = optional_text_ref(col);
  if (!view) return std::unexpected(std::move(view.error()));
  if (!*view) return std::optional<std::string>();
  return std::optional<std::string>(std::string(**view));
}

Result<std::int64_t> Statement::i64(int col) const {
  if (type(col) != ColumnType::Integer) return std::unexpected(type_error(col));
  return raw_i64(col);
}

Result<std::uint64_t> Statement::u64(int col) const {
  if (type(col) != ColumnType::Integer) return std::unexpected(type_error(col));
  const std::int64_t v = raw_i64(col);
  if (v < 0) return std::unexpected(range_error(col, v));
  return static_cast<std::uint64_t>(v);
}

Result<double> Statement::f64(int col) const {
  const ColumnType t = type(col);
  if (t == ColumnType::Real) return raw_f64(col);
  if (t == ColumnType::Integer) return static_cast<double>(raw_i64(col));
  return std::unexpected(type_error(col));
}

Result<std::optional<double>> Statement::optional_f64(int col) const {
  if (type(col) == ColumnType::Null) return std::optional<double>();
  auto v = f64(col);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<double>(*v);
}

Result<bool> Statement::boolean(int col) const {
  if (type(col) != ColumnType::Integer) return std::unexpected(type_error(col));
  return raw_i64(col) != 0;
}

// ---- Database ---------------------------------------------------------------------------------

int Database::default_flags() {
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

Result<Database> Database::open(const std::filesystem::path& path, int flags) {
  std::error_code ec;
  std::filesystem::path full = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string name = full.string();
  if (name.find('\0') != std::string::npos || !is_valid_utf8(name)) {
    return std::unexpected("the database path is not valid UTF-8 text: " + name);
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  Database db(raw);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) {
    return std::unexpected(raw != nullptr ? error_of(raw) : std::string(sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() { sqlite3_close_v2(db_); }

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_));
  Statement stmt(db_, raw);
  if (raw == nullptr) return std::unexpected(std::string("no SQL statement to prepare"));
  const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return std::unexpected(std::string("more than one SQL statement given"));
  }
  return stmt;
}

Result<void> Database::execute_batch(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &raw, &tail) != SQLITE_OK) {
      return std::unexpected(error_of(db_));
    }
    p = tail;
    if (raw == nullptr) continue;  // white space or a comment
    Statement stmt(db_, raw);
    if (auto r = stmt.run(); !r) return r;
  }
  return {};
}

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }
std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::string Database::last_error() const { return error_of(db_); }

// ---- Transaction ------------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Database& db) {
  if (auto r = db.execute_batch("BEGIN"); !r) return std::unexpected(std::move(r.error()));
  return Transaction(db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr) (void)db_->execute_batch("ROLLBACK");
}

Result<void> Transaction::commit() {
  if (db_ == nullptr) return std::unexpected(std::string("transaction already ended"));
  auto r = db_->execute_batch("COMMIT");
  if (r) db_ = nullptr;
  return r;
}

}  // namespace kalvex::db
