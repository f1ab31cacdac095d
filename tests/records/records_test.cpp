#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "records/records.hpp"

using namespace kalvex::records;

TEST(RecordJson, FramesKeepFieldOrderAndWriteNonFiniteAsNull) {
  struct Case {
    Frame frame;
    const char* json;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{0, 0, 25.0, 1020.0, 3.5},
       R"({"seq":0,"timestamp_ms":0,"temperature_c":25.0,"current_ma":1020.0,"voltage_mv":3.5})"},
      {{18446744073709551615ull, 10, nan, -inf, inf},
       R"({"seq":18446744073709551615,"timestamp_ms":10,"temperature_c":null,"current_ma":null,"voltage_mv":null})"},
      {{1, 2, 0.1, -0.0, 1e21},
       R"({"seq":1,"timestamp_ms":2,"temperature_c":0.1,"current_ma":-0.0,"voltage_mv":1e21})"},
      {{1, 2, 1.5e-7, 5e-324, 1.7976931348623157e308},
       R"({"seq":1,"timestamp_ms":2,"temperature_c":1.5e-7,"current_ma":5e-324,"voltage_mv":1.7976931348623157e308})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.frame), c.json);
}

TEST(RecordJson, FloatsReadBackAsTheSameValue) {
  const double values[] = {0.1, 1.0 / 3.0, 25.03412345678, -273.15, 6.02214076e23, 1e-300};
  for (double v : values) {
    Frame f{0, 0, v, 0, 0};
    auto parsed = nlohmann::json::parse(to_json(f));
    EXPECT_EQ(parsed["temperature_c"].get<double>(), v);
  }
}

TEST(RecordJson, RecipesAndSummariesWriteAbsentValuesAsNullAndTextsRaw) {
  Recipe r{"default-thw", "기본 THW", std::nullopt, "THW", "{not json", true,
           "2024-01-01 00:00:00", "2024-01-02 00:00:00"};
  EXPECT_EQ(to_json(r),
            R"({"id":"default-thw","name":"기본 THW","description":null,"measurement_method":"THW",)"
            R"("recipe_json":"{not json","is_default":true,"created_at":"2024-01-01 00:00:00",)"
            R"("updated_at":"2024-01-02 00:00:00"})");

  MeasurementSummary bare{"id-1", "2024-01-01T00:00:00Z", std::nullopt, -3, std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_json(bare),
            R"({"id":"id-1","started_at":"2024-01-01T00:00:00Z","stopped_at":null,"frame_count":-3,)"
            R"("notes":null,"thermal_conductivity":null,"uncertainty":null,"r_squared":null})");

  MeasurementSummary full{"id-2", "a", std::string("b"), 7, std::string("물\n\"q\"\\"), 0.342,
                          std::numeric_limits<double>::quiet_NaN(), 0.99999};
  EXPECT_EQ(to_json(full),
            R"({"id":"id-2","started_at":"a","stopped_at":"b","frame_count":7,)"
            R"("notes":"물\n\"q\"\\","thermal_conductivity":0.342,"uncertainty":null,"r_squared":0.99999})");
}

TEST(RecordJson, TextsEscapeControlsAndReplaceBrokenUtf8) {
  struct Case {
    std::string text;
    const char* json;
  };
  const Case cases[] = {
      {"tab\tbell\x07", R"("tab\tbell\u0007")"},
      {"\x1f\b\f\r", R"("\u001f\b\f\r")"},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xEC\x97", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
    EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded());
  }
}

TEST(RecordJson, ListsAreArraysInListOrder) {
  std::vector<Frame> frames{{0, 0, 1, 2, 3}, {1, 10, 4, 5, 6}};
  EXPECT_EQ(to_json(frames),
            R"([{"seq":0,"timestamp_ms":0,"temperature_c":1.0,"current_ma":2.0,"voltage_mv":3.0},)"
            R"({"seq":1,"timestamp_ms":10,"temperature_c":4.0,"current_ma":5.0,"voltage_mv":6.0}])");
  EXPECT_EQ(to_json(std::vector<Frame>{}), "[]");
}
