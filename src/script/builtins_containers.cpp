// The standard functions that strings, arrays, maps and blobs share: length, membership, and
// reading, writing and removing one item (len, is_empty, contains, index_of, clear, get, set,
// remove).
#include <algorithm>

#include "script/builtins.hpp"

namespace kalvex::script::stdlib {

void add_container_functions(Table& t) {
  // ---- length and membership, shared by strings, arrays, maps and blobs ----
  add(t, "len", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1) {
      switch (a[0]->type()) {
        case Type::String: return Value::integer(static_cast<std::int64_t>(utf8_length(S(a, 0))));
        case Type::Array: return Value::integer(static_cast<std::int64_t>(a[0]->arr().size()));
        case Type::Map: return Value::integer(static_cast<std::int64_t>(a[0]->map_ref().size()));
        case Type::Blob: return Value::integer(static_cast<std::int64_t>(a[0]->bytes().size()));
        default: break;
      }
    }
    NF("len");
  });
  add(t, "is_empty", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1) {
      switch (a[0]->type()) {
        case Type::String: return Value::boolean(S(a, 0).empty());
        case Type::Array: return Value::boolean(a[0]->arr().empty());
        case Type::Map: return Value::boolean(a[0]->map_ref().empty());
        case Type::Blob: return Value::boolean(a[0]->bytes().empty());
        case Type::Range: {
          const auto& r = range_of(*a[0]);
          return Value::boolean(r.inclusive ? r.start > r.end : r.start >= r.end);
        }
        default: break;
      }
    }
    NF("is_empty");
  });
  add(t, "contains", [](Interp& in, Args a, Pos pos) {
    if (a.size() != 2) NF("contains");
    switch (a[0]->type()) {
      case Type::Array: {
        for (const auto& e : a[0]->arr()) {
          if (values_equal(e, *a[1])) return Value::boolean(true);
        }
        return Value::boolean(false);
      }
      case Type::String:
      case Type::Map: {
        std::string k;
        if (!text_arg(a, 1, k)) NF("contains");
        if (a[0]->is(Type::Map)) return Value::boolean(a[0]->map_ref().contains(k));
        return Value::boolean(S(a, 0).find(k) != std::string::npos);
      }
      case Type::Range:
        if (is(a, 1, Type::Int)) {
          const auto& r = range_of(*a[0]);
          auto x = I(a, 1);
          return Value::boolean(x >= r.start && (r.inclusive ? x <= r.end : x < r.end));
        }
        break;
      default: break;
    }
    (void)in;
    if (a[0]->is(Type::Blob) && is(a, 1, Type::Int)) {
      const auto& b = a[0]->bytes();
      return Value::boolean(std::find(b.begin(), b.end(), static_cast<std::uint8_t>(I(a, 1))) != b.end());
    }
    NF("contains");
  });
  add(t, "index_of", [](Interp& in, Args a, Pos pos) {
    if (is(a, 0, Type::String) && (a.size() == 2 || (a.size() == 3 && is(a, 2, Type::Int)))) {
      std::string needle;
      if (!text_arg(a, 1, needle)) NF("index_of");
      const std::string& s = S(a, 0);
      std::size_t from = 0;
      if (a.size() == 3) {
        std::int64_t st = I(a, 2);
        if (st < 0) st = std::max<std::int64_t>(0, st + static_cast<std::int64_t>(utf8_length(s)));
        from = char_offset(s, st);
      }
      auto at = s.find(needle, from);
      if (at == std::string::npos) return Value::integer(-1);
      return Value::integer(static_cast<std::int64_t>(utf8_length(std::string_view(s).substr(0, at))));
    }
    if (is(a, 0, Type::Array) && (a.size() == 2 || (a.size() == 3 && is(a, 2, Type::Int)))) {
      Value arr = *a[0];
      std::size_t from = 0;
      if (a.size() == 3) from = span_of(I(a, 2), INT64_MAX, arr.arr().size()).first;
      // a string names a function only when the script defines one of that name; else it is an
      // item to look for
      if (is(a, 1, Type::String) && in.program != nullptr && in.program->by_name.contains(S(a, 1))) fn_arg(in, a, 1);
      bool by_fn = a[1]->is(Type::FnPtr);
      Value fp = *a[1];
      for (std::size_t i = from; i < arr.arr().size(); ++i) {
        bool hit = by_fn ? as_flag(call1(in, fp, arr.arr()[i], static_cast<std::int64_t>(i), pos), pos)
                         : values_equal(arr.arr()[i], fp);
        if (hit) return Value::integer(static_cast<std::int64_t>(i));
      }
      return Value::integer(-1);
    }
    NF("index_of");
  }, false, true);
  add(t, "clear", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1) {
      switch (a[0]->type()) {
        case Type::String: a[0]->str_mut().clear(); return Value();
        case Type::Array: a[0]->arr_mut().clear(); return Value();
        case Type::Map: a[0]->map_mut().clear(); return Value();
        case Type::Blob: a[0]->bytes_mut().clear(); return Value();
        default: break;
      }
    }
    NF("clear");
  }, true);
  add(t, "get", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && is(a, 1, Type::Int)) {
      const auto& arr = a[0]->arr();
      std::int64_t i = I(a, 1) < 0 ? I(a, 1) + static_cast<std::int64_t>(arr.size()) : I(a, 1);
      if (i < 0 || i >= static_cast<std::int64_t>(arr.size())) return Value();
      return arr[static_cast<std::size_t>(i)];
    }
    if (a.size() == 2 && is(a, 0, Type::String) && is(a, 1, Type::Int)) {
      auto chars = utf8_chars(S(a, 0));
      std::int64_t i = I(a, 1) < 0 ? I(a, 1) + static_cast<std::int64_t>(chars.size()) : I(a, 1);
      if (i < 0 || i >= static_cast<std::int64_t>(chars.size())) return Value();
      return Value::character(chars[static_cast<std::size_t>(i)]);
    }
    if (a.size() == 2 && is(a, 0, Type::Map)) return index_get(in, *a[0], *a[1], pos);
    if (a.size() == 2 && is(a, 0, Type::Blob) && is(a, 1, Type::Int)) {
      const auto& b = a[0]->bytes();
      std::int64_t i = I(a, 1) < 0 ? I(a, 1) + static_cast<std::int64_t>(b.size()) : I(a, 1);
      if (i < 0 || i >= static_cast<std::int64_t>(b.size())) return Value::integer(0);
      return Value::integer(b[static_cast<std::size_t>(i)]);
    }
    NF("get");
  });
  add(t, "set", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 3 && is(a, 0, Type::Map)) {
      std::string k;
      if (!text_arg(a, 1, k)) NF("set");
      auto& m = a[0]->map_mut();
      m[k] = *a[2];
      in.check_map(m, pos);
      return Value();
    }
    if (a.size() == 3 && is(a, 0, Type::Array) && is(a, 1, Type::Int)) {
      auto& arr = a[0]->arr_mut();
      std::int64_t i = I(a, 1) < 0 ? I(a, 1) + static_cast<std::int64_t>(arr.size()) : I(a, 1);
      if (i >= 0 && i < static_cast<std::int64_t>(arr.size())) arr[static_cast<std::size_t>(i)] = *a[2];
      return Value();
    }
    if (a.size() == 3 && is(a, 0, Type::String) && is(a, 1, Type::Int) && is(a, 2, Type::Char)) {
      // a position outside the string changes nothing
      auto chars = utf8_chars(S(a, 0));
      auto n = static_cast<std::int64_t>(chars.size());
      std::int64_t i = I(a, 1) < 0 ? I(a, 1) + n : I(a, 1);
      if (i < 0 || i >= n) return Value();
      chars[static_cast<std::size_t>(i)] = a[2]->as_char();
      std::string out;
      for (char32_t c : chars) append_utf8(out, c);
      a[0]->str_mut() = std::move(out);
      return Value();
    }
    if (a.size() == 3 && is(a, 0, Type::Blob) && is(a, 1, Type::Int) && is(a, 2, Type::Int)) {
      auto& b = a[0]->bytes_mut();
      std::int64_t i = I(a, 1) < 0 ? I(a, 1) + static_cast<std::int64_t>(b.size()) : I(a, 1);
      if (i >= 0 && i < static_cast<std::int64_t>(b.size())) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(I(a, 2));
      return Value();
    }
    NF("set");
  }, true);
  add(t, "remove", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && is(a, 1, Type::Int)) {
      auto& arr = a[0]->arr_mut();
      std::int64_t i = I(a, 1) < 0 ? I(a, 1) + static_cast<std::int64_t>(arr.size()) : I(a, 1);
      if (i < 0 || i >= static_cast<std::int64_t>(arr.size())) return Value();
      Value v = std::move(arr[static_cast<std::size_t>(i)]);
      arr.erase(arr.begin() + i);
      return v;
    }
    if (a.size() == 2 && is(a, 0, Type::Map)) {
      std::string k;
      if (!text_arg(a, 1, k)) NF("remove");
      auto& m = a[0]->map_mut();
      auto it = m.find(k);
      if (it == m.end()) return Value();
      Value v = std::move(it->second);
      m.erase(it);
      return v;
    }
    if (a.size() == 2 && is(a, 0, Type::String)) {
      std::string k;
      if (!text_arg(a, 1, k) || k.empty()) NF("remove");
      auto& s = a[0]->str_mut();
      for (auto at = s.find(k); at != std::string::npos; at = s.find(k, at)) s.erase(at, k.size());
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::Blob) && is(a, 1, Type::Int)) {
      auto& b = a[0]->bytes_mut();
      std::int64_t i = I(a, 1) < 0 ? I(a, 1) + static_cast<std::int64_t>(b.size()) : I(a, 1);
      if (i < 0 || i >= static_cast<std::int64_t>(b.size())) return Value::integer(0);
      Value v = Value::integer(b[static_cast<std::size_t>(i)]);
      b.erase(b.begin() + i);
      return v;
    }
    NF("remove");
  }, true);
}

}  // namespace kalvex::script::stdlib
