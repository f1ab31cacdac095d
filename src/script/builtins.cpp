// The standard functions: numbers, strings, arrays, maps, blobs, function pointers.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "script/interp.hpp"
#include "script/unicode.hpp"

namespace kalvex::script {

__extension__ typedef __int128 Wide;  // for bounds that may pass the 64-bit range

Value index_get(Interp& in, const Value& o, const Value& k, Pos pos);

namespace {

using Args = std::span<Value*>;

// Work charged beyond the bytes and items touched, for steps that cost more than a copy.
constexpr std::size_t kWorkPerComparison = 8;
constexpr std::size_t kWorkPerMatch = 16;
constexpr std::size_t kWorkPerItem = 8;
constexpr std::size_t kWorkPerNumberText = 32;

#define NF(name) no_function(name, a, pos)

bool is(Args a, std::size_t i, Type t) { return i < a.size() && a[i]->is(t); }
std::int64_t I(Args a, std::size_t i) { return a[i]->as_int(); }
bool num(Args a, std::size_t i) { return is(a, i, Type::Int) || is(a, i, Type::Float); }
double F(Args a, std::size_t i) {
  return a[i]->is(Type::Int) ? static_cast<double>(a[i]->as_int()) : a[i]->as_float();
}
const std::string& S(Args a, std::size_t i) { return a[i]->str(); }

Value str_value(std::string s) { return Value::string(std::move(s)); }

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string char_text(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// Text of a string or char argument (for separators and needles).
bool text_arg(Args a, std::size_t i, std::string& out) {
  if (is(a, i, Type::String)) {
    out = S(a, i);
    return true;
  }
  if (is(a, i, Type::Char)) {
    out = char_text(a[i]->as_char());
    return true;
  }
  return false;
}

// Byte offset of character `k` in UTF-8 text (size when past the end).
std::size_t char_offset(const std::string& s, std::int64_t k) {
  std::size_t i = 0;
  std::int64_t n = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == k) return i;
      ++n;
    }
    ++i;
  }
  return s.size();
}

// How many arguments a callback takes: a closure says so; a named script function is looked for
// with `usual` arguments, then one more, then one fewer; a standard function takes `usual`.
int fn_arity(const Value& fp, int usual = 1) {
  const FnObj& f = fn_of(fp);
  int curried = static_cast<int>(f.curried.size());
  if (f.def != nullptr) return f.def->params - curried;
  if (f.program != nullptr) {
    for (int n : {usual, usual + 1, usual - 1}) {
      if (n >= 0 && f.program->find(f.name, curried + n) != nullptr) return n;
    }
  }
  return usual;
}

// A callback argument: a function pointer, or the name of a function as a string (looked up in
// the running script, then among the standard functions). Turns a name into a pointer in place.
bool fn_arg(Interp& in, Args a, std::size_t i) {
  if (is(a, i, Type::FnPtr)) return true;
  if (!is(a, i, Type::String)) return false;
  const std::string& name = S(a, i);
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  auto* o = new FnObj;
  o->name = name;
  o->program = in.program;
  if (in.program != nullptr) o->keep = in.program->shared_from_this();
  *a[i] = Value::adopt(Type::FnPtr, o);
  return true;
}

// Calls a callback on one item: with the item and, when it takes two, its position; a callback
// taking nothing sees the item as `this` (and may change it).
Value call1(Interp& in, const Value& fp, Value& x, std::int64_t index, Pos pos) {
  switch (fn_arity(fp)) {
    case 0: return in.call_fnptr(fp, {}, &x, pos);
    case 2: {
      Value args[2] = {x, Value::integer(index)};
      return in.call_fnptr(fp, args, nullptr, pos);
    }
    default: {
      Value args[1] = {x};
      return in.call_fnptr(fp, args, nullptr, pos);
    }
  }
}
Value call1(Interp& in, const Value& fp, const Value& x, std::int64_t index, Pos pos) {
  Value copy = x;
  return call1(in, fp, copy, index, pos);
}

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

bool as_flag(const Value& v, Pos pos) {
  if (!v.is(Type::Bool)) raise("Data type incorrect: " + std::string(type_name(v)) + " (expecting bool)", pos);
  return v.as_bool();
}

// Clamps (start, len) against n items, start counting from the end when negative.
std::pair<std::size_t, std::size_t> span_of(std::int64_t start, std::int64_t len, std::size_t n) {
  auto sn = static_cast<std::int64_t>(n);
  if (start < 0) start = std::max<std::int64_t>(0, start + sn);
  if (start >= sn || len <= 0) return {n, 0};
  std::int64_t l = std::min(len, sn - start);
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(l)};
}

std::pair<std::size_t, std::size_t> range_span(const RangeObj& r, std::size_t n) {
  // in 128 bits: the ends of a range may be anywhere in the 64-bit span
  Wide len = static_cast<Wide>(r.end) + (r.inclusive ? 1 : 0) - r.start;
  if (len > INT64_MAX) len = INT64_MAX;
  return span_of(r.start, static_cast<std::int64_t>(len), n);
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

std::string radix_text(std::int64_t v, int radix) {
  auto u = static_cast<std::uint64_t>(v);
  if (u == 0) return "0";
  static const char* digits = "0123456789abcdef";
  std::string s;
  while (u) {
    s += digits[u % static_cast<unsigned>(radix)];
    u /= static_cast<unsigned>(radix);
  }
  std::reverse(s.begin(), s.end());
  return s;
}

Value parse_int(Args a, Pos pos) {
  std::string s = S(a, 0);
  int radix = 10;
  if (a.size() == 2) {
    radix = static_cast<int>(I(a, 1));
    if (I(a, 1) < 2 || I(a, 1) > 36) raise("Invalid radix: '" + std::to_string(I(a, 1)) + "'", pos);
  }
  const std::string t(trim_white_space(s));
  bool neg = false;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    neg = t[i] == '-';
    ++i;
  }
  if (i >= t.size()) raise("Error parsing integer number '" + s + "': Cannot parse integer from empty string", pos);
  std::uint64_t v = 0;
  const std::uint64_t limit = neg ? (1ull << 63) : (1ull << 63) - 1;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'z') ? c - 'a' + 10
            : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 99;
    if (d >= radix) raise("Error parsing integer number '" + s + "': Invalid digit found in string", pos);
    if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(radix)) {
      raise("Error parsing integer number '" + s + "': Number too large to fit in target type", pos);
    }
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return Value::integer(neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v));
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

std::int64_t le_bytes(const std::uint8_t* p, std::size_t n, bool big) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t b = i < n ? p[big ? n - 1 - i : i] : 0;
    v |= b << (8 * i);
  }
  return static_cast<std::int64_t>(v);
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

// (start, length) or a range after the object, clamped to n items.
std::pair<std::size_t, std::size_t> span_args(Args a, std::size_t n, const char* name, Pos pos) {
  if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) return span_of(I(a, 1), I(a, 2), n);
  if (a.size() == 2 && is(a, 1, Type::Range)) return range_span(range_of(*a[1]), n);
  no_function(name, a, pos);
}

// Up to 8 bytes of a blob (start and length, or a range) read as one number; short spans are
// padded with zero bytes.
Value blob_number(Args a, Pos pos, const char* name, bool big, bool as_float) {
  if (!is(a, 0, Type::Blob)) no_function(name, a, pos);
  const auto& b = a[0]->bytes();
  auto sp = span_args(a, b.size(), name, pos);
  std::int64_t v = le_bytes(b.data() + sp.first, std::min<std::size_t>(sp.second, 8), big);
  if (!as_float) return Value::integer(v);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return Value::floating(d);
}

// The bytes a write covers: (start, length) or a range, then the value; never past the end.
std::pair<std::size_t, std::size_t> write_span(Args a, std::size_t n, const char* name, Pos pos) {
  if (a.size() == 4 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) return span_of(I(a, 1), I(a, 2), n);
  if (a.size() == 3 && is(a, 1, Type::Range)) return range_span(range_of(*a[1]), n);
  no_function(name, a, pos);
}

// Up to 8 bytes of an integer, or of a float's 64 bits, written in place: the leading bytes of
// the value's eight in the chosen order (a short big-endian write takes the high bytes).
Value blob_write_number(Args a, Pos pos, const char* name, bool big) {
  if (!is(a, 0, Type::Blob) || !(is(a, a.size() - 1, Type::Int) || is(a, a.size() - 1, Type::Float))) {
    no_function(name, a, pos);
  }
  auto sp = write_span(a, a[0]->bytes().size(), name, pos);
  const Value& v = *a[a.size() - 1];
  std::uint64_t bits;
  if (v.is(Type::Int)) {
    bits = static_cast<std::uint64_t>(v.as_int());
  } else {
    double d = v.as_float();
    std::memcpy(&bits, &d, sizeof bits);
  }
  const std::size_t len = std::min<std::size_t>(sp.second, 8);
  auto& b = a[0]->bytes_mut();
  for (std::size_t i = 0; i < len; ++i) {
    auto byte = static_cast<std::uint8_t>(bits >> (8 * (big ? 7 - i : i)));
    b[sp.first + i] = byte;
  }
  return Value();
}

// A text's UTF-8 bytes (or only its ASCII characters) written in place, as many as fit.
Value blob_write_text(Args a, Pos pos, const char* name, bool ascii_only) {
  if (!is(a, 0, Type::Blob) || !is(a, a.size() - 1, Type::String)) no_function(name, a, pos);
  auto sp = write_span(a, a[0]->bytes().size(), name, pos);
  std::string text = S(a, a.size() - 1);
  if (ascii_only) std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const std::size_t len = std::min(sp.second, text.size());
  auto& b = a[0]->bytes_mut();
  std::memcpy(b.data() + sp.first, text.data(), len);
  return Value();
}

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

// `text` cut at `sep` into at most `segments` pieces (at least one), counted from the start or,
// for `reverse`, from the end (the pieces then come last first).
Value split_text(const std::string& text, const std::string& sep, std::int64_t segments, bool reverse) {
  Array out;
  const std::int64_t most = std::max<std::int64_t>(segments, 1);
  if (sep.empty()) {
    out.push_back(Value::string(text));
    return Value::array(std::move(out));
  }
  if (!reverse) {
    std::size_t b = 0;
    for (auto at = text.find(sep); at != std::string::npos && static_cast<std::int64_t>(out.size()) + 1 < most;
         at = text.find(sep, b)) {
      out.push_back(Value::string(text.substr(b, at - b)));
      b = at + sep.size();
    }
    out.push_back(Value::string(text.substr(b)));
    return Value::array(std::move(out));
  }
  std::size_t e = text.size();
  while (static_cast<std::int64_t>(out.size()) + 1 < most && e >= sep.size()) {
    auto at = text.rfind(sep, e - sep.size());
    if (at == std::string::npos) break;
    out.push_back(Value::string(text.substr(at + sep.size(), e - at - sep.size())));
    e = at;
  }
  out.push_back(Value::string(text.substr(0, e)));
  return Value::array(std::move(out));
}

using Table = std::unordered_map<std::string_view, Builtin>;

void add(Table& t, std::string_view name, BuiltinFn fn, bool mutates = false, bool callback = false) {
  t[name] = Builtin{fn, callback, mutates};
}

Table make_table() {
  Table t;
  // ---- general ----
  add(t, "print", [](Interp&, Args, Pos) { return Value(); });
  add(t, "debug", [](Interp&, Args, Pos) { return Value(); });
  add(t, "type_of", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1) NF("type_of");
    return str_value(std::string(type_name(*a[0])));
  });
  add(t, "to_string", [](Interp& in, Args a, Pos pos) {
    if (a.size() != 1) NF("to_string");
    return str_value(to_display(*a[0], in.limits.max_string_bytes));
  });
  add(t, "to_debug", [](Interp& in, Args a, Pos pos) {
    if (a.size() != 1) NF("to_debug");
    return str_value(to_debug(*a[0], in.limits.max_string_bytes));
  });
  add(t, "Fn", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1 || !is(a, 0, Type::String)) NF("Fn");
    const std::string& name = S(a, 0);
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
      raise("Syntax error: '" + name + "' is not a valid function name", pos);
    }
    auto* o = new FnObj;
    o->name = name;
    return Value::adopt(Type::FnPtr, o);
  });
  // answered by the caller, which knows the script's functions; reached only with wrong types
  add(t, "is_def_fn", [](Interp&, Args a, Pos pos) -> Value { NF("is_def_fn"); });
  // also answered by the caller for a variable or a name in scope; any other value is not shared
  add(t, "is_shared", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1) NF("is_shared");
    return Value::boolean(false);
  });
  add(t, "is_def_var", [](Interp&, Args a, Pos pos) -> Value { NF("is_def_var"); });
  // f.call(args…), or obj.call(f, args…) with obj bound to `this` (and changed by it)
  add(t, "call", [](Interp& in, Args a, Pos pos) {
    if (!a.empty() && is(a, 0, Type::FnPtr)) {
      std::vector<Value> rest;
      for (std::size_t i = 1; i < a.size(); ++i) rest.push_back(*a[i]);
      return in.call_fnptr(*a[0], rest, nullptr, pos);
    }
    if (a.size() >= 2 && fn_arg(in, a, 1)) {
      Value fp = *a[1];
      std::vector<Value> rest;
      for (std::size_t i = 2; i < a.size(); ++i) rest.push_back(*a[i]);
      return in.call_fnptr(fp, rest, a[0], pos);
    }
    NF("call");
  }, true, true);
  add(t, "curry", [](Interp&, Args a, Pos pos) {
    if (a.empty() || !is(a, 0, Type::FnPtr)) NF("curry");
    auto* o = new FnObj(fn_of(*a[0]));
    o->rc = 1;
    for (std::size_t i = 1; i < a.size(); ++i) o->curried.push_back(*a[i]);
    return Value::adopt(Type::FnPtr, o);
  });
  add(t, "name", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1 || !is(a, 0, Type::FnPtr)) NF("name");
    return str_value(fn_of(*a[0]).name);
  });
  add(t, "is_anonymous", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1 || !is(a, 0, Type::FnPtr)) NF("is_anonymous");
    return Value::boolean(fn_of(*a[0]).def != nullptr);
  });
  add(t, "timestamp", [](Interp&, Args a, Pos pos) {
    if (!a.empty()) NF("timestamp");
    return Value::timestamp(now_ns());
  });
  add(t, "elapsed", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Timestamp)) {
      return Value::floating(static_cast<double>(now_ns() - a[0]->as_int()) / 1e9);
    }
    NF("elapsed");
  });
  add(t, "range", [](Interp&, Args a, Pos pos) {
    if (a.size() == 3 && num(a, 0) && num(a, 1) && num(a, 2) &&
        (is(a, 0, Type::Float) || is(a, 1, Type::Float) || is(a, 2, Type::Float))) {
      const double step = F(a, 2);
      if (step == 0 || std::isnan(step)) raise("Invalid step: " + to_display(*a[2]), pos);
      Value r = Value::range(0, 0, false);
      auto* o = static_cast<RangeObj*>(r.heap());
      o->floating = true;
      o->fstart = F(a, 0);
      o->fend = F(a, 1);
      o->fstep = step;
      return r;
    }
    if (a.size() == 2 && is(a, 0, Type::Range) && !range_of(*a[0]).floating && is(a, 1, Type::Int)) {
      // range(from..to, step)
      if (I(a, 1) == 0) raise("Invalid step: 0", pos);
      const auto& src = range_of(*a[0]);
      Value r = Value::range(src.start, src.end, src.inclusive);
      static_cast<RangeObj*>(r.heap())->step = I(a, 1);
      return r;
    }
    if ((a.size() != 2 && a.size() != 3) || !is(a, 0, Type::Int) || !is(a, 1, Type::Int) ||
        (a.size() == 3 && !is(a, 2, Type::Int))) {
      NF("range");
    }
    Value r = Value::range(I(a, 0), I(a, 1), false);
    if (a.size() == 3) {
      if (I(a, 2) == 0) raise("Invalid step: 0", pos);
      static_cast<RangeObj*>(r.heap())->step = I(a, 2);
    }
    return r;
  });
  add(t, "start", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1 || !is(a, 0, Type::Range)) NF("start");
    return Value::integer(range_of(*a[0]).start);
  });
  add(t, "end", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1 || !is(a, 0, Type::Range)) NF("end");
    return Value::integer(range_of(*a[0]).end);
  });
  add(t, "is_inclusive", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1 || !is(a, 0, Type::Range)) NF("is_inclusive");
    return Value::boolean(range_of(*a[0]).inclusive);
  });
  add(t, "is_exclusive", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1 || !is(a, 0, Type::Range)) NF("is_exclusive");
    return Value::boolean(!range_of(*a[0]).inclusive);
  });

  // ---- numbers ----
  add(t, "to_int", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return *a[0];
    if (a.size() == 1 && is(a, 0, Type::Char)) return Value::integer(a[0]->as_char());
    if (a.size() == 1 && is(a, 0, Type::Bool)) return Value::integer(a[0]->as_bool() ? 1 : 0);
    if (a.size() == 1 && is(a, 0, Type::Float)) {
      double f = std::trunc(a[0]->as_float());
      if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) {
        raise("Integer overflow: to_int(" + float_plain_text(a[0]->as_float()) + ")", pos);
      }
      return Value::integer(static_cast<std::int64_t>(f));
    }
    NF("to_int");
  });
  add(t, "to_float", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && num(a, 0)) return Value::floating(F(a, 0));
    NF("to_float");
  });
  add(t, "to_char", [](Interp&, Args a, Pos pos) {
    // a surrogate code point is no character
    if (a.size() == 1 && is(a, 0, Type::Int) && I(a, 0) >= 0 && I(a, 0) <= 0x10FFFF &&
        !(I(a, 0) >= 0xD800 && I(a, 0) <= 0xDFFF)) {
      return Value::character(static_cast<char32_t>(I(a, 0)));
    }
    NF("to_char");
  });
  add(t, "to_hex", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return str_value(radix_text(I(a, 0), 16));
    NF("to_hex");
  });
  add(t, "to_octal", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return str_value(radix_text(I(a, 0), 8));
    NF("to_octal");
  });
  add(t, "to_binary", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return str_value(radix_text(I(a, 0), 2));
    NF("to_binary");
  });
  add(t, "abs", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) {
      if (I(a, 0) == INT64_MIN) raise("Negation overflow: -" + std::to_string(I(a, 0)), pos);
      return Value::integer(I(a, 0) < 0 ? -I(a, 0) : I(a, 0));
    }
    if (a.size() == 1 && is(a, 0, Type::Float)) return Value::floating(std::fabs(F(a, 0)));
    NF("abs");
  });
  add(t, "sign", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return Value::integer((I(a, 0) > 0) - (I(a, 0) < 0));
    if (a.size() == 1 && is(a, 0, Type::Float)) {
      double f = F(a, 0);
      if (std::isnan(f)) raise("Cannot get sign of NaN", pos);
      return Value::integer((f > 0) - (f < 0));
    }
    NF("sign");
  });
  add(t, "min", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Int) && is(a, 1, Type::Int)) return Value::integer(std::min(I(a, 0), I(a, 1)));
    if (a.size() == 2 && num(a, 0) && num(a, 1)) return Value::floating(std::fmin(F(a, 0), F(a, 1)));
    if (a.size() == 2 && is(a, 0, Type::String) && is(a, 1, Type::String)) return S(a, 0) <= S(a, 1) ? *a[0] : *a[1];
    if (a.size() == 2 && is(a, 0, Type::Char) && is(a, 1, Type::Char)) return a[0]->as_char() <= a[1]->as_char() ? *a[0] : *a[1];
    NF("min");
  });
  add(t, "max", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Int) && is(a, 1, Type::Int)) return Value::integer(std::max(I(a, 0), I(a, 1)));
    if (a.size() == 2 && num(a, 0) && num(a, 1)) return Value::floating(std::fmax(F(a, 0), F(a, 1)));
    if (a.size() == 2 && is(a, 0, Type::String) && is(a, 1, Type::String)) return S(a, 0) >= S(a, 1) ? *a[0] : *a[1];
    if (a.size() == 2 && is(a, 0, Type::Char) && is(a, 1, Type::Char)) return a[0]->as_char() >= a[1]->as_char() ? *a[0] : *a[1];
    NF("max");
  });
#define FLOAT_FN(nm, expr)                                         \
  add(t, nm, [](Interp&, Args a, Pos pos) {                        \
    if (a.size() == 1 && num(a, 0)) {                              \
      double x = F(a, 0);                                          \
      return Value::floating(expr);                                \
    }                                                              \
    NF(nm);                                                        \
  })
  FLOAT_FN("floor", std::floor(x));
  FLOAT_FN("ceiling", std::ceil(x));
  FLOAT_FN("round", std::round(x));
  FLOAT_FN("int", std::trunc(x));
  FLOAT_FN("fraction", x - std::trunc(x));
  FLOAT_FN("sqrt", std::sqrt(x));
  FLOAT_FN("exp", std::exp(x));
  FLOAT_FN("ln", std::log(x));
  FLOAT_FN("sin", std::sin(x));
  FLOAT_FN("cos", std::cos(x));
  FLOAT_FN("tan", std::tan(x));
  FLOAT_FN("asin", std::asin(x));
  FLOAT_FN("acos", std::acos(x));
  FLOAT_FN("atan", std::atan(x));
  FLOAT_FN("asinh", std::asinh(x));
  FLOAT_FN("acosh", std::acosh(x));
  FLOAT_FN("atanh", std::atanh(x));
  FLOAT_FN("log10", std::log10(x));
  FLOAT_FN("sinh", std::sinh(x));
  FLOAT_FN("cosh", std::cosh(x));
  FLOAT_FN("tanh", std::tanh(x));
  FLOAT_FN("to_degrees", x * 180.0 / M_PI);
  FLOAT_FN("to_radians", x * M_PI / 180.0);
#undef FLOAT_FN
  add(t, "log", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && num(a, 0)) return Value::floating(std::log10(F(a, 0)));
    if (a.size() == 2 && num(a, 0) && num(a, 1)) return Value::floating(std::log(F(a, 0)) / std::log(F(a, 1)));
    NF("log");
  });
  add(t, "atan2", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && num(a, 0) && num(a, 1)) return Value::floating(std::atan2(F(a, 0), F(a, 1)));
    NF("atan2");
  });
  add(t, "hypot", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && num(a, 0) && num(a, 1)) return Value::floating(std::hypot(F(a, 0), F(a, 1)));
    NF("hypot");
  });
  add(t, "PI", [](Interp&, Args a, Pos pos) {
    if (!a.empty()) NF("PI");
    return Value::floating(M_PI);
  });
  add(t, "E", [](Interp&, Args a, Pos pos) {
    if (!a.empty()) NF("E");
    return Value::floating(M_E);
  });
  add(t, "is_nan", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && num(a, 0)) return Value::boolean(std::isnan(F(a, 0)));
    NF("is_nan");
  });
  add(t, "is_finite", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && num(a, 0)) return Value::boolean(std::isfinite(F(a, 0)));
    NF("is_finite");
  });
  add(t, "is_infinite", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && num(a, 0)) return Value::boolean(std::isinf(F(a, 0)));
    NF("is_infinite");
  });
  add(t, "is_odd", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return Value::boolean(I(a, 0) & 1);
    NF("is_odd");
  });
  add(t, "is_even", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return Value::boolean(!(I(a, 0) & 1));
    NF("is_even");
  });
  add(t, "is_zero", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && num(a, 0)) return Value::boolean(F(a, 0) == 0);
    NF("is_zero");
  });
  add(t, "parse_int", [](Interp&, Args a, Pos pos) {
    if ((a.size() == 1 || (a.size() == 2 && is(a, 1, Type::Int))) && is(a, 0, Type::String)) return parse_int(a, pos);
    NF("parse_int");
  });
  add(t, "parse_float", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1 || !is(a, 0, Type::String)) NF("parse_float");
    std::string s = S(a, 0);
    const std::string t(trim_white_space(s));
    char* end = nullptr;
    double v = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    if (t.empty() || end != t.c_str() + t.size() || t.find_first_of("xX") != std::string::npos) {
      raise("Error parsing floating-point number '" + s + "': invalid float literal", pos);
    }
    return Value::floating(v);
  });
  add(t, "get_bit", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::Int) && is(a, 1, Type::Int)) return index_get(in, *a[0], *a[1], pos);
    NF("get_bit");
  });
  add(t, "get_bits", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 3 && is(a, 0, Type::Int) && is(a, 1, Type::Int) && is(a, 2, Type::Int)) {
      std::int64_t start = I(a, 1) < 0 ? I(a, 1) + 64 : I(a, 1);
      if (start < 0 || start >= 64) {
        raise("Bit-field index " + std::to_string(I(a, 1)) + " out of bounds: only 64 bits in a bit field", pos);
      }
      if (I(a, 2) <= 0) return Value::integer(0);
      std::int64_t end = start + std::min<std::int64_t>(I(a, 2), 64 - start);
      return index_get(in, *a[0], Value::range(start, end, false), pos);
    }
    if (a.size() == 2 && is(a, 0, Type::Int) && is(a, 1, Type::Range)) return index_get(in, *a[0], *a[1], pos);
    NF("get_bits");
  }); 
  add(t, "set_bit", [](Interp&, Args a, Pos pos) {
    if (a.size() == 3 && is(a, 0, Type::Int) && is(a, 1, Type::Int) && is(a, 2, Type::Bool)) {
      std::int64_t b = I(a, 1) < 0 ? I(a, 1) + 64 : I(a, 1);
      if (b < 0 || b >= 64) raise("Bit-field index " + std::to_string(I(a, 1)) + " out of bounds: only 64 bits in a bit field", pos);
      auto u = static_cast<std::uint64_t>(I(a, 0));
      u = a[2]->as_bool() ? (u | (1ull << b)) : (u & ~(1ull << b));
      *a[0] = Value::integer(static_cast<std::int64_t>(u));
      return Value();
    }
    NF("set_bit");
  }, true);
  add(t, "set_bits", [](Interp&, Args a, Pos pos) {
    if (a.size() == 4 && is(a, 0, Type::Int) && is(a, 1, Type::Int) && is(a, 2, Type::Int) && is(a, 3, Type::Int)) {
      std::int64_t b = I(a, 1) < 0 ? I(a, 1) + 64 : I(a, 1);
      if (b < 0 || b >= 64) raise("Bit-field index " + std::to_string(I(a, 1)) + " out of bounds: only 64 bits in a bit field", pos);
      std::int64_t n = std::clamp<std::int64_t>(I(a, 2), 0, 64 - b);
      std::uint64_t mask = n >= 64 ? ~0ull : ((1ull << n) - 1);
      auto u = static_cast<std::uint64_t>(I(a, 0));
      u = (u & ~(mask << b)) | ((static_cast<std::uint64_t>(I(a, 3)) & mask) << b);
      *a[0] = Value::integer(static_cast<std::int64_t>(u));
      return Value();
    }
    NF("set_bits");
  }, true);
  // the bits of an integer, lowest first: all, from a bit (counting from the top when negative)
  // for a number of bits, or of a range
  add(t, "bits", [](Interp&, Args a, Pos pos) {
    if (!is(a, 0, Type::Int)) NF("bits");
    std::int64_t from = 0, count = 64;
    if (a.size() == 2 && is(a, 1, Type::Int)) {
      from = I(a, 1);
    } else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) {
      from = I(a, 1);
      count = I(a, 2);
    } else if (a.size() == 2 && is(a, 1, Type::Range)) {
      const auto& r = range_of(*a[1]);
      from = r.start;
      Wide end = static_cast<Wide>(r.end) + (r.inclusive ? 1 : 0);
      count = static_cast<std::int64_t>(std::clamp<Wide>(end - r.start, 0, 64));
    } else if (a.size() != 1) {
      NF("bits");
    }
    if (from < 0) from += 64;
    if (from < 0 || from >= 64) {
      raise("Bit-field index " + std::to_string(I(a, 1)) + " out of bounds: only 64 bits in a bit field", pos);
    }
    count = std::clamp<std::int64_t>(count, 0, 64 - from);
    const auto u = static_cast<std::uint64_t>(I(a, 0));
    Array out;
    for (std::int64_t i = from; i < from + count; ++i) out.push_back(Value::boolean((u >> i) & 1));
    return Value::array(std::move(out));
  });
  add(t, "count_ones", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return Value::integer(__builtin_popcountll(static_cast<std::uint64_t>(I(a, 0))));
    NF("count_ones");
  });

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
        raise("Data type incorrect: " + std::string(type_name(r)) + " (expecting i64)", pos);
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

  // ---- strings ----
  add(t, "sub_string", [](Interp&, Args a, Pos pos) {
    if (is(a, 0, Type::String)) {
      const std::string& s = S(a, 0);
      if (a.size() == 2 && is(a, 1, Type::Range)) {
        auto [b, e] = char_range_bytes(s, range_of(*a[1]));
        return Value::string(s.substr(b, e - b));
      }
      auto n = utf8_length(s);
      std::pair<std::size_t, std::size_t> sp;
      if (a.size() == 2 && is(a, 1, Type::Int)) sp = span_of(I(a, 1), INT64_MAX, n);
      else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) sp = span_of(I(a, 1), I(a, 2), n);
      else NF("sub_string");
      auto b = char_offset(s, static_cast<std::int64_t>(sp.first));
      auto e = char_offset(s, static_cast<std::int64_t>(sp.first + sp.second));
      return Value::string(s.substr(b, e - b));
    }
    NF("sub_string");
  });
  add(t, "starts_with", [](Interp&, Args a, Pos pos) {
    std::string p;
    if (a.size() == 2 && is(a, 0, Type::String) && text_arg(a, 1, p)) return Value::boolean(S(a, 0).starts_with(p));
    NF("starts_with");
  });
  add(t, "ends_with", [](Interp&, Args a, Pos pos) {
    std::string p;
    if (a.size() == 2 && is(a, 0, Type::String) && text_arg(a, 1, p)) return Value::boolean(S(a, 0).ends_with(p));
    NF("ends_with");
  });
  // Unicode's full case mapping: a string may grow ("ß" → "SS"); a character whose mapping is
  // more than one character stays as it is.
  add(t, "to_upper", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) return Value::string(text_to_upper(S(a, 0), in.limits.max_string_bytes));
    if (a.size() == 1 && is(a, 0, Type::Char)) return Value::character(char_to_upper(a[0]->as_char()));
    NF("to_upper");
  });
  add(t, "to_lower", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) return Value::string(text_to_lower(S(a, 0), in.limits.max_string_bytes));
    if (a.size() == 1 && is(a, 0, Type::Char)) return Value::character(char_to_lower(a[0]->as_char()));
    NF("to_lower");
  });
  add(t, "trim", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      const auto kept = trim_white_space(a[0]->str());
      if (kept.size() != a[0]->str().size()) a[0]->str_mut() = std::string(kept);
      return Value();
    }
    NF("trim");
  }, true);
  add(t, "replace", [](Interp& in, Args a, Pos pos) {
    std::string from, to;
    if (a.size() == 3 && is(a, 0, Type::String) && text_arg(a, 1, from) && text_arg(a, 2, to)) {
      if (from.empty()) return Value();
      auto& s = a[0]->str_mut();
      std::string out;
      std::size_t b = 0;
      for (auto at = s.find(from); at != std::string::npos; at = s.find(from, b)) {
        out.append(s, b, at - b);
        out += to;
        b = at + from.size();
        charge_work(kWorkPerMatch + to.size());
        if (out.size() > in.limits.max_string_bytes) raise("Length of string too large", pos, false);
      }
      out.append(s, b);
      s = std::move(out);
      return Value();
    }
    NF("replace");
  }, true);
  add(t, "chars", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      Array out;
      for (char32_t c : utf8_chars(S(a, 0))) out.push_back(Value::character(c));
      return Value::array(std::move(out));
    }
    if (is(a, 0, Type::String) && a.size() <= 3) {
      // the characters from a position (for a length), or of a range
      auto chars = utf8_chars(S(a, 0));
      std::pair<std::size_t, std::size_t> sp;
      if (a.size() == 2 && is(a, 1, Type::Int)) sp = span_of(I(a, 1), INT64_MAX, chars.size());
      else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) sp = span_of(I(a, 1), I(a, 2), chars.size());
      else if (a.size() == 2 && is(a, 1, Type::Range)) sp = range_span(range_of(*a[1]), chars.size());
      else NF("chars");
      Array out;
      for (std::size_t i = 0; i < sp.second; ++i) out.push_back(Value::character(chars[sp.first + i]));
      return Value::array(std::move(out));
    }
    NF("chars");
  });
  add(t, "split_rev", [](Interp&, Args a, Pos pos) {
    std::string sep;
    if (is(a, 0, Type::String) && text_arg(a, 1, sep)) {
      if (a.size() == 2) return split_text(S(a, 0), sep, INT64_MAX, true);
      if (a.size() == 3 && is(a, 2, Type::Int)) return split_text(S(a, 0), sep, I(a, 2), true);
    }
    NF("split_rev");
  });
  add(t, "crop", [](Interp&, Args a, Pos pos) {
    if (a.size() == 2 && is(a, 0, Type::String) && is(a, 1, Type::Range)) {
      auto [b, e] = char_range_bytes(S(a, 0), range_of(*a[1]));
      auto& s = a[0]->str_mut();
      s = s.substr(b, e - b);
      return Value();
    }
    if (is(a, 0, Type::String)) {
      std::pair<std::size_t, std::size_t> sp;
      auto n = utf8_length(S(a, 0));
      if (a.size() == 2 && is(a, 1, Type::Int)) sp = span_of(I(a, 1), INT64_MAX, n);
      else if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) sp = span_of(I(a, 1), I(a, 2), n);
      else NF("crop");
      auto& s = a[0]->str_mut();
      auto b = char_offset(s, static_cast<std::int64_t>(sp.first));
      auto e = char_offset(s, static_cast<std::int64_t>(sp.first + sp.second));
      s = s.substr(b, e - b);
      return Value();
    }
    NF("crop");
  }, true);
  add(t, "make_upper", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      std::string s = text_to_upper(a[0]->str(), in.limits.max_string_bytes);
      if (s != a[0]->str()) a[0]->str_mut() = std::move(s);
      return Value();
    }
    if (a.size() == 1 && is(a, 0, Type::Char)) {
      *a[0] = Value::character(char_to_upper(a[0]->as_char()));
      return Value();
    }
    NF("make_upper");
  }, true);
  add(t, "make_lower", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      std::string s = text_to_lower(a[0]->str(), in.limits.max_string_bytes);
      if (s != a[0]->str()) a[0]->str_mut() = std::move(s);
      return Value();
    }
    if (a.size() == 1 && is(a, 0, Type::Char)) {
      *a[0] = Value::character(char_to_lower(a[0]->as_char()));
      return Value();
    }
    NF("make_lower");
  }, true);
  add(t, "to_chars", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) {
      Array out;
      for (char32_t c : utf8_chars(S(a, 0))) out.push_back(Value::character(c));
      return Value::array(std::move(out));
    }
    NF("to_chars");
  });
  add(t, "bytes", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) return Value::integer(static_cast<std::int64_t>(S(a, 0).size()));
    NF("bytes");
  });
  add(t, "to_blob", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::String)) return Value::blob(std::vector<std::uint8_t>(S(a, 0).begin(), S(a, 0).end()));
    NF("to_blob");
  });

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

  // ---- blobs ----
  add(t, "blob", [](Interp& in, Args a, Pos pos) {
    if (a.empty()) return Value::blob();
    if ((a.size() == 1 || (a.size() == 2 && is(a, 1, Type::Int))) && is(a, 0, Type::Int)) {
      if (I(a, 0) > static_cast<std::int64_t>(in.limits.max_string_bytes)) raise("Size of BLOB too large", pos, false);
      auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, I(a, 0)));
      charge_work(n);
      return Value::blob(std::vector<std::uint8_t>(n, a.size() == 2 ? static_cast<std::uint8_t>(I(a, 1)) : 0));
    }
    NF("blob");
  });
  add(t, "as_string", [](Interp& in, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Blob)) {
      const auto& b = a[0]->bytes();
      std::string s =
          decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      in.check_string(s, pos);  // a replacement character takes three bytes
      return Value::string(std::move(s));
    }
    NF("as_string");
  });
  add(t, "write_le", [](Interp&, Args a, Pos pos) { return blob_write_number(a, pos, "write_le", false); }, true);
  add(t, "write_be", [](Interp&, Args a, Pos pos) { return blob_write_number(a, pos, "write_be", true); }, true);
  add(t, "write_utf8", [](Interp&, Args a, Pos pos) { return blob_write_text(a, pos, "write_utf8", false); }, true);
  add(t, "write", [](Interp&, Args a, Pos pos) { return blob_write_text(a, pos, "write", false); }, true);
  add(t, "write_ascii", [](Interp&, Args a, Pos pos) { return blob_write_text(a, pos, "write_ascii", true); }, true);
  add(t, "parse_le_int", [](Interp&, Args a, Pos pos) { return blob_number(a, pos, "parse_le_int", false, false); });
  add(t, "parse_be_int", [](Interp&, Args a, Pos pos) { return blob_number(a, pos, "parse_be_int", true, false); });
  add(t, "parse_le_float", [](Interp&, Args a, Pos pos) { return blob_number(a, pos, "parse_le_float", false, true); });
  add(t, "parse_be_float", [](Interp&, Args a, Pos pos) { return blob_number(a, pos, "parse_be_float", true, true); });
  for (std::string_view name :
       {"replace", "split", "index_of", "contains", "sub_string", "splice", "drain",
        "retain", "insert", "remove", "shift", "sort", "reverse", "dedup", "keys", "values",
        "to_json", "trim", "to_upper", "to_lower", "chars", "to_chars", "as_string", "to_blob",
        "mixin", "append", "pad", "to_string", "to_debug", "map", "filter", "reduce", "some", "all",
        "find", "for_each", "find_map", "reduce_rev", "zip", "fill_with", "split_rev", "crop", "make_upper", "make_lower"}) {
    t[name].linear = true;
  }
  t["split"].pure_on = 1u << static_cast<unsigned>(Type::String);
  t["call"].pure_on = 1u << static_cast<unsigned>(Type::FnPtr);
  return t;
}

}  // namespace

std::size_t work_of(const Value& v) {
  // weighed by what one item costs to visit: a byte, a 16-byte cell, a tree node
  switch (v.type()) {
    case Type::String: return v.str().size();
    case Type::Array: return 2 * v.arr().size();
    case Type::Blob: return v.bytes().size();
    case Type::Map: return 8 * v.map_ref().size();
    default: return 0;
  }
}

const Builtin* find_builtin(std::string_view name) {
  static const Table table = make_table();
  auto it = table.find(name);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace kalvex::script
