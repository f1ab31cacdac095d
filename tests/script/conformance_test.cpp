// Runs every script in cases/ that has an expected outcome beside it (name.out holding
// "value: <debug form>" or "error: <message>"). Scripts without a .out file are modules that
// the cases import.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "script/engine.hpp"
#include "files.hpp"

using kalvex::testing::read_file;

namespace {

namespace fs = std::filesystem;
using namespace kalvex::script;

const fs::path kCases = KALVEX_SCRIPT_CASES;

std::string outcome(const fs::path& script) {
  Array buffer;
  for (int b : {0xAA, 0x55, 0x01, 0xFF}) buffer.push_back(Value::integer(b));
  RunOptions options;
  options.module_folder = kCases.string();
  options.limits.max_time_ms = INT64_MAX;  // the outcome must not depend on the machine's speed
  auto r = eval_script(read_file(script), {{"buffer", Value::array(std::move(buffer))}}, options);
  return r ? "value: " + to_debug(*r) : "error: " + r.error();
}

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kCases)) {
    if (e.path().extension() == ".out") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Conformance : public ::testing::TestWithParam<std::string> {};

TEST_P(Conformance, GivesExpectedOutcome) {
  const fs::path script = kCases / (GetParam() + ".rhai");
  ASSERT_TRUE(fs::exists(script)) << script;
  std::string expected = read_file(kCases / (GetParam() + ".out"));
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(outcome(script), expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, ::testing::ValuesIn(case_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
