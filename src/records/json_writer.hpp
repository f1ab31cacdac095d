#pragma once
// A small compact JSON writer for records whose keys must come out in field order.
// Texts are written as raw UTF-8; bytes that are not valid UTF-8 become U+FFFD instead of
// failing, so a reply can always be serialised. Floats that are not finite are written as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvex::records {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);
// Appends `text` as a JSON string literal (with quotes).
void append_json_string(std::string& out, std::string_view text);
// Appends the shortest text that reads back as `value`, with ".0" on whole numbers; null when
// not finite.
void append_json_double(std::string& out, double value);
void append_json_u64(std::string& out, std::uint64_t value);
void append_json_i64(std::string& out, std::int64_t value);

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(double number);
  JsonWriter& value(std::uint64_t number);
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(bool flag);
  JsonWriter& null();
  // An already serialised JSON value.
  JsonWriter& raw(std::string_view json);

  template <class T>
  JsonWriter& value(const std::optional<T>& maybe) {
    if (maybe) return value(*maybe);
    return null();
  }

  const std::string& str() const& { return out_; }
  std::string str() && { return std::move(out_); }
  void reserve(std::size_t n) { out_.reserve(n); }

 private:
  void separate();

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace kalvex::records
