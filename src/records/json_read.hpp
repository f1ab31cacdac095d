#pragma once
// Reading JSON text that comes from outside the program: a stored payload, a service's answer,
// a message from the page or the command line.
#include <string_view>

#include <nlohmann/json.hpp>

namespace kalvex::records {

// `text` read as one JSON value, all of it, or a discarded value when it is no JSON text.
// The JSON library's reader takes a NUL byte for the end of its input, so "{}" followed by a
// NUL and anything at all would pass for "{}". No NUL byte belongs anywhere in JSON text (it is
// no white space, and inside a string it must be escaped), so a text holding one is refused.
template <class Json>
Json read_json_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace kalvex::records
