#pragma once
// How a JSON reader names a value it did not expect, for refusal texts: "null",
// "integer `5`", "floating point `1.5`" ("-0" is the float `-0.0`), "string \"1\"",
// "boolean `true`", "sequence", "map".
#include <string>

#include <nlohmann/json.hpp>

namespace kalvex::records {

std::string describe_json_value(const nlohmann::ordered_json& value);

}  // namespace kalvex::records
