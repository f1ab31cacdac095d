#pragma once
// Shared by the files of the standard functions (builtins*.cpp): the table each of them adds its
// functions to, and the helpers for reading arguments and calling back into the script.
#include <string>
#include <unordered_map>
#include <utility>

#include "script/interp.hpp"

namespace kalvex::script {

__extension__ typedef __int128 Wide;  // for bounds that may pass the 64-bit range

Value index_get(Interp& in, const Value& o, const Value& k, Pos pos);

namespace stdlib {

using Args = std::span<Value*>;

// Work charged beyond the bytes and items touched, for steps that cost more than a copy.
constexpr std::size_t kWorkPerComparison = 8;
constexpr std::size_t kWorkPerMatch = 16;
constexpr std::size_t kWorkPerItem = 8;
constexpr std::size_t kWorkPerNumberText = 32;

#define NF(name) no_function(name, a, pos)

inline bool is(Args a, std::size_t i, Type t) { return i < a.size() && a[i]->is(t); }
inline std::int64_t I(Args a, std::size_t i) { return a[i]->as_int(); }
inline bool num(Args a, std::size_t i) { return is(a, i, Type::Int) || is(a, i, Type::Float); }
inline double F(Args a, std::size_t i) {
  return a[i]->is(Type::Int) ? static_cast<double>(a[i]->as_int()) : a[i]->as_float();
}
inline const std::string& S(Args a, std::size_t i) { return a[i]->str(); }

inline Value str_value(std::string s) { return Value::string(std::move(s)); }

std::string char_text(char32_t c);

// Text of a string or char argument (for separators and needles).
bool text_arg(Args a, std::size_t i, std::string& out);

// Byte offset of character `k` in UTF-8 text (size when past the end).
std::size_t char_offset(const std::string& s, std::int64_t k);

// How many arguments a callback takes: a closure says so; a named script function is looked for
// with `usual` arguments, then one more, then one fewer; a standard function takes `usual`.
int fn_arity(const Value& fp, int usual = 1);

// A callback argument: a function pointer, or the name of a function as a string (looked up in
// the running script, then among the standard functions). Turns a name into a pointer in place.
bool fn_arg(Interp& in, Args a, std::size_t i);

// Calls a callback on one item: with the item and, when it takes two, its position; a callback
// taking nothing sees the item as `this` (and may change it).
Value call1(Interp& in, const Value& fp, Value& x, std::int64_t index, Pos pos);
Value call1(Interp& in, const Value& fp, const Value& x, std::int64_t index, Pos pos);

bool as_flag(const Value& v, Pos pos);

// Clamps (start, len) against n items, start counting from the end when negative.
std::pair<std::size_t, std::size_t> span_of(std::int64_t start, std::int64_t len, std::size_t n);

std::pair<std::size_t, std::size_t> range_span(const RangeObj& r, std::size_t n);

// (start, length) or a range after the object, clamped to n items.
std::pair<std::size_t, std::size_t> span_args(Args a, std::size_t n, const char* name, Pos pos);

// `text` cut at `sep` into at most `segments` pieces (at least one), counted from the start or,
// for `reverse`, from the end (the pieces then come last first).
Value split_text(const std::string& text, const std::string& sep, std::int64_t segments, bool reverse);

using Table = std::unordered_map<std::string_view, Builtin>;

void add(Table& t, std::string_view name, BuiltinFn fn, bool mutates = false, bool callback = false);

// Each adds the functions for one kind of value; a name is added by one of them only.
void add_general_functions(Table& t);
void add_function_pointer_functions(Table& t);
void add_number_functions(Table& t);
void add_container_functions(Table& t);
void add_array_functions(Table& t);
void add_string_functions(Table& t);
void add_map_functions(Table& t);
void add_blob_functions(Table& t);

}  // namespace stdlib

}  // namespace kalvex::script
