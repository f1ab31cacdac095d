// The operators: unary (-, +, !) and binary (arithmetic, bits, comparison, `in`, `&&`, `||`,
// `??`, ranges) on every type that takes them.
#include <bit>
#include <cmath>

#include "script/eval.hpp"
#include "script/unicode.hpp"

namespace kalvex::script {

namespace {

const char* op_symbol(Op op) {
  switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Pow: return "**";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::BitAnd: return "&";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::And: return "&&";
    case Op::Or: return "||";
    case Op::In: return "in";
    case Op::Coalesce: return "??";
    case Op::Range: return "..";
    case Op::RangeIncl: return "..=";
    case Op::Neg: return "-";
    case Op::Plus: return "+";
    case Op::Not: return "!";
  }
  return "?";
}

[[noreturn]] void no_op(Op op, const Value& a, const Value& b, Pos pos) {
  Value* args[2] = {const_cast<Value*>(&a), const_cast<Value*>(&b)};
  no_function(op_symbol(op), args, pos);
}

[[noreturn]] void arith(const char* what, std::int64_t a, const char* sym, std::int64_t b, Pos pos) {
  raise({ErrorKind::Arithmetic},
        std::string(what) + ": " + std::to_string(a) + " " + sym + " " + std::to_string(b), pos);
}

std::int64_t shift_left(std::int64_t a, std::int64_t b);
std::int64_t shift_right(std::int64_t a, std::int64_t b) {
  if (b < 0) return b == INT64_MIN ? 0 : shift_left(a, -b);
  if (b >= 64) return a < 0 ? -1 : 0;
  return a >> b;
}
std::int64_t shift_left(std::int64_t a, std::int64_t b) {
  if (b < 0) return b == INT64_MIN ? (a < 0 ? -1 : 0) : shift_right(a, -b);
  if (b >= 64) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << b);
}

Value int_op(Op op, std::int64_t a, std::int64_t b, Pos pos) {
  std::int64_t r;
  switch (op) {
    case Op::Add:
      if (__builtin_add_overflow(a, b, &r)) arith("Addition overflow", a, "+", b, pos);
      return Value::integer(r);
    case Op::Sub:
      if (__builtin_sub_overflow(a, b, &r)) arith("Subtraction overflow", a, "-", b, pos);
      return Value::integer(r);
    case Op::Mul:
      if (__builtin_mul_overflow(a, b, &r)) arith("Multiplication overflow", a, "*", b, pos);
      return Value::integer(r);
    case Op::Div:
      if (b == 0) arith("Division by zero", a, "/", b, pos);
      if (a == INT64_MIN && b == -1) arith("Division overflow", a, "/", b, pos);
      return Value::integer(a / b);
    case Op::Mod:
      if (b == 0 || (a == INT64_MIN && b == -1)) arith("Modulo division by zero or overflow", a, "%", b, pos);
      return Value::integer(a % b);
    case Op::Pow: {
      if (b < 0) arith("Integer raised to a negative power", a, "**", b, pos);
      std::int64_t result = 1, base = a, e = b;
      while (e > 0) {
        if (e & 1) {
          if (__builtin_mul_overflow(result, base, &result)) arith("Exponential overflow", a, "**", b, pos);
        }
        e >>= 1;
        if (e > 0 && __builtin_mul_overflow(base, base, &base)) arith("Exponential overflow", a, "**", b, pos);
      }
      return Value::integer(result);
    }
    case Op::Shl: return Value::integer(shift_left(a, b));
    case Op::Shr: return Value::integer(shift_right(a, b));
    case Op::BitAnd: return Value::integer(a & b);
    case Op::BitOr: return Value::integer(a | b);
    case Op::BitXor: return Value::integer(a ^ b);
    case Op::Eq: return Value::boolean(a == b);
    case Op::Ne: return Value::boolean(a != b);
    case Op::Lt: return Value::boolean(a < b);
    case Op::Le: return Value::boolean(a <= b);
    case Op::Gt: return Value::boolean(a > b);
    case Op::Ge: return Value::boolean(a >= b);
    case Op::Range: return Value::range(a, b, false);
    case Op::RangeIncl: return Value::range(a, b, true);
    default: return Value();
  }
}

template <class T>
Value compare(Op op, const T& a, const T& b) {
  switch (op) {
    case Op::Eq: return Value::boolean(a == b);
    case Op::Ne: return Value::boolean(a != b);
    case Op::Lt: return Value::boolean(a < b);
    case Op::Le: return Value::boolean(a <= b);
    case Op::Gt: return Value::boolean(a > b);
    case Op::Ge: return Value::boolean(a >= b);
    default: return Value();
  }
}

bool is_comparison(Op op) { return op >= Op::Eq && op <= Op::Ge; }

bool contains_value(const Value& hay, const Value& needle, Pos pos, Interp&) {
  switch (hay.type()) {
    case Type::Array:
      for (const auto& e : hay.arr()) {
        if (values_equal(e, needle)) return true;
      }
      return false;
    case Type::String:
      charge_work(hay.str().size());
      if (needle.is(Type::String)) return hay.str().find(needle.str()) != std::string::npos;
      if (needle.is(Type::Char)) {
        std::string c;
        append_utf8(c, needle.as_char());
        return hay.str().find(c) != std::string::npos;
      }
      break;
    case Type::Map:
      if (needle.is(Type::String)) return hay.map_ref().contains(needle.str());
      if (needle.is(Type::Char)) {
        std::string c;
        append_utf8(c, needle.as_char());
        return hay.map_ref().contains(c);
      }
      break;
    case Type::Range:
      if (needle.is(Type::Int)) {
        const auto& r = range_of(hay);
        auto x = needle.as_int();
        return x >= r.start && (r.inclusive ? x <= r.end : x < r.end);
      }
      break;
    case Type::Blob:
      if (needle.is(Type::Int)) {
        for (auto b : hay.bytes()) {
          if (b == needle.as_int()) return true;
        }
        return false;
      }
      break;
    default: break;
  }
  no_op(Op::In, needle, hay, pos);
}

}  // namespace

std::string concat_text(const Value& v, std::size_t max_bytes) {
  if (!v.is(Type::Blob)) return to_display(v, max_bytes);
  const auto& b = v.bytes();
  charge_work(b.size());
  return decode_utf8_lossy(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

Value binop(Interp& in, Op op, const Value& a, const Value& b, Pos pos) {
  Type ta = a.type(), tb = b.type();
  if (ta == Type::Int && tb == Type::Int) [[likely]] return int_op(op, a.as_int(), b.as_int(), pos);
  if ((ta == Type::Float || ta == Type::Int) && (tb == Type::Float || tb == Type::Int)) {
    double x = ta == Type::Float ? a.as_float() : static_cast<double>(a.as_int());
    double y = tb == Type::Float ? b.as_float() : static_cast<double>(b.as_int());
    switch (op) {
      case Op::Add: return Value::floating(x + y);
      case Op::Sub: return Value::floating(x - y);
      case Op::Mul: return Value::floating(x * y);
      case Op::Div: return Value::floating(x / y);
      case Op::Mod: return Value::floating(std::fmod(x, y));
      case Op::Pow: return Value::floating(std::pow(x, y));
      default:
        if (is_comparison(op)) return compare(op, x, y);
        no_op(op, a, b, pos);
    }
  }
  if (op == Op::In) return Value::boolean(contains_value(b, a, pos, in));
  if (ta == Type::Timestamp) {
    // the difference of two timestamps in seconds; a timestamp moved by a number of seconds
    if (tb == Type::Timestamp) {
      if (op == Op::Sub) return Value::floating(static_cast<double>(a.as_int() - b.as_int()) / 1e9);
      if (is_comparison(op)) return compare(op, a.as_int(), b.as_int());
    }
    if ((tb == Type::Int || tb == Type::Float) && (op == Op::Add || op == Op::Sub)) {
      const double secs = tb == Type::Int ? static_cast<double>(b.as_int()) : b.as_float();
      const double ns = secs * 1e9 * (op == Op::Sub ? -1 : 1);
      if (!(std::fabs(ns) < 9e18))
        raise({ErrorKind::Arithmetic}, "Timestamp overflow: " + to_display(b) + " seconds", pos);
      std::int64_t r;
      if (__builtin_add_overflow(a.as_int(), static_cast<std::int64_t>(ns), &r)) {
        raise({ErrorKind::Arithmetic}, "Timestamp overflow: " + to_display(b) + " seconds", pos);
      }
      return Value::timestamp(r);
    }
  }
  if (op == Op::Add && (ta == Type::String || tb == Type::String)) {
    if (ta == Type::Unit) return b;
    if (tb == Type::Unit) return a;
    // the other side's bytes, for a blob (its text takes at least as many), else its length
    auto least = [](const Value& v) {
      return v.is(Type::String) ? v.str().size() : v.is(Type::Blob) ? v.bytes().size() : 0;
    };
    if (least(a) + least(b) > in.limits.max_string_bytes)
      raise("Length of string too large", pos, false);
    std::string s = ta == Type::String ? a.str() : concat_text(a, in.limits.max_string_bytes);
    if (tb == Type::String) {
      s += b.str();
    } else {
      s += concat_text(b, in.limits.max_string_bytes);
    }
    charge_work(s.size());
    in.check_string(s, pos);
    return Value::string(std::move(s));
  }
  if (op == Op::Add && ta == Type::Char && tb == Type::Char) {
    std::string s;
    append_utf8(s, a.as_char());
    append_utf8(s, b.as_char());
    return Value::string(std::move(s));
  }
  if (is_comparison(op) && ((ta == Type::Char && tb == Type::String) || (ta == Type::String && tb == Type::Char))) {
    return compare(op, leading_chars(a), leading_chars(b));
  }
  if (op == Op::Sub && ta == Type::String && (tb == Type::String || tb == Type::Char)) {
    // every occurrence of the text or character taken out
    std::string needle = tb == Type::String ? b.str() : std::string();
    if (tb == Type::Char) append_utf8(needle, b.as_char());
    if (needle.empty()) return a;
    const std::string& s = a.str();
    charge_work(s.size());
    std::string out;
    std::size_t from = 0;
    for (auto at = s.find(needle); at != std::string::npos; at = s.find(needle, from)) {
      out.append(s, from, at - from);
      from = at + needle.size();
    }
    out.append(s, from);
    return Value::string(std::move(out));
  }
  if (op == Op::Eq) return Value::boolean(values_equal(a, b));
  if (op == Op::Ne) return Value::boolean(!values_equal(a, b));
  if (ta != tb) {
    if (is_comparison(op)) return Value::boolean(false);
    no_op(op, a, b, pos);
  }
  switch (ta) {
    case Type::String:
      if (is_comparison(op)) return compare(op, a.str(), b.str());
      break;
    case Type::Char:
      if (is_comparison(op)) return compare(op, a.as_char(), b.as_char());
      break;
    case Type::Bool:
      if (is_comparison(op)) return compare(op, a.as_bool(), b.as_bool());
      if (op == Op::BitAnd) return Value::boolean(a.as_bool() && b.as_bool());
      if (op == Op::BitOr) return Value::boolean(a.as_bool() || b.as_bool());
      if (op == Op::BitXor) return Value::boolean(a.as_bool() != b.as_bool());
      break;
    case Type::Unit:
      if (is_comparison(op)) return Value::boolean(false);
      break;
    case Type::Array:
      if (op == Op::Add) {
        if (a.arr().size() + b.arr().size() > in.limits.max_array_size) raise("Size of array too large", pos, false);
        Array r = a.arr();
        r.insert(r.end(), b.arr().begin(), b.arr().end());
        charge_work(r.size());
        in.check_array(r, pos);
        return Value::array(std::move(r));
      }
      break;
    case Type::Blob:
      if (op == Op::Add) {
        if (a.bytes().size() + b.bytes().size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
        auto r = a.bytes();
        r.insert(r.end(), b.bytes().begin(), b.bytes().end());
        charge_work(r.size());
        return Value::blob(std::move(r));
      }
      break;
    case Type::Map:
      if (op == Op::Add) {
        Map r = a.map_ref();
        for (const auto& [k, v] : b.map_ref()) r[k] = v;
        // a copy of every node, and a search of the tree for each added entry
        charge_work(8 * (a.map_ref().size() + b.map_ref().size() * static_cast<std::size_t>(std::bit_width(r.size()))));
        in.check_map(r, pos);
        return Value::map(std::move(r));
      }
      break;
    default: break;
  }
  if (is_comparison(op)) return Value::boolean(false);
  no_op(op, a, b, pos);
}

Value Unary::eval(Interp& in, Frame& f) const {
  Value v = e->eval(in, f);
  KX_CHECK(in);
  switch (op) {
    case Op::Neg:
      if (v.is(Type::Int)) {
        if (v.as_int() == INT64_MIN)
          raise({ErrorKind::Arithmetic}, "Negation overflow: -" + std::to_string(v.as_int()), pos);
        return Value::integer(-v.as_int());
      }
      if (v.is(Type::Float)) return Value::floating(-v.as_float());
      break;
    case Op::Plus:
      if (v.is(Type::Int) || v.is(Type::Float)) return v;
      break;
    default:
      if (v.is(Type::Bool)) return Value::boolean(!v.as_bool());
      break;
  }
  Value* args[1] = {&v};
  no_function(op_symbol(op), args, pos);
}

Value Binary::eval(Interp& in, Frame& f) const {
  if (op == Op::And || op == Op::Or || op == Op::Coalesce) {
    Value a = l->eval(in, f);
    KX_CHECK(in);
    if (op == Op::Coalesce) {
      if (!a.is_unit()) return a;
      return r->eval(in, f);
    }
    if (!a.is(Type::Bool)) {
      Value b;
      no_op(op, a, b, pos);
    }
    if (op == Op::And ? !a.as_bool() : a.as_bool()) return a;
    Value b = r->eval(in, f);
    KX_CHECK(in);
    if (!b.is(Type::Bool)) no_op(op, a, b, pos);
    return b;
  }
  Value ta, tb;
  const Value* a = fast_peek(l.get(), f);
  if (a == nullptr) {
    ta = l->eval(in, f);
    KX_CHECK(in);
    a = &ta;
  }
  const Value* b = fast_peek(r.get(), f);
  if (b == nullptr) {
    tb = r->eval(in, f);
    KX_CHECK(in);
    b = &tb;
  }
  if (a->is(Type::Int) && b->is(Type::Int)) {
    const std::int64_t x = a->as_int(), y = b->as_int();
    switch (op) {
      case Op::BitAnd: return Value::integer(x & y);
      case Op::BitOr: return Value::integer(x | y);
      case Op::Eq: return Value::boolean(x == y);
      case Op::Ne: return Value::boolean(x != y);
      case Op::Lt: return Value::boolean(x < y);
      case Op::Le: return Value::boolean(x <= y);
      case Op::Gt: return Value::boolean(x > y);
      case Op::Ge: return Value::boolean(x >= y);
      default: return int_op(op, x, y, pos);
    }
  }
  return binop(in, op, *a, *b, pos);
}

}  // namespace kalvex::script
