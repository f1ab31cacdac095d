#pragma once
// The syntax tree. Every node is an expression (statements give unit); variables are resolved
// to frame slots while parsing, so evaluation never looks a name up.
#include <memory>
#include <string>
#include <unordered_map>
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

  // A function callable by name (methods bound to a type are not).
  const FnDef* find(std::string_view name, int arity) const {
    auto it = by_name.find(std::string(name));
    if (it == by_name.end()) return nullptr;
    for (const FnDef* d : it->second) {
      if (d->params == arity && d->this_type.empty()) return d;
    }
    return nullptr;
  }
  // The method for an object of type `type`: one bound to that type, else one for any object.
  const FnDef* find_method(std::string_view name, int arity, std::string_view type) const {
    auto it = by_name.find(std::string(name));
    if (it == by_name.end()) return nullptr;
    const FnDef* any = nullptr;
    for (const FnDef* d : it->second) {
      if (d->params != arity) continue;
      if (d->this_type == type) return d;
      if (d->this_type.empty()) any = d;
    }
    return any;
  }
  bool has_typed_method(std::string_view name) const {
    auto it = by_name.find(std::string(name));
    if (it == by_name.end()) return false;
    for (const FnDef* d : it->second) {
      if (!d->this_type.empty()) return true;
    }
    return false;
  }
};

}  // namespace kalvex::script
