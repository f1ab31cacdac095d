#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "db/database.hpp"
#include "invoke_process.hpp"

namespace kalvex::db {
namespace {

using testing::TempDir;

Database open_scratch(const TempDir& dir) {
  auto db = Database::open(std::filesystem::path(dir.path()) / "scratch.db");
  EXPECT_TRUE(db.has_value()) << db.error();
  return std::move(*db);
}

// One stored value read back with each strict reader.
struct TypedCase {
  const char* stored;  // SQL expression stored in column `v`
  const char* reader;
  const char* expected;  // the value as text, or the error text
};

std::string read_as(Statement& s, std::string_view reader) {
  auto show = [](auto r) -> std::string {
    if (!r) return "error: " + r.error();
    using V = std::decay_t<decltype(*r)>;
    if constexpr (std::is_same_v<V, std::string>) {
      return *r;
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      return *r ? **r : "none";
    } else if constexpr (std::is_same_v<V, std::optional<double>>) {
      return *r ? std::to_string(**r) : "none";
    } else if constexpr (std::is_same_v<V, bool>) {
      return *r ? "true" : "false";
    } else {
      return std::to_string(*r);
    }
  };
  if (reader == "text") return show(s.text(0));
  if (reader == "optional_text") return show(s.optional_text(0));
  if (reader == "i64") return show(s.i64(0));
  if (reader == "u64") return show(s.u64(0));
  if (reader == "f64") return show(s.f64(0));
  if (reader == "optional_f64") return show(s.optional_f64(0));
  if (reader == "boolean") return show(s.boolean(0));
  return "unknown reader";
}

TEST(Sqlite, StrictTypedReadsAcceptOnlyTheirTypes) {
  const TypedCase cases[] = {
      {"'abc'", "text", "abc"},
      {"NULL", "text", "error: Invalid column type Null at index: 0, name: v"},
      {"12", "text", "error: Invalid column type Integer at index: 0, name: v"},
      {"CAST(x'ff' AS TEXT)", "text",
       "error: Conversion error from type Text at index: 0, name: v, invalid UTF-8"},
      {"NULL", "optional_text", "none"},
      {"'x'", "optional_text", "x"},
      {"1.5", "optional_text", "error: Invalid column type Real at index: 0, name: v"},
      {"-7", "i64", "-7"},
      {"'7'", "i64", "error: Invalid column type Text at index: 0, name: v"},
      {"7.0", "i64", "error: Invalid column type Real at index: 0, name: v"},
      {"NULL", "i64", "error: Invalid column type Null at index: 0, name: v"},
      {"9223372036854775807", "u64", "9223372036854775807"},
      {"0", "u64", "0"},
      {"-1", "u64", "error: Integer -1 out of range at index: 0, name: v"},
      {"2.5", "f64", "2.500000"},
      {"3", "f64", "3.000000"},
      {"NULL", "f64", "error: Invalid column type Null at index: 0, name: v"},
      {"'25.5'", "f64", "error: Invalid column type Text at index: 0, name: v"},
      {"x'00'", "f64", "error: Invalid column type Blob at index: 0, name: v"},
      {"NULL", "optional_f64", "none"},
      {"4", "optional_f64", "4.000000"},
      {"'4'", "optional_f64", "error: Invalid column type Text at index: 0, name: v"},
      {"2", "boolean", "true"},
      {"0", "boolean", "false"},
      {"'1'", "boolean", "error: Invalid column type Text at index: 0, name: v"},
  };
  TempDir dir;
  Database db = open_scratch(dir);
  for (const auto& c : cases) {
    auto stmt = db.prepare(std::string("SELECT ") + c.stored + " AS v");
    ASSERT_TRUE(stmt) << stmt.error();
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(read_as(*stmt, c.reader), c.expected) << c.stored << " as " << c.reader;
  }
}

TEST(Sqlite, BindsPositionallyAndRefusesUnsignedAboveInt64) {
  TempDir dir;
  Database db = open_scratch(dir);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (a TEXT, b INTEGER, c REAL, d TEXT)"));
  const std::optional<std::string> none;
  auto changed = db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4)", "한글", std::uint64_t{42},
                            std::nan(""), none);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, 1);

  auto stmt = db.prepare("SELECT a, b, typeof(c), d FROM t");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), "한글");
  EXPECT_EQ(*stmt->u64(1), 42u);
  EXPECT_EQ(*stmt->text(2), "null");  // SQLite stores a NaN as NULL
  EXPECT_FALSE(stmt->optional_text(3)->has_value());
  EXPECT_FALSE(*stmt->step());

  // An empty text is stored as an empty text, however it is passed.
  ASSERT_TRUE(db.execute("DELETE FROM t"));
  ASSERT_TRUE(db.execute("INSERT INTO t (a, d) VALUES (?1, ?2)", std::string_view(), std::string()));
  auto empty = db.prepare("SELECT typeof(a), typeof(d) FROM t");
  ASSERT_TRUE(*empty->step());
  EXPECT_EQ(*empty->text(0), "text");
  EXPECT_EQ(*empty->text(1), "text");

  auto too_big = db.execute("INSERT INTO t (b) VALUES (?1)", std::uint64_t{1} << 63);
  ASSERT_FALSE(too_big);
  EXPECT_NE(too_big.error().find("out of range"), std::string::npos) << too_big.error();
}

TEST(Sqlite, EngineFailuresCarrySqlitesOwnMessage) {
  TempDir dir;
  Database db = open_scratch(dir);
  auto missing = db.prepare("SELECT * FROM nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such table: nowhere");

  ASSERT_TRUE(db.execute_batch("CREATE TABLE u (k TEXT PRIMARY KEY)"));
  ASSERT_TRUE(db.execute("INSERT INTO u VALUES (?1)", "a"));
  auto dup = db.execute("INSERT INTO u VALUES (?1)", "a");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: u.k");

  auto two = db.prepare("SELECT 1; SELECT 2");
  ASSERT_FALSE(two);
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  Database db = open_scratch(dir);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER)"));
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
  }
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (2)"));
    ASSERT_TRUE(tx->commit());
  }
  auto stmt = db.prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->text(0), "2");
}

}  // namespace
}  // namespace kalvex::db
