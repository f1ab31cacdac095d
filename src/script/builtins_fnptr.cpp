// The standard functions of function pointers: Fn, call, curry, name, is_anonymous.
#include <cctype>
#include <vector>

#include "script/builtins.hpp"

namespace kalvex::script::stdlib {

void add_function_pointer_functions(Table& t) {
  // ---- function pointers ----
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
}

}  // namespace kalvex::script::stdlib
