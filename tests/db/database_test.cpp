#include "db/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sqlite3.h>

#include <fstream>
#include <map>

#include "invoke_process.hpp"

namespace kalvex::db {
namespace {

using testing::TempDir;

std::string scalar_text(Database& db, const std::string& sql) {
  auto s = db.prepare(sql);
  EXPECT_TRUE(s) << s.error();
  if (!s) return {};
  auto row = s->step();
  EXPECT_TRUE(row && *row) << sql;
  if (!row || !*row) return {};
  if (s->type(0) == ColumnType::Integer) return std::to_string(s->raw_i64(0));
  return std::string(s->text_view(0));
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

TEST(Database, SchemaHoldsEighteenStatements) {
  // Counted the way SQLite splits the batch.
  TempDir dir;
  auto db = Database::open(std::filesystem::path(dir.path()) / "count.db");
  ASSERT_TRUE(db);
  const std::string_view sql = schema_sql();
  int count = 0;
  const char* p = sql.data();
  const char* end = p + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->handle(), p, static_cast<int>(end - p), &raw, &tail), 0)
        << db->last_error();
    if (raw != nullptr) {
      ++count;
      sqlite3_step(raw);  // later statements need the earlier tables
      sqlite3_finalize(raw);
    }
    p = tail;
  }
  EXPECT_EQ(count, 18);
}

TEST(Database, FreshFileHasSchemaSeedsWalAndOwnerOnlyModes) {
  TempDir dir;
  const auto folder = std::filesystem::path(dir.path()) / "a" / "b" / "com.kalvex.app";
  auto db = open_database_in(folder);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(scalar_text(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar_text(*db, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar_text(*db, "SELECT count(*) FROM tenants"), "1");
  EXPECT_EQ(scalar_text(*db, "SELECT name FROM tenants"), "내 연구소");
  EXPECT_EQ(scalar_text(*db, "SELECT count(*) FROM recipes"), "7");
  EXPECT_EQ(scalar_text(*db, "SELECT group_concat(id) FROM recipes WHERE is_default = 1"),
            "default-thw");
  EXPECT_EQ(scalar_text(*db, "SELECT recipe_json FROM recipes WHERE id = 'recipe-film'"),
            R"({"wire_resistance_ohm_per_m":100.0,"measurement_duration_sec":3,"sample_rate_hz":200,"current_ma":760.0,"warmup_minutes":30.0})");
  EXPECT_EQ(scalar_text(*db, "SELECT count(*) FROM settings"), "10");
  EXPECT_EQ(scalar_text(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name "
                             "IN ('idx_sync_queue_pending', 'idx_measurements_date', "
                             "'idx_frames_seq', 'idx_results_measurement')"),
            "4");
  // Database time stamps: "YYYY-MM-DD HH:MM:SS".
  const std::string created = scalar_text(*db, "SELECT created_at FROM recipes LIMIT 1");
  ASSERT_EQ(created.size(), 19u);
  EXPECT_EQ(created[10], ' ');
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "kalvex.db"), 0600u);
  ASSERT_TRUE(db->execute("UPDATE settings SET value = 'x' WHERE key = 'cloud_api_key'"));
  EXPECT_EQ(mode_of(folder / "kalvex.db-wal"), 0600u);
}

TEST(Database, ReopeningKeepsUserChangesAndReseedsOnlyMissingRows) {
  TempDir dir;
  {
    auto db = open_database_in(dir.path());
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute("UPDATE recipes SET name = 'mine' WHERE id = 'recipe-mid-k'"));
    ASSERT_TRUE(db->execute("UPDATE recipes SET deleted_at = datetime('now') WHERE id = 'recipe-low-k'"));
    ASSERT_TRUE(db->execute("UPDATE settings SET value = 'light' WHERE key = 'theme'"));
    ASSERT_TRUE(db->execute("DELETE FROM settings WHERE key = 'auto_save'"));
    ASSERT_TRUE(db->execute("DELETE FROM recipes WHERE id = 'recipe-film'"));
  }
  auto db = open_database_in(dir.path());
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(scalar_text(*db, "SELECT count(*) FROM tenants"), "1");
  EXPECT_EQ(scalar_text(*db, "SELECT count(*) FROM recipes"), "7");
  EXPECT_EQ(scalar_text(*db, "SELECT name FROM recipes WHERE id = 'recipe-mid-k'"), "mine");
  EXPECT_EQ(scalar_text(*db, "SELECT deleted_at IS NOT NULL FROM recipes WHERE id = 'recipe-low-k'"), "1");
  EXPECT_EQ(scalar_text(*db, "SELECT value FROM settings WHERE key = 'theme'"), "light");
  EXPECT_EQ(scalar_text(*db, "SELECT value FROM settings WHERE key = 'auto_save'"), "1");
  EXPECT_EQ(scalar_text(*db, "SELECT name FROM recipes WHERE id = 'recipe-film'"), "박막·코팅 시료");
}

TEST(Database, ForeignKeysRefuseAMeasurementOfAnUnknownRecipe) {
  TempDir dir;
  auto db = open_database_in(dir.path());
  ASSERT_TRUE(db);
  auto r = db->execute(
      "INSERT INTO measurements (id, recipe_id, started_at, created_at) VALUES "
      "('m1', 'no-such-recipe', '2026-01-01T00:00:00Z', datetime('now'))");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FOREIGN KEY constraint failed");
}

TEST(Database, DataFolderFollowsXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;  // folder, or "error"
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/x/data/com.kalvex.app"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.kalvex.app"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.kalvex.app"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.kalvex.app"},
      {{}, "error"},
  };
  for (const auto& c : cases) {
    auto folder = app_data_folder([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(folder ? folder->string() : "error", c.expected);
  }
}

TEST(Database, SetupFailuresCarryTheirStartUpTexts) {
  TempDir dir;
  auto no_env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  auto missing = setup_database_state(no_env);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("앱 데이터 경로 없음: ")) << missing.error();

  // The data folder's place is taken by a file: the folder cannot be created.
  const std::string blocked = dir.path() + "/blocked";
  { std::ofstream(blocked) << "x"; }
  auto env_at = [](std::string root) {
    return [root](std::string_view name) -> std::optional<std::string> {
      if (name == "XDG_DATA_HOME") return root;
      return std::nullopt;
    };
  };
  auto not_creatable = setup_database_state(env_at(blocked));
  ASSERT_FALSE(not_creatable);
  EXPECT_NE(not_creatable.error().find("(os error"), std::string::npos) << not_creatable.error();

  // kalvex.db is a folder: SQLite cannot open it.
  const std::string root = dir.path() + "/root";
  std::filesystem::create_directories(root + "/com.kalvex.app/kalvex.db");
  auto not_openable = setup_database_state(env_at(root));
  ASSERT_FALSE(not_openable);
  EXPECT_TRUE(not_openable.error().starts_with("DB 열기 실패: ")) << not_openable.error();

  // A damaged file fails the schema.
  const std::string damaged = dir.path() + "/damaged";
  std::filesystem::create_directories(damaged + "/com.kalvex.app");
  { std::ofstream(damaged + "/com.kalvex.app/kalvex.db") << std::string(8192, 'z'); }
  auto bad_schema = setup_database_state(env_at(damaged));
  ASSERT_FALSE(bad_schema);
  EXPECT_TRUE(bad_schema.error().starts_with("DB 스키마 초기화 실패: ")) << bad_schema.error();
}

}  // namespace
}  // namespace kalvex::db
