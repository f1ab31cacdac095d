#pragma once
// The analysis figures the page hands in with a finished measurement, read from the JSON of
// the command's `payload` argument, and the result text stored beside them.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kalvex::device {

struct SaveAnalysisPayload {
  double thermal_conductivity = 0;
  double uncertainty = 0;
  double r_squared = 0;
  double slope = 0;
  std::optional<std::string> algorithm_version;
  std::optional<std::string> recipe_id;
  std::optional<std::string> notes;
};

inline constexpr const char* kDefaultAlgorithmVersion = "1.0.0";

// Accepts an object (keys matched exactly, any order, unknown keys ignored) or an array of the
// seven fields in declared order. On refusal, the reason as a JSON reader words it, such as
// "missing field `slope`" or "invalid type: string \"0.5\", expected f64".
std::expected<SaveAnalysisPayload, std::string> deserialize_save_analysis_payload(
    const nlohmann::ordered_json& value);

// The stored result: {"r_squared":..,"slope":..,"thermal_conductivity":..,"uncertainty":..},
// keys in sorted order, shortest round-trip numbers, null for a figure that is not finite.
std::string build_result_json(const SaveAnalysisPayload& payload);

}  // namespace kalvex::device
