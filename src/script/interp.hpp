#pragma once
// The evaluator's state for one run: limits, the slot stack, control flow and loaded modules.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/ast.hpp"

namespace kalvex::script {

struct Limits {
  std::uint64_t max_operations = 50'000'000;
  int max_call_depth = 64;
  int max_expr_depth = 64;
  std::size_t max_string_bytes = 16u << 20;
  std::size_t max_array_size = 16u << 20;
  std::size_t max_map_size = 1u << 20;
  int max_modules = 64;
  // Everything a run allocates on its thread (values, their text and elements, the compiled
  // script) counts against this.
  std::size_t max_memory_bytes = std::size_t{1} << 30;
  // Processor time of the run's thread.
  std::int64_t max_time_ms = 3000;
  // Milliseconds of a steady clock; left empty, the processor time of the run's thread.
  std::int64_t (*clock_ms)() = nullptr;
};

// The processor time a run may take (`Limits::max_time_ms`), counted from when the bound is
// made. It is made before the script is compiled, so compiling and running share the one bound:
// a script too large to compile in time ends as a run that takes too long does, and a module's
// compilation during the run counts as part of the run.
class TimeBound {
 public:
  explicit TimeBound(const Limits& limits);
  // Raises the bound's failure (not catchable by the script) when the time is up.
  void check(Pos pos) const;
  // One step of compiling (a character read, a token taken): the clock is read only every so
  // many steps, so the bound costs compiling nothing measurable.
  void step(Pos pos) {
    if (--steps_left_ == 0) [[unlikely]] {
      steps_left_ = kStepsPerCheck;
      check(pos);
    }
  }

 private:
  static constexpr std::uint32_t kStepsPerCheck = 1u << 14;
  std::int64_t max_ms_;
  std::int64_t (*clock_ms_)();
  std::int64_t started_ms_;
  std::uint32_t steps_left_ = kStepsPerCheck;
};

// The kind of a run-time failure, as the language names it to a script that catches one
// (ErrorArithmetic, ErrorVariableNotFound, …). Runtime is a failure of a standard function that
// has no kind of its own; the failures of the limits are never caught, so they need none.
enum class ErrorKind : std::uint8_t {
  Runtime,
  Arithmetic,
  VariableNotFound,
  PropertyNotFound,
  FunctionNotFound,
  ModuleNotFound,
  InModule,
  UnboundThis,
  MismatchDataType,
  IndexingType,
  ArrayBounds,
  StringBounds,
  BitFieldBounds,
  For,
  AssignmentToConstant,
  NonPureMethodCallOnConstant,
};
std::string_view error_kind_name(ErrorKind kind);

// What a failure names besides its text: the kind, and the kind's own detail where it has one.
struct ErrorDetail {
  ErrorDetail(ErrorKind k = ErrorKind::Runtime, std::string what = {}, std::int64_t at = 0,
              std::int64_t size = 0)
      : kind(k), subject(std::move(what)), index(at), length(size) {}
  ErrorKind kind;
  // The function (with its argument types), variable, property or module that was not found.
  std::string subject;
  // For the bounds kinds: the index asked for and the number of elements, characters or bits.
  std::int64_t index;
  std::int64_t length;
};

// A run-time failure or a `throw`. Failures of the limits cannot be caught by the script.
struct RuntimeError : std::exception {
  std::string msg;   // without the position
  Pos pos;
  bool is_throw = false;
  bool catchable = true;
  Value thrown;
  ErrorDetail detail;
  mutable std::string full;
  // The whole message with its position; what() ends at a NUL that a thrown text holds.
  std::string text() const { return with_pos(msg, pos); }
  const char* what() const noexcept override {
    try {
      full = with_pos(msg, pos);
    } catch (...) {
      return msg.c_str();  // no memory left for the position
    }
    return full.c_str();
  }
};

[[noreturn]] void raise(std::string msg, Pos pos, bool catchable = true);
// A catchable failure of the given kind.
[[noreturn]] void raise(ErrorDetail detail, std::string msg, Pos pos);
// The bounds failures: the index asked for, and the elements, characters or bits there are.
[[noreturn]] void raise_array_bounds(std::int64_t index, std::size_t n, Pos pos);
[[noreturn]] void raise_string_bounds(std::int64_t index, std::size_t n, Pos pos);
[[noreturn]] void raise_bit_bounds(std::int64_t index, Pos pos);
// A value of another type than the one expected ("i64", "bool", …).
[[noreturn]] void raise_mismatch(const Value& got, std::string_view expected, Pos pos);

// Where the running script is (the statement last counted), for errors raised far from a node.
inline thread_local Pos current_pos;

// Work done inside one operation (bytes or elements copied, scanned or sorted): counted against
// the operation bound too, so a loop over a costly standard function cannot run for hours.
inline thread_local std::uint64_t pending_work = 0;
inline void charge_work(std::size_t units) { pending_work += units; }
constexpr std::uint64_t kWorkPerOperation = 8;

struct Frame;
// The variables of the place that called a function with `name!(…)`, which it reads and writes
// by name.
struct CallerScope {
  const ScopeView* vars = nullptr;
  Frame* frame = nullptr;
};

struct Frame {
  Value* slots = nullptr;
  Value* this_ptr = nullptr;
  const Program* program = nullptr;
  const CallerScope* caller = nullptr;
};

// Short: a `?.` or `?[]` met () and the rest of its chain gives () too.
enum class Ctrl : std::uint8_t { None, Break, Continue, Return, Short };

class Interp;
using BuiltinFn = Value (*)(Interp& in, std::span<Value*> args, Pos pos);
struct Builtin {
  BuiltinFn fn = nullptr;
  // The function calls back into the script: its object is passed as a copy (a callback may
  // change the original) and, when it changes the object, the result is stored back afterwards.
  bool callback = false;
  bool mutates = false;
  // The function's work grows with the size of its object: charged against the bound.
  bool linear = false;
  // Types of object the function leaves unchanged although it changes others (`split` cuts an
  // array, not a string): one bit per Type.
  std::uint32_t pure_on = 0;
};

// Size of a string, array, blob or map for the work charge of a linear function.
std::size_t work_of(const Value& v);
const Builtin* find_builtin(std::string_view name);
[[noreturn]] void no_function(std::string_view name, std::span<Value*> args, Pos pos);

struct Module {
  std::shared_ptr<Program> program;
  Map vars;
  Map subs;  // the modules it imported at its top level, by the names it gave them
};

class Interp {
 public:
  // `time` is running already: it was made before the script was compiled.
  Interp(Limits limits, TimeBound time);
  ~Interp();

  Limits limits;
  std::uint64_t ops = 0;
  int depth = 0;
  Ctrl ctrl = Ctrl::None;
  Value ctrl_value;  // value of `break v` or `return v`
  // The failures whose `catch` blocks are running, innermost last (`throw;` raises it again).
  std::vector<RuntimeError> handling;
  // The program whose code runs now: a function named by a string is looked up there.
  const Program* program = nullptr;

  void count_op(Pos pos) {
    current_pos = pos;
    ++ops;
    if (pending_work >= kWorkPerOperation) [[unlikely]] {
      ops += pending_work / kWorkPerOperation;
      pending_work %= kWorkPerOperation;
    }
    if (ops > next_check_) [[unlikely]] check_bounds(pos);
  }
  // The operation bound, and every so many operations the clock.
  void check_bounds(Pos pos);
  void check_string(const std::string& s, Pos pos) const {
    if (s.size() > limits.max_string_bytes) raise("Length of string too large", pos, false);
  }
  void check_array(const Array& a, Pos pos) const {
    if (a.size() > limits.max_array_size) raise("Size of array too large", pos, false);
  }
  void check_map(const Map& m, Pos pos) const {
    if (m.size() > limits.max_map_size) raise("Size of object map too large", pos, false);
  }

  // Runs a compiled program's top level with `vars` in its first slots; gives its value.
  Value run_program(const std::shared_ptr<Program>& prog, std::vector<Value> vars);

  // Calls a script function with the given arguments.
  Value call_def(const FnDef& def, std::span<Value> args, Value* this_ptr, Pos pos,
                 const std::vector<Value>* captured = nullptr, const CallerScope* caller = nullptr);
  // Calls a function pointer (closure, script function or standard function by name).
  Value call_fnptr(const Value& fp, std::span<Value> args, Value* this_ptr, Pos pos);

  // Loads a module by name from `folder` (each file once per run; cycles refused).
  Value import_module(const std::string& name, const std::string& folder, Pos pos);

  // Marks a file as being loaded (the main script), for the cycle guard.
  void enter_module(std::string path) { loading_.push_back(std::move(path)); }

  // Keeps a closure's captured cell until the run ends, when every cell is emptied: a closure
  // stored in a variable it captures (directly or through a map) would otherwise hold itself.
  void track_cell(const Value& cell) { cells_.push_back(cell); }

  // The top-level constants of a program, for global::NAME.
  Map& globals(const Program* p) { return globals_[p]; }

  // The module that the top level of a program imported under `alias` (the latest import of
  // that name), or null before such an import has run.
  const Value* top_import(const Program* p, std::string_view alias) const;
  void set_top_import(const Program* p, const std::string& alias, Value module);

  // Registers a program so that it lives as long as this run.
  void keep(std::shared_ptr<Program> p) { kept_.push_back(std::move(p)); }

 private:
  struct Stack;
  std::unique_ptr<Value[]> stack_;
  std::size_t sp_ = 0;
  std::size_t cap_ = 0;
  std::vector<std::shared_ptr<Program>> kept_;
  std::unordered_map<std::string, Value> modules_;
  std::vector<std::string> loading_;
  std::vector<Value> cells_;
  std::unordered_map<const Program*, Map> globals_;
  std::unordered_map<const Program*, Map> top_imports_;
  std::uint64_t next_check_ = 0;
  TimeBound time_;
};

// The bytes [first, last) of the characters that a range selects in UTF-8 text. The start is the
// number it is, held to the beginning; the end is held to the end, and with `end_from_back` (a
// string indexed by a range) a negative end counts from the end, as a negative index does
// (`s[1..-1]` leaves out the first and the last character). A range that ends before it starts
// selects nothing.
std::pair<std::size_t, std::size_t> char_range_bytes(const std::string& s, const RangeObj& r,
                                                     bool end_from_back);

}  // namespace kalvex::script
