// The command layer seen from outside: the real start-up driven through kalvex-invoke.
#include <gtest/gtest.h>

#include "invoke_process.hpp"

using kalvex::testing::InvokeProcess;
using kalvex::testing::Json;
using kalvex::testing::TempDir;

namespace {

class CommandLayer : public ::testing::Test {
 protected:
  TempDir data;
  InvokeProcess app{{{"XDG_DATA_HOME", data.path()}, {"HOME", data.path()}}};
};

}  // namespace

TEST_F(CommandLayer, NamesMatchExactlyOrAreNotFound) {
  for (const char* name : {"List_measurements", "list_measurements ", " list_recipes", "LIST_RECIPES",
                           "get_setting\n", "", "list", "plugin:unknown|cmd"}) {
    auto reply = app.call(name, Json::object());
    ASSERT_FALSE(reply.ok) << name;
    EXPECT_EQ(reply.error, std::string("Command ") + name + " not found");
  }
}

TEST_F(CommandLayer, BadArgumentsAreRefusedNamingTheFirstUnreadableOne) {
  struct Case {
    const char* cmd;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"create_recipe", Json::object(),
       "invalid args `name` for command `create_recipe`: command create_recipe missing required key name"},
      {"create_recipe", Json::array(),
       "invalid args `name` for command `create_recipe`: command create_recipe missing required key name"},
      {"create_recipe", {{"name", "a"}, {"description", 5}},
       "invalid args `description` for command `create_recipe`: invalid type: integer `5`, expected a string"},
      {"create_recipe", {{"name", "a"}, {"description", nullptr}},
       "invalid args `recipeJson` for command `create_recipe`: command create_recipe missing required key recipeJson"},
      {"create_recipe", {{"name", nullptr}, {"recipeJson", "{}"}},
       "invalid args `name` for command `create_recipe`: invalid type: null, expected a string"},
      {"update_recipe", {{"id", true}},
       "invalid args `id` for command `update_recipe`: invalid type: boolean `true`, expected a string"},
      {"get_measurement_result", {{"measurement_id", "x"}},
       "invalid args `measurementId` for command `get_measurement_result`: command get_measurement_result missing required key measurementId"},
      {"export_csv", {{"measurementId", Json::array()}},
       "invalid args `measurementId` for command `export_csv`: invalid type: sequence, expected a string"},
      {"set_setting", {{"key", "theme"}, {"value", Json::object()}},
       "invalid args `value` for command `set_setting`: invalid type: map, expected a string"},
      {"write_algorithm_source", {{"content", 1.5}},
       "invalid args `content` for command `write_algorithm_source`: invalid type: floating point `1.5`, expected a string"},
      {"run_rhai_parser", {{"parserName", "a"}},
       "invalid args `dataHex` for command `run_rhai_parser`: command run_rhai_parser missing required key dataHex"},
      {"start_demo", Json::object(),
       "invalid args `scenarioIndex` for command `start_demo`: command start_demo missing required key scenarioIndex"},
      {"start_demo", {{"scenarioIndex", 1.5}},
       "invalid args `scenarioIndex` for command `start_demo`: invalid type: floating point `1.5`, expected u64"},
      {"start_demo", {{"scenarioIndex", -1}},
       "invalid args `scenarioIndex` for command `start_demo`: invalid value: integer `-1`, expected u64"},
      {"start_demo", {{"scenarioIndex", "1"}},
       "invalid args `scenarioIndex` for command `start_demo`: invalid type: string \"1\", expected u64"},
      {"start_demo", {{"scenarioIndex", nullptr}},
       "invalid args `scenarioIndex` for command `start_demo`: invalid type: null, expected u64"},
      {"save_current_measurement", {{"Payload", 1}},
       "invalid args `payload` for command `save_current_measurement`: command save_current_measurement missing required key payload"},
      {"submit_dev_request", Json::object(),
       "invalid args `payload` for command `submit_dev_request`: command submit_dev_request missing required key payload"},
  };
  for (const auto& c : cases) {
    auto reply = app.call(c.cmd, c.args);
    ASSERT_FALSE(reply.ok) << c.cmd << " " << c.args.dump();
    EXPECT_EQ(reply.error, c.error);
  }
}

TEST_F(CommandLayer, NumbersBeyondSixtyFourBitsAndExponentsAreNotIndexes) {
  app.send_line(R"({"cmd":"start_demo","args":{"scenarioIndex":18446744073709551616}})");
  app.send_line(R"({"cmd":"start_demo","args":{"scenarioIndex":1e0}})");
  app.send_line(R"({"cmd":"start_demo","args":{"scenarioIndex":-0}})");
  app.send_line(R"({"cmd":"create_recipe","args":{"name":-0}})");
  auto big = app.next_reply();
  auto exp = app.next_reply();
  auto negative_zero = app.next_reply();
  auto zero_name = app.next_reply();
  ASSERT_TRUE(big && exp && negative_zero && zero_name);
  EXPECT_EQ(big->error,
            "invalid args `scenarioIndex` for command `start_demo`: invalid type: floating point "
            "`18446744073709551616.0`, expected u64");
  EXPECT_EQ(exp->error,
            "invalid args `scenarioIndex` for command `start_demo`: invalid type: floating point "
            "`1.0`, expected u64");
  // "-0" is named as sent, a negative zero, not as the integer 0 that an index could be.
  EXPECT_EQ(negative_zero->error,
            "invalid args `scenarioIndex` for command `start_demo`: invalid type: floating point "
            "`-0.0`, expected u64");
  EXPECT_EQ(zero_name->error,
            "invalid args `name` for command `create_recipe`: invalid type: floating point `-0.0`, "
            "expected a string");
  EXPECT_EQ(app.call("get_device_status").value["state"], "DISCONNECTED");
}

TEST_F(CommandLayer, ACommandWithoutArgumentsIgnoresWhatItIsSent) {
  for (const char* cmd : {"get_scenarios", "list_parsers", "get_frames"}) {
    const auto baseline = app.call(cmd, Json::object());
    for (const Json& junk : {Json{{"x", 1}}, Json::array({1, 2}), Json("text"), Json(nullptr)}) {
      const auto reply = app.call(cmd, junk);
      EXPECT_EQ(reply.ok, baseline.ok) << cmd << " " << junk.dump();
      EXPECT_EQ(reply.value, baseline.value) << cmd;
      EXPECT_EQ(reply.error, baseline.error) << cmd;
    }
  }
}

TEST_F(CommandLayer, EveryRequestGetsExactlyOneReplyInRequestOrder) {
  // Task commands and handler commands mixed: the replies still come back in request order.
  const char* requests[] = {
      R"({"cmd":"start_demo","args":{}})", R"({"cmd":"nope"})", R"(not json)",
      R"({"cmd":"create_recipe","args":{}})", R"({"cmd":"start_demo","args":{"scenarioIndex":"x"}})"};
  for (const char* r : requests) app.send_line(r);
  std::vector<std::string> errors;
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    auto reply = app.next_reply();
    ASSERT_TRUE(reply) << i;
    errors.push_back(reply->error);
  }
  EXPECT_NE(errors[0].find("`scenarioIndex`"), std::string::npos);
  EXPECT_EQ(errors[1], "Command nope not found");
  EXPECT_NE(errors[2].find("JSON object"), std::string::npos);
  EXPECT_NE(errors[3].find("`name`"), std::string::npos);
  EXPECT_NE(errors[4].find("string \"x\""), std::string::npos);
  EXPECT_EQ(app.finish(), 0);
  EXPECT_FALSE(app.next_reply(std::chrono::milliseconds(50))) << "no reply beyond one per request";
}

TEST_F(CommandLayer, NothingOfARefusedCommandRuns) {
  const auto recipes = app.call("list_recipes");
  ASSERT_TRUE(recipes.ok) << recipes.error;
  EXPECT_FALSE(app.call("start_demo", {{"scenarioIndex", 1.5}}).ok);
  EXPECT_FALSE(app.call("create_recipe", {{"name", "x"}, {"description", 3}, {"recipeJson", "{}"}}).ok);
  EXPECT_FALSE(app.call("set_setting", {{"key", "theme"}}).ok);

  const auto status = app.call("get_device_status");
  ASSERT_TRUE(status.ok) << status.error;
  EXPECT_EQ(status.value["connected"], false);
  EXPECT_EQ(status.value["state"], "DISCONNECTED");
  EXPECT_TRUE(app.events().empty()) << "a refused session command emitted an event";
  EXPECT_EQ(app.call("list_recipes").value, recipes.value);
  EXPECT_EQ(app.call("get_setting", {{"key", "theme"}}).value, "dark");
}

TEST_F(CommandLayer, TextWithALoneSurrogateIsRefusedForWhatItHoldsAndNothingIsStored) {
  // Half of a UTF-16 pair, as a page's JSON writer escapes it: no character, so no JSON text.
  const char* lone[] = {
      R"({"cmd":"set_setting","args":{"key":"language","value":"a\ud800b"}})",
      R"({"cmd":"set_setting","args":{"key":"language","value":"a\uDC00"}})",
      R"({"cmd":"create_recipe","args":{"name":"\ud83d","description":null,"recipeJson":"{}"}})",
  };
  for (const char* line : lone) app.send_line(line);
  for (const char* line : lone) {
    auto reply = app.next_reply();
    ASSERT_TRUE(reply) << line;
    EXPECT_FALSE(reply->ok) << line;
    EXPECT_EQ(reply->error,
              "invalid text: a string holds a lone surrogate (half of a UTF-16 surrogate pair), which is "
              "not valid Unicode text")
        << line;
  }
  EXPECT_EQ(app.call("get_setting", {{"key", "language"}}).value, "ko");
  // A whole pair is a character like any other.
  app.send_line(R"({"cmd":"set_setting","args":{"key":"language","value":"a\ud83d\ude00b"}})");
  auto paired = app.next_reply();
  ASSERT_TRUE(paired);
  EXPECT_TRUE(paired->ok) << paired->error;
  EXPECT_EQ(app.call("get_setting", {{"key", "language"}}).value, "a\U0001F600b");
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(CommandLayer, ARequestIsReadToItsEndPastANulByte) {
  // Whatever follows a NUL makes the line no JSON: it is refused, not run as its first part.
  const std::string set = R"({"cmd":"set_setting","args":{"key":"language","value":"en"}})";
  for (const std::string& line : {set + std::string(1, '\0') + "junk", set + std::string(1, '\0')}) {
    app.send_line(line);
    auto reply = app.next_reply();
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->error, "request must be a JSON object with a string \"cmd\"");
  }
  EXPECT_EQ(app.call("get_setting", {{"key", "language"}}).value, "ko");
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(CommandLayer, DeeplyNestedRequestsAreRefusedAndTheProcessGoesOn) {
  const std::string open(50'000, '['), close(50'000, ']');
  app.send_line(R"({"deep":)" + open + close + R"(,"cmd":"list_measurements","args":{}})");
  app.send_line(R"({"cmd":"list_measurements","args":{"a":)" + open + close + "}}");
  for (int i = 0; i < 2; ++i) {
    auto reply = app.next_reply();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ(reply->error, "the message nests arrays and objects deeper than 512 levels");
  }
  // As deep as the bound allows is still an ordinary request.
  const std::string at_bound = std::string(510, '[') + std::string(510, ']');
  app.send_line(R"({"cmd":"list_measurements","args":{"a":)" + at_bound + "}}");
  auto reply = app.next_reply();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok) << reply->error;
  EXPECT_EQ(app.finish(), 0);
}
