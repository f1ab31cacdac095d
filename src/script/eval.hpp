#pragma once
// Shared by the evaluator's files: the frame guards, the places that calls and assignments work
// on, and the small helpers every node's evaluation uses.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "script/interp.hpp"
#include "script/nodes.hpp"

namespace kalvex::script {

__extension__ typedef __int128 Wide;  // for bounds that may pass the 64-bit range

#define KX_CHECK(in)                               \
  do {                                             \
    if ((in).ctrl != Ctrl::None) [[unlikely]]      \
      return Value();                              \
  } while (0)

Value binop(Interp& in, Op op, const Value& a, const Value& b, Pos pos);

// A value as `+` joins it to a string: a blob's bytes read as UTF-8 text, anything else in its
// display form (refused past `max_bytes`).
std::string concat_text(const Value& v, std::size_t max_bytes);

// A frame's slots: taken from the interpreter's stack when they fit, else from the heap; emptied
// on the way out, also when an error unwinds.
struct FrameSlots {
  Value* base;
  std::size_t n;
  std::size_t& sp;
  std::unique_ptr<Value[]> heap;
  bool on_stack;
  FrameSlots(Value* stack, std::size_t& sp_ref, std::size_t cap, std::size_t count)
      : base(nullptr), n(count), sp(sp_ref) {
    on_stack = sp + count <= cap;
    if (on_stack) {
      base = stack + sp;
      sp += count;
    } else {
      heap.reset(new Value[count]);
      base = heap.get();
    }
  }
  ~FrameSlots() {
    if (on_stack) {
      for (std::size_t i = 0; i < n; ++i) base[i] = Value();
      sp -= n;
    }
  }
};

struct DepthGuard {
  int& d;
  explicit DepthGuard(int& depth) : d(depth) { ++d; }
  ~DepthGuard() { --d; }
};

struct ProgramGuard {
  const Program*& current;
  const Program* saved;
  ProgramGuard(const Program*& cur, const Program* p) : current(cur), saved(cur) { current = p; }
  ~ProgramGuard() { current = saved; }
};

Value index_get(Interp& in, const Value& o, const Value& k, Pos pos);

// With `scratch`, a path that passes through a value that holds no storage of its own (a part of
// a string, the bits of an integer) ends in that value copied to `scratch` rather than in an error.
Value* place(Interp& in, const Expr* e, Frame& f, bool write, Value* scratch = nullptr);

// A variable of the caller of a `name!(…)` call, the innermost of that name.
Value* caller_variable(Frame& f, const std::string& name);

bool is_path(const Expr* e);

// `?.` or `?[]` on (): the rest of the chain is skipped and gives ().
inline Value short_circuit(Interp& in) {
  in.ctrl = Ctrl::Short;
  return Value();
}

// Arguments evaluated into a small buffer (no allocation for the usual few).
struct ArgValues {
  Value small[6];
  std::vector<Value> big;
  std::span<Value> view;
  // Evaluates the expressions from `first` on.
  bool eval(Interp& in, Frame& f, const std::vector<ExprP>& exprs, std::size_t first = 0) {
    const std::size_t n = exprs.size() - std::min(first, exprs.size());
    Value* base = small;
    if (n > 6) {
      big.resize(n);
      base = big.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
      base[i] = exprs[first + i]->eval(in, f);
      if (in.ctrl != Ctrl::None) return false;
    }
    view = std::span<Value>(base, n);
    return true;
  }
};

}  // namespace kalvex::script
