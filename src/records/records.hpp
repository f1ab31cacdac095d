#pragma once
// The records that travel between the subsystems and out to the page, and their JSON forms:
// one compact object each, keys in field order, every key present, absent values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json_writer.hpp"

namespace kalvex::records {

struct Frame {
  std::uint64_t seq = 0;
  std::uint64_t timestamp_ms = 0;
  double temperature_c = 0;
  double current_ma = 0;
  double voltage_mv = 0;
};

struct Recipe {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string measurement_method;
  std::string recipe_json;  // stored text, never parsed here
  bool is_default = false;
  std::string created_at;
  std::string updated_at;
};

struct MeasurementSummary {
  std::string id;
  std::string started_at;
  std::optional<std::string> stopped_at;
  std::int64_t frame_count = 0;
  std::optional<std::string> notes;
  std::optional<double> thermal_conductivity;
  std::optional<double> uncertainty;
  std::optional<double> r_squared;
};

void write_json(JsonWriter& w, const Frame& f);
void write_json(JsonWriter& w, const Recipe& r);
void write_json(JsonWriter& w, const MeasurementSummary& m);

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_json(w, item);
  w.end_array();
}

template <class T>
std::string to_json(const T& value) {
  JsonWriter w;
  write_json(w, value);
  return std::move(w).str();
}

}  // namespace kalvex::records
