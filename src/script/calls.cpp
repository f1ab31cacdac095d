// Calls: script functions and function pointers, `f(…)`, methods `obj.f(…)` and the standard
// functions called on an object, which may change it in place.
#include <vector>

#include "script/eval.hpp"

namespace kalvex::script {

Value Interp::call_def(const FnDef& def, std::span<Value> args, Value* this_ptr, Pos pos,
                       const std::vector<Value>* captured, const CallerScope* caller) {
  if (depth >= limits.max_call_depth) raise("Stack overflow", pos, false);
  count_op(pos);
  FrameSlots slots(stack_.get(), sp_, cap_, static_cast<std::size_t>(def.nslots));
  for (int i = 0; i < def.params; ++i) slots.base[i] = std::move(args[i]);
  if (captured != nullptr) {
    for (std::size_t k = 0; k < def.capture_inner.size() && k < captured->size(); ++k) {
      slots.base[def.capture_inner[k]] = (*captured)[k];
    }
  }
  Frame f{slots.base, this_ptr, def.program, caller};
  DepthGuard guard(depth);
  ProgramGuard in_program(program, def.program);
  Value r = def.body->eval(*this, f);
  if (ctrl == Ctrl::Return) {
    r = std::move(ctrl_value);
    ctrl_value = Value();
  }
  ctrl = Ctrl::None;
  return r;
}

Value Interp::call_fnptr(const Value& fpv, std::span<Value> args, Value* this_ptr, Pos pos) {
  const FnObj& fp = fn_of(fpv.deref());
  std::vector<Value> all;
  std::span<Value> use = args;
  if (!fp.curried.empty()) {
    all = fp.curried;
    for (auto& a : args) all.push_back(std::move(a));
    use = all;
  }
  if (fp.def != nullptr) {
    if (static_cast<int>(use.size()) != fp.def->params) {
      std::vector<Value*> ptrs;
      for (auto& v : use) ptrs.push_back(&v);
      no_function(fp.name, ptrs, pos);
    }
    return call_def(*fp.def, use, this_ptr, pos, &fp.captured);
  }
  if (fp.program != nullptr) {
    if (const FnDef* d = fp.program->find(fp.name, static_cast<int>(use.size()))) {
      return call_def(*d, use, this_ptr, pos);
    }
  }
  std::vector<Value*> ptrs;
  for (auto& v : use) ptrs.push_back(&v);
  if (const Builtin* b = find_builtin(fp.name)) return b->fn(*this, ptrs, pos);
  no_function(fp.name, ptrs, pos);
}

namespace {
// `Fn("name")` names a function of the script that made the pointer.
void bind_to_program(Value& r, Frame& f) {
  if (r.is(Type::FnPtr) && fn_of(r).program == nullptr && fn_of(r).def == nullptr) {
    static_cast<FnObj*>(r.heap())->program = f.program;
    static_cast<FnObj*>(r.heap())->keep = f.program->shared_from_this();
  }
}

// The variable at the root of a path (`a` of `a.b[1]`), when it is one.
const VarGet* root_var(const Expr* e) {
  for (;;) {
    switch (e->kind) {
      case NodeKind::Var: return static_cast<const VarGet*>(e);
      case NodeKind::Index: e = static_cast<const Index*>(e)->obj.get(); break;
      case NodeKind::Prop: e = static_cast<const Prop*>(e)->obj.get(); break;
      default: return nullptr;
    }
  }
}

// The object of a call: the storage it names, or its value held in `temp`; null when control
// flow leaves the expression.
Value* object_of(Interp& in, const Expr* obj, Frame& f, Value& temp) {
  Value* self = is_path(obj) ? place(in, obj, f, false, &temp) : nullptr;
  if (in.ctrl != Ctrl::None) return nullptr;
  if (self == nullptr) {
    temp = obj->eval(in, f);
    if (in.ctrl != Ctrl::None) return nullptr;
    self = &temp;
  }
  return self;
}

bool changes_object(const Builtin& b, const Value& obj) {
  return b.mutates && !(b.pure_on & (1u << static_cast<unsigned>(obj.type())));
}

// Pointers to the object and then the other arguments, without allocating for the usual few.
struct ArgPtrs {
  Value* small[9];
  std::vector<Value*> many;
  std::span<Value*> view;
  ArgPtrs(Value* self, std::span<Value> rest) {
    if (rest.size() + 1 <= 9) {
      small[0] = self;
      for (std::size_t i = 0; i < rest.size(); ++i) small[i + 1] = &rest[i];
      view = std::span<Value*>(small, rest.size() + 1);
    } else {
      many.push_back(self);
      for (auto& v : rest) many.push_back(&v);
      view = many;
    }
  }
};

// A standard function called on an object: `obj.name(rest…)`, or `name(obj, rest…)` with a
// variable as its first argument. An object that names storage is worked on in place, so a
// function that changes its object changes that storage; a constant is changed by neither: in
// method style that is an error, in call style the function works on a copy.
Value call_on_object(Interp& in, Frame& f, const Builtin* builtin, const Expr* obj,
                     std::span<Value> rest, const std::string& name, bool safe, bool method, Pos pos) {
  const bool path = is_path(obj);
  Value temp;
  if (builtin != nullptr && builtin->mutates && path) {
    Value* self = object_of(in, obj, f, temp);
    if (self == nullptr) return Value();
    if (safe && self->is_unit()) return short_circuit(in);
    if (changes_object(*builtin, *self)) {
      if (const VarGet* root = root_var(obj); root != nullptr && root->is_const) {
        if (method)
          raise({ErrorKind::NonPureMethodCallOnConstant}, "Cannot modify constant: " + root->name,
                root->pos);
        temp = *self;
        self = &temp;
      }
    }
    if (builtin->linear) charge_work(work_of(*self));
    if (!builtin->callback) {
      ArgPtrs pv(self, rest);
      return builtin->fn(in, pv.view, pos);
    }
    // a callback may reach the object itself: the function works on a copy stored back after
    Value copy = *self;
    ArgPtrs pv(&copy, rest);
    Value r = builtin->fn(in, pv.view, pos);
    if (self == &temp) return r;
    Value* again = place(in, obj, f, false);
    if (again != nullptr && changes_object(*builtin, copy)) *again = std::move(copy);
    return r;
  }
  const Value* o = fast_peek(obj, f);
  if (o == nullptr) {
    temp = obj->eval(in, f);
    KX_CHECK(in);
    o = &temp;
  }
  if (safe && o->is_unit()) return short_circuit(in);
  if (method && o->is(Type::Map)) {
    auto it = o->map_ref().find(name);
    if (it != o->map_ref().end() && it->second.is(Type::FnPtr)) {
      Value fp = it->second;
      Value* self = path ? place(in, obj, f, false) : &temp;
      return in.call_fnptr(fp, rest, self, pos);
    }
  }
  ArgPtrs pv(const_cast<Value*>(o), rest);
  if (builtin == nullptr) no_function(name, pv.view, pos);
  if (builtin->linear) charge_work(work_of(*o));
  Value r = builtin->fn(in, pv.view, pos);
  bind_to_program(r, f);
  return r;
}
}  // namespace

Value Call::eval(Interp& in, Frame& f) const {
  if (in_caller_scope) {
    ArgValues av;
    if (!av.eval(in, f, args)) return Value();
    if (def == nullptr) {
      std::vector<Value*> ptrs;
      for (auto& v : av.view) ptrs.push_back(&v);
      no_function(name + "!", ptrs, pos);
    }
    CallerScope caller{&scope_vars, &f};
    return in.call_def(*def, av.view, nullptr, pos, nullptr, &caller);
  }
  if (asks_scope && name == "is_shared" && args.size() == 1 && args[0]->kind == NodeKind::Var) {
    // a variable captured by a closure is held shared
    return Value::boolean(f.slots[static_cast<const VarGet*>(args[0].get())->slot].is(Type::Shared));
  }
  if (asks_scope && name == "is_def_var" && args.size() == 1) {
    Value n = args[0]->eval(in, f);
    KX_CHECK(in);
    if (!n.is(Type::String)) {
      Value* p[1] = {&n};
      no_function(name, p, pos);
    }
    if (scope_vars.slot_of(n.str()) >= 0) return Value::boolean(true);
    return Value::boolean(f.caller != nullptr && caller_variable(f, n.str()) != nullptr);
  }
  // `f(x, …)` with a variable `x` passes `x` itself to a standard function, as `x.f(…)` does
  if (first_by_ref && !(var_slot >= 0 && f.slots[var_slot].deref().is(Type::FnPtr))) {
    ArgValues av;
    if (!av.eval(in, f, args, 1)) return Value();
    return call_on_object(in, f, builtin, args[0].get(), av.view, name, false, false, pos);
  }
  ArgValues av;
  if (!av.eval(in, f, args)) return Value();
  if (def != nullptr) return in.call_def(*def, av.view, nullptr, pos);
  if (var_slot >= 0) {
    const Value& fp = f.slots[var_slot].deref();
    if (fp.is(Type::FnPtr)) return in.call_fnptr(fp, av.view, nullptr, pos);
  }
  Value* ptrs[8];
  std::vector<Value*> many;
  std::span<Value*> pv;
  if (av.view.size() <= 8) {
    for (std::size_t i = 0; i < av.view.size(); ++i) ptrs[i] = &av.view[i];
    pv = std::span<Value*>(ptrs, av.view.size());
  } else {
    for (auto& v : av.view) many.push_back(&v);
    pv = many;
  }
  static const Builtin* const is_def_fn = find_builtin("is_def_fn");
  if (builtin == is_def_fn && pv.size() == 2 && pv[0]->is(Type::String) && pv[1]->is(Type::Int)) {
    return Value::boolean(f.program->find(pv[0]->str(), static_cast<int>(pv[1]->as_int())) != nullptr);
  }
  if (builtin != nullptr) {
    if (builtin->linear && !pv.empty()) charge_work(work_of(*pv[0]));
    Value r = builtin->fn(in, pv, pos);
    bind_to_program(r, f);
    return r;
  }
  no_function(name, pv, pos);
}

Value MethodCall::eval(Interp& in, Frame& f) const {
  ArgValues av;
  if (!av.eval(in, f, args)) return Value();
  if (asks_shared && def == nullptr && !typed) {
    return Value::boolean(f.slots[static_cast<const VarGet*>(obj.get())->slot].is(Type::Shared));
  }
  if (def == nullptr && !typed) return call_on_object(in, f, builtin, obj.get(), av.view, name, safe, true, pos);
  Value temp;
  Value* self = object_of(in, obj.get(), f, temp);
  if (self == nullptr) return Value();
  if (safe && self->is_unit()) return short_circuit(in);
  // a method bound to the object's type, else one for any object, else a standard function
  const FnDef* d = typed ? f.program->find_method(name, static_cast<int>(av.view.size()), type_name(*self)) : def;
  if (d != nullptr) return in.call_def(*d, av.view, self, pos);
  if (self == &temp) {
    Lit held;
    held.pos = obj->pos;
    held.v = std::move(temp);
    return call_on_object(in, f, builtin, &held, av.view, name, safe, true, pos);
  }
  return call_on_object(in, f, builtin, obj.get(), av.view, name, safe, true, pos);
}

}  // namespace kalvex::script
