#include "records/records.hpp"

namespace kalvex::records {

void write_json(JsonWriter& w, const Frame& f) {
  w.begin_object()
      .key("seq").value(f.seq)
      .key("timestamp_ms").value(f.timestamp_ms)
      .key("temperature_c").value(f.temperature_c)
      .key("current_ma").value(f.current_ma)
      .key("voltage_mv").value(f.voltage_mv)
      .end_object();
}

void write_json(JsonWriter& w, const Recipe& r) {
  w.begin_object()
      .key("id").value(r.id)
      .key("name").value(r.name)
      .key("description").value(r.description)
      .key("measurement_method").value(r.measurement_method)
      .key("recipe_json").value(r.recipe_json)
      .key("is_default").value(r.is_default)
      .key("created_at").value(r.created_at)
      .key("updated_at").value(r.updated_at)
      .end_object();
}

void write_json(JsonWriter& w, const MeasurementSummary& m) {
  w.begin_object()
      .key("id").value(m.id)
      .key("started_at").value(m.started_at)
      .key("stopped_at").value(m.stopped_at)
      .key("frame_count").value(m.frame_count)
      .key("notes").value(m.notes)
      .key("thermal_conductivity").value(m.thermal_conductivity)
      .key("uncertainty").value(m.uncertainty)
      .key("r_squared").value(m.r_squared)
      .end_object();
}

}  // namespace kalvex::records
