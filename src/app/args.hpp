#pragma once
// Reading one command's arguments from the page's JSON object, one key at a time, with the
// refusal texts the page sees: "invalid args `key` for command `cmd`: reason".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kalvex::app {

using Json = nlohmann::ordered_json;

class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args) : command_(command), args_(args) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::uint64_t, std::string> u64(std::string_view key) const;
  // Any JSON value, unchanged; only a missing key is refused.
  std::expected<Json, std::string> any(std::string_view key) const;

  // The refusal text for `key` with `reason`.
  std::string refusal(std::string_view key, std::string_view reason) const;
  // The reason for a missing key.
  std::string missing(std::string_view key) const;
  // The value under `key`, or null when the key is missing or the arguments are no object.
  const Json* find(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  std::string_view command_;
  const Json& args_;
};

}  // namespace kalvex::app
