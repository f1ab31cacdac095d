// The evaluation of expressions: names, `this`, literals, interpolated strings, indexing,
// properties, `?.` chains, closures and global constants. Operators are in operators.cpp,
// calls in calls.cpp.
#include "script/eval.hpp"

namespace kalvex::script {

Value VarMissing::eval(Interp&, Frame& f) const {
  if (f.caller != nullptr) {
    if (Value* v = caller_variable(f, name)) return v->deref();
  }
  if (fn_program == nullptr)
    raise({ErrorKind::VariableNotFound, name}, "Variable not found: " + name, pos);
  auto* o = new FnObj;
  o->name = name;
  o->program = fn_program;
  o->keep = fn_program->shared_from_this();
  return Value::adopt(Type::FnPtr, o);
}

Value ThisGet::eval(Interp&, Frame& f) const {
  if (f.this_ptr == nullptr) raise({ErrorKind::UnboundThis}, "'this' is not bound", pos);
  return f.this_ptr->deref();
}
const Value* ThisGet::peek(Frame& f) const {
  return f.this_ptr == nullptr ? nullptr : &f.this_ptr->deref();
}

Value InterpStr::eval(Interp& in, Frame& f) const {
  std::string s;
  for (const auto& p : parts) {
    Value v = p->eval(in, f);
    KX_CHECK(in);
    if (v.is(Type::String)) {
      s += v.str();
    } else {
      s += to_display(v, in.limits.max_string_bytes);
    }
    in.check_string(s, pos);
  }
  charge_work(s.size());
  in.check_string(s, pos);
  return Value::string(std::move(s));
}

Value ArrayLit::eval(Interp& in, Frame& f) const {
  Array a;
  a.reserve(items.size());
  for (const auto& e : items) {
    a.push_back(e->eval(in, f));
    KX_CHECK(in);
  }
  return Value::array(std::move(a));
}

Value MapLit::eval(Interp& in, Frame& f) const {
  Map m;
  for (const auto& [k, e] : items) {
    m.emplace(k, e->eval(in, f));
    KX_CHECK(in);
  }
  return Value::map(std::move(m));
}

Value Index::eval(Interp& in, Frame& f) const {
  Value to;
  const Value* o = fast_peek(obj.get(), f);
  if (o == nullptr) {
    to = obj->eval(in, f);
    KX_CHECK(in);
    o = &to;
  }
  if (safe && o->is_unit()) return short_circuit(in);
  Value tk;
  const Value* k = fast_peek(idx.get(), f);
  if (k == nullptr) {
    tk = idx->eval(in, f);
    KX_CHECK(in);
    k = &tk;
  }
  // the common case of a byte read from the buffer
  if (o->is(Type::Array) && k->is(Type::Int)) {
    const Array& a = o->arr();
    auto i = static_cast<std::uint64_t>(k->as_int());
    if (i < a.size()) return a[i];
  }
  return index_get(in, *o, *k, pos);
}

namespace {
bool is_getter(std::string_view name) {
  static const std::string_view names[] = {
      "len",   "is_empty", "start", "end",      "elapsed", "is_inclusive", "is_exclusive", "bytes",
      "name",  "floor",    "ceiling", "round",  "int",     "fraction",     "is_nan",       "is_finite",
      "is_infinite"};
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}
}  // namespace

Value Prop::eval(Interp& in, Frame& f) const {
  Value to;
  const Value* o = fast_peek(obj.get(), f);
  if (o == nullptr) {
    to = obj->eval(in, f);
    KX_CHECK(in);
    o = &to;
  }
  if (o->is(Type::Map)) {
    auto it = o->map_ref().find(name);
    return it == o->map_ref().end() ? Value() : it->second;
  }
  if (safe && o->is_unit()) return short_circuit(in);
  if (is_getter(name)) {
    if (const Builtin* b = find_builtin(name)) {
      Value* args[1] = {const_cast<Value*>(o)};
      return b->fn(in, std::span<Value*>(args, 1), pos);
    }
  }
  raise({ErrorKind::PropertyNotFound, name}, "Property not found: " + name, pos);
}

Value SafeChain::eval(Interp& in, Frame& f) const {
  Value v = e->eval(in, f);
  if (in.ctrl == Ctrl::Short) {
    in.ctrl = Ctrl::None;
    return Value();
  }
  return v;
}

Value Closure::eval(Interp& in, Frame& f) const {
  auto* o = new FnObj;
  Value fp = Value::adopt(Type::FnPtr, o);
  o->name = "anonymous";
  o->def = def;
  o->program = def->program;
  o->keep = def->program->shared_from_this();
  for (int outer : def->capture_outer) {
    Value& slot = f.slots[outer];
    if (!slot.is(Type::Shared)) {
      slot = make_shared_cell(std::move(slot));
      in.track_cell(slot);
    }
    o->captured.push_back(slot);
  }
  return fp;
}

Value GlobalVar::eval(Interp& in, Frame& f) const {
  const Map& g = in.globals(f.program);
  auto it = g.find(name);
  if (it == g.end())
    raise({ErrorKind::VariableNotFound, "global::" + name}, "Variable not found: global::" + name,
          pos);
  return it->second;
}

}  // namespace kalvex::script
