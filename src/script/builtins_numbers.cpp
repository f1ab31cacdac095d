// The standard functions of numbers: conversions, arithmetic and the float functions, parsing
// numbers from text, and the bits of an integer.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "script/builtins.hpp"
#include "script/unicode.hpp"

namespace kalvex::script::stdlib {

namespace {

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
    if (I(a, 1) < 2 || I(a, 1) > 36)
      raise({ErrorKind::Arithmetic}, "Invalid radix: '" + std::to_string(I(a, 1)) + "'", pos);
  }
  const std::string t(trim_white_space(s));
  bool neg = false;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
    neg = t[i] == '-';
    ++i;
  }
  if (i >= t.size())
    raise({ErrorKind::Arithmetic},
          "Error parsing integer number '" + s + "': Cannot parse integer from empty string", pos);
  std::uint64_t v = 0;
  const std::uint64_t limit = neg ? (1ull << 63) : (1ull << 63) - 1;
  for (; i < t.size(); ++i) {
    char c = t[i];
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'z') ? c - 'a' + 10
            : (c >= 'A' && c <= 'Z') ? c - 'A' + 10 : 99;
    if (d >= radix)
      raise({ErrorKind::Arithmetic},
            "Error parsing integer number '" + s + "': Invalid digit found in string", pos);
    if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(radix)) {
      raise({ErrorKind::Arithmetic},
            "Error parsing integer number '" + s + "': Number too large to fit in target type",
            pos);
    }
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
  }
  return Value::integer(neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v));
}

}  // namespace

void add_number_functions(Table& t) {
  // ---- numbers ----
  add(t, "to_int", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return *a[0];
    if (a.size() == 1 && is(a, 0, Type::Char)) return Value::integer(a[0]->as_char());
    if (a.size() == 1 && is(a, 0, Type::Bool)) return Value::integer(a[0]->as_bool() ? 1 : 0);
    if (a.size() == 1 && is(a, 0, Type::Float)) {
      double f = std::trunc(a[0]->as_float());
      if (!(f >= -9223372036854775808.0 && f < 9223372036854775808.0)) {
        raise({ErrorKind::Arithmetic},
              "Integer overflow: to_int(" + float_plain_text(a[0]->as_float()) + ")", pos);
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
      if (I(a, 0) == INT64_MIN)
        raise({ErrorKind::Arithmetic}, "Negation overflow: -" + std::to_string(I(a, 0)), pos);
      return Value::integer(I(a, 0) < 0 ? -I(a, 0) : I(a, 0));
    }
    if (a.size() == 1 && is(a, 0, Type::Float)) return Value::floating(std::fabs(F(a, 0)));
    NF("abs");
  });
  add(t, "sign", [](Interp&, Args a, Pos pos) {
    if (a.size() == 1 && is(a, 0, Type::Int)) return Value::integer((I(a, 0) > 0) - (I(a, 0) < 0));
    if (a.size() == 1 && is(a, 0, Type::Float)) {
      double f = F(a, 0);
      if (std::isnan(f)) raise({ErrorKind::Arithmetic}, "Cannot get sign of NaN", pos);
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
      raise({ErrorKind::Arithmetic},
            "Error parsing floating-point number '" + s + "': invalid float literal", pos);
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
      if (start < 0 || start >= 64) raise_bit_bounds(I(a, 1), pos);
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
      if (b < 0 || b >= 64) raise_bit_bounds(I(a, 1), pos);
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
      if (b < 0 || b >= 64) raise_bit_bounds(I(a, 1), pos);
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
    const std::int64_t asked = from;  // the range's start when a range was given
    if (from < 0) from += 64;
    if (from < 0 || from >= 64) raise_bit_bounds(asked, pos);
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
}

}  // namespace kalvex::script::stdlib
