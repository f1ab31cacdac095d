// The storage commands end to end: the real start-up in kalvex-invoke on a database file in a
// temporary data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "invoke_process.hpp"
#include "seed.hpp"

namespace kalvex::db {
namespace {

namespace fs = std::filesystem;
using kalvex::testing::InvokeProcess;
using kalvex::testing::Json;
using kalvex::testing::TempDir;

class StorageCommands : public ::testing::Test {
 protected:
  fs::path data_home() const { return fs::path(tmp_.path()) / "data"; }
  fs::path db_folder() const { return data_home() / "com.kalvex.app"; }

  std::unique_ptr<InvokeProcess> start() {
    return std::make_unique<InvokeProcess>(std::map<std::string, std::string>{
        {"XDG_DATA_HOME", data_home().string()}, {"HOME", tmp_.path()}});
  }

  static Json ok(InvokeProcess& p, const std::string& cmd, const Json& args = Json::object()) {
    auto reply = p.call(cmd, args);
    EXPECT_TRUE(reply.ok) << cmd << ": " << reply.error;
    return reply.value;
  }

  static std::string err(InvokeProcess& p, const std::string& cmd, const Json& args) {
    auto reply = p.call(cmd, args);
    EXPECT_FALSE(reply.ok) << cmd << " unexpectedly gave " << reply.value.dump();
    return reply.error;
  }

  static std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const auto& item : list) ids.push_back(item["id"].get<std::string>());
    return ids;
  }

  TempDir tmp_;
};

const std::map<std::string, std::string> kSeedSettings = {
    {"save_path", ""},       {"auto_save", "1"}, {"sidecar_port", "18000"}, {"device_vid", "0"},
    {"device_pid", "0"},     {"theme", "dark"},  {"language", "ko"},        {"cloud_api_url", ""},
    {"cloud_api_key", ""},   {"fcm_token", ""},
};

std::map<std::string, std::string> as_map(const Json& object) {
  std::map<std::string, std::string> map;
  for (auto it = object.begin(); it != object.end(); ++it) map[it.key()] = it.value().get<std::string>();
  return map;
}

TEST_F(StorageCommands, FreshStartSeedsAndASecondStartChangesNothing) {
  Json recipes, settings;
  {
    auto p = start();
    recipes = ok(*p, "list_recipes");
    settings = ok(*p, "get_all_settings");
    EXPECT_EQ(p->finish(), 0) << p->stderr_text();
  }
  ASSERT_EQ(recipes.size(), 7u);
  EXPECT_EQ(recipes[0]["id"], "default-thw");
  EXPECT_EQ(recipes[0]["is_default"], true);
  EXPECT_EQ(recipes[0]["name"], "기본 THW 레시피");
  EXPECT_EQ(recipes[0]["recipe_json"],
            R"({"wire_resistance_ohm_per_m":50.0,"measurement_duration_sec":5,"sample_rate_hz":100,"current_ma":1020.0,"warmup_minutes":30.0})");
  auto others = ids_of(recipes);
  others.erase(others.begin());
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"recipe-film", "recipe-high-k", "recipe-liquid",
                                              "recipe-low-k", "recipe-mid-k", "recipe-precision"}));
  for (std::size_t i = 1; i < recipes.size(); ++i) EXPECT_EQ(recipes[i]["is_default"], false);
  EXPECT_EQ(as_map(settings), kSeedSettings);

  auto again = start();
  EXPECT_EQ(ok(*again, "list_recipes").size(), 7u);
  EXPECT_EQ(as_map(ok(*again, "get_all_settings")), kSeedSettings);
  EXPECT_EQ(again->finish(), 0);
  Database db = test::open_folder(db_folder());
  auto s = db.prepare("SELECT (SELECT count(*) FROM tenants), (SELECT count(*) FROM recipes)");
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(*s->i64(0), 1);
  EXPECT_EQ(*s->i64(1), 7);
}

TEST_F(StorageCommands, UserEditsAndSoftDeletesSurviveARestart) {
  {
    auto p = start();
    ok(*p, "update_recipe", {{"id", "recipe-mid-k"}, {"name", "내 목재"}, {"description", nullptr},
                             {"recipeJson", "{\"current_ma\":900.0}"}});
    ok(*p, "delete_recipe", {{"id", "recipe-low-k"}});
    ok(*p, "set_setting", {{"key", "theme"}, {"value", "light"}});
    p->finish();
  }
  auto p = start();
  const Json recipes = ok(*p, "list_recipes");
  ASSERT_EQ(recipes.size(), 6u);
  for (const auto& r : recipes) {
    EXPECT_NE(r["id"], "recipe-low-k");
    if (r["id"] == "recipe-mid-k") {
      EXPECT_EQ(r["name"], "내 목재");
      EXPECT_TRUE(r["description"].is_null());
      EXPECT_EQ(r["recipe_json"], "{\"current_ma\":900.0}");
    }
  }
  EXPECT_EQ(ok(*p, "get_setting", {{"key", "theme"}}), "light");
}

TEST_F(StorageCommands, DefaultRecipeAndUnknownIdsReplyNullAndChangeNothing) {
  auto p = start();
  const Json before = ok(*p, "list_recipes");
  EXPECT_TRUE(ok(*p, "update_recipe", {{"id", "default-thw"}, {"name", "x"}, {"description", "y"},
                                       {"recipeJson", "{}"}}).is_null());
  EXPECT_TRUE(ok(*p, "delete_recipe", {{"id", "default-thw"}}).is_null());
  EXPECT_TRUE(ok(*p, "update_recipe", {{"id", "no-such"}, {"name", "x"}, {"description", nullptr},
                                       {"recipeJson", "{}"}}).is_null());
  EXPECT_TRUE(ok(*p, "delete_recipe", {{"id", "no-such"}}).is_null());
  EXPECT_TRUE(ok(*p, "delete_measurement", {{"measurementId", "no-such"}}).is_null());
  EXPECT_EQ(ok(*p, "list_recipes"), before);
}

TEST_F(StorageCommands, CreatedRecipesAreStoredAsSentAndListedNewestFirst) {
  auto p = start();
  const Json first = ok(*p, "create_recipe", {{"name", "A"}, {"description", nullptr},
                                              {"recipeJson", "not json at all"}});
  const Json second = ok(*p, "create_recipe", {{"name", "B"}, {"description", ""}, {"recipeJson", "{}"}});
  const Json third = ok(*p, "create_recipe", {{"name", "C"}, {"recipeJson", "{}"}});
  for (const Json& id : {first, second, third}) {
    ASSERT_TRUE(id.is_string());
    EXPECT_EQ(id.get<std::string>().size(), 43u);
    EXPECT_TRUE(id.get<std::string>().starts_with("recipe-"));
  }
  {
    // Creation times in distinct seconds, later than the seeds', to see the order.
    Database db = test::open_folder(db_folder());
    ASSERT_TRUE(db.execute("UPDATE recipes SET created_at = '2099-01-01 00:00:00' WHERE id = ?1",
                           first.get<std::string>()));
    ASSERT_TRUE(db.execute("UPDATE recipes SET created_at = '2099-01-01 00:00:01' WHERE id = ?1",
                           second.get<std::string>()));
    ASSERT_TRUE(db.execute("UPDATE recipes SET created_at = '2000-01-01 00:00:00' WHERE id = ?1",
                           third.get<std::string>()));
  }
  const Json recipes = ok(*p, "list_recipes");
  ASSERT_EQ(recipes.size(), 10u);
  EXPECT_EQ(recipes[0]["id"], "default-thw");
  EXPECT_EQ(recipes[1]["id"], second);
  EXPECT_EQ(recipes[2]["id"], first);
  EXPECT_EQ(recipes[9]["id"], third);
  EXPECT_TRUE(recipes[2]["description"].is_null());
  EXPECT_EQ(recipes[2]["recipe_json"], "not json at all");
  EXPECT_EQ(recipes[2]["measurement_method"], "THW");
  EXPECT_EQ(recipes[1]["description"], "");

  // A soft-deleted recipe can still be updated, and stays hidden.
  ok(*p, "delete_recipe", {{"id", first}});
  ok(*p, "update_recipe", {{"id", first}, {"name", "A2"}, {"description", nullptr}, {"recipeJson", "{}"}});
  EXPECT_EQ(ok(*p, "list_recipes").size(), 9u);
  p->finish();
  Database db = test::open_folder(db_folder());
  auto s = db.prepare("SELECT name FROM recipes WHERE id = ?1");
  ASSERT_TRUE(s->bind(1, first.get<std::string>()));
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(*s->text(0), "A2");
}

TEST_F(StorageCommands, MeasurementHistoryListsReadsAndSoftDeletes) {
  const std::string result_json =
      R"({"r_squared":0.999,"slope":0.5,"thermal_conductivity":0.2,"uncertainty":0.01})";
  {
    Database db = test::open_folder(db_folder());
    test::insert_measurement(db, {"m-old", "2026-01-01T00:00:00Z", "2026-01-01T00:00:05Z",
                                  "첫 측정", test::ramp_frames(3)});
    test::insert_measurement(db, {"m-new", "2026-02-01T00:00:00Z", std::nullopt, std::nullopt, {}});
    ASSERT_TRUE(save_analysis_result(db, "m-old", 0.2, 0.01, 0.999, 0.5, result_json, "1.0.0-ts"));
  }
  auto p = start();
  const Json list = ok(*p, "list_measurements");
  EXPECT_EQ(list.dump(),
            R"([{"id":"m-new","started_at":"2026-02-01T00:00:00Z","stopped_at":null,"frame_count":0,"notes":null,"thermal_conductivity":null,"uncertainty":null,"r_squared":null},)"
            R"({"id":"m-old","started_at":"2026-01-01T00:00:00Z","stopped_at":"2026-01-01T00:00:05Z","frame_count":3,"notes":"첫 측정","thermal_conductivity":0.2,"uncertainty":0.01,"r_squared":0.999}])");

  EXPECT_EQ(ok(*p, "get_measurement_result", {{"measurementId", "m-old"}}), result_json);
  EXPECT_TRUE(ok(*p, "get_measurement_result", {{"measurementId", "m-new"}}).is_null());
  const Json frames = ok(*p, "get_measurement_frames", {{"measurementId", "m-old"}});
  EXPECT_EQ(frames.dump(),
            R"([{"seq":0,"timestamp_ms":0,"temperature_c":25.0,"current_ma":1020.0,"voltage_mv":512.25},)"
            R"({"seq":1,"timestamp_ms":10,"temperature_c":25.25,"current_ma":1020.0,"voltage_mv":513.25},)"
            R"({"seq":2,"timestamp_ms":20,"temperature_c":25.5,"current_ma":1020.0,"voltage_mv":514.25}])");
  EXPECT_EQ(ok(*p, "get_measurement_frames", {{"measurementId", "nope"}}), Json::array());

  EXPECT_TRUE(ok(*p, "delete_measurement", {{"measurementId", "m-old"}}).is_null());
  EXPECT_EQ(ids_of(ok(*p, "list_measurements")), std::vector<std::string>{"m-new"});
  EXPECT_EQ(ok(*p, "get_measurement_frames", {{"measurementId", "m-old"}}), frames);
  EXPECT_EQ(ok(*p, "get_measurement_result", {{"measurementId", "m-old"}}), result_json);
}

TEST_F(StorageCommands, ListShowsTheNewestTwoHundred) {
  {
    Database db = test::open_folder(db_folder());
    auto tx = Transaction::begin(db);
    for (int i = 0; i < 201; ++i) {
      char started[32];
      std::snprintf(started, sizeof started, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
      test::insert_measurement(db, {"m" + std::to_string(i), started, std::nullopt, std::nullopt, {}});
    }
    ASSERT_TRUE(tx->commit());
  }
  auto p = start();
  const auto ids = ids_of(ok(*p, "list_measurements"));
  ASSERT_EQ(ids.size(), 200u);
  EXPECT_EQ(ids.front(), "m200");
  EXPECT_EQ(ids.back(), "m1");
}

TEST_F(StorageCommands, RowsThatDoNotReadAsTheirTypesGiveTheColumnsError) {
  {
    Database db = test::open_folder(db_folder());
    test::insert_measurement(db, {"m-null", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt,
                                  test::ramp_frames(2)});
    ASSERT_TRUE(db.execute("UPDATE measurement_frames SET temperature_c = NULL WHERE seq = 1"));
    test::insert_measurement(db, {"m-neg", "2026-01-01T00:00:00Z", std::nullopt, std::nullopt,
                                  test::ramp_frames(1)});
    ASSERT_TRUE(db.execute("UPDATE measurement_frames SET seq = -1 WHERE measurement_id = 'm-neg'"));
  }
  auto p = start();
  EXPECT_EQ(err(*p, "get_measurement_frames", {{"measurementId", "m-null"}}),
            "Invalid column type Null at index: 2, name: temperature_c");
  EXPECT_EQ(err(*p, "get_measurement_frames", {{"measurementId", "m-neg"}}),
            "Integer -1 out of range at index: 0, name: seq");
  {
    Database db = test::open_folder(db_folder());
    ASSERT_TRUE(db.execute("UPDATE measurements SET frame_count = 'many' WHERE id = 'm-neg'"));
  }
  EXPECT_EQ(err(*p, "list_measurements", Json::object()),
            "Invalid column type Text at index: 3, name: frame_count");
}

TEST_F(StorageCommands, SettingsAreUpsertedAndUnknownKeysReadAsNull) {
  auto p = start();
  EXPECT_TRUE(ok(*p, "get_setting", {{"key", "processing_mode"}}).is_null());
  EXPECT_EQ(ok(*p, "get_setting", {{"key", "save_path"}}), "");
  EXPECT_TRUE(ok(*p, "set_setting", {{"key", "processing_mode"}, {"value", "sidecar"}}).is_null());
  ok(*p, "set_setting", {{"key", "sidecar_port"}, {"value", "18001"}});
  EXPECT_EQ(ok(*p, "get_setting", {{"key", "processing_mode"}}), "sidecar");
  auto expected = kSeedSettings;
  expected["processing_mode"] = "sidecar";
  expected["sidecar_port"] = "18001";
  EXPECT_EQ(as_map(ok(*p, "get_all_settings")), expected);
}

}  // namespace
}  // namespace kalvex::db

namespace kalvex::db {
namespace {

TEST(StartUp, AnUnusableDatabaseEndsTheProgramWithStatus101) {
  TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "folder-db" / "com.kalvex.app" / "kalvex.db");
  { std::ofstream(root / "blocked") << "x"; }
  struct Case {
    std::string data_home;
    std::string message;
  };
  const Case cases[] = {
      {(root / "blocked").string(), "Failed to setup app: error encountered during setup hook: "},
      {(root / "folder-db").string(),
       "Failed to setup app: error encountered during setup hook: DB 열기 실패: "},
  };
  for (const auto& c : cases) {
    InvokeProcess p({{"XDG_DATA_HOME", c.data_home}});
    EXPECT_EQ(p.finish(), 101);
    EXPECT_NE(p.stderr_text().find(c.message), std::string::npos) << p.stderr_text();
  }
}

}  // namespace
}  // namespace kalvex::db
