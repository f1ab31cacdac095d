#include "sync/credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "loopback.hpp"
#include "sync/cloud_sync.hpp"
#include "sync_db.hpp"
#include "files.hpp"

using kalvex::testing::read_file;

namespace kalvex::sync {
namespace {

using testing::Loopback;
using testing::SyncDb;

// Everything of the database on disk: the file and its write-ahead log.
std::string on_disk(SyncDb& db) {
  db.scalar("PRAGMA wal_checkpoint(TRUNCATE)");
  std::string bytes = read_file(db.file());
  auto wal = db.file();
  wal += "-wal";
  if (std::filesystem::exists(wal)) bytes += read_file(wal);
  return bytes;
}

// These run inside the private keyring session that `with-private-keyring` starts.
class SecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("KALVEX_EXPECT_SECRET_SERVICE"), nullptr)
        << "run through tests/sync/with-private-keyring";
    store_ = open_secret_service();
    ASSERT_NE(store_, nullptr);
    (void)store_->erase(kCloudKeySetting);
  }
  std::unique_ptr<CredentialStore> store_;
};

TEST_F(SecretService, KeepsAndForgetsASecret) {
  ASSERT_TRUE(store_->save("kalvex-test", "s3cret"));
  auto back = store_->load("kalvex-test");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value_or("<none>"), "s3cret");
  ASSERT_TRUE(store_->erase("kalvex-test"));
  EXPECT_FALSE(store_->load("kalvex-test")->has_value());
}

TEST_F(SecretService, TheKeyNeverReachesTheDatabaseFile) {
  Loopback cloud;
  cloud.server().Post("/fcm/token", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  SyncDb db;
  const std::string key = "cloud-key-7f3a9c";
  // What the settings code writes when the page sets the key.
  db.configure(cloud.base(), conceal_cloud_key(store_.get(), key));
  EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'cloud_api_key'"), "");
  EXPECT_EQ(reveal_cloud_key(store_.get(), ""), key);

  SyncState state(open_secret_service());
  ASSERT_TRUE(register_fcm_token(db, state, "tok"));
  EXPECT_EQ(*sync_to_cloud(db, state), 1u);
  ASSERT_EQ(cloud.received().size(), 1u);
  EXPECT_EQ(cloud.received()[0].header("X-API-Key"), key);
  EXPECT_EQ(on_disk(db).find(key), std::string::npos);

  // The settings screen sees the key as if it sat in its row.
  EXPECT_EQ(reveal_in_settings_json(store_.get(), R"({"theme":"dark","cloud_api_key":"","x":"1"})"),
            R"({"theme":"dark","cloud_api_key":")" + key + R"(","x":"1"})");
  EXPECT_EQ(reveal_in_settings_json(store_.get(), R"({"note":"\"cloud_api_key\":\"\"","cloud_api_key":"row"})"),
            R"({"note":"\"cloud_api_key\":\"\"","cloud_api_key":"row"})");

  // Clearing the key empties the store as well.
  EXPECT_EQ(conceal_cloud_key(store_.get(), ""), "");
  EXPECT_EQ(reveal_cloud_key(store_.get(), ""), "");
}

TEST_F(SecretService, AKeyLeftInItsRowMovesIntoTheStore) {
  SyncDb db;
  const std::string key = "legacy-key-0b5d21";
  db.configure("http://127.0.0.1:9", key);
  ASSERT_NE(on_disk(db).find(key), std::string::npos);  // written while no store was there
  SyncState state(open_secret_service());
  EXPECT_TRUE(get_sync_status(db, state)->configured);
  EXPECT_EQ(db.scalar("SELECT value FROM settings WHERE key = 'cloud_api_key'"), "");
  EXPECT_EQ(store_->load(kCloudKeySetting)->value_or(""), key);
  EXPECT_TRUE(get_sync_status(db, state)->configured);
  EXPECT_EQ(on_disk(db).find(key), std::string::npos);
}

}  // namespace
}  // namespace kalvex::sync
