#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "sync/credential_store.hpp"

namespace kalvex::sync {
namespace {

TEST(NoCredentialStore, TheRowKeepsTheKey) {
  const auto empty = std::filesystem::temp_directory_path() / "kalvex-no-bus";
  std::filesystem::create_directories(empty);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
  auto store = open_secret_service();
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(conceal_cloud_key(store.get(), "k-1"), "k-1");
  EXPECT_EQ(reveal_cloud_key(store.get(), "k-1"), "k-1");
  EXPECT_TRUE(is_secret_setting("cloud_api_key"));
  EXPECT_FALSE(is_secret_setting("cloud_api_url"));
}

}  // namespace
}  // namespace kalvex::sync
