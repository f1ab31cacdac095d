// Reading the save command's payload in its two JSON forms, with the reader's messages, and the
// stored result text.
#include <gtest/gtest.h>

#include <limits>

#include "device/save_payload.hpp"

namespace kalvex::device {
namespace {

using Json = nlohmann::ordered_json;

std::string refusal(const char* json) {
  auto r = deserialize_save_analysis_payload(Json::parse(json));
  return r ? std::string("accepted") : r.error();
}

TEST(SavePayload, RefusalsTable) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({})", "missing field `thermal_conductivity`"},
      {R"({"slope":1,"r_squared":1,"uncertainty":1})", "missing field `thermal_conductivity`"},
      {R"({"thermal_conductivity":1,"slope":1,"r_squared":1})", "missing field `uncertainty`"},
      {R"({"thermal_conductivity":1,"uncertainty":1,"slope":1})", "missing field `r_squared`"},
      {R"({"thermal_conductivity":1,"uncertainty":1,"r_squared":1})", "missing field `slope`"},
      {R"({"thermal_conductivity":"0.5","uncertainty":1,"r_squared":1,"slope":1})",
       R"(invalid type: string "0.5", expected f64)"},
      {R"({"thermal_conductivity":null,"uncertainty":1,"r_squared":1,"slope":1})",
       "invalid type: null, expected f64"},
      {R"({"thermal_conductivity":1,"uncertainty":true,"r_squared":1,"slope":1})",
       "invalid type: boolean `true`, expected f64"},
      {R"({"thermal_conductivity":1,"uncertainty":1,"r_squared":[1],"slope":1})",
       "invalid type: sequence, expected f64"},
      {R"({"thermal_conductivity":1,"uncertainty":1,"r_squared":1,"slope":1,"notes":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"thermal_conductivity":1,"uncertainty":1,"r_squared":1,"slope":1,"recipe_id":1.5})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"thermal_conductivity":1,"uncertainty":1,"r_squared":1,"slope":1,"algorithm_version":{}})",
       "invalid type: map, expected a string"},
      // A wrong type is met while reading, before the missing fields are looked for.
      {R"({"notes":false})", "invalid type: boolean `false`, expected a string"},
      {R"([1,2,3,4,null,null])", "invalid length 6, expected struct SaveAnalysisPayload with 7 elements"},
      {R"([])", "invalid length 0, expected struct SaveAnalysisPayload with 7 elements"},
      {R"([1,2,3,4,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"([1,2,"3",4,null,null,null])", R"(invalid type: string "3", expected f64)"},
      {R"([1,2,3,4,null,7,null])", "invalid type: integer `7`, expected a string"},
      {R"("x")", R"(invalid type: string "x", expected struct SaveAnalysisPayload)"},
      {R"(null)", "invalid type: null, expected struct SaveAnalysisPayload"},
      {R"(0.5)", "invalid type: floating point `0.5`, expected struct SaveAnalysisPayload"},
      {R"(-3)", "invalid type: integer `-3`, expected struct SaveAnalysisPayload"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.json), c.message) << c.json;
}

TEST(SavePayload, ObjectForm) {
  auto p = deserialize_save_analysis_payload(Json::parse(
      R"({"notes":"n","slope":1.25,"extra":[1],"uncertainty":0.004,"r_squared":0.9991,)"
      R"("thermal_conductivity":1,"recipe_id":null})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->thermal_conductivity, 1.0);
  EXPECT_EQ(p->uncertainty, 0.004);
  EXPECT_EQ(p->r_squared, 0.9991);
  EXPECT_EQ(p->slope, 1.25);
  EXPECT_EQ(p->algorithm_version, std::nullopt);
  EXPECT_EQ(p->recipe_id, std::nullopt);
  EXPECT_EQ(p->notes, "n");
}

TEST(SavePayload, ArrayForm) {
  auto p = deserialize_save_analysis_payload(Json::parse(R"([0.342,0.004,0.9991,1.25,"",null,"x"])"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->thermal_conductivity, 0.342);
  EXPECT_EQ(p->slope, 1.25);
  EXPECT_EQ(p->algorithm_version, "");  // present but empty stays empty
  EXPECT_EQ(p->recipe_id, std::nullopt);
  EXPECT_EQ(p->notes, "x");
}

TEST(SavePayload, ResultJsonListsTheFiguresInSortedOrder) {
  SaveAnalysisPayload p;
  p.thermal_conductivity = 0.342;
  p.uncertainty = 0.004;
  p.r_squared = 0.9991;
  p.slope = 1.25;
  EXPECT_EQ(build_result_json(p),
            R"({"r_squared":0.9991,"slope":1.25,"thermal_conductivity":0.342,"uncertainty":0.004})");
  p.thermal_conductivity = 1;
  p.slope = std::numeric_limits<double>::quiet_NaN();
  p.uncertainty = std::numeric_limits<double>::infinity();
  p.r_squared = 0.1 + 0.2;
  EXPECT_EQ(build_result_json(p),
            R"({"r_squared":0.30000000000000004,"slope":null,"thermal_conductivity":1.0,"uncertainty":null})");
}

}  // namespace
}  // namespace kalvex::device
