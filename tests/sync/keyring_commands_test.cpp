// The cloud key through the settings commands with a real Secret Service present: the real
// start-up in kalvex-invoke, inside the private keyring session of `with-private-keyring`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "invoke_process.hpp"
#include "loopback.hpp"
#include "files.hpp"

using kalvex::testing::read_file;

namespace kalvex::sync {
namespace {

using kalvex::testing::InvokeProcess;
using kalvex::testing::TempDir;

TEST(KeyringCommands, TheScreensSeeTheKeyButTheFileNeverHoldsIt) {
  ASSERT_NE(std::getenv("KALVEX_EXPECT_SECRET_SERVICE"), nullptr)
      << "run through tests/sync/with-private-keyring";
  sync::testing::Loopback cloud;
  cloud.server().Post("/fcm/token", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
  TempDir tmp;
  const std::string secret = "kalvex-secret-9d2f71";
  {
    InvokeProcess p({{"XDG_DATA_HOME", tmp.path() + "/data"}});
    ASSERT_TRUE(p.call("set_setting", {{"key", "cloud_api_url"}, {"value", cloud.base()}}).ok);
    auto set = p.call("set_setting", {{"key", "cloud_api_key"}, {"value", secret}});
    ASSERT_TRUE(set.ok) << set.error;
    auto all = p.call("get_all_settings");
    ASSERT_TRUE(all.ok) << all.error;
    EXPECT_EQ(all.value["cloud_api_key"], secret);
    EXPECT_EQ(all.value["theme"], "dark");
    EXPECT_EQ(p.call("get_setting", {{"key", "cloud_api_key"}}).value, secret);
    ASSERT_TRUE(p.call("register_fcm_token", {{"token", "t"}}).ok);
    EXPECT_EQ(p.call("sync_to_cloud").value, 1);
    EXPECT_EQ(p.finish(), 0);
  }
  ASSERT_EQ(cloud.received().size(), 1u);
  EXPECT_EQ(cloud.received()[0].header("X-API-Key"), secret);
  std::string on_disk;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path() + "/data/com.kalvex.app")) {
    on_disk += read_file(entry.path());
  }
  ASSERT_FALSE(on_disk.empty());
  EXPECT_EQ(on_disk.find(secret), std::string::npos);

  // A new run finds the key in the store again.
  InvokeProcess again({{"XDG_DATA_HOME", tmp.path() + "/data"}});
  EXPECT_EQ(again.call("get_all_settings").value["cloud_api_key"], secret);
  EXPECT_EQ(again.call("get_sync_status").value.dump(), R"({"pending":0,"configured":true})");
  // Clearing the key leaves the service unconfigured.
  ASSERT_TRUE(again.call("set_setting", {{"key", "cloud_api_key"}, {"value", ""}}).ok);
  EXPECT_EQ(again.call("get_all_settings").value["cloud_api_key"], "");
  EXPECT_EQ(again.call("get_sync_status").value.dump(), R"({"pending":0,"configured":false})");
  EXPECT_EQ(again.finish(), 0);
}

}  // namespace
}  // namespace kalvex::sync
