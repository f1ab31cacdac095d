// Modules: `import` loads a script file once per run and runs its top level; `m::f(…)` and
// `m::x` reach its functions and exported variables, `m::sub::f(…)` those of the modules it
// imported at its top level. A module imported at the top level of a script is seen by the
// script's functions too; one imported in a block or a function only there.
#include <filesystem>

#include "script/eval.hpp"
#include "script/names.hpp"
#include "script/parser.hpp"
#include "script/source_file.hpp"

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
  auto text = read_source_file(path);
  if (!text && text.error().missing) {
    raise({ErrorKind::ModuleNotFound, name}, "Module not found: " + name, pos);
  }
  if (!text) {
    raise({ErrorKind::InModule, name}, "Error in module '" + name + "': " + text.error().text, pos);
  }
  std::shared_ptr<Program> prog;
  try {
    prog = compile(*text, {}, folder, limits.max_expr_depth, time_);
  } catch (const SyntaxError& e) {
    raise({ErrorKind::InModule, name}, "Error in module '" + name + "': " + e.text, pos);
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
    if (auto it = top_imports_.find(prog.get()); it != top_imports_.end()) mod->subs = it->second;
  } catch (RuntimeError& e) {
    loading_.pop_back();
    if (!e.catchable) throw;
    raise({ErrorKind::InModule, name}, "Error in module '" + name + "': " + e.text(), pos);
  }
  loading_.pop_back();
  auto* o = new ModObj;
  o->mod = std::move(mod);
  Value v = Value::adopt(Type::Module, o);
  modules_[path] = v;
  return v;
}

const Value* Interp::top_import(const Program* p, std::string_view alias) const {
  auto it = top_imports_.find(p);
  if (it == top_imports_.end()) return nullptr;
  auto m = it->second.find(alias);
  return m == it->second.end() ? nullptr : &m->second;
}

void Interp::set_top_import(const Program* p, const std::string& alias, Value module) {
  top_imports_[p][alias] = std::move(module);
}

std::string ModPath::text(std::size_t parts) const {
  std::string t = root;
  for (std::size_t i = 0; i + 1 < parts && i < subs.size(); ++i) t += "::" + subs[i];
  return t;
}

const Module& ModPath::resolve(Interp& in, Frame& f, Pos pos) const {
  const Value* m = slot >= 0 ? &f.slots[slot].deref() : in.top_import(f.program, root);
  if (m == nullptr || !m->is(Type::Module))
    raise({ErrorKind::ModuleNotFound, root}, "Module not found: " + root, pos);
  const Module* mod = static_cast<ModObj*>(m->heap())->mod.get();
  for (std::size_t i = 0; i < subs.size(); ++i) {
    auto it = mod->subs.find(subs[i]);
    if (it == mod->subs.end()) {
      std::string name = text(i + 2);
      raise({ErrorKind::ModuleNotFound, name}, "Module not found: " + name, pos);
    }
    mod = static_cast<ModObj*>(it->second.heap())->mod.get();
  }
  return *mod;
}

Value ModCall::eval(Interp& in, Frame& f) const {
  ArgValues av;
  if (!av.eval(in, f, args)) return Value();
  const Module& mod = module.resolve(in, f, pos);
  const FnDef* d = mod.program->find(name, static_cast<int>(av.view.size()));
  if (d == nullptr || d->is_private) {
    std::vector<Value*> ptrs;
    for (auto& v : av.view) ptrs.push_back(&v);
    no_function(module.text(module.subs.size() + 1) + "::" + name, ptrs, pos);
  }
  return in.call_def(*d, av.view, nullptr, pos);
}

Value ModVar::eval(Interp& in, Frame& f) const {
  const Module& mod = module.resolve(in, f, pos);
  auto it = mod.vars.find(name);
  if (it == mod.vars.end()) {
    std::string qualified = module.text(module.subs.size() + 1) + "::" + name;
    raise({ErrorKind::VariableNotFound, qualified}, "Variable not found: " + qualified, pos);
  }
  return it->second;
}

Value Import::eval(Interp& in, Frame& f) const {
  Value p = path->eval(in, f);
  KX_CHECK(in);
  if (!p.is(Type::String))
    raise({ErrorKind::MismatchDataType}, "Module name must be a string", path->pos);
  Value m = in.import_module(p.str(), f.program->folder, pos);
  if (!top_alias.empty()) in.set_top_import(f.program, top_alias, m);
  if (slot >= 0) f.slots[slot] = std::move(m);
  return Value();
}

}  // namespace kalvex::script
