#pragma once
// The node kinds of the syntax tree (built by the parser, evaluated in eval_expr.cpp,
// eval_stmt.cpp, operators.cpp, places.cpp, calls.cpp and modules.cpp).
#include <memory>
#include <string>
#include <vector>

#include "script/ast.hpp"
#include "script/interp.hpp"

namespace kalvex::script {

struct Lit : Expr {
  Lit() { kind = NodeKind::Lit; }
  Value v;
  Value eval(Interp&, Frame&) const override { return v; }
};

struct VarGet : Expr {
  VarGet() { kind = NodeKind::Var; }
  int slot = 0;
  bool is_const = false;
  std::string name;
  Value eval(Interp&, Frame& f) const override { return f.slots[slot].deref(); }
  const Value* peek(Frame& f) const override { return &f.slots[slot].deref(); }
};

// A name that resolves to nothing: an error only when it is reached.
// A variable's or a literal's value read in place, without a virtual call or a copy.
inline const Value* fast_peek(const Expr* e, Frame& f);

struct VarMissing : Expr {
  VarMissing() { kind = NodeKind::Missing; }
  std::string name;
  const Program* fn_program = nullptr;  // set when the name is a function of this program
  Value eval(Interp&, Frame&) const override;
};

struct ThisGet : Expr {
  ThisGet() { kind = NodeKind::This; }
  Value eval(Interp&, Frame& f) const override;
  const Value* peek(Frame& f) const override;
};

struct InterpStr : Expr {
  std::vector<ExprP> parts;
  Value eval(Interp& in, Frame& f) const override;
};

struct ArrayLit : Expr {
  std::vector<ExprP> items;
  Value eval(Interp& in, Frame& f) const override;
};

struct MapLit : Expr {
  std::vector<std::pair<std::string, ExprP>> items;
  Value eval(Interp& in, Frame& f) const override;
};

enum class Op : std::uint8_t {
  Add, Sub, Mul, Div, Mod, Pow, Shl, Shr, BitAnd, BitOr, BitXor,
  Eq, Ne, Lt, Le, Gt, Ge, And, Or, In, Coalesce, Range, RangeIncl,
  Neg, Plus, Not,
};

struct Unary : Expr {
  Op op;
  ExprP e;
  Value eval(Interp& in, Frame& f) const override;
};

struct Binary : Expr {
  Op op;
  ExprP l, r;
  Value eval(Interp& in, Frame& f) const override;
};

struct Index : Expr {
  Index() { kind = NodeKind::Index; }
  ExprP obj, idx;
  bool safe = false;  // ?[ ]
  Value eval(Interp& in, Frame& f) const override;
};

struct Prop : Expr {
  Prop() { kind = NodeKind::Prop; }
  ExprP obj;
  std::string name;
  bool safe = false;  // ?.
  Value eval(Interp& in, Frame& f) const override;
};

struct Call : Expr {
  std::string name;
  std::vector<ExprP> args;
  const FnDef* def = nullptr;        // a script function of that name and arity
  const Builtin* builtin = nullptr;  // else a standard function
  int var_slot = -1;                 // else a variable holding a function pointer
  bool first_by_ref = false;         // a standard function whose first argument is a variable
  bool in_caller_scope = false;      // `name!(…)`: the function sees the caller's variables
  bool asks_scope = false;           // is_shared(variable) or is_def_var(name): answered here
  ScopeView scope_vars;               // the variables visible at the call
  Value eval(Interp& in, Frame& f) const override;
};

struct MethodCall : Expr {
  ExprP obj;
  std::string name;
  std::vector<ExprP> args;
  bool safe = false;
  const FnDef* def = nullptr;  // a script function taking the object as `this`
  bool typed = false;          // methods bound to types: chosen by the object's type
  bool asks_shared = false;    // `variable.is_shared()`
  const Builtin* builtin = nullptr;
  Value eval(Interp& in, Frame& f) const override;
};

// The module that a qualified name `m::…::name` reaches. Its root is a variable holding a module
// where one of that name is visible, else a module that the top level of the running code's
// script (or module) imported under that name; each further part is a sub-module, a module that
// the one before imported at its own top level.
struct ModPath {
  int slot = -1;  // the visible variable, or -1
  std::string root;
  std::vector<std::string> subs;
  const Module& resolve(Interp& in, Frame& f, Pos pos) const;
  // "m", "m::sub", … as far as `parts` parts.
  std::string text(std::size_t parts) const;
};

struct ModCall : Expr {
  ModPath module;
  std::string name;
  std::vector<ExprP> args;
  Value eval(Interp& in, Frame& f) const override;
};

struct ModVar : Expr {
  ModPath module;
  std::string name;
  Value eval(Interp& in, Frame& f) const override;
};

// A chain holding `?.` or `?[]`: () once one of them met ().
struct SafeChain : Expr {
  ExprP e;
  Value eval(Interp& in, Frame& f) const override;
};

struct Closure : Expr {
  const FnDef* def = nullptr;
  std::shared_ptr<const void> keep;  // set after parsing: the program owning `def`
  Value eval(Interp& in, Frame& f) const override;
};

struct Assign : Expr {
  ExprP target;
  ExprP value;
  bool has_op = false;
  Op op = Op::Add;
  bool coalesce = false;  // ??=
  Value eval(Interp& in, Frame& f) const override;
};

struct Let : Expr {
  int slot = 0;
  bool is_const = false;
  std::string name;
  std::string global_name;  // set for constants of the top level
  ExprP init;
  Value eval(Interp& in, Frame& f) const override;
};

// global::NAME: a constant of the top level of the script (or module) running the code.
struct GlobalVar : Expr {
  std::string name;
  Value eval(Interp& in, Frame& f) const override;
};

struct Block : Expr {
  std::vector<ExprP> stmts;
  Value eval(Interp& in, Frame& f) const override;
};

struct If : Expr {
  std::vector<std::pair<ExprP, ExprP>> branches;  // condition, block
  ExprP otherwise;
  Value eval(Interp& in, Frame& f) const override;
};

struct While : Expr {
  ExprP cond, body;
  Value eval(Interp& in, Frame& f) const override;
};

struct Loop : Expr {
  ExprP body;
  Value eval(Interp& in, Frame& f) const override;
};

struct DoLoop : Expr {
  ExprP body, cond;
  bool until = false;
  Value eval(Interp& in, Frame& f) const override;
};

struct For : Expr {
  int var_slot = 0;
  int index_slot = -1;
  ExprP iterable, body;
  Value eval(Interp& in, Frame& f) const override;
};

struct Jump : Expr {
  Ctrl kind = Ctrl::Break;
  ExprP value;
  Value eval(Interp& in, Frame& f) const override;
};

struct Throw : Expr {
  ExprP value;
  bool rethrow = false;  // `throw;` inside catch: the failure being handled, again
  Value eval(Interp& in, Frame& f) const override;
};

struct Try : Expr {
  ExprP body, handler;
  int err_slot = -1;
  Value eval(Interp& in, Frame& f) const override;
};

struct SwitchCase {
  std::vector<ExprP> patterns;  // empty: `_`
  ExprP guard;
  ExprP body;
};

struct Switch : Expr {
  ExprP subject;
  std::vector<SwitchCase> cases;
  Value eval(Interp& in, Frame& f) const override;
};

struct Import : Expr {
  ExprP path;
  int slot = -1;
  // Set for an import at the top level: the functions of the script see the module by this name.
  std::string top_alias;
  Value eval(Interp& in, Frame& f) const override;
};

inline const Value* fast_peek(const Expr* e, Frame& f) {
  if (e->kind == NodeKind::Var) return &f.slots[static_cast<const VarGet*>(e)->slot].deref();
  if (e->kind == NodeKind::Lit) return &static_cast<const Lit*>(e)->v;
  return nullptr;
}

}  // namespace kalvex::script
