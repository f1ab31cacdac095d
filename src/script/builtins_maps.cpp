// The standard functions of object maps: keys, values, mixin, fill_with, to_json.
#include <bit>
#include <cmath>

#include "script/builtins.hpp"

namespace kalvex::script::stdlib {

namespace {

void json_text(std::string& out, const Value& v, Pos pos, int depth, std::size_t max_bytes) {
  if (depth > 64) raise("Value too deeply nested for JSON", pos);
  charge_work(kWorkPerItem);
  if (out.size() > max_bytes) raise("Length of string too large", pos, false);
  switch (v.type()) {
    case Type::Unit: out += "null"; break;
    case Type::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Type::Int: charge_work(kWorkPerNumberText); out += std::to_string(v.as_int()); break;
    case Type::Float:
      charge_work(kWorkPerNumberText);
      // the debug form, as the language's to_json writes a number; NaN and the infinities,
      // which JSON cannot hold, as null
      out += std::isfinite(v.as_float()) ? float_debug_text(v.as_float()) : "null";
      break;
    case Type::Char:
    case Type::String: {
      std::string s = v.is(Type::Char) ? char_text(v.as_char()) : v.str();
      charge_work(2 * s.size());
      out += '"';
      for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
      }
      out += '"';
      break;
    }
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.arr()) {
        if (!first) out += ',';
        first = false;
        json_text(out, e, pos, depth + 1, max_bytes);
      }
      out += ']';
      break;
    }
    case Type::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.map_ref()) {
        if (!first) out += ',';
        first = false;
        json_text(out, Value::string(k), pos, depth + 1, max_bytes);
        out += ':';
        json_text(out, e, pos, depth + 1, max_bytes);
      }
      out += '}';
      break;
    }
    default: json_text(out, Value::string(to_display(v, max_bytes)), pos, depth + 1, max_bytes); break;
  }
}

}  // namespace

void add_map_functions(Table& t) {
  // ---- maps ----
  add(t, "keys", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Map)) {
      Array out;
      for (const auto& [k, v] : a[0]->map_ref()) out.push_back(Value::string(k));
      return Value::array(std::move(out));
    }
    NF("keys");
  });
  add(t, "values", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Map)) {
      Array out;
      for (const auto& [k, v] : a[0]->map_ref()) out.push_back(v);
      return Value::array(std::move(out));
    }
    NF("values");
  });
  add(t, "mixin", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Map) && is(a, 1, Type::Map)) {
      Value other = *a[1];
      auto& m = a[0]->map_mut();
      for (const auto& [k, v] : other.map_ref()) m[k] = v;
      charge_work(kWorkPerComparison * other.map_ref().size() * static_cast<std::size_t>(std::bit_width(m.size())));
      in.check_map(m, pos);
      return Value();
    }
    NF("mixin");
  }, true);
  add(t, "fill_with", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Map) && is(a, 1, Type::Map)) {
      // the other map's entries for keys this map lacks
      Value other = *a[1];
      auto& m = a[0]->map_mut();
      for (const auto& [k, v] : other.map_ref()) m.emplace(k, v);
      charge_work(kWorkPerComparison * other.map_ref().size() * static_cast<std::size_t>(std::bit_width(m.size())));
      in.check_map(m, pos);
      return Value();
    }
    NF("fill_with");
  }, true);
  add(t, "to_json", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1) {
      std::string out;
      json_text(out, *a[0], pos, 0, in.limits.max_string_bytes);
      in.check_string(out, pos);
      return Value::string(std::move(out));
    }
    NF("to_json");
  });
}

}  // namespace kalvex::script::stdlib
