// After a holder of the database lock fails abnormally, every storage command replies the
// poisoned-lock text and the rest of the program goes on. Runs the real start-up in this
// process, on the headless shell, so the test can reach the registered DbState.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "app/startup.hpp"
#include "db/db_state.hpp"
#include "invoke_process.hpp"
#include "shell/headless_shell.hpp"

namespace kalvex::db {
namespace {

namespace fs = std::filesystem;
using shell::Json;

TEST(PoisonedLock, EveryStorageCommandRepliesItsTextAndOthersStillWork) {
  kalvex::testing::TempDir tmp;
  ASSERT_EQ(::setenv("XDG_DATA_HOME", (tmp.path() + "/data").c_str(), 1), 0);
  ASSERT_EQ(::setenv("HOME", tmp.path().c_str(), 1), 0);

  bool served = false;
  shell::HeadlessShell shell([&](shell::HeadlessShell& s) {
    served = true;
    EXPECT_TRUE(s.call("list_recipes").ok);
    auto db = s.state().try_get<DbState>();
    EXPECT_NE(db, nullptr);
    if (db == nullptr) return 1;
    EXPECT_THROW(db->with([](Database&) -> Result<void> { throw std::logic_error("holder died"); }),
                 std::logic_error);

    const std::pair<const char*, Json> storage[] = {
        {"list_measurements", Json::object()},
        {"get_measurement_result", {{"measurementId", "m"}}},
        {"get_measurement_frames", {{"measurementId", "m"}}},
        {"delete_measurement", {{"measurementId", "m"}}},
        {"export_csv", {{"measurementId", "m"}}},
        {"list_recipes", Json::object()},
        {"create_recipe", {{"name", "n"}, {"description", nullptr}, {"recipeJson", "{}"}}},
        {"update_recipe", {{"id", "i"}, {"name", "n"}, {"description", nullptr}, {"recipeJson", "{}"}}},
        {"delete_recipe", {{"id", "i"}}},
        {"get_all_settings", Json::object()},
        {"get_setting", {{"key", "theme"}}},
        {"set_setting", {{"key", "theme"}, {"value", "light"}}},
    };
    for (const auto& [cmd, args] : storage) {
      auto reply = s.call(cmd, args);
      EXPECT_FALSE(reply.ok) << cmd;
      EXPECT_EQ(reply.body, "poisoned lock: another task failed inside") << cmd;
    }
    // Argument refusals still come first, and commands without the database are unaffected.
    auto refused = s.call("get_setting", Json::object());
    EXPECT_NE(refused.body.find("invalid args `key`"), std::string::npos) << refused.body;
    auto source = s.call("read_algorithm_source");
    EXPECT_NE(source.body, "poisoned lock: another task failed inside");
    return 0;
  });
  EXPECT_EQ(app::run(shell), 0);
  EXPECT_TRUE(served);
  // Nothing was exported while the lock was unusable.
  EXPECT_FALSE(fs::exists(fs::path(tmp.path()) / "Documents"));
}

}  // namespace
}  // namespace kalvex::db
