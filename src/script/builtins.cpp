// The standard functions' table: each builtins_*.cpp adds the functions for one kind of value
// (numbers, strings, arrays, maps, blobs, function pointers, and the general ones); here are the
// helpers they share, the flags set across them, and the lookup by name.
#include <algorithm>
#include <cctype>

#include "script/builtins.hpp"

namespace kalvex::script {

namespace stdlib {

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
int fn_arity(const Value& fp, int usual) {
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

bool as_flag(const Value& v, Pos pos) {
  if (!v.is(Type::Bool)) raise_mismatch(v, "bool", pos);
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

// (start, length) or a range after the object, clamped to n items.
std::pair<std::size_t, std::size_t> span_args(Args a, std::size_t n, const char* name, Pos pos) {
  if (a.size() == 3 && is(a, 1, Type::Int) && is(a, 2, Type::Int)) return span_of(I(a, 1), I(a, 2), n);
  if (a.size() == 2 && is(a, 1, Type::Range)) return range_span(range_of(*a[1]), n);
  no_function(name, a, pos);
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

void add(Table& t, std::string_view name, BuiltinFn fn, bool mutates, bool callback) {
  t[name] = Builtin{fn, callback, mutates};
}

}  // namespace stdlib

namespace {

using namespace stdlib;

Table make_table() {
  Table t;
  add_general_functions(t);
  add_function_pointer_functions(t);
  add_number_functions(t);
  add_container_functions(t);
  add_array_functions(t);
  add_string_functions(t);
  add_map_functions(t);
  add_blob_functions(t);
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
