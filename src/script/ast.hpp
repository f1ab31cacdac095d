#pragma once
// The syntax tree. Every node is an expression (statements give unit); variables are resolved
// to frame slots while parsing, so evaluation never looks a name up.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "script/lexer.hpp"
#include "script/value.hpp"

namespace kalvex::script {

class Interp;
struct Frame;
struct Program;

// The node kinds that name storage, told apart without a dynamic cast on the hot paths.
enum class NodeKind : std::uint8_t { Other, Var, This, Index, Prop, Missing, Lit };

struct Expr {
  Pos pos;
  NodeKind kind = NodeKind::Other;
  virtual ~Expr() = default;
  virtual Value eval(Interp& in, Frame& f) const = 0;
  // The value in place when the node names storage that can be read without a copy.
  virtual const Value* peek(Frame&) const { return nullptr; }
};
using ExprP = std::unique_ptr<Expr>;

// One variable declared in a function (or the script's top level), in the order of declaration.
// Each is linked to the declaration visible just before it, so the variables in scope at any
// point are a chain through this list, and a place that needs them later keeps only where the
// chain starts.
struct ScopeDecl {
  std::string name;
  int slot = 0;
  bool is_const = false;
  int prev = -1;     // the declaration visible before this one
  int shadows = -1;  // the visible one of the same name that this one hides
};
using ScopeDecls = std::deque<ScopeDecl>;

// The variables visible at one place of a script, as `name!(…)` and is_def_var see them: those
// declared in the function, innermost first, then those a closure captured.
struct ScopeView {
  std::shared_ptr<const ScopeDecls> decls;
  int head = -1;
  std::shared_ptr<const ScopeDecls> captured;
  std::size_t captured_count = 0;

  // The slot of the innermost visible variable of that name, or -1.
  int slot_of(std::string_view name) const {
    for (int i = head; i >= 0;) {
      const ScopeDecl& d = (*decls)[static_cast<std::size_t>(i)];
      if (d.name == name) return d.slot;
      i = d.prev;
    }
    for (std::size_t i = 0; i < captured_count; ++i) {
      if ((*captured)[i].name == name) return (*captured)[i].slot;
    }
    return -1;
  }
};

struct FnDef {
  std::string name;
  int params = 0;
  int nslots = 0;
  bool is_private = false;
  bool is_closure = false;
  std::string this_type;  // `fn type.name()`: a method only for objects of that type
  std::vector<int> capture_outer;  // for closures: outer slot of each captured variable
  std::vector<int> capture_inner;  // ... and the slot it takes inside the body
  ExprP body;
  const Program* program = nullptr;
};

struct Program : std::enable_shared_from_this<Program> {
  std::vector<std::unique_ptr<FnDef>> functions;
  std::unordered_map<std::string, std::vector<const FnDef*>> by_name;
  std::vector<std::unique_ptr<FnDef>> closures;
  ExprP body;
  int nslots = 0;
  std::vector<std::pair<std::string, int>> exports;  // exported name, slot
  std::string folder;  // where `import` looks; empty: imports are refused

  // Whether a function of that name, arity and type (empty: any object) is defined.
  bool defines(std::string_view name, int arity, std::string_view this_type) const {
    return by_signature_.contains(Signature{name, this_type, arity});
  }
  void add(std::unique_ptr<FnDef> def) {
    const FnDef* d = def.get();
    by_signature_.emplace(Signature{d->name, d->this_type, d->params}, d);
    if (!d->this_type.empty()) typed_names_.insert(d->name);
    by_name[d->name].push_back(d);
    functions.push_back(std::move(def));
  }
  // A function callable by name (methods bound to a type are not).
  const FnDef* find(std::string_view name, int arity) const { return lookup(name, "", arity); }
  // The method for an object of type `type`: one bound to that type, else one for any object.
  const FnDef* find_method(std::string_view name, int arity, std::string_view type) const {
    if (const FnDef* d = lookup(name, type, arity)) return d;
    return lookup(name, "", arity);
  }
  bool has_typed_method(std::string_view name) const { return typed_names_.contains(name); }

 private:
  // Views of the names held by the definitions, which live as long as the program.
  struct Signature {
    std::string_view name;
    std::string_view this_type;
    int params;
    bool operator==(const Signature&) const = default;
  };
  struct SignatureHash {
    std::size_t operator()(const Signature& s) const noexcept {
      const std::hash<std::string_view> h;
      return h(s.name) ^ (h(s.this_type) * 31) ^ (static_cast<std::size_t>(s.params) * 0x9E3779B97F4A7C15u);
    }
  };
  const FnDef* lookup(std::string_view name, std::string_view this_type, int arity) const {
    auto it = by_signature_.find(Signature{name, this_type, arity});
    return it == by_signature_.end() ? nullptr : it->second;
  }
  std::unordered_map<Signature, const FnDef*, SignatureHash> by_signature_;
  std::unordered_set<std::string_view> typed_names_;
};

}  // namespace kalvex::script
