// The evaluation of statements: `let` and `const`, blocks, `if`, the loops, `break`,
// `continue` and `return`, `throw`, `try`/`catch` and `switch`. Assignment is in places.cpp.
#include "script/eval.hpp"

namespace kalvex::script {

namespace {
bool truthy(const Value& c, Pos pos) {
  if (!c.is(Type::Bool)) raise_mismatch(c, "bool", pos);
  return c.as_bool();
}
}  // namespace

Value Let::eval(Interp& in, Frame& f) const {
  if (init) {
    Value v = init->eval(in, f);
    KX_CHECK(in);
    if (!global_name.empty()) in.globals(f.program)[global_name] = v;
    f.slots[slot] = std::move(v);
  } else {
    f.slots[slot] = Value();
  }
  return Value();
}

Value Block::eval(Interp& in, Frame& f) const {
  Value last;
  for (const auto& s : stmts) {
    in.count_op(s->pos);
    last = s->eval(in, f);
    KX_CHECK(in);
  }
  return last;
}

Value If::eval(Interp& in, Frame& f) const {
  for (const auto& [cond, then] : branches) {
    Value c = cond->eval(in, f);
    KX_CHECK(in);
    if (truthy(c, cond->pos)) return then->eval(in, f);
  }
  if (otherwise) return otherwise->eval(in, f);
  return Value();
}

namespace {
// After one pass of a loop body: true when the loop must end; `out` then holds its value.
bool loop_exit(Interp& in, Value& out) {
  switch (in.ctrl) {
    case Ctrl::None: return false;
    case Ctrl::Continue: in.ctrl = Ctrl::None; return false;
    case Ctrl::Break:
      in.ctrl = Ctrl::None;
      out = std::move(in.ctrl_value);
      in.ctrl_value = Value();
      return true;
    case Ctrl::Return:
    case Ctrl::Short: return true;
  }
  return true;
}
}  // namespace

Value While::eval(Interp& in, Frame& f) const {
  Value out;
  for (;;) {
    in.count_op(pos);
    Value c = cond->eval(in, f);
    KX_CHECK(in);
    if (!truthy(c, cond->pos)) return Value();
    body->eval(in, f);
    if (loop_exit(in, out)) return out;
  }
}

Value Loop::eval(Interp& in, Frame& f) const {
  Value out;
  for (;;) {
    in.count_op(pos);
    body->eval(in, f);
    if (loop_exit(in, out)) return out;
  }
}

Value DoLoop::eval(Interp& in, Frame& f) const {
  Value out;
  for (;;) {
    in.count_op(pos);
    body->eval(in, f);
    if (loop_exit(in, out)) return out;
    Value c = cond->eval(in, f);
    KX_CHECK(in);
    if (truthy(c, cond->pos) == until) return Value();
  }
}

Value For::eval(Interp& in, Frame& f) const {
  Value out;
  // One variable for the whole loop, written on each pass: a closure that captures it sees the
  // value it holds now, not the value of the pass that made the closure.
  f.slots[var_slot] = Value();
  if (index_slot >= 0) f.slots[index_slot] = Value();
  auto step = [&](Value item, std::int64_t index) -> bool {
    in.count_op(pos);
    f.slots[var_slot].deref_mut() = std::move(item);
    if (index_slot >= 0) f.slots[index_slot].deref_mut() = Value::integer(index);
    body->eval(in, f);
    return loop_exit(in, out);
  };
  auto ints = [&](std::int64_t from, std::int64_t to, bool inclusive, std::int64_t by) -> Value {
    std::int64_t index = 0;
    if (by > 0) {
      for (std::int64_t i = from; inclusive ? i <= to : i < to; ++index) {
        if (step(Value::integer(i), index)) return out;
        if (__builtin_add_overflow(i, by, &i)) break;
      }
    } else if (by < 0) {
      for (std::int64_t i = from; inclusive ? i >= to : i > to; ++index) {
        if (step(Value::integer(i), index)) return out;
        if (__builtin_add_overflow(i, by, &i)) break;
      }
    }
    return Value();
  };
  if (auto b = dynamic_cast<const Binary*>(iterable.get()); b && (b->op == Op::Range || b->op == Op::RangeIncl)) {
    Value lo = b->l->eval(in, f);
    KX_CHECK(in);
    Value hi = b->r->eval(in, f);
    KX_CHECK(in);
    if (lo.is(Type::Int) && hi.is(Type::Int)) return ints(lo.as_int(), hi.as_int(), b->op == Op::RangeIncl, 1);
    raise({ErrorKind::For}, "For loop expects iterable type", iterable->pos);
  }
  Value it = iterable->eval(in, f);
  KX_CHECK(in);
  switch (it.type()) {
    case Type::Range: {
      const auto& r = range_of(it);
      if (r.floating) {
        std::int64_t index = 0;
        for (double x = r.fstart; r.fstep > 0 ? x < r.fend : x > r.fend; x += r.fstep, ++index) {
          if (step(Value::floating(x), index)) return out;
        }
        return Value();
      }
      return ints(r.start, r.end, r.inclusive, r.step);
    }
    case Type::Array: {
      // iterates the array as it was when the loop started
      Value keep = it;
      const Array& a = keep.arr();
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (step(a[i], static_cast<std::int64_t>(i))) return out;
      }
      return Value();
    }
    case Type::String: {
      auto chars = utf8_chars(it.str());
      for (std::size_t i = 0; i < chars.size(); ++i) {
        if (step(Value::character(chars[i]), static_cast<std::int64_t>(i))) return out;
      }
      return Value();
    }
    case Type::Blob: {
      Value keep = it;
      const auto& b = keep.bytes();
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (step(Value::integer(b[i]), static_cast<std::int64_t>(i))) return out;
      }
      return Value();
    }
    default:
      raise({ErrorKind::For}, "For loop expects iterable type", iterable->pos);
  }
}

Value Jump::eval(Interp& in, Frame& f) const {
  Value v;
  if (value) {
    v = value->eval(in, f);
    KX_CHECK(in);
  }
  in.ctrl = kind;
  in.ctrl_value = std::move(v);
  return Value();
}

Value Throw::eval(Interp& in, Frame& f) const {
  if (rethrow && !in.handling.empty()) throw in.handling.back();
  Value v;
  if (value) {
    v = value->eval(in, f);
    KX_CHECK(in);
  }
  RuntimeError e;
  e.msg = "Runtime error: " + to_display(v, in.limits.max_string_bytes);
  e.pos = pos;
  e.is_throw = true;
  e.thrown = std::move(v);
  throw e;
}

namespace {
// What `catch (e)` receives for a failure the interpreter raised: its text (without the
// position), where it happened, the name of its kind and the kind's own detail.
Value caught_failure(const RuntimeError& e) {
  Map m;
  m["message"] = Value::string(e.msg);
  m["error"] = Value::string(std::string(error_kind_name(e.detail.kind)));
  if (e.pos.line > 0) {
    m["line"] = Value::integer(e.pos.line);
    m["position"] = Value::integer(e.pos.col);
  }
  const ErrorDetail& d = e.detail;
  switch (d.kind) {
    case ErrorKind::FunctionNotFound:
      m["function"] = Value::string(d.subject);
      break;
    case ErrorKind::VariableNotFound:
      m["variable"] = Value::string(d.subject);
      break;
    case ErrorKind::PropertyNotFound:
      m["property"] = Value::string(d.subject);
      break;
    case ErrorKind::ModuleNotFound:
    case ErrorKind::InModule:
      m["module"] = Value::string(d.subject);
      break;
    case ErrorKind::ArrayBounds:
    case ErrorKind::StringBounds:
    case ErrorKind::BitFieldBounds:
      m["index"] = Value::integer(d.index);
      m["length"] = Value::integer(d.length);
      break;
    default:
      break;
  }
  return Value::map(std::move(m));
}

struct HandlingGuard {
  std::vector<RuntimeError>& handling;
  ~HandlingGuard() { handling.pop_back(); }
};
}  // namespace

Value Try::eval(Interp& in, Frame& f) const {
  const int saved_depth = in.depth;
  try {
    return body->eval(in, f);
  } catch (RuntimeError& e) {
    if (!e.catchable) throw;
    in.depth = saved_depth;
    in.ctrl = Ctrl::None;
    f.slots[err_slot] = e.is_throw ? e.thrown : caught_failure(e);
    in.handling.push_back(std::move(e));
  }
  HandlingGuard guard{in.handling};
  return handler->eval(in, f);
}

Value Switch::eval(Interp& in, Frame& f) const {
  Value s = subject->eval(in, f);
  KX_CHECK(in);
  for (const auto& c : cases) {
    bool match = c.patterns.empty();
    for (const auto& p : c.patterns) {
      Value pv = p->eval(in, f);
      KX_CHECK(in);
      if (pv.is(Type::Range) && s.is(Type::Int)) {
        const auto& r = range_of(pv);
        auto x = s.as_int();
        match = x >= r.start && (r.inclusive ? x <= r.end : x < r.end);
      } else {
        match = s.type() == pv.type() && values_equal(s, pv);
      }
      if (match) break;
    }
    if (!match) continue;
    if (c.guard) {
      Value g = c.guard->eval(in, f);
      KX_CHECK(in);
      if (!truthy(g, c.guard->pos)) continue;
    }
    return c.body->eval(in, f);
  }
  return Value();
}

}  // namespace kalvex::script
