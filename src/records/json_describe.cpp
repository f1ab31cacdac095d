#include "records/json_describe.hpp"

#include "records/json_writer.hpp"

namespace kalvex::records {

std::string describe_json_value(const nlohmann::ordered_json& value) {
  using Json = nlohmann::ordered_json;
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: {
      std::string out = "integer `";
      append_json_u64(out, value.get<std::uint64_t>());
      return out + "`";
    }
    case Json::value_t::number_integer: {
      // The reader keeps every number written without a minus sign as unsigned, so a signed
      // zero was sent as "-0": a negative zero, which only a float can be.
      if (value.get<std::int64_t>() == 0) return "floating point `-0.0`";
      std::string out = "integer `";
      append_json_i64(out, value.get<std::int64_t>());
      return out + "`";
    }
    case Json::value_t::number_float: {
      std::string out = "floating point `";
      append_json_double(out, value.get<double>());
      return out + "`";
    }
    case Json::value_t::string: {
      std::string out = "string ";
      append_json_string(out, value.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

}  // namespace kalvex::records
