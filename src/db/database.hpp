#pragma once
// Opening the program's database: the data folder, the file, the schema and the seed rows.
//
// Tests of any subsystem make a real database in a temporary folder with
//   auto db = kalvex::db::open_database_in(temp_dir);   // Result<Database>
//   auto state = std::make_shared<kalvex::db::DbState>(std::move(*db));
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/db_state.hpp"
#include "db/sqlite.hpp"

namespace kalvex::db {

inline constexpr std::string_view kAppIdentifier = "com.kalvex.app";
inline constexpr std::string_view kDatabaseFileName = "kalvex.db";

// The whole schema with its seed rows: 18 statements, applied at every start. It only creates
// what is missing, and the seeds never overwrite an existing row.
std::string_view schema_sql();

// Opens (or creates) the database file at `path` with the program's flags, takes the group's
// and others' permissions away from the file (never the owner's, never adding one), and applies
// the schema and the seeds. The error says which step failed.
struct OpenError {
  enum class Step { Open, Schema } step;
  std::string message;
};
std::expected<Database, OpenError> open_database_file(const std::filesystem::path& path);

// Creates `folder` with its parents and takes the group's and others' permissions away from it,
// then opens `folder`/kalvex.db as above.
// The error text is the file-system or SQLite message.
Result<Database> open_database_in(const std::filesystem::path& folder);

// The per-user application-data folder of the program: $XDG_DATA_HOME/com.kalvex.app when
// XDG_DATA_HOME is an absolute path, otherwise $HOME/.local/share/com.kalvex.app. `getenv`
// is a parameter so tests can give any environment. The error text says what is missing.
using GetEnv = std::function<std::optional<std::string>(std::string_view)>;
Result<std::filesystem::path> app_data_folder(const GetEnv& getenv);
// Reads the process's environment (the GetEnv of the running program).
std::optional<std::string> process_environment(std::string_view name);

// The setup sequence, as the start-up hook runs it: find the folder, create it, open the file,
// apply the schema. The error is the text the start-up reports ("앱 데이터 경로 없음: ...",
// the file-system error, "DB 열기 실패: ...", "DB 스키마 초기화 실패: ...").
Result<std::shared_ptr<DbState>> setup_database_state(const GetEnv& getenv);

}  // namespace kalvex::db
