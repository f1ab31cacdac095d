#include "script/value.hpp"

#include "script/interp.hpp"
#include "script/unicode.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>

namespace kalvex::script {

Value Value::string(std::string s) {
  auto* o = new StrObj;
  o->s = std::move(s);
  return adopt(Type::String, o);
}

Value Value::array(Array a) {
  auto* o = new ArrObj;
  o->v = std::move(a);
  return adopt(Type::Array, o);
}

Value Value::map(Map m) {
  auto* o = new MapObj;
  o->m = std::move(m);
  return adopt(Type::Map, o);
}

Value Value::blob(std::vector<std::uint8_t> b) {
  auto* o = new BlobObj;
  o->b = std::move(b);
  return adopt(Type::Blob, o);
}

Value Value::range(std::int64_t start, std::int64_t end, bool inclusive) {
  auto* o = new RangeObj;
  o->start = start;
  o->end = end;
  o->inclusive = inclusive;
  return adopt(Type::Range, o);
}

void Value::destroy(HeapObj* p) noexcept {
  // The objects that freeing `p` releases wait in a list threaded through themselves: freeing
  // takes no memory, so it cannot fail however little is left.
  thread_local bool busy = false;
  thread_local HeapObj* pending = nullptr;
  if (busy) {
    p->next_dead = pending;
    pending = p;
    return;
  }
  busy = true;
  delete p;
  while (pending != nullptr) {
    HeapObj* q = pending;
    pending = q->next_dead;
    delete q;
  }
  busy = false;
}

Value make_shared_cell(Value v) {
  auto* o = new SharedObj;
  o->v = std::move(v);
  return Value::adopt(Type::Shared, o);
}

const std::string& Value::str() const { return static_cast<StrObj*>(u_.p)->s; }
const Array& Value::arr() const { return static_cast<ArrObj*>(u_.p)->v; }
const Map& Value::map_ref() const { return static_cast<MapObj*>(u_.p)->m; }
const std::vector<std::uint8_t>& Value::bytes() const { return static_cast<BlobObj*>(u_.p)->b; }
Value& Value::cell() const { return static_cast<SharedObj*>(u_.p)->v; }

void Value::make_unique() {
  if (u_.p->rc == 1) return;
  HeapObj* copy = nullptr;
  switch (type_) {
    case Type::String: charge_work(str().size()); copy = new StrObj(*static_cast<StrObj*>(u_.p)); break;
    case Type::Array: charge_work(arr().size()); copy = new ArrObj(*static_cast<ArrObj*>(u_.p)); break;
    case Type::Map: charge_work(map_ref().size()); copy = new MapObj(*static_cast<MapObj*>(u_.p)); break;
    case Type::Blob: charge_work(bytes().size()); copy = new BlobObj(*static_cast<BlobObj*>(u_.p)); break;
    default: return;
  }
  copy->rc = 1;
  --u_.p->rc;
  u_.p = copy;
}

std::string& Value::str_mut() { make_unique(); return static_cast<StrObj*>(u_.p)->s; }
Array& Value::arr_mut() { make_unique(); return static_cast<ArrObj*>(u_.p)->v; }
Map& Value::map_mut() { make_unique(); return static_cast<MapObj*>(u_.p)->m; }
std::vector<std::uint8_t>& Value::bytes_mut() { make_unique(); return static_cast<BlobObj*>(u_.p)->b; }

std::string_view type_name(const Value& v) {
  switch (v.type()) {
    case Type::Unit: return "()";
    case Type::Bool: return "bool";
    case Type::Int: return "i64";
    case Type::Float: return "f64";
    case Type::Char: return "char";
    case Type::Timestamp: return "timestamp";
    case Type::String: return "string";
    case Type::Array: return "array";
    case Type::Map: return "map";
    case Type::Blob: return "blob";
    case Type::Range: return range_of(v).inclusive ? "range=" : "range";
    case Type::FnPtr: return "Fn";
    case Type::Module: return "module";
    case Type::Shared: return type_name(v.cell());
  }
  return "?";
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::vector<char32_t> utf8_chars(std::string_view s) {
  charge_work(4 * s.size());  // decoded into a buffer four times the text's size
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
    } else {
      out.push_back(next_utf8_char(s, i));
    }
  }
  return out;
}

std::size_t utf8_length(std::string_view s) {
  charge_work(s.size());
  std::size_t n = 0;
  for (char ch : s) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

namespace {
// A finite float's shortest digits that read back exactly: the value is d1.d2d3… × 10^exp.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exp = 0;
};

// Where a value lies exactly halfway between two shortest texts, the language takes the one of
// larger magnitude (1242148536.86328125 is 1242148536.8632813), where the shortest-digits
// conversion takes the even one. `a` is the magnitude that `d` was made from.
void round_tie_up(ShortestDigits& d, double a) {
  if (a == 0) return;
  // a = m · 2^e with m odd
  int e = 0;
  auto m = static_cast<std::uint64_t>(std::ldexp(std::frexp(a, &e), 53));
  e -= 53;
  while ((m & 1) == 0) {
    m >>= 1;
    ++e;
  }
  // A value halfway between two texts whose last digit is at 10^q is an odd multiple of
  // 5 · 10^(q-1), so its factor 2 is 2^(q-1): e = q - 1. With e < 0 the converse holds too:
  // m · 2^e is m · 5^-e · 10^e, an odd multiple of 5 · 10^e. With e ≥ 0 the two texts
  // would lie 5 · 10^e from the value, farther than half the gap to its neighbours (at most
  // 2^e), so neither would read back.
  const int q = d.exp - static_cast<int>(d.digits.size()) + 1;
  if (e >= 0 || e != q - 1) return;
  // The value's own digits (one more than the text's, the last a 5); the text of larger
  // magnitude is their first ones plus one in the last place.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific,
                           static_cast<int>(d.digits.size()));
  std::string digits;
  for (const char* c = buf; c != res.ptr && *c != 'e'; ++c) {
    if (*c != '.') digits += *c;
  }
  if (digits.size() != d.digits.size() + 1 || digits.back() != '5') return;
  digits.pop_back();
  int exp = d.exp;
  std::size_t k = digits.size();
  while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
  if (k == 0) {
    digits.insert(digits.begin(), '1');
    ++exp;
  } else {
    ++digits[k - 1];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // the text must still read back as the value
  const std::string text = digits + "e" + std::to_string(exp - static_cast<int>(digits.size()) + 1);
  double back = 0;
  std::from_chars(text.data(), text.data() + text.size(), back);
  if (back != a) return;
  d.digits = std::move(digits);
  d.exp = exp;
}

ShortestDigits shortest_digits(double f) {
  ShortestDigits out;
  out.negative = std::signbit(f);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));  // "d[.ddd]e±XX"
  const auto e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  std::string_view x = s.substr(e + 1);
  const bool negative_exp = x.front() == '-';
  if (x.front() == '-' || x.front() == '+') x.remove_prefix(1);
  std::from_chars(x.data(), x.data() + x.size(), out.exp);
  if (negative_exp) out.exp = -out.exp;
  round_tie_up(out, std::fabs(f));
  return out;
}

// Plain decimal without exponent, with at least `min_fraction` (0 or 1) fraction digits.
std::string plain_layout(const ShortestDigits& d, int min_fraction) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exp - 1), '0');
    out += d.digits;
  } else if (d.exp >= n - 1) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exp - (n - 1)), '0');
    if (min_fraction > 0) out += ".0";
  } else {
    out.append(d.digits, 0, static_cast<std::size_t>(d.exp) + 1);
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(d.exp) + 1);
  }
  return out;
}

// Exponent form: "1e14", "1.5e300", "-2.5e-20" (no "+", no padding of the exponent).
std::string exponent_layout(const ShortestDigits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += std::to_string(d.exp);
  return out;
}

// NaN and the infinities, which every form writes alike.
std::string non_finite_text(double f) {
  if (std::isnan(f)) return "NaN";
  return f > 0 ? "inf" : "-inf";
}
}  // namespace

std::string float_text(double f) {
  // The language's bounds of plain display are single-precision constants (1e13 and 1e-13 as
  // f32): a magnitude above the first or below the second is written with an exponent.
  static constexpr double kMaxPlain = static_cast<double>(1e13f);
  static constexpr double kMinPlain = static_cast<double>(1e-13f);
  if (!std::isfinite(f)) return non_finite_text(f);
  const double a = std::fabs(f);
  if (a == 0) return "0.0";
  if (a > kMaxPlain || a < kMinPlain) return exponent_layout(shortest_digits(f));
  return plain_layout(shortest_digits(f), 1);
}

std::string float_debug_text(double f) {
  if (!std::isfinite(f)) return non_finite_text(f);
  const double a = std::fabs(f);
  if ((a != 0 && a < 1e-4) || a >= 1e16) return exponent_layout(shortest_digits(f));
  return plain_layout(shortest_digits(f), 1);
}

std::string float_plain_text(double f) {
  if (!std::isfinite(f)) return non_finite_text(f);
  return plain_layout(shortest_digits(f), 0);
}

namespace {
// Containers nest without bound at run time; walking them recursively must not exhaust the stack.
constexpr int kMaxWalkDepth = 10000;
// Writing a number as text costs several times a plain step.
constexpr std::size_t kWorkPerNumberText = 32;

void check_depth(int depth) {
  charge_work(8);
  if (depth > kMaxWalkDepth) raise("Data structure nested too deeply", current_pos, false);
}

// The longest text the conversion under way may build.
thread_local std::size_t text_max = SIZE_MAX;

void check_text(const std::string& out) {
  if (out.size() > text_max) raise("Length of string too large", current_pos, false);
}

struct TextBound {
  std::size_t saved = text_max;
  explicit TextBound(std::size_t max) { text_max = std::min(max, saved); }
  ~TextBound() { text_max = saved; }
};

void append_debug(std::string& out, const Value& v, int depth = 0);

// One character in its debug form, as the language writes it (Rust's `{:?}`): the quote, the
// back-slash, line feed, carriage return, tab and NUL by their own escapes, grapheme extenders
// and characters that are not printable as \u{…} in lower-case hex, the rest as it is.
void append_escaped(std::string& out, char32_t c, char quote) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\0': out += "\\0"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else if (debug_escapes(c)) {
    static const char* hex = "0123456789abcdef";
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && (c >> shift) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
    out += '}';
  } else {
    append_utf8(out, c);
  }
}

// A text in its debug form, between quotes (a string's and a map key's alike).
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
      ++i;
    } else {
      append_escaped(out, next_utf8_char(s, i), '"');
    }
  }
  out += '"';
}

void append_display(std::string& out, const Value& v, int depth = 0) {
  check_depth(depth);
  switch (v.type()) {
    case Type::Unit: break;  // unit prints as nothing (its debug form is "()")
    case Type::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Type::Int: charge_work(kWorkPerNumberText); out += std::to_string(v.as_int()); break;
    case Type::Float: charge_work(kWorkPerNumberText); out += float_text(v.as_float()); break;
    case Type::Char: append_utf8(out, v.as_char()); break;
    case Type::String: charge_work(v.str().size()); out += v.str(); break;
    case Type::Shared: append_display(out, v.cell(), depth + 1); break;
    default: append_debug(out, v, depth); break;
  }
}

void append_debug(std::string& out, const Value& v, int depth) {
  check_depth(depth);
  check_text(out);
  switch (v.type()) {
    case Type::Unit: out += "()"; break;
    case Type::String: append_quoted(out, v.str()); break;
    case Type::Char:
      out += '\'';
      append_escaped(out, v.as_char(), '\'');
      out += '\'';
      break;
    case Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.arr()) {
        if (!first) out += ", ";
        first = false;
        append_debug(out, e, depth + 1);
      }
      out += ']';
      break;
    }
    case Type::Map: {
      out += "#{";
      bool first = true;
      for (const auto& [k, e] : v.map_ref()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, k);
        out += ": ";
        append_debug(out, e, depth + 1);
      }
      out += '}';
      break;
    }
    case Type::Blob: {
      out += '[';
      static const char* hex = "0123456789abcdef";
      for (auto b : v.bytes()) {
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      out += ']';
      break;
    }
    case Type::Range: {
      const auto& r = range_of(v);
      if (r.floating) {
        out += float_debug_text(r.fstart) + ".." + float_debug_text(r.fend) + " step " +
               float_debug_text(r.fstep);
        break;
      }
      out += std::to_string(r.start);
      out += r.inclusive ? "..=" : "..";
      out += std::to_string(r.end);
      break;
    }
    case Type::FnPtr:
      out += "Fn(";
      out += fn_of(v).name;
      out += ')';
      break;
    case Type::Module: out += "<module>"; break;
    case Type::Timestamp: out += "<timestamp>"; break;
    case Type::Float: charge_work(kWorkPerNumberText); out += float_debug_text(v.as_float()); break;
    case Type::Shared: append_debug(out, v.cell(), depth + 1); break;
    default: append_display(out, v, depth); break;
  }
}
}  // namespace

std::string to_display(const Value& v, std::size_t max_bytes) {
  TextBound bound(max_bytes);
  std::string out;
  append_display(out, v);
  check_text(out);
  return out;
}

std::string to_debug(const Value& v, std::size_t max_bytes) {
  TextBound bound(max_bytes);
  std::string out;
  append_debug(out, v);
  check_text(out);
  return out;
}

std::array<char32_t, 2> leading_chars(const Value& v) {
  if (v.is(Type::Char)) return {v.as_char(), 0};
  std::array<char32_t, 2> out{0, 0};
  const std::string& s = v.str();
  std::size_t i = 0;
  for (int k = 0; k < 2 && i < s.size(); ++k) {
    std::size_t len = 1;
    while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
    auto c = utf8_chars(std::string_view(s).substr(i, len));
    out[static_cast<std::size_t>(k)] = c.empty() ? 0 : c[0];
    i += len;
  }
  return out;
}

namespace {
bool equal_at(const Value& a0, const Value& b0, int depth);
}

bool values_equal(const Value& a, const Value& b) { return equal_at(a, b, 0); }

namespace {
bool equal_at(const Value& a0, const Value& b0, int depth) {
  check_depth(depth);
  const Value& a = a0.deref();
  const Value& b = b0.deref();
  if (a.type() != b.type()) {
    if (a.is(Type::Int) && b.is(Type::Float)) return static_cast<double>(a.as_int()) == b.as_float();
    if (a.is(Type::Float) && b.is(Type::Int)) return a.as_float() == static_cast<double>(b.as_int());
    if ((a.is(Type::Char) && b.is(Type::String)) || (a.is(Type::String) && b.is(Type::Char))) {
      return leading_chars(a) == leading_chars(b);
    }
    return false;
  }
  switch (a.type()) {
    case Type::Unit: return true;
    case Type::Bool: return a.as_bool() == b.as_bool();
    case Type::Int: return a.as_int() == b.as_int();
    case Type::Float: return a.as_float() == b.as_float();
    case Type::Char: return a.as_char() == b.as_char();
    case Type::Timestamp: return a.as_int() == b.as_int();
    case Type::String: charge_work(a.str().size()); return a.heap() == b.heap() || a.str() == b.str();
    case Type::Array: {
      if (a.heap() == b.heap()) return true;
      const auto& x = a.arr();
      const auto& y = b.arr();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!equal_at(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case Type::Map: {
      if (a.heap() == b.heap()) return true;
      const auto& x = a.map_ref();
      const auto& y = b.map_ref();
      if (x.size() != y.size()) return false;
      auto it = y.begin();
      for (const auto& [k, v] : x) {
        if (k != it->first || !equal_at(v, it->second, depth + 1)) return false;
        ++it;
      }
      return true;
    }
    case Type::Blob: return a.bytes() == b.bytes();
    case Type::Range: {
      const auto& x = range_of(a);
      const auto& y = range_of(b);
      return x.start == y.start && x.end == y.end && x.inclusive == y.inclusive;
    }
    case Type::FnPtr: return fn_of(a).name == fn_of(b).name && fn_of(a).def == fn_of(b).def;
    default: return a.heap() == b.heap();
  }
}

}  // namespace

}  // namespace kalvex::script
