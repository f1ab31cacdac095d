// Modules: `import` loads a script file once per run and runs its top level; `m::f(…)` and
// `m::x` reach its functions and exported variables.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "script/eval.hpp"
#include "script/names.hpp"
#include "script/parser.hpp"

namespace kalvex::script {

Value Interp::import_module(const std::string& name, const std::string& folder, Pos pos) {
  if (folder.empty() || !is_safe_script_name(name))
    raise({ErrorKind::ModuleNotFound, name}, "Module not found: " + name, pos);
  std::string path = (std::filesystem::path(folder) / (name + ".rhai")).string();
  if (auto it = modules_.find(path); it != modules_.end()) return it->second;
  for (const auto& p : loading_) {
    if (p == path) raise("Cyclic module import: " + name, pos);
  }
  if (static_cast<int>(modules_.size() + loading_.size()) >= limits.max_modules) {
    raise("Too many modules imported", pos, false);
  }
  std::ifstream file(path, std::ios::binary);
  std::error_code ec;
  if (!file || std::filesystem::is_directory(path, ec))
    raise({ErrorKind::ModuleNotFound, name}, "Module not found: " + name, pos);
  std::stringstream text;
  text << file.rdbuf();
  std::shared_ptr<Program> prog;
  try {
    prog = compile(text.str(), {}, folder, limits.max_expr_depth, time_);
  } catch (const SyntaxError& e) {
    raise({ErrorKind::InModule, name}, "Error in module '" + name + "': " + e.what(), pos);
  }
  keep(prog);
  auto mod = std::make_shared<Module>();
  mod->program = prog;
  loading_.push_back(path);
  try {
    if (depth >= limits.max_call_depth) raise("Stack overflow", pos, false);
    DepthGuard guard(depth);
    FrameSlots slots(stack_.get(), sp_, cap_, static_cast<std::size_t>(std::max<int>(prog->nslots, 1)));
    Frame f{slots.base, nullptr, prog.get()};
    ProgramGuard in_program(program, prog.get());
    prog->body->eval(*this, f);
    ctrl = Ctrl::None;
    ctrl_value = Value();
    for (const auto& [ename, slot] : prog->exports) mod->vars[ename] = slots.base[slot].deref();
  } catch (RuntimeError& e) {
    loading_.pop_back();
    if (!e.catchable) throw;
    raise({ErrorKind::InModule, name}, "Error in module '" + name + "': " + e.what(), pos);
  }
  loading_.pop_back();
  auto* o = new ModObj;
  o->mod = std::move(mod);
  Value v = Value::adopt(Type::Module, o);
  modules_[path] = v;
  return v;
}

Value ModCall::eval(Interp& in, Frame& f) const {
  ArgValues av;
  if (!av.eval(in, f, args)) return Value();
  const Value& m = f.slots[slot].deref();
  std::vector<Value*> ptrs;
  for (auto& v : av.view) ptrs.push_back(&v);
  if (!m.is(Type::Module)) raise({ErrorKind::ModuleNotFound, module}, "Module not found: " + module, pos);
  const auto& mod = *static_cast<ModObj*>(m.heap())->mod;
  const FnDef* d = mod.program->find(name, static_cast<int>(av.view.size()));
  if (d == nullptr || d->is_private) no_function(module + "::" + name, ptrs, pos);
  return in.call_def(*d, av.view, nullptr, pos);
}

Value ModVar::eval(Interp&, Frame& f) const {
  const Value& m = f.slots[slot].deref();
  if (!m.is(Type::Module)) raise({ErrorKind::ModuleNotFound, module}, "Module not found: " + module, pos);
  const auto& mod = *static_cast<ModObj*>(m.heap())->mod;
  auto it = mod.vars.find(name);
  if (it == mod.vars.end()) {
    raise({ErrorKind::VariableNotFound, module + "::" + name}, "Variable not found: " + module + "::" + name,
          pos);
  }
  return it->second;
}

Value Import::eval(Interp& in, Frame& f) const {
  Value p = path->eval(in, f);
  KX_CHECK(in);
  if (!p.is(Type::String)) raise({ErrorKind::MismatchDataType}, "Module name must be a string", path->pos);
  Value m = in.import_module(p.str(), f.program->folder, pos);
  if (slot >= 0) f.slots[slot] = std::move(m);
  return Value();
}

}  // namespace kalvex::script
