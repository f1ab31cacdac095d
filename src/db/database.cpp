#include "db/database.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "db/fs_errors.hpp"

namespace kalvex::db {

namespace {

// Statement order matters: the seeds insert by column position, and an existing file keeps the
// tables it has, so each CREATE only fills in what is missing.
constexpr std::string_view kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS tenants (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  license_key TEXT NOT NULL UNIQUE,
  plan TEXT NOT NULL DEFAULT 'starter',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT OR IGNORE INTO tenants VALUES
  ('local-default', '내 연구소', 'LOCAL-LICENSE-PLACEHOLDER', 'starter', datetime('now'), datetime('now'));

CREATE TABLE IF NOT EXISTS recipes (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL DEFAULT 'local-default',
  name TEXT NOT NULL,
  description TEXT,
  measurement_method TEXT NOT NULL DEFAULT 'THW',
  recipe_json TEXT NOT NULL,
  version INTEGER NOT NULL DEFAULT 1,
  is_default INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
INSERT OR IGNORE INTO recipes VALUES
  ('default-thw', 'local-default', '기본 THW 레시피', '일반적인 고체 시료 표준 측정 설정', 'THW',
   '{"wire_resistance_ohm_per_m":50.0,"measurement_duration_sec":5,"sample_rate_hz":100,"current_ma":1020.0,"warmup_minutes":30.0}',
   1, 1, datetime('now'), datetime('now'), NULL),
  ('recipe-low-k', 'local-default', '저열전도 시료 (에어로겔·고분자폼)', 'λ ≈ 0.01~0.1 W/m·K. 낮은 열전도도 시료는 ΔT가 커질 수 있으므로 전류를 낮춤. 긴 워밍업 필요.', 'THW',
   '{"wire_resistance_ohm_per_m":50.0,"measurement_duration_sec":5,"sample_rate_hz":100,"current_ma":520.0,"warmup_minutes":45.0}',
   1, 0, datetime('now'), datetime('now'), NULL),
  ('recipe-mid-k', 'local-default', '중열전도 시료 (목재·에폭시·세라믹)', 'λ ≈ 0.1~2.0 W/m·K. 건축재·복합재 측정에 적합한 표준 설정.', 'THW',
   '{"wire_resistance_ohm_per_m":50.0,"measurement_duration_sec":5,"sample_rate_hz":100,"current_ma":1020.0,"warmup_minutes":30.0}',
   1, 0, datetime('now'), datetime('now'), NULL),
  ('recipe-high-k', 'local-default', '고열전도 시료 (금속·흑연복합재)', 'λ ≈ 5~50 W/m·K. 높은 열전도도 시료는 ΔT가 작으므로 전류를 높이고 측정 시간 단축.', 'THW',
   '{"wire_resistance_ohm_per_m":50.0,"measurement_duration_sec":3,"sample_rate_hz":200,"current_ma":2040.0,"warmup_minutes":20.0}',
   1, 0, datetime('now'), datetime('now'), NULL),
  ('recipe-precision', 'local-default', '정밀 측정 (장시간·고해상도)', 'λ 범위 무관. 높은 샘플링 속도와 긴 측정으로 R² 향상. 실험실 정밀 측정용.', 'THW',
   '{"wire_resistance_ohm_per_m":50.0,"measurement_duration_sec":10,"sample_rate_hz":200,"current_ma":1020.0,"warmup_minutes":60.0}',
   1, 0, datetime('now'), datetime('now'), NULL),
  ('recipe-liquid', 'local-default', '액체·젤 시료', 'λ ≈ 0.1~0.7 W/m·K. 대류 오차 최소화를 위해 측정 시간을 짧게 유지. 샘플 수직 고정 필요.', 'THW',
   '{"wire_resistance_ohm_per_m":50.0,"measurement_duration_sec":2,"sample_rate_hz":200,"current_ma":800.0,"warmup_minutes":10.0}',
   1, 0, datetime('now'), datetime('now'), NULL),
  ('recipe-film', 'local-default', '박막·코팅 시료', 'λ ≈ 0.1~5.0 W/m·K. 얇은 시료의 계면 저항 영향 최소화 설정. 접촉 압력 관리 필요.', 'THW',
   '{"wire_resistance_ohm_per_m":100.0,"measurement_duration_sec":3,"sample_rate_hz":200,"current_ma":760.0,"warmup_minutes":30.0}',
   1, 0, datetime('now'), datetime('now'), NULL);

CREATE TABLE IF NOT EXISTS measurements (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL DEFAULT 'local-default',
  recipe_id TEXT REFERENCES recipes(id),
  status TEXT NOT NULL DEFAULT 'completed',
  frame_count INTEGER NOT NULL DEFAULT 0,
  started_at TEXT NOT NULL,
  stopped_at TEXT,
  notes TEXT,
  created_at TEXT NOT NULL,
  deleted_at TEXT
);

CREATE TABLE IF NOT EXISTS measurement_frames (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  measurement_id TEXT NOT NULL REFERENCES measurements(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  timestamp_ms INTEGER NOT NULL,
  temperature_c REAL,
  current_ma REAL,
  voltage_mv REAL,
  received_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS analysis_results (
  id TEXT PRIMARY KEY,
  measurement_id TEXT NOT NULL UNIQUE REFERENCES measurements(id) ON DELETE CASCADE,
  tenant_id TEXT NOT NULL DEFAULT 'local-default',
  algorithm_version TEXT NOT NULL DEFAULT '1.0.0',
  thermal_conductivity REAL,
  uncertainty REAL,
  r_squared REAL,
  slope REAL,
  result_json TEXT NOT NULL,
  analyzed_at TEXT NOT NULL DEFAULT (datetime('now'))
);

CREATE TABLE IF NOT EXISTS calibration_logs (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL DEFAULT 'local-default',
  status TEXT NOT NULL,
  offset_values TEXT,
  error_code TEXT,
  linked_measurement_id TEXT,
  performed_at TEXT NOT NULL DEFAULT (datetime('now')),
  synced_at TEXT
);

CREATE TABLE IF NOT EXISTS devices (
  id TEXT PRIMARY KEY,
  tenant_id TEXT NOT NULL DEFAULT 'local-default',
  fcm_token TEXT NOT NULL UNIQUE,
  platform TEXT NOT NULL DEFAULT 'windows',
  label TEXT,
  registered_at TEXT NOT NULL DEFAULT (datetime('now')),
  last_seen_at TEXT,
  is_active INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE IF NOT EXISTS sync_queue (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  entity_type TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  queued_at TEXT NOT NULL DEFAULT (datetime('now')),
  retry_count INTEGER NOT NULL DEFAULT 0,
  last_error TEXT
);

CREATE INDEX IF NOT EXISTS idx_sync_queue_pending ON sync_queue(queued_at ASC);

CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT OR IGNORE INTO settings VALUES
  ('save_path', '', datetime('now')),
  ('auto_save', '1', datetime('now')),
  ('sidecar_port', '18000', datetime('now')),
  ('device_vid', '0', datetime('now')),
  ('device_pid', '0', datetime('now')),
  ('theme', 'dark', datetime('now')),
  ('language', 'ko', datetime('now')),
  ('cloud_api_url', '', datetime('now')),
  ('cloud_api_key', '', datetime('now')),
  ('fcm_token', '', datetime('now'));

CREATE INDEX IF NOT EXISTS idx_measurements_date ON measurements(started_at DESC);
CREATE INDEX IF NOT EXISTS idx_frames_seq ON measurement_frames(measurement_id, seq ASC);
CREATE INDEX IF NOT EXISTS idx_results_measurement ON analysis_results(measurement_id);
)sql";

// The folder and the file hold the cloud key, so start-up takes away what the group and others
// may do with them. It never adds a permission: the owner's own bits stay as the user set them,
// and a database made read-only stays read-only (opening it then fails with the database's own
// text). Where permissions cannot be changed at all (a file of another user, a read-only file
// system), that alone is no failure: opening the database decides. The write-ahead log and
// shared-memory files SQLite creates later take the main file's permissions.
Result<void> withdraw_group_and_other_access(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return {};
  if (::chmod(path.c_str(), mode & ~mode_t{077}) != 0 && errno != EPERM && errno != EROFS) {
    return std::unexpected(os_error_text(errno));
  }
  return {};
}

Result<void> make_owner_only_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return withdraw_group_and_other_access(folder);
}

}  // namespace

std::string_view schema_sql() { return kSchema; }

std::expected<Database, OpenError> open_database_file(const std::filesystem::path& path) {
  auto db = Database::open(path);
  if (!db) return std::unexpected(OpenError{OpenError::Step::Open, std::move(db.error())});
  if (auto r = withdraw_group_and_other_access(path); !r) {
    return std::unexpected(OpenError{OpenError::Step::Open, std::move(r.error())});
  }
  if (auto r = db->execute_batch(kSchema); !r) {
    return std::unexpected(OpenError{OpenError::Step::Schema, std::move(r.error())});
  }
  return std::move(*db);
}

Result<Database> open_database_in(const std::filesystem::path& folder) {
  if (auto r = make_owner_only_folder(folder); !r) return std::unexpected(std::move(r.error()));
  auto db = open_database_file(folder / kDatabaseFileName);
  if (!db) return std::unexpected(std::move(db.error().message));
  return std::move(*db);
}

Result<std::filesystem::path> app_data_folder(const GetEnv& getenv) {
  if (auto xdg = getenv("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / kAppIdentifier;
  }
  auto home = getenv("HOME");
  if (!home || home->empty()) {
    return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME names a folder"));
  }
  return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
}

std::optional<std::string> process_environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::shared_ptr<DbState>> setup_database_state(const GetEnv& getenv) {
  auto folder = app_data_folder(getenv);
  if (!folder) return std::unexpected("앱 데이터 경로 없음: " + folder.error());

  if (auto r = make_owner_only_folder(*folder); !r) return std::unexpected(std::move(r.error()));

  auto db = open_database_file(*folder / kDatabaseFileName);
  if (!db) {
    const char* prefix =
        db.error().step == OpenError::Step::Open ? "DB 열기 실패: " : "DB 스키마 초기화 실패: ";
    return std::unexpected(prefix + db.error().message);
  }
  return std::make_shared<DbState>(std::move(*db));
}

}  // namespace kalvex::db
