// The four cloud commands end to end: the real start-up in kalvex-invoke, its database in a
// temporary data folder, a loopback cloud.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "invoke_process.hpp"
#include "loopback.hpp"

namespace kalvex::sync {
namespace {

using kalvex::testing::InvokeProcess;
using kalvex::testing::Json;
using kalvex::testing::TempDir;

class SyncCommands : public ::testing::Test {
 protected:
  InvokeProcess start() {
    const auto runtime = std::filesystem::path(tmp_.path()) / "run";
    std::filesystem::create_directories(runtime);
    // No session bus: the fallback store, and never the keyring of whoever runs the tests.
    return InvokeProcess({{"XDG_DATA_HOME", tmp_.path() + "/data"},
                          {"HOME", tmp_.path()},
                          {"XDG_RUNTIME_DIR", runtime.string()},
                          {"DBUS_SESSION_BUS_ADDRESS", ""}});
  }
  TempDir tmp_;
};

TEST_F(SyncCommands, NotConfiguredAndRefusedArguments) {
  auto p = start();
  auto status = p.call("get_sync_status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value.dump(), R"({"pending":0,"configured":false})");
  auto sent = p.call("sync_to_cloud");
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.value, 0);
  auto dev = p.call("submit_dev_request", {{"payload", Json::object()}});
  EXPECT_EQ(dev.error, "클라우드 API 미설정. 설정 페이지에서 API URL과 키를 입력하세요.");
  EXPECT_EQ(p.call("register_fcm_token").error,
            "invalid args `token` for command `register_fcm_token`: command register_fcm_token "
            "missing required key token");
  EXPECT_EQ(p.call("submit_dev_request").error,
            "invalid args `payload` for command `submit_dev_request`: command submit_dev_request "
            "missing required key payload");
  EXPECT_EQ(p.finish(), 0);
}

TEST_F(SyncCommands, RegisterUploadAndRequestThroughTheCommands) {
  sync::testing::Loopback cloud;
  cloud.server().Post("/fcm/token", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  cloud.server().Post("/dev-request", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":{"request_id":"REQ-42"}})", "application/json");
  });
  auto p = start();
  ASSERT_TRUE(p.call("set_setting", {{"key", "cloud_api_url"}, {"value", cloud.base()}}).ok);
  ASSERT_TRUE(p.call("set_setting", {{"key", "cloud_api_key"}, {"value", "key-1"}}).ok);
  auto reg = p.call("register_fcm_token", {{"token", "tok-1"}});
  ASSERT_TRUE(reg.ok) << reg.error;
  EXPECT_TRUE(reg.value.is_null());
  EXPECT_EQ(p.call("get_sync_status").value.dump(), R"({"pending":1,"configured":true})");
  auto sent = p.call("sync_to_cloud");
  ASSERT_TRUE(sent.ok) << sent.error;
  EXPECT_EQ(sent.value, 1);
  EXPECT_EQ(p.call("get_sync_status").value.dump(), R"({"pending":0,"configured":true})");

  Json payload = Json::object();
  payload["device_name"] = "THW";
  payload["contact_name"] = "Kim";
  auto dev = p.call("submit_dev_request", {{"payload", payload}});
  ASSERT_TRUE(dev.ok) << dev.error;
  EXPECT_EQ(dev.value, "REQ-42");

  auto got = cloud.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/fcm/token");
  EXPECT_EQ(got[0].body, R"({"device_id":"local-default","platform":"windows","token":"tok-1"})");
  EXPECT_EQ(got[0].header("X-API-Key"), "key-1");
  EXPECT_EQ(got[1].body, R"({"contact_name":"Kim","device_name":"THW"})");
  EXPECT_EQ(p.call("get_all_settings").value["cloud_api_key"], "key-1");
  EXPECT_EQ(p.finish(), 0);
  // Without a credential store the row keeps the key, in a file only its owner may read.
  const auto file = std::filesystem::path(tmp_.path()) / "data/com.kalvex.app/kalvex.db";
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SyncCommands, TheRequestFormsErrorLeavesThePasswordOutButTheSettingKeepsIt) {
  sync::testing::CannedServer not_http("hello there");
  const std::string host = "127.0.0.1:" + std::to_string(not_http.port());
  const std::string url = "http://alice:s3cretPW@" + host;
  auto p = start();
  ASSERT_TRUE(p.call("set_setting", {{"key", "cloud_api_url"}, {"value", url}}).ok);
  ASSERT_TRUE(p.call("set_setting", {{"key", "cloud_api_key"}, {"value", "key-1"}}).ok);
  auto dev = p.call("submit_dev_request", {{"payload", Json::object()}});
  EXPECT_FALSE(dev.ok);
  EXPECT_EQ(dev.error, "전송 실패: error sending request for url (http://" + host + "/dev-request)");
  ASSERT_EQ(not_http.received().size(), 1u);
  EXPECT_EQ(sync::testing::header_in(not_http.received()[0].head, "Authorization"),
            httplib::make_basic_authentication_header("alice", "s3cretPW").second);
  // The settings screen shows the address as the user wrote it.
  EXPECT_EQ(p.call("get_all_settings").value["cloud_api_url"], url);
  EXPECT_EQ(p.finish(), 0);
}

}  // namespace
}  // namespace kalvex::sync
