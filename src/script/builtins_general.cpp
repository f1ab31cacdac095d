// The standard functions for any value (type_of, print and debug, to_string and to_debug, the
// questions about names in scope), for time (timestamp, elapsed) and for ranges.
#include <chrono>
#include <cmath>

#include "script/builtins.hpp"

namespace kalvex::script::stdlib {

namespace {

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void add_general_functions(Table& t) {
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
  // answered by the caller, which knows the script's functions; reached only with wrong types
  add(t, "is_def_fn", [](Interp&, Args a, Pos pos) -> Value { NF("is_def_fn"); });
  // also answered by the caller for a variable or a name in scope; any other value is not shared
  add(t, "is_shared", [](Interp&, Args a, Pos pos) {
    if (a.size() != 1) NF("is_shared");
    return Value::boolean(false);
  });
  add(t, "is_def_var", [](Interp&, Args a, Pos pos) -> Value { NF("is_def_var"); });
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
      if (step == 0 || std::isnan(step))
        raise({ErrorKind::Arithmetic}, "Invalid step: " + to_display(*a[2]), pos);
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
      if (I(a, 1) == 0) raise({ErrorKind::Arithmetic}, "Invalid step: 0", pos);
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
      if (I(a, 2) == 0) raise({ErrorKind::Arithmetic}, "Invalid step: 0", pos);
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
}

}  // namespace kalvex::script::stdlib
