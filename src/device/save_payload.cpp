/*
 * Turns the command's payload JSON into a SaveAnalysisPayload and renders the stored result text.
 * The deserializer picks an object reader or an array reader by the kind of JSON value. Both
 * readers check each value with read_number or read_text, and map a list index onto a struct
 * member through number_field and text_field, so the order of kNumberFields and kTextFields must
 * match those switches. Refusals come back as the message strings a JSON reader would give.
 */
#include "device/save_payload.hpp"

#include <array>
#include <string_view>

#include "records/json_describe.hpp"
#include "records/json_writer.hpp"

namespace kalvex::device {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kStructName = "struct SaveAnalysisPayload";
// Must equal both lists' sizes together: from_array treats index 4 and above as text fields, so
// index 4 maps to algorithm_version.
constexpr std::size_t kFieldCount = 7;
constexpr std::array<std::string_view, 4> kNumberFields = {"thermal_conductivity", "uncertainty",
                                                           "r_squared", "slope"};
constexpr std::array<std::string_view, 3> kTextFields = {"algorithm_version", "recipe_id", "notes"};

std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
  return std::unexpected("invalid type: " + records::describe_json_value(v) + ", expected " +
                         std::string(expected));
}

std::unexpected<std::string> invalid_length(std::size_t n, std::string_view expected) {
  std::string out = "invalid length ";
  records::append_json_u64(out, n);
  return std::unexpected(out + ", expected " + std::string(expected));
}

std::expected<double, std::string> read_number(const Json& v) {
  // Integers of either sign pass too and are converted to double.
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

std::expected<std::optional<std::string>, std::string> read_text(const Json& v) {
  // A null leaves the field empty, the same as an absent key.
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return invalid_type(v, "a string");
  return std::optional<std::string>{v.get<std::string>()};
}

double& number_field(SaveAnalysisPayload& p, std::size_t i) {
  switch (i) {
    case 0:
      return p.thermal_conductivity;
    case 1:
      return p.uncertainty;
    case 2:
      return p.r_squared;
    // Any index from 3 up lands here; callers pass only indices of kNumberFields.
    default:
      return p.slope;
  }
}

std::optional<std::string>& text_field(SaveAnalysisPayload& p, std::size_t i) {
  switch (i) {
    case 0:
      return p.algorithm_version;
    case 1:
      return p.recipe_id;
    default:
      return p.notes;
  }
}

std::expected<SaveAnalysisPayload, std::string> from_object(const Json& object) {
  SaveAnalysisPayload p;
  // Only numbers need tracking: text fields may be absent and then stay empty.
  std::array<bool, kNumberFields.size()> seen{};
  // Members are checked in the order they were written, as a streaming reader meets them; the
  // missing numbers are looked for only after all members were read.
  for (const auto& [key, value] : object.items()) {
    for (std::size_t i = 0; i < kNumberFields.size(); ++i) {
      if (key != kNumberFields[i]) continue;
      auto number = read_number(value);
      if (!number) return std::unexpected(std::move(number.error()));
      number_field(p, i) = *number;
      seen[i] = true;
    }
    for (std::size_t i = 0; i < kTextFields.size(); ++i) {
      if (key != kTextFields[i]) continue;
      auto text = read_text(value);
      if (!text) return std::unexpected(std::move(text.error()));
      text_field(p, i) = std::move(*text);
    }
  }
  for (std::size_t i = 0; i < kNumberFields.size(); ++i) {
    // Reports the first absent one in list order, so a payload missing both uncertainty and slope
    // names uncertainty.
    if (!seen[i]) return std::unexpected("missing field `" + std::string(kNumberFields[i]) + "`");
  }
  return p;
}

std::expected<SaveAnalysisPayload, std::string> from_array(const Json& array) {
  SaveAnalysisPayload p;
  const std::string expected_length =
      std::string(kStructName) + " with " + std::to_string(kFieldCount) + " elements";
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    // Elements before the shortfall are still type-checked first; a five-element array of valid
    // values reports invalid length 5, expected struct SaveAnalysisPayload with 7 elements.
    if (i >= array.size()) return invalid_length(i, expected_length);
    if (i < kNumberFields.size()) {
      auto number = read_number(array[i]);
      if (!number) return std::unexpected(std::move(number.error()));
      number_field(p, i) = *number;
    } else {
      auto text = read_text(array[i]);
      if (!text) return std::unexpected(std::move(text.error()));
      text_field(p, i - kNumberFields.size()) = std::move(*text);
    }
  }
  // Checked only after all seven elements were read, so a nine-element array with a bad third
  // element reports the type error, not the length.
  if (array.size() > kFieldCount) return invalid_length(array.size(), "fewer elements in array");
  return p;
}

}  // namespace

std::expected<SaveAnalysisPayload, std::string> deserialize_save_analysis_payload(
    const Json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return invalid_type(value, kStructName);
}

std::string build_result_json(const SaveAnalysisPayload& p) {
  records::JsonWriter w;
  // Keys are written by hand in sorted order; a new figure has to be placed alphabetically among
  // them.
  w.begin_object()
      .key("r_squared")
      .value(p.r_squared)
      .key("slope")
      .value(p.slope)
      .key("thermal_conductivity")
      .value(p.thermal_conductivity)
      .key("uncertainty")
      .value(p.uncertainty)
      .end_object();
  return std::move(w).str();
}

}  // namespace kalvex::device
