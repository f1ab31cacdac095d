/*
 * Turns one command's JSON arguments into typed values for the command bodies. Each getter looks
 * its key up through find, which gives null when the key is absent or the arguments are no object,
 * and wraps any reason in refusal. A missing id for delete_recipe, for example, reads: invalid
 * args `id` for command `delete_recipe`: command delete_recipe missing required key id.
 */
#include "app/args.hpp"

#include "records/json_describe.hpp"

namespace kalvex::app {

std::string ArgReader::refusal(std::string_view key, std::string_view reason) const {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command_;
  out += "`: ";
  out += reason;
  return out;
}

std::string ArgReader::missing(std::string_view key) const {
  std::string out = "command ";
  out += command_;
  out += " missing required key ";
  out += key;
  return out;
}

const Json* ArgReader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> ArgReader::text(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(refusal(key, missing(key)));
  if (!v->is_string()) {
    return std::unexpected(
        refusal(key, "invalid type: " + records::describe_json_value(*v) + ", expected a string"));
  }
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> ArgReader::optional_text(
    std::string_view key) const {
  const Json* v = find(key);
  // An absent key and JSON null both give no value; only another type is refused.
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) {
    return std::unexpected(
        refusal(key, "invalid type: " + records::describe_json_value(*v) + ", expected a string"));
  }
  return std::optional<std::string>{v->get<std::string>()};
}

std::expected<std::uint64_t, std::string> ArgReader::u64(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(refusal(key, missing(key)));
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() < 0) {
    // A negative integer is the right type with a value out of range.
    return std::unexpected(
        refusal(key, "invalid value: " + records::describe_json_value(*v) + ", expected u64"));
  }
  // Everything else, such as 1.5 or "7", is refused as the wrong type.
  return std::unexpected(
      refusal(key, "invalid type: " + records::describe_json_value(*v) + ", expected u64"));
}

std::expected<Json, std::string> ArgReader::any(std::string_view key) const {
  const Json* v = find(key);
  if (v == nullptr) return std::unexpected(refusal(key, missing(key)));
  return *v;
}

}  // namespace kalvex::app
