#include "shell/message_depth.hpp"

#include <charconv>

namespace kalvex::shell {

bool nests_deeper_than(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included, does not end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

std::string too_deep_text() {
  return "the message nests arrays and objects deeper than " + std::to_string(kMaxMessageDepth) +
         " levels";
}

namespace {

// The code unit of a "\uXXXX" escape whose "u" is at `at`, or -1.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 5 > text.size() || text[at] != 'u') return -1;
  const char* digits = text.data() + at + 1;
  unsigned unit = 0;
  const auto [end, error] = std::from_chars(digits, digits + 4, unit, 16);
  return error == std::errc{} && end == digits + 4 ? static_cast<long>(unit) : -1;
}

bool is_lead(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_trail(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool holds_lone_surrogate(std::string_view text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    ++i;  // the escaped character
    const long unit = escaped_unit(text, i);
    if (unit < 0) continue;
    i += 4;
    if (is_trail(unit)) return true;
    if (!is_lead(unit)) continue;
    const bool paired = i + 2 < text.size() && text[i + 1] == '\\' && is_trail(escaped_unit(text, i + 2));
    if (!paired) return true;
    i += 6;  // the trail escape
  }
  return false;
}

std::string lone_surrogate_text() {
  return "invalid text: a string holds a lone surrogate (half of a UTF-16 surrogate pair), which is "
         "not valid Unicode text";
}

}  // namespace kalvex::shell
