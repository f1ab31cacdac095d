// The standard functions of arrays (push, insert, splice, map, filter, reduce, sort, …); where
// a blob, a string or a map takes the same function, it is here too.
#include <algorithm>
#include <bit>

#include "script/builtins.hpp"
#include "script/unicode.hpp"

namespace kalvex::script::stdlib {

namespace {

// The accumulator step of reduce: (acc) with the item as `this`, (acc, item) or (acc, item, i).
Value call_reduce(Interp& in, const Value& fp, Value acc, const Value& item, std::int64_t index, Pos pos) {
  switch (fn_arity(fp, 2)) {
    case 1: {
      Value self = item;
      Value args[1] = {std::move(acc)};
      return in.call_fnptr(fp, args, &self, pos);
    }
    case 3: {
      Value args[3] = {std::move(acc), item, Value::integer(index)};
      return in.call_fnptr(fp, args, nullptr, pos);
    }
    default: {
      Value args[2] = {std::move(acc), item};
      return in.call_fnptr(fp, args, nullptr, pos);
    }
  }
}

Value call2(Interp& in, const Value& fp, Value x, Value y, Pos pos) {
  Value args[2] = {std::move(x), std::move(y)};
  return in.call_fnptr(fp, args, nullptr, pos);
}

// A stable merge sort that stays within the array whatever the comparer answers (the standard
// algorithms may run past the ends when a comparer is not a consistent ordering).
template <class Less>
void merge_sort(Array& items, Less less) {
  const std::size_t n = items.size();
  Array scratch(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) scratch[k++] = less(items[j], items[i]) ? items[j++] : items[i++];
      while (i < mid) scratch[k++] = items[i++];
      while (j < hi) scratch[k++] = items[j++];
    }
    items.swap(scratch);
  }
}

bool less_than(const Value& x, const Value& y, Pos pos) {
  if (x.is(Type::Int) && y.is(Type::Int)) return x.as_int() < y.as_int();
  if ((x.is(Type::Int) || x.is(Type::Float)) && (y.is(Type::Int) || y.is(Type::Float))) {
    double p = x.is(Type::Int) ? static_cast<double>(x.as_int()) : x.as_float();
    double q = y.is(Type::Int) ? static_cast<double>(y.as_int()) : y.as_float();
    return p < q;
  }
  if (x.type() == y.type()) {
    if (x.is(Type::String)) return x.str() < y.str();
    if (x.is(Type::Char)) return x.as_char() < y.as_char();
    if (x.is(Type::Bool)) return x.as_bool() < y.as_bool();
  }
  raise("Cannot compare " + std::string(type_name(x)) + " with " + std::string(type_name(y)) + " when sorting", pos);
}

// Splits an array by a predicate: the array keeps the items for which the predicate gives
// `keep_matches`, the others are returned.
Value partition(Interp& in, Args a, Pos pos, bool keep_matches) {
  Value fp = *a[1];
  Array keep, out;
  Array items = a[0]->arr();
  for (std::size_t i = 0; i < items.size(); ++i) {
    bool hit = as_flag(call1(in, fp, items[i], static_cast<std::int64_t>(i), pos), pos);
    (hit == keep_matches ? keep : out).push_back(items[i]);
  }
  *a[0] = Value::array(std::move(keep));
  return Value::array(std::move(out));
}

Value find_item(Interp& in, Args a, Pos pos, const char* name, bool mapped) {
  if ((a.size() == 2 || (a.size() == 3 && is(a, 2, Type::Int))) && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
    Value items = *a[0];
    Value fp = *a[1];
    std::size_t from = a.size() == 3 ? span_of(I(a, 2), INT64_MAX, items.arr().size()).first : 0;
    for (std::size_t i = from; i < items.arr().size(); ++i) {
      Value r = call1(in, fp, items.arr()[i], static_cast<std::int64_t>(i), pos);
      if (mapped) {
        if (!r.is_unit()) return r;
      } else if (as_flag(r, pos)) {
        return items.arr()[i];
      }
    }
    return Value();
  }
  no_function(name, a, pos);
}

// The entries of a map that a callback taking (key, value) accepts.
Value map_filter(Interp& in, Args a, Pos pos) {
  Value m = *a[0];
  Value fp = *a[1];
  Map out;
  for (const auto& [k, v] : m.map_ref()) {
    Value args[2] = {Value::string(k), v};
    if (as_flag(in.call_fnptr(fp, args, nullptr, pos), pos)) out.emplace(k, v);
  }
  return Value::map(std::move(out));
}

}  // namespace

void add_array_functions(Table& t) {
  // ---- arrays ----
  add(t, "push", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array)) {
      auto& arr = a[0]->arr_mut();
      arr.push_back(*a[1]);
      in.check_array(arr, pos);
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::Blob) && is(a, 1, Type::Int)) {
      auto& b = a[0]->bytes_mut();
      b.push_back(static_cast<std::uint8_t>(I(a, 1)));
      if (b.size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
      return Value();
    }
    NF("push");
  }, true);
  add(t, "append", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array)) {
      Value other = *a[1];
      if (other.is(Type::Array) && a[0]->arr().size() + other.arr().size() > in.limits.max_array_size) {
        raise("Size of array too large", pos, false);
      }
      auto& arr = a[0]->arr_mut();
      if (other.is(Type::Array)) {
        arr.insert(arr.end(), other.arr().begin(), other.arr().end());
      } else {
        arr.push_back(other);
      }
      in.check_array(arr, pos);
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::String)) {
      auto& s = a[0]->str_mut();
      s += a[1]->is(Type::String) ? a[1]->str() : to_display(*a[1], in.limits.max_string_bytes);
      in.check_string(s, pos);
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::Blob) && is(a, 1, Type::Blob)) {
      Value other = *a[1];
      auto& b = a[0]->bytes_mut();
      if (b.size() + other.bytes().size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
      b.insert(b.end(), other.bytes().begin(), other.bytes().end());
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::Blob) && (is(a, 1, Type::Int) || is(a, 1, Type::String) || is(a, 1, Type::Char))) {
      // a byte, or the UTF-8 bytes of a text
      auto& b = a[0]->bytes_mut();
      if (is(a, 1, Type::Int)) {
        b.push_back(static_cast<std::uint8_t>(I(a, 1)));
      } else {
        std::string t = is(a, 1, Type::Char) ? char_text(a[1]->as_char()) : S(a, 1);
        b.insert(b.end(), t.begin(), t.end());
      }
      if (b.size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
      return Value();
    }
    NF("append");
  }, true);
  add(t, "insert", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 3 && is(a, 0, Type::Array) && is(a, 1, Type::Int)) {
      auto& arr = a[0]->arr_mut();
      auto n = static_cast<std::int64_t>(arr.size());
      std::int64_t i = I(a, 1) < 0 ? std::max<std::int64_t>(0, I(a, 1) + n) : std::min(I(a, 1), n);
      arr.insert(arr.begin() + i, *a[2]);
      in.check_array(arr, pos);
      return Value();
    }
    if (a.size() == 3 && is(a, 0, Type::Blob) && is(a, 1, Type::Int) && is(a, 2, Type::Int)) {
      auto& b = a[0]->bytes_mut();
      auto n = static_cast<std::int64_t>(b.size());
      std::int64_t i = I(a, 1) < 0 ? std::max<std::int64_t>(0, I(a, 1) + n) : std::min(I(a, 1), n);
      b.insert(b.begin() + i, static_cast<std::uint8_t>(I(a, 2)));
      if (b.size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
      return Value();
    }
    NF("insert");
  }, true);
  add(t, "pop", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Array)) {
      auto& arr = a[0]->arr_mut();
      if (arr.empty()) return Value();
      Value v = std::move(arr.back());
      arr.pop_back();
      return v;
    }
    if (a.size() == 1 && is(a, 0, Type::String)) {
      auto chars = utf8_chars(S(a, 0));
      if (chars.empty()) return Value();
      char32_t c = chars.back();
      auto& s = a[0]->str_mut();
      s.resize(char_offset(s, static_cast<std::int64_t>(chars.size()) - 1));
      return Value::character(c);
    }
    if (a.size() == 2 && is(a, 0, Type::String) && is(a, 1, Type::Int)) {
      // the last n characters, taken off the string
      auto n = static_cast<std::int64_t>(utf8_length(S(a, 0)));
      auto k = std::clamp<std::int64_t>(I(a, 1), 0, n);
      auto& s = a[0]->str_mut();
      auto at = char_offset(s, n - k);
      std::string tail = s.substr(at);
      s.resize(at);
      return Value::string(std::move(tail));
    }
    if (a.size() == 1 && is(a, 0, Type::Blob)) {
      auto& b = a[0]->bytes_mut();
      if (b.empty()) return Value::integer(0);
      Value v = Value::integer(b.back());
      b.pop_back();
      return v;
    }
    NF("pop");
  }, true);
  add(t, "shift", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Array)) {
      auto& arr = a[0]->arr_mut();
      if (arr.empty()) return Value();
      Value v = std::move(arr.front());
      arr.erase(arr.begin());
      return v;
    }
    if (a.size() == 1 && is(a, 0, Type::Blob)) {
      auto& b = a[0]->bytes_mut();
      if (b.empty()) return Value::integer(0);
      Value v = Value::integer(b.front());
      b.erase(b.begin());
      return v;
    }
    NF("shift");
  }, true);
  add(t, "extract", [](Interp&, Args a, Pos pos) {
    if (is(a, 0, Type::Array)) {
      const auto& arr = a[0]->arr();
      std::pair<std::size_t, std::size_t> sp;
      if (a.size() == 2 && is(a, 1, Type::Int)) sp = span_of(I(a, 1), INT64_MAX, arr.size());
      else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) sp = span_of(I(a, 1), I(a, 2), arr.size());
      else if (a.size() == 2 && is(a, 1, Type::Range)) sp = range_span(range_of(*a[1]), arr.size());
      else NF("extract");
      charge_work(sp.second);
      return Value::array(Array(arr.begin() + static_cast<std::ptrdiff_t>(sp.first),
                                arr.begin() + static_cast<std::ptrdiff_t>(sp.first + sp.second)));
    }
    if (is(a, 0, Type::Blob)) {
      const auto& b = a[0]->bytes();
      std::pair<std::size_t, std::size_t> sp;
      if (a.size() == 2 && is(a, 1, Type::Int)) sp = span_of(I(a, 1), INT64_MAX, b.size());
      else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) sp = span_of(I(a, 1), I(a, 2), b.size());
      else if (a.size() == 2 && is(a, 1, Type::Range)) sp = range_span(range_of(*a[1]), b.size());
      else NF("extract");
      return Value::blob(std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(sp.first),
                                                   b.begin() + static_cast<std::ptrdiff_t>(sp.first + sp.second)));
    }
    NF("extract");
  });
  add(t, "splice", [](Interp& in, Args a, Pos pos) {
    if (is(a, 0, Type::Array) && ((a.size() == 4 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) ||
                                  (a.size() == 3 && is(a, 1, Type::Range)))) {
      Value repl = *a[a.size() - 1];
      auto& arr = a[0]->arr_mut();
      auto sp = a.size() == 4 ? span_of(I(a, 1), I(a, 2), arr.size()) : range_span(range_of(*a[1]), arr.size());
      if (I(a, 1) >= static_cast<std::int64_t>(arr.size()) && a.size() == 4) sp = {arr.size(), 0};
      auto first = arr.begin() + static_cast<std::ptrdiff_t>(sp.first);
      first = arr.erase(first, first + static_cast<std::ptrdiff_t>(sp.second));
      if (repl.is(Type::Array)) {
        arr.insert(first, repl.arr().begin(), repl.arr().end());
      } else {
        arr.insert(first, repl);
      }
      in.check_array(arr, pos);
      return Value();
    }
    if (is(a, 0, Type::Blob) && ((a.size() == 4 && is(a, 1, Type::Int) && is(a, 2, Type::Int) && is(a, 3, Type::Blob)) ||
                                 (a.size() == 3 && is(a, 1, Type::Range) && is(a, 2, Type::Blob)))) {
      Value repl = *a[a.size() - 1];
      auto& b = a[0]->bytes_mut();
      auto sp = a.size() == 4 ? span_of(I(a, 1), I(a, 2), b.size()) : range_span(range_of(*a[1]), b.size());
      if (a.size() == 4 && I(a, 1) >= static_cast<std::int64_t>(b.size())) sp = {b.size(), 0};
      auto first = b.begin() + static_cast<std::ptrdiff_t>(sp.first);
      first = b.erase(first, first + static_cast<std::ptrdiff_t>(sp.second));
      b.insert(first, repl.bytes().begin(), repl.bytes().end());
      if (b.size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
      return Value();
    }
    NF("splice");
  }, true);
  add(t, "drain", [](Interp& in, Args a, Pos pos) {
    if (is(a, 0, Type::Array)) {
      if (a.size() == 2 && fn_arg(in, a, 1)) return partition(in, a, pos, false);
      auto& arr = a[0]->arr_mut();
      auto sp = span_args(a, arr.size(), "drain", pos);
      auto first = arr.begin() + static_cast<std::ptrdiff_t>(sp.first);
      Array out(std::make_move_iterator(first), std::make_move_iterator(first + static_cast<std::ptrdiff_t>(sp.second)));
      arr.erase(first, first + static_cast<std::ptrdiff_t>(sp.second));
      return Value::array(std::move(out));
    }
    if (a.size() == 2 && is(a, 0, Type::Map) && fn_arg(in, a, 1)) {
      // the entries the callback accepts leave the map and are returned
      Value taken = map_filter(in, a, pos);
      auto& m = a[0]->map_mut();
      for (const auto& [k, v] : taken.map_ref()) m.erase(k);
      return taken;
    }
    if (is(a, 0, Type::Blob)) {
      auto& b = a[0]->bytes_mut();
      auto sp = span_args(a, b.size(), "drain", pos);
      auto first = b.begin() + static_cast<std::ptrdiff_t>(sp.first);
      std::vector<std::uint8_t> out(first, first + static_cast<std::ptrdiff_t>(sp.second));
      b.erase(first, first + static_cast<std::ptrdiff_t>(sp.second));
      return Value::blob(std::move(out));
    }
    NF("drain");
  }, true, true);
  add(t, "retain", [](Interp& in, Args a, Pos pos) {
    if (is(a, 0, Type::Array)) {
      if (a.size() == 2 && fn_arg(in, a, 1)) return partition(in, a, pos, true);
      auto& arr = a[0]->arr_mut();
      auto sp = span_args(a, arr.size(), "retain", pos);
      Array keep(arr.begin() + static_cast<std::ptrdiff_t>(sp.first),
                 arr.begin() + static_cast<std::ptrdiff_t>(sp.first + sp.second));
      Array out(arr.begin(), arr.begin() + static_cast<std::ptrdiff_t>(sp.first));
      out.insert(out.end(), arr.begin() + static_cast<std::ptrdiff_t>(sp.first + sp.second), arr.end());
      arr = std::move(keep);
      return Value::array(std::move(out));
    }
    if (a.size() == 2 && is(a, 0, Type::Map) && fn_arg(in, a, 1)) {
      // the map keeps the entries the callback accepts; the others are returned
      Value kept = map_filter(in, a, pos);
      Map out;
      for (const auto& [k, v] : a[0]->map_ref()) {
        if (!kept.map_ref().contains(k)) out.emplace(k, v);
      }
      *a[0] = std::move(kept);
      return Value::map(std::move(out));
    }
    if (is(a, 0, Type::Blob)) {
      auto& b = a[0]->bytes_mut();
      auto sp = span_args(a, b.size(), "retain", pos);
      std::vector<std::uint8_t> keep(b.begin() + static_cast<std::ptrdiff_t>(sp.first),
                                     b.begin() + static_cast<std::ptrdiff_t>(sp.first + sp.second));
      std::vector<std::uint8_t> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(sp.first));
      out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(sp.first + sp.second), b.end());
      b = std::move(keep);
      return Value::blob(std::move(out));
    }
    NF("retain");
  }, true, true);
  add(t, "truncate", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && is(a, 1, Type::Int)) {
      auto& arr = a[0]->arr_mut();
      arr.resize(std::min<std::size_t>(arr.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, I(a, 1)))));
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::String) && is(a, 1, Type::Int)) {
      auto& s = a[0]->str_mut();
      s.resize(char_offset(s, std::max<std::int64_t>(0, I(a, 1))));
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::Blob) && is(a, 1, Type::Int)) {
      auto& b = a[0]->bytes_mut();
      b.resize(std::min<std::size_t>(b.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, I(a, 1)))));
      return Value();
    }
    NF("truncate");
  }, true);
  add(t, "chop", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && is(a, 1, Type::Int)) {
      auto& arr = a[0]->arr_mut();
      auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(I(a, 1), 0, static_cast<std::int64_t>(arr.size())));
      arr.erase(arr.begin(), arr.end() - static_cast<std::ptrdiff_t>(keep));
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::Blob) && is(a, 1, Type::Int)) {
      auto& b = a[0]->bytes_mut();
      auto keep = static_cast<std::size_t>(std::clamp<std::int64_t>(I(a, 1), 0, static_cast<std::int64_t>(b.size())));
      b.erase(b.begin(), b.end() - static_cast<std::ptrdiff_t>(keep));
      return Value();
    }
    NF("chop");
  }, true);
  add(t, "pad", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 3 && is(a, 0, Type::Array) && is(a, 1, Type::Int)) {
      auto& arr = a[0]->arr_mut();
      if (I(a, 1) > static_cast<std::int64_t>(in.limits.max_array_size)) raise("Size of array too large", pos, false);
      if (I(a, 1) > static_cast<std::int64_t>(arr.size())) {
        charge_work(static_cast<std::size_t>(I(a, 1)) - arr.size());
        arr.resize(static_cast<std::size_t>(I(a, 1)), *a[2]);
      }
      return Value();
    }
    if (a.size() == 3 && is(a, 0, Type::String) && is(a, 1, Type::Int)) {
      std::string fill;
      if (!text_arg(a, 2, fill) || fill.empty()) NF("pad");
      if (I(a, 1) > static_cast<std::int64_t>(in.limits.max_string_bytes)) raise("Length of string too large", pos, false);
      auto& s = a[0]->str_mut();
      auto n = static_cast<std::int64_t>(utf8_length(s));
      auto fl = static_cast<std::int64_t>(utf8_length(fill));
      if (n < I(a, 1)) charge_work(static_cast<std::size_t>(I(a, 1) - n) * fill.size());
      while (n < I(a, 1)) {
        s += fill;
        n += fl;
      }
      if (n > I(a, 1)) s.resize(char_offset(s, I(a, 1)));
      in.check_string(s, pos);
      return Value();
    }
    if (a.size() == 3 && is(a, 0, Type::Blob) && is(a, 1, Type::Int) && is(a, 2, Type::Int)) {
      auto& b = a[0]->bytes_mut();
      if (I(a, 1) > static_cast<std::int64_t>(in.limits.max_string_bytes)) raise("Size of BLOB too large", pos, false);
      if (I(a, 1) > static_cast<std::int64_t>(b.size())) {
        charge_work(static_cast<std::size_t>(I(a, 1)) - b.size());
        b.resize(static_cast<std::size_t>(I(a, 1)), static_cast<std::uint8_t>(I(a, 2)));
      }
      return Value();
    }
    NF("pad");
  }, true);
  add(t, "reverse", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Array)) {
      auto& arr = a[0]->arr_mut();
      std::reverse(arr.begin(), arr.end());
      return Value();
    }
    if (a.size() == 1 && is(a, 0, Type::Blob)) {
      auto& b = a[0]->bytes_mut();
      std::reverse(b.begin(), b.end());
      return Value();
    }
    NF("reverse");
  }, true);
  add(t, "split", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && is(a, 1, Type::Int)) {
      auto& arr = a[0]->arr_mut();
      auto at = span_of(I(a, 1), INT64_MAX, arr.size()).first;
      if (I(a, 1) < 0 && at == arr.size()) at = 0;
      Array tail(arr.begin() + static_cast<std::ptrdiff_t>(at), arr.end());
      arr.resize(at);
      return Value::array(std::move(tail));
    }
    if (is(a, 0, Type::String)) {
      const std::string s = S(a, 0);
      Array out;
      std::string sep;
      if (a.size() == 3 && text_arg(a, 1, sep) && is(a, 2, Type::Int)) return split_text(s, sep, I(a, 2), false);
      if (a.size() == 1) {
        for (auto word : split_white_space(s)) out.push_back(Value::string(std::string(word)));
        return Value::array(std::move(out));
      }
      if (a.size() == 2 && is(a, 1, Type::Int)) {
        std::int64_t k = I(a, 1);
        if (k < 0) k = std::max<std::int64_t>(0, k + static_cast<std::int64_t>(utf8_length(s)));
        auto off = char_offset(s, k);
        out.push_back(Value::string(s.substr(0, off)));
        out.push_back(Value::string(s.substr(off)));
        return Value::array(std::move(out));
      }
      if (a.size() == 2 && text_arg(a, 1, sep)) {
        if (sep.empty()) {
          out.push_back(Value::string(""));
          for (char32_t c : utf8_chars(s)) out.push_back(Value::string(char_text(c)));
          out.push_back(Value::string(""));
          return Value::array(std::move(out));
        }
        std::size_t b = 0;
        for (auto at = s.find(sep); at != std::string::npos; at = s.find(sep, b)) {
          out.push_back(Value::string(s.substr(b, at - b)));
          b = at + sep.size();
        }
        out.push_back(Value::string(s.substr(b)));
        return Value::array(std::move(out));
      }
    }
    if (a.size() == 2 && is(a, 0, Type::Blob) && is(a, 1, Type::Int)) {
      auto& b = a[0]->bytes_mut();
      auto at = span_of(I(a, 1), INT64_MAX, b.size()).first;
      if (I(a, 1) < 0 && at == b.size()) at = 0;
      std::vector<std::uint8_t> tail(b.begin() + static_cast<std::ptrdiff_t>(at), b.end());
      b.resize(at);
      return Value::blob(std::move(tail));
    }
    NF("split");
  }, true);
  add(t, "map", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
      Value items = *a[0];
      Value fp = *a[1];
      Array out;
      out.reserve(items.arr().size());
      for (std::size_t i = 0; i < items.arr().size(); ++i) {
        out.push_back(call1(in, fp, items.arr()[i], static_cast<std::int64_t>(i), pos));
      }
      return Value::array(std::move(out));
    }
    NF("map");
  }, false, true);
  add(t, "filter", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
      Value items = *a[0];
      Value fp = *a[1];
      Array out;
      for (std::size_t i = 0; i < items.arr().size(); ++i) {
        if (as_flag(call1(in, fp, items.arr()[i], static_cast<std::int64_t>(i), pos), pos)) out.push_back(items.arr()[i]);
      }
      return Value::array(std::move(out));
    }
    if (a.size() == 2 && is(a, 0, Type::Map) && fn_arg(in, a, 1)) return map_filter(in, a, pos);
    NF("filter");
  }, false, true);
  add(t, "reduce", [](Interp& in, Args a, Pos pos) {
    if ((a.size() == 2 || a.size() == 3) && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
      Value items = *a[0];
      Value fp = *a[1];
      Value acc = a.size() == 3 ? *a[2] : Value();
      for (std::size_t i = 0; i < items.arr().size(); ++i) {
        acc = call_reduce(in, fp, std::move(acc), items.arr()[i], static_cast<std::int64_t>(i), pos);
      }
      return acc;
    }
    NF("reduce");
  }, false, true);
  add(t, "reduce_rev", [](Interp& in, Args a, Pos pos) {
    if ((a.size() == 2 || a.size() == 3) && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
      Value items = *a[0];
      Value fp = *a[1];
      Value acc = a.size() == 3 ? *a[2] : Value();
      for (std::size_t i = items.arr().size(); i-- > 0;) {
        acc = call_reduce(in, fp, std::move(acc), items.arr()[i], static_cast<std::int64_t>(i), pos);
      }
      return acc;
    }
    NF("reduce_rev");
  }, false, true);
  add(t, "some", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
      Value items = *a[0];
      Value fp = *a[1];
      for (std::size_t i = 0; i < items.arr().size(); ++i) {
        if (as_flag(call1(in, fp, items.arr()[i], static_cast<std::int64_t>(i), pos), pos)) return Value::boolean(true);
      }
      return Value::boolean(false);
    }
    NF("some");
  }, false, true);
  add(t, "all", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
      Value items = *a[0];
      Value fp = *a[1];
      for (std::size_t i = 0; i < items.arr().size(); ++i) {
        if (!as_flag(call1(in, fp, items.arr()[i], static_cast<std::int64_t>(i), pos), pos)) return Value::boolean(false);
      }
      return Value::boolean(true);
    }
    NF("all");
  }, false, true);
  // find(f [, start]): the first item f accepts; find_map(f [, start]): the first value of f
  // that is not ()
  add(t, "find", [](Interp& in, Args a, Pos pos) { return find_item(in, a, pos, "find", false); }, false, true);
  add(t, "find_map", [](Interp& in, Args a, Pos pos) { return find_item(in, a, pos, "find_map", true); }, false, true);
  add(t, "zip", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 3 && is(a, 0, Type::Array) && is(a, 1, Type::Array) && fn_arg(in, a, 2)) {
      Value x = *a[0], y = *a[1], fp = *a[2];
      const bool with_index = fn_arity(fp, 2) == 3;
      Array out;
      const std::size_t n = std::min(x.arr().size(), y.arr().size());
      for (std::size_t i = 0; i < n; ++i) {
        Value args[3] = {x.arr()[i], y.arr()[i], Value::integer(static_cast<std::int64_t>(i))};
        out.push_back(in.call_fnptr(fp, std::span<Value>(args, with_index ? 3 : 2), nullptr, pos));
      }
      return Value::array(std::move(out));
    }
    NF("zip");
  }, false, true);
  // each item is `this` to the callback, which may take the item's position and may change it
  add(t, "for_each", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
      Value fp = *a[1];
      const bool with_index = fn_arity(fp, 0) >= 1;
      auto& items = a[0]->arr_mut();
      for (std::size_t i = 0; i < items.size(); ++i) {
        Value index[1] = {Value::integer(static_cast<std::int64_t>(i))};
        in.call_fnptr(fp, std::span<Value>(index, with_index ? 1 : 0), &items[i], pos);
      }
      return Value();
    }
    NF("for_each");
  }, true, true);
  add(t, "sort", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Array)) {
      Array items = a[0]->arr();
      charge_work(kWorkPerComparison * items.size() * static_cast<std::size_t>(std::bit_width(items.size())));
      merge_sort(items, [&](const Value& x, const Value& y) { return less_than(x, y, pos); });
      *a[0] = Value::array(std::move(items));
      return Value();
    }
    if (a.size() == 2 && is(a, 0, Type::Array) && fn_arg(in, a, 1)) {
      Value fp = *a[1];
      Array items = a[0]->arr();
      merge_sort(items, [&](const Value& x, const Value& y) {
        Value r = call2(in, fp, x, y, pos);
        if (r.is(Type::Int)) return r.as_int() < 0;
        if (r.is(Type::Bool)) return r.as_bool();
        raise_mismatch(r, "i64", pos);
      });
      *a[0] = Value::array(std::move(items));
      return Value();
    }
    NF("sort");
  }, true, true);
  add(t, "dedup", [](Interp& in, Args a, Pos pos) {
    if ((a.size() == 1 || (a.size() == 2 && fn_arg(in, a, 1))) && is(a, 0, Type::Array)) {
      Array items = a[0]->arr();
      Array out;
      for (auto& v : items) {
        bool same = false;
        if (!out.empty()) {
          same = a.size() == 2 ? as_flag(call2(in, *a[1], out.back(), v, pos), pos) : values_equal(out.back(), v);
        }
        if (!same) out.push_back(v);
      }
      *a[0] = Value::array(std::move(out));
      return Value();
    }
    NF("dedup");
  }, true, true);
}

}  // namespace kalvex::script::stdlib
