#include "script/interp.hpp"

#include <bit>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "script/names.hpp"
#include "script/nodes.hpp"
#include "script/parser.hpp"

namespace kalvex::script {

__extension__ typedef __int128 Wide;  // for bounds that may pass the 64-bit range

#define KX_CHECK(in)                               \
  do {                                             \
    if ((in).ctrl != Ctrl::None) [[unlikely]]      \
      return Value();                              \
  } while (0)

void raise(std::string msg, Pos pos, bool catchable) {
  RuntimeError e;
  e.msg = std::move(msg);
  e.pos = pos;
  e.catchable = catchable;
  throw e;
}

void no_function(std::string_view name, std::span<Value*> args, Pos pos) {
  std::string msg = "Function not found: ";
  msg += name;
  msg += " (";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) msg += ", ";
    msg += type_name(*args[i]);
  }
  msg += ')';
  raise(std::move(msg), pos);
}

namespace {

constexpr std::size_t kStackSlots = 1u << 16;

const char* op_symbol(Op op) {
  switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::Mod: return "%";
    case Op::Pow: return "**";
    case Op::Shl: return "<<";
    case Op::Shr: return ">>";
    case Op::BitAnd: return "&";
    case Op::BitOr: return "|";
    case Op::BitXor: return "^";
    case Op::Eq: return "==";
    case Op::Ne: return "!=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::And: return "&&";
    case Op::Or: return "||";
    case Op::In: return "in";
    case Op::Coalesce: return "??";
    case Op::Range: return "..";
    case Op::RangeIncl: return "..=";
    case Op::Neg: return "-";
    case Op::Plus: return "+";
    case Op::Not: return "!";
  }
  return "?";
}

[[noreturn]] void no_op(Op op, const Value& a, const Value& b, Pos pos) {
  Value* args[2] = {const_cast<Value*>(&a), const_cast<Value*>(&b)};
  no_function(op_symbol(op), args, pos);
}

[[noreturn]] void arith(const char* what, std::int64_t a, const char* sym, std::int64_t b, Pos pos) {
  raise(std::string(what) + ": " + std::to_string(a) + " " + sym + " " + std::to_string(b), pos);
}

std::int64_t shift_left(std::int64_t a, std::int64_t b);
std::int64_t shift_right(std::int64_t a, std::int64_t b) {
  if (b < 0) return b == INT64_MIN ? 0 : shift_left(a, -b);
  if (b >= 64) return a < 0 ? -1 : 0;
  return a >> b;
}
std::int64_t shift_left(std::int64_t a, std::int64_t b) {
  if (b < 0) return b == INT64_MIN ? (a < 0 ? -1 : 0) : shift_right(a, -b);
  if (b >= 64) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << b);
}

Value int_op(Op op, std::int64_t a, std::int64_t b, Pos pos) {
  std::int64_t r;
  switch (op) {
    case Op::Add:
      if (__builtin_add_overflow(a, b, &r)) arith("Addition overflow", a, "+", b, pos);
      return Value::integer(r);
    case Op::Sub:
      if (__builtin_sub_overflow(a, b, &r)) arith("Subtraction overflow", a, "-", b, pos);
      return Value::integer(r);
    case Op::Mul:
      if (__builtin_mul_overflow(a, b, &r)) arith("Multiplication overflow", a, "*", b, pos);
      return Value::integer(r);
    case Op::Div:
      if (b == 0) arith("Division by zero", a, "/", b, pos);
      if (a == INT64_MIN && b == -1) arith("Division overflow", a, "/", b, pos);
      return Value::integer(a / b);
    case Op::Mod:
      if (b == 0 || (a == INT64_MIN && b == -1)) arith("Modulo division by zero or overflow", a, "%", b, pos);
      return Value::integer(a % b);
    case Op::Pow: {
      if (b < 0) arith("Integer raised to a negative power", a, "**", b, pos);
      std::int64_t result = 1, base = a, e = b;
      while (e > 0) {
        if (e & 1) {
          if (__builtin_mul_overflow(result, base, &result)) arith("Exponential overflow", a, "**", b, pos);
        }
        e >>= 1;
        if (e > 0 && __builtin_mul_overflow(base, base, &base)) arith("Exponential overflow", a, "**", b, pos);
      }
      return Value::integer(result);
    }
    case Op::Shl: return Value::integer(shift_left(a, b));
    case Op::Shr: return Value::integer(shift_right(a, b));
    case Op::BitAnd: return Value::integer(a & b);
    case Op::BitOr: return Value::integer(a | b);
    case Op::BitXor: return Value::integer(a ^ b);
    case Op::Eq: return Value::boolean(a == b);
    case Op::Ne: return Value::boolean(a != b);
    case Op::Lt: return Value::boolean(a < b);
    case Op::Le: return Value::boolean(a <= b);
    case Op::Gt: return Value::boolean(a > b);
    case Op::Ge: return Value::boolean(a >= b);
    case Op::Range: return Value::range(a, b, false);
    case Op::RangeIncl: return Value::range(a, b, true);
    default: return Value();
  }
}

template <class T>
Value compare(Op op, const T& a, const T& b) {
  switch (op) {
    case Op::Eq: return Value::boolean(a == b);
    case Op::Ne: return Value::boolean(a != b);
    case Op::Lt: return Value::boolean(a < b);
    case Op::Le: return Value::boolean(a <= b);
    case Op::Gt: return Value::boolean(a > b);
    case Op::Ge: return Value::boolean(a >= b);
    default: return Value();
  }
}

bool is_comparison(Op op) { return op >= Op::Eq && op <= Op::Ge; }

bool contains_value(const Value& hay, const Value& needle, Pos pos, Interp&) {
  switch (hay.type()) {
    case Type::Array:
      for (const auto& e : hay.arr()) {
        if (values_equal(e, needle)) return true;
      }
      return false;
    case Type::String:
      charge_work(hay.str().size());
      if (needle.is(Type::String)) return hay.str().find(needle.str()) != std::string::npos;
      if (needle.is(Type::Char)) {
        std::string c;
        append_utf8(c, needle.as_char());
        return hay.str().find(c) != std::string::npos;
      }
      break;
    case Type::Map:
      if (needle.is(Type::String)) return hay.map_ref().contains(needle.str());
      if (needle.is(Type::Char)) {
        std::string c;
        append_utf8(c, needle.as_char());
        return hay.map_ref().contains(c);
      }
      break;
    case Type::Range:
      if (needle.is(Type::Int)) {
        const auto& r = range_of(hay);
        auto x = needle.as_int();
        return x >= r.start && (r.inclusive ? x <= r.end : x < r.end);
      }
      break;
    case Type::Blob:
      if (needle.is(Type::Int)) {
        for (auto b : hay.bytes()) {
          if (b == needle.as_int()) return true;
        }
        return false;
      }
      break;
    default: break;
  }
  no_op(Op::In, needle, hay, pos);
}

}  // namespace

Value binop(Interp& in, Op op, const Value& a, const Value& b, Pos pos) {
  Type ta = a.type(), tb = b.type();
  if (ta == Type::Int && tb == Type::Int) [[likely]] return int_op(op, a.as_int(), b.as_int(), pos);
  if ((ta == Type::Float || ta == Type::Int) && (tb == Type::Float || tb == Type::Int)) {
    double x = ta == Type::Float ? a.as_float() : static_cast<double>(a.as_int());
    double y = tb == Type::Float ? b.as_float() : static_cast<double>(b.as_int());
    switch (op) {
      case Op::Add: return Value::floating(x + y);
      case Op::Sub: return Value::floating(x - y);
      case Op::Mul: return Value::floating(x * y);
      case Op::Div: return Value::floating(x / y);
      case Op::Mod: return Value::floating(std::fmod(x, y));
      case Op::Pow: return Value::floating(std::pow(x, y));
      default:
        if (is_comparison(op)) return compare(op, x, y);
        no_op(op, a, b, pos);
    }
  }
  if (op == Op::In) return Value::boolean(contains_value(b, a, pos, in));
  if (ta == Type::Timestamp) {
    // the difference of two timestamps in seconds; a timestamp moved by a number of seconds
    if (tb == Type::Timestamp) {
      if (op == Op::Sub) return Value::floating(static_cast<double>(a.as_int() - b.as_int()) / 1e9);
      if (is_comparison(op)) return compare(op, a.as_int(), b.as_int());
    }
    if ((tb == Type::Int || tb == Type::Float) && (op == Op::Add || op == Op::Sub)) {
      const double secs = tb == Type::Int ? static_cast<double>(b.as_int()) : b.as_float();
      const double ns = secs * 1e9 * (op == Op::Sub ? -1 : 1);
      if (!(std::fabs(ns) < 9e18)) raise("Timestamp overflow: " + to_display(b) + " seconds", pos);
      std::int64_t r;
      if (__builtin_add_overflow(a.as_int(), static_cast<std::int64_t>(ns), &r)) {
        raise("Timestamp overflow: " + to_display(b) + " seconds", pos);
      }
      return Value::timestamp(r);
    }
  }
  if (op == Op::Add && (ta == Type::String || tb == Type::String)) {
    if (ta == Type::Unit) return b;
    if (tb == Type::Unit) return a;
    if (ta == Type::String && tb == Type::String && a.str().size() + b.str().size() > in.limits.max_string_bytes) {
      raise("Length of string too large", pos, false);
    }
    std::string s = ta == Type::String ? a.str() : to_display(a, in.limits.max_string_bytes);
    if (tb == Type::String) {
      s += b.str();
    } else {
      s += to_display(b, in.limits.max_string_bytes);
    }
    charge_work(s.size());
    in.check_string(s, pos);
    return Value::string(std::move(s));
  }
  if (op == Op::Add && ta == Type::Char && tb == Type::Char) {
    std::string s;
    append_utf8(s, a.as_char());
    append_utf8(s, b.as_char());
    return Value::string(std::move(s));
  }
  if (is_comparison(op) && ((ta == Type::Char && tb == Type::String) || (ta == Type::String && tb == Type::Char))) {
    return compare(op, leading_chars(a), leading_chars(b));
  }
  if (op == Op::Sub && ta == Type::String && (tb == Type::String || tb == Type::Char)) {
    // every occurrence of the text or character taken out
    std::string needle = tb == Type::String ? b.str() : std::string();
    if (tb == Type::Char) append_utf8(needle, b.as_char());
    if (needle.empty()) return a;
    const std::string& s = a.str();
    charge_work(s.size());
    std::string out;
    std::size_t from = 0;
    for (auto at = s.find(needle); at != std::string::npos; at = s.find(needle, from)) {
      out.append(s, from, at - from);
      from = at + needle.size();
    }
    out.append(s, from);
    return Value::string(std::move(out));
  }
  if (op == Op::Eq) return Value::boolean(values_equal(a, b));
  if (op == Op::Ne) return Value::boolean(!values_equal(a, b));
  if (ta != tb) {
    if (is_comparison(op)) return Value::boolean(false);
    no_op(op, a, b, pos);
  }
  switch (ta) {
    case Type::String:
      if (is_comparison(op)) return compare(op, a.str(), b.str());
      break;
    case Type::Char:
      if (is_comparison(op)) return compare(op, a.as_char(), b.as_char());
      break;
    case Type::Bool:
      if (is_comparison(op)) return compare(op, a.as_bool(), b.as_bool());
      if (op == Op::BitAnd) return Value::boolean(a.as_bool() && b.as_bool());
      if (op == Op::BitOr) return Value::boolean(a.as_bool() || b.as_bool());
      if (op == Op::BitXor) return Value::boolean(a.as_bool() != b.as_bool());
      break;
    case Type::Unit:
      if (is_comparison(op)) return Value::boolean(false);
      break;
    case Type::Array:
      if (op == Op::Add) {
        if (a.arr().size() + b.arr().size() > in.limits.max_array_size) raise("Size of array too large", pos, false);
        Array r = a.arr();
        r.insert(r.end(), b.arr().begin(), b.arr().end());
        charge_work(r.size());
        in.check_array(r, pos);
        return Value::array(std::move(r));
      }
      break;
    case Type::Blob:
      if (op == Op::Add) {
        if (a.bytes().size() + b.bytes().size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
        auto r = a.bytes();
        r.insert(r.end(), b.bytes().begin(), b.bytes().end());
        charge_work(r.size());
        return Value::blob(std::move(r));
      }
      break;
    case Type::Map:
      if (op == Op::Add) {
        Map r = a.map_ref();
        for (const auto& [k, v] : b.map_ref()) r[k] = v;
        // a copy of every node, and a search of the tree for each added entry
        charge_work(8 * (a.map_ref().size() + b.map_ref().size() * static_cast<std::size_t>(std::bit_width(r.size()))));
        in.check_map(r, pos);
        return Value::map(std::move(r));
      }
      break;
    default: break;
  }
  if (is_comparison(op)) return Value::boolean(false);
  no_op(op, a, b, pos);
}

// ---- interpreter state -----------------------------------------------------------------------

namespace {
// The clock is read this seldom, so the time bound costs the evaluation loop nothing measurable.
constexpr std::uint64_t kOpsPerClockCheck = 1u << 16;

// The time a run may take is the processor time of its own thread (each run has a thread of its
// own, and its time bound is made on it): what the script does costs the same however busy the
// computer is, so a script is not stopped for the time other programs took, and the bound that
// ends a runaway script does not depend on the machine's load.
std::int64_t now_ms(std::int64_t (*clock_ms)()) {
  if (clock_ms != nullptr) return clock_ms();
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

std::string seconds_text(std::int64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
  return std::to_string(ms) + " ms";
}
}  // namespace

TimeBound::TimeBound(const Limits& limits)
    : max_ms_(limits.max_time_ms), clock_ms_(limits.clock_ms), started_ms_(now_ms(limits.clock_ms)) {}

void TimeBound::check(Pos pos) const {
  if (now_ms(clock_ms_) - started_ms_ > max_ms_) {
    raise("Time limit exceeded: a run may take at most " + seconds_text(max_ms_), pos, false);
  }
}

Interp::Interp(Limits l, TimeBound time)
    : limits(l),
      stack_(new Value[kStackSlots]),
      cap_(kStackSlots),
      next_check_(std::min(limits.max_operations, kOpsPerClockCheck)),
      time_(time) {
  pending_work = 0;  // what compiling allocated is not the run's work
}

void Interp::check_bounds(Pos pos) {
  if (ops > limits.max_operations) raise("Too many operations", pos, false);
  time_.check(pos);
  next_check_ = std::min(limits.max_operations, ops + kOpsPerClockCheck);
}
Interp::~Interp() {
  for (auto& cell : cells_) {
    Value held = std::move(cell.cell());
    cell.cell() = Value();
  }
}

namespace {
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
}  // namespace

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

Value Interp::run_program(const std::shared_ptr<Program>& prog, std::vector<Value> vars) {
  keep(prog);
  FrameSlots slots(stack_.get(), sp_, cap_, static_cast<std::size_t>(std::max<int>(prog->nslots, 1)));
  for (std::size_t i = 0; i < vars.size() && i < slots.n; ++i) slots.base[i] = std::move(vars[i]);
  Frame f{slots.base, nullptr, prog.get()};
  ProgramGuard in_program(program, prog.get());
  Value r = prog->body->eval(*this, f);
  if (ctrl == Ctrl::Return) r = std::move(ctrl_value);
  ctrl = Ctrl::None;
  ctrl_value = Value();
  return r.deref();
}

Value Interp::import_module(const std::string& name, const std::string& folder, Pos pos) {
  if (folder.empty() || !is_safe_script_name(name)) raise("Module not found: " + name, pos);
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
  if (!file || std::filesystem::is_directory(path, ec)) raise("Module not found: " + name, pos);
  std::stringstream text;
  text << file.rdbuf();
  std::shared_ptr<Program> prog;
  try {
    prog = compile(text.str(), {}, folder, limits.max_expr_depth, time_);
  } catch (const SyntaxError& e) {
    raise("Error in module '" + name + "': " + e.text, pos);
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
    raise("Error in module '" + name + "': " + e.text(), pos);
  }
  loading_.pop_back();
  auto* o = new ModObj;
  o->mod = std::move(mod);
  Value v = Value::adopt(Type::Module, o);
  modules_[path] = v;
  return v;
}

// ---- places: storage that an assignment or a changing method writes to ----------------------

Value index_get(Interp& in, const Value& o, const Value& k, Pos pos);

namespace {

std::int64_t array_index(std::int64_t i, std::size_t n, Pos pos) {
  std::int64_t len = static_cast<std::int64_t>(n);
  std::int64_t k = i < 0 ? i + len : i;
  if (k < 0 || k >= len) {
    raise("Array index " + std::to_string(i) + " out of bounds: only " + std::to_string(n) +
              " elements in array", pos);
  }
  return k;
}

std::string key_text(const Value& k, Pos pos, const Value& container) {
  if (k.is(Type::String)) return k.str();
  if (k.is(Type::Char)) {
    std::string s;
    append_utf8(s, k.as_char());
    return s;
  }
  raise("Indexer unavailable: " + std::string(type_name(container)) + "[" +
            std::string(type_name(k)) + "]", pos);
}

// With `scratch`, a path that passes through a value that holds no storage of its own (a part of
// a string, the bits of an integer) ends in that value copied to `scratch` rather than in an error.
Value* place(Interp& in, const Expr* e, Frame& f, bool write, Value* scratch = nullptr);

// A variable of the caller of a `name!(…)` call, the innermost of that name.
Value* caller_variable(Frame& f, const std::string& name) {
  const int slot = f.caller->vars->slot_of(name);
  return slot < 0 ? nullptr : &f.caller->frame->slots[slot];
}

Value* index_place(Interp& in, Value& c, const Value& key, Pos pos) {
  if (c.is(Type::Array) && key.is(Type::Int)) {
    auto& a = c.arr_mut();
    return &a[static_cast<std::size_t>(array_index(key.as_int(), a.size(), pos))];
  }
  if (c.is(Type::Map)) {
    std::string k = key_text(key, pos, c);
    auto& m = c.map_mut();
    auto it = m.find(k);
    if (it == m.end()) {
      it = m.emplace(std::move(k), Value()).first;
      in.check_map(m, pos);
    }
    return &it->second;
  }
  return nullptr;
}

Value* place(Interp& in, const Expr* e, Frame& f, bool write, Value* scratch) {
  switch (e->kind) {
    case NodeKind::Var: {
      auto v = static_cast<const VarGet*>(e);
      if (write && v->is_const) raise("Cannot modify constant: " + v->name, e->pos);
      return &f.slots[v->slot].deref_mut();
    }
    case NodeKind::This:
      if (f.this_ptr == nullptr) raise("'this' is not bound", e->pos);
      return &f.this_ptr->deref_mut();
    case NodeKind::Index: {
      auto ix = static_cast<const Index*>(e);
      Value key = ix->idx->eval(in, f);
      if (in.ctrl != Ctrl::None) return nullptr;
      Value* c = place(in, ix->obj.get(), f, write, scratch);
      if (c == nullptr) return nullptr;
      Value* p = index_place(in, *c, key.deref(), e->pos);
      if (p == nullptr && scratch != nullptr && !c->is(Type::Array) && !c->is(Type::Map)) {
        *scratch = index_get(in, *c, key.deref(), e->pos);
        return scratch;
      }
      if (p == nullptr) {
        raise("Indexer unavailable: " + std::string(type_name(*c)) + "[" +
                  std::string(type_name(key)) + "]", e->pos);
      }
      return p;
    }
    case NodeKind::Prop: {
      auto pr = static_cast<const Prop*>(e);
      Value* c = place(in, pr->obj.get(), f, write, scratch);
      if (c == nullptr) return nullptr;
      if (!c->is(Type::Map)) raise("Property not found: " + pr->name, e->pos);
      auto& m = c->map_mut();
      auto it = m.find(pr->name);
      if (it == m.end()) {
        it = m.emplace(pr->name, Value()).first;
        in.check_map(m, e->pos);
      }
      return &it->second;
    }
    case NodeKind::Missing:
      if (f.caller != nullptr) {
        if (Value* v = caller_variable(f, static_cast<const VarMissing*>(e)->name)) return &v->deref_mut();
      }
      raise("Variable not found: " + static_cast<const VarMissing*>(e)->name, e->pos);
    case NodeKind::Other:
    case NodeKind::Lit:
      break;
  }
  return nullptr;
}

bool is_path(const Expr* e) {
  switch (e->kind) {
    case NodeKind::Var:
    case NodeKind::This: return true;
    case NodeKind::Index: return is_path(static_cast<const Index*>(e)->obj.get());
    case NodeKind::Prop: return is_path(static_cast<const Prop*>(e)->obj.get());
    default: return false;
  }
}

// `x op= v` in place; strings and arrays grow without a copy when they are not shared.
void apply_op(Interp& in, Value& target, Op op, Value v, Pos pos) {
  if (op == Op::Add) {
    if (target.is(Type::String) && !v.is(Type::Unit)) {
      std::string& s = target.str_mut();
      if (v.is(Type::String)) {
        charge_work(v.str().size());
        if (s.size() + v.str().size() > in.limits.max_string_bytes) raise("Length of string too large", pos, false);
        s += v.str();
      } else {
        s += to_display(v, in.limits.max_string_bytes);
      }
      in.check_string(s, pos);
      return;
    }
    if (target.is(Type::Array)) {
      if (v.is(Type::Array) && target.arr().size() + v.arr().size() > in.limits.max_array_size) {
        raise("Size of array too large", pos, false);  // before the memory for it is taken
      }
      Array& a = target.arr_mut();
      if (v.is(Type::Array)) {
        charge_work(v.arr().size());
        if (v.heap() == target.heap()) {
          Array copy = a;
          a.insert(a.end(), copy.begin(), copy.end());
        } else {
          a.insert(a.end(), v.arr().begin(), v.arr().end());
        }
      } else {
        a.push_back(std::move(v));
      }
      in.check_array(a, pos);
      return;
    }
  }
  if (op == Op::Add && target.is(Type::Blob) && (v.is(Type::Int) || v.is(Type::Blob))) {
    // a byte, or another blob, added at the end
    auto& b = target.bytes_mut();
    if (v.is(Type::Int)) {
      b.push_back(static_cast<std::uint8_t>(v.as_int()));
    } else if (v.heap() == target.heap()) {
      std::vector<std::uint8_t> copy = b;
      b.insert(b.end(), copy.begin(), copy.end());
    } else {
      charge_work(v.bytes().size());
      b.insert(b.end(), v.bytes().begin(), v.bytes().end());
    }
    if (b.size() > in.limits.max_string_bytes) raise("Size of BLOB too large", pos, false);
    return;
  }
  target = binop(in, op, target, v, pos);
}

std::int64_t bit_index(std::int64_t i, Pos pos) {
  std::int64_t k = i < 0 ? i + 64 : i;
  if (k < 0 || k >= 64) {
    raise("Bit-field index " + std::to_string(i) + " out of bounds: only 64 bits in a bit field", pos);
  }
  return k;
}

// Bits [lo, hi) of a bit-field range.
// Both ends must lie within the 64 bits (an exclusive end may be 64); the start counts from the
// lowest bit, while a negative end counts from the top.
std::pair<std::int64_t, std::int64_t> bit_range(const RangeObj& r, Pos pos) {
  if (r.start < 0) {
    raise("Bit-field index " + std::to_string(r.start) + " out of bounds: only 64 bits in a bit field", pos);
  }
  std::int64_t lo = bit_index(r.start, pos);
  Wide hi = static_cast<Wide>(r.end) + (r.inclusive ? 1 : 0);
  if (r.end < 0) hi += 64;
  if (hi < 0 || hi > 64) {
    raise("Bit-field index " + std::to_string(r.end) + " out of bounds: only 64 bits in a bit field", pos);
  }
  hi = std::max<Wide>(hi, lo);
  return {lo, static_cast<std::int64_t>(hi)};
}

std::uint64_t low_mask(std::int64_t n) { return n >= 64 ? ~0ull : ((1ull << n) - 1); }

}  // namespace

std::pair<std::size_t, std::size_t> char_range_bytes(const std::string& s, const RangeObj& r) {
  const Wide from = std::max<Wide>(r.start, 0);
  // an empty selection sits where the range starts, which is where an assignment inserts
  const Wide to = std::max<Wide>(static_cast<Wide>(r.end) + (r.inclusive ? 1 : 0), from);
  std::size_t b = s.size(), e = s.size();
  Wide count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count == from) b = i;
    if (count == to) {
      e = i;
      break;
    }
    ++count;
  }
  return {b, e};
}

Value index_get(Interp& in, const Value& o, const Value& k, Pos pos) {
  switch (o.type()) {
    case Type::Array:
      if (k.is(Type::Int)) return o.arr()[static_cast<std::size_t>(array_index(k.as_int(), o.arr().size(), pos))];
      break;
    case Type::Map: {
      std::string key = key_text(k, pos, o);
      auto it = o.map_ref().find(key);
      return it == o.map_ref().end() ? Value() : it->second;
    }
    case Type::String:
      if (k.is(Type::Int)) {
        auto chars = utf8_chars(o.str());
        std::int64_t n = static_cast<std::int64_t>(chars.size());
        std::int64_t i = k.as_int() < 0 ? k.as_int() + n : k.as_int();
        if (i < 0 || i >= n) {
          raise("String index " + std::to_string(k.as_int()) + " out of bounds: only " +
                    std::to_string(n) + " characters in string", pos);
        }
        return Value::character(chars[static_cast<std::size_t>(i)]);
      }
      if (k.is(Type::Range)) {
        auto [b, e] = char_range_bytes(o.str(), range_of(k));
        return Value::string(o.str().substr(b, e - b));
      }
      break;
    case Type::Int:
      if (k.is(Type::Int)) return Value::boolean((o.as_int() >> bit_index(k.as_int(), pos)) & 1);
      if (k.is(Type::Range)) {
        auto [lo, hi] = bit_range(range_of(k), pos);
        auto u = static_cast<std::uint64_t>(o.as_int());
        return Value::integer(static_cast<std::int64_t>((u >> lo) & low_mask(hi - lo)));
      }
      break;
    case Type::Blob:
      if (k.is(Type::Int)) return Value::integer(o.bytes()[static_cast<std::size_t>(array_index(k.as_int(), o.bytes().size(), pos))]);
      break;
    default: break;
  }
  (void)in;
  raise("Indexer unavailable: " + std::string(type_name(o)) + "[" + std::string(type_name(k)) + "]", pos);
}

namespace {
void index_set(Interp& in, Value& c, const Value& key, Value v, const Assign& a) {
  Pos pos = a.pos;
  auto combine = [&](const Value& old) -> Value {
    if (a.coalesce) return old.is_unit() ? v : old;
    if (!a.has_op) return v;
    return binop(in, a.op, old, v, pos);
  };
  if (c.is(Type::Int)) {
    auto u = static_cast<std::uint64_t>(c.as_int());
    if (key.is(Type::Int)) {
      auto bit = bit_index(key.as_int(), pos);
      Value nv = combine(Value::boolean((u >> bit) & 1));
      bool on = nv.is(Type::Bool) ? nv.as_bool() : nv.is(Type::Int) ? nv.as_int() != 0 : false;
      if (!nv.is(Type::Bool) && !nv.is(Type::Int)) raise("Data type incorrect: " + std::string(type_name(nv)) + " (expecting bool)", pos);
      u = on ? (u | (1ull << bit)) : (u & ~(1ull << bit));
      c = Value::integer(static_cast<std::int64_t>(u));
      return;
    }
    if (key.is(Type::Range)) {
      auto [lo, hi] = bit_range(range_of(key), pos);
      auto mask = low_mask(hi - lo);
      Value nv = combine(Value::integer(static_cast<std::int64_t>((u >> lo) & mask)));
      if (!nv.is(Type::Int)) raise("Data type incorrect: " + std::string(type_name(nv)) + " (expecting i64)", pos);
      u = (u & ~(mask << lo)) | ((static_cast<std::uint64_t>(nv.as_int()) & mask) << lo);
      c = Value::integer(static_cast<std::int64_t>(u));
      return;
    }
  }
  if (c.is(Type::String) && key.is(Type::Int)) {
    auto chars = utf8_chars(c.str());
    std::int64_t n = static_cast<std::int64_t>(chars.size());
    std::int64_t i = key.as_int() < 0 ? key.as_int() + n : key.as_int();
    if (i < 0 || i >= n) {
      raise("String index " + std::to_string(key.as_int()) + " out of bounds: only " +
                std::to_string(n) + " characters in string", pos);
    }
    Value nv = combine(Value::character(chars[static_cast<std::size_t>(i)]));
    if (!nv.is(Type::Char)) raise("Data type incorrect: " + std::string(type_name(nv)) + " (expecting char)", pos);
    chars[static_cast<std::size_t>(i)] = nv.as_char();
    std::string s;
    for (char32_t ch : chars) append_utf8(s, ch);
    c = Value::string(std::move(s));
    return;
  }
  if (c.is(Type::String) && key.is(Type::Range)) {
    // the selected characters give way to the text, which may be longer or shorter
    auto [b, e] = char_range_bytes(c.str(), range_of(key));
    Value nv = combine(Value::string(c.str().substr(b, e - b)));
    if (!nv.is(Type::String)) raise("Data type incorrect: " + std::string(type_name(nv)) + " (expecting string)", pos);
    if (c.str().size() - (e - b) + nv.str().size() > in.limits.max_string_bytes) {
      raise("Length of string too large", pos, false);
    }
    c.str_mut().replace(b, e - b, nv.str());
    return;
  }
  if (c.is(Type::Blob) && key.is(Type::Int)) {
    auto& b = c.bytes_mut();
    auto i = static_cast<std::size_t>(array_index(key.as_int(), b.size(), pos));
    Value nv = combine(Value::integer(b[i]));
    if (!nv.is(Type::Int)) raise("Data type incorrect: " + std::string(type_name(nv)) + " (expecting i64)", pos);
    b[i] = static_cast<std::uint8_t>(nv.as_int());
    return;
  }
  Value* p = index_place(in, c, key, pos);
  if (p == nullptr) {
    raise("Indexer unavailable: " + std::string(type_name(c)) + "[" + std::string(type_name(key)) + "]", pos);
  }
  if (a.coalesce) {
    if (p->is_unit()) *p = std::move(v);
  } else if (a.has_op) {
    apply_op(in, *p, a.op, std::move(v), pos);
  } else {
    *p = std::move(v);
  }
}

// `?.` or `?[]` on (): the rest of the chain is skipped and gives ().
Value short_circuit(Interp& in) {
  in.ctrl = Ctrl::Short;
  return Value();
}

bool truthy(const Value& c, Pos pos) {
  if (!c.is(Type::Bool)) raise("Data type incorrect: " + std::string(type_name(c)) + " (expecting bool)", pos);
  return c.as_bool();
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

}  // namespace

// ---- node evaluation -------------------------------------------------------------------------

Value VarMissing::eval(Interp&, Frame& f) const {
  if (f.caller != nullptr) {
    if (Value* v = caller_variable(f, name)) return v->deref();
  }
  if (fn_program == nullptr) raise("Variable not found: " + name, pos);
  auto* o = new FnObj;
  o->name = name;
  o->program = fn_program;
  o->keep = fn_program->shared_from_this();
  return Value::adopt(Type::FnPtr, o);
}

Value ThisGet::eval(Interp&, Frame& f) const {
  if (f.this_ptr == nullptr) raise("'this' is not bound", pos);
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

Value Unary::eval(Interp& in, Frame& f) const {
  Value v = e->eval(in, f);
  KX_CHECK(in);
  switch (op) {
    case Op::Neg:
      if (v.is(Type::Int)) {
        if (v.as_int() == INT64_MIN) raise("Negation overflow: -" + std::to_string(v.as_int()), pos);
        return Value::integer(-v.as_int());
      }
      if (v.is(Type::Float)) return Value::floating(-v.as_float());
      break;
    case Op::Plus:
      if (v.is(Type::Int) || v.is(Type::Float)) return v;
      break;
    default:
      if (v.is(Type::Bool)) return Value::boolean(!v.as_bool());
      break;
  }
  Value* args[1] = {&v};
  no_function(op_symbol(op), args, pos);
}

Value Binary::eval(Interp& in, Frame& f) const {
  if (op == Op::And || op == Op::Or || op == Op::Coalesce) {
    Value a = l->eval(in, f);
    KX_CHECK(in);
    if (op == Op::Coalesce) {
      if (!a.is_unit()) return a;
      return r->eval(in, f);
    }
    if (!a.is(Type::Bool)) {
      Value b;
      no_op(op, a, b, pos);
    }
    if (op == Op::And ? !a.as_bool() : a.as_bool()) return a;
    Value b = r->eval(in, f);
    KX_CHECK(in);
    if (!b.is(Type::Bool)) no_op(op, a, b, pos);
    return b;
  }
  Value ta, tb;
  const Value* a = fast_peek(l.get(), f);
  if (a == nullptr) {
    ta = l->eval(in, f);
    KX_CHECK(in);
    a = &ta;
  }
  const Value* b = fast_peek(r.get(), f);
  if (b == nullptr) {
    tb = r->eval(in, f);
    KX_CHECK(in);
    b = &tb;
  }
  if (a->is(Type::Int) && b->is(Type::Int)) {
    const std::int64_t x = a->as_int(), y = b->as_int();
    switch (op) {
      case Op::BitAnd: return Value::integer(x & y);
      case Op::BitOr: return Value::integer(x | y);
      case Op::Eq: return Value::boolean(x == y);
      case Op::Ne: return Value::boolean(x != y);
      case Op::Lt: return Value::boolean(x < y);
      case Op::Le: return Value::boolean(x <= y);
      case Op::Gt: return Value::boolean(x > y);
      case Op::Ge: return Value::boolean(x >= y);
      default: return int_op(op, x, y, pos);
    }
  }
  return binop(in, op, *a, *b, pos);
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
  raise("Property not found: " + name, pos);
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
        if (method) raise("Cannot modify constant: " + root->name, root->pos);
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

Value SafeChain::eval(Interp& in, Frame& f) const {
  Value v = e->eval(in, f);
  if (in.ctrl == Ctrl::Short) {
    in.ctrl = Ctrl::None;
    return Value();
  }
  return v;
}

Value ModCall::eval(Interp& in, Frame& f) const {
  ArgValues av;
  if (!av.eval(in, f, args)) return Value();
  const Value& m = f.slots[slot].deref();
  std::vector<Value*> ptrs;
  for (auto& v : av.view) ptrs.push_back(&v);
  if (!m.is(Type::Module)) raise("Module not found: " + module, pos);
  const auto& mod = *static_cast<ModObj*>(m.heap())->mod;
  const FnDef* d = mod.program->find(name, static_cast<int>(av.view.size()));
  if (d == nullptr || d->is_private) no_function(module + "::" + name, ptrs, pos);
  return in.call_def(*d, av.view, nullptr, pos);
}

Value ModVar::eval(Interp&, Frame& f) const {
  const Value& m = f.slots[slot].deref();
  if (!m.is(Type::Module)) raise("Module not found: " + module, pos);
  const auto& mod = *static_cast<ModObj*>(m.heap())->mod;
  auto it = mod.vars.find(name);
  if (it == mod.vars.end()) raise("Variable not found: " + module + "::" + name, pos);
  return it->second;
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

Value Assign::eval(Interp& in, Frame& f) const {
  Value v = value->eval(in, f);
  KX_CHECK(in);
  if (target->kind == NodeKind::Index) {
    auto ix = static_cast<const Index*>(target.get());
    Value key = ix->idx->eval(in, f);
    KX_CHECK(in);
    Value* c = place(in, ix->obj.get(), f, true);
    KX_CHECK(in);
    index_set(in, *c, key, std::move(v), *this);
    return Value();
  }
  Value* p = place(in, target.get(), f, true);
  KX_CHECK(in);
  if (coalesce) {
    if (p->is_unit()) *p = std::move(v);
  } else if (has_op) {
    apply_op(in, *p, op, std::move(v), pos);
  } else {
    *p = std::move(v);
  }
  return Value();
}

Value GlobalVar::eval(Interp& in, Frame& f) const {
  const Map& g = in.globals(f.program);
  auto it = g.find(name);
  if (it == g.end()) raise("Variable not found: global::" + name, pos);
  return it->second;
}

Value Let::eval(Interp& in, Frame& f) const {
  if (init) {
    Value v = init->eval(in, f);
    KX_CHECK(in);
    if (!global_name.empty()) in.globals(f.program)[global_name] = v;
    f.slots[slot] = std::move(v);
  } else {
    f.slots[slot] = Value();
  }
  return Value();
}

Value Block::eval(Interp& in, Frame& f) const {
  Value last;
  for (const auto& s : stmts) {
    in.count_op(s->pos);
    last = s->eval(in, f);
    KX_CHECK(in);
  }
  return last;
}

Value If::eval(Interp& in, Frame& f) const {
  for (const auto& [cond, then] : branches) {
    Value c = cond->eval(in, f);
    KX_CHECK(in);
    if (truthy(c, cond->pos)) return then->eval(in, f);
  }
  if (otherwise) return otherwise->eval(in, f);
  return Value();
}

namespace {
// After one pass of a loop body: true when the loop must end; `out` then holds its value.
bool loop_exit(Interp& in, Value& out) {
  switch (in.ctrl) {
    case Ctrl::None: return false;
    case Ctrl::Continue: in.ctrl = Ctrl::None; return false;
    case Ctrl::Break:
      in.ctrl = Ctrl::None;
      out = std::move(in.ctrl_value);
      in.ctrl_value = Value();
      return true;
    case Ctrl::Return:
    case Ctrl::Short: return true;
  }
  return true;
}
}  // namespace

Value While::eval(Interp& in, Frame& f) const {
  Value out;
  for (;;) {
    in.count_op(pos);
    Value c = cond->eval(in, f);
    KX_CHECK(in);
    if (!truthy(c, cond->pos)) return Value();
    body->eval(in, f);
    if (loop_exit(in, out)) return out;
  }
}

Value Loop::eval(Interp& in, Frame& f) const {
  Value out;
  for (;;) {
    in.count_op(pos);
    body->eval(in, f);
    if (loop_exit(in, out)) return out;
  }
}

Value DoLoop::eval(Interp& in, Frame& f) const {
  Value out;
  for (;;) {
    in.count_op(pos);
    body->eval(in, f);
    if (loop_exit(in, out)) return out;
    Value c = cond->eval(in, f);
    KX_CHECK(in);
    if (truthy(c, cond->pos) == until) return Value();
  }
}

Value For::eval(Interp& in, Frame& f) const {
  Value out;
  // One variable for the whole loop, written on each pass: a closure that captures it sees the
  // value it holds now, not the value of the pass that made the closure.
  f.slots[var_slot] = Value();
  if (index_slot >= 0) f.slots[index_slot] = Value();
  auto step = [&](Value item, std::int64_t index) -> bool {
    in.count_op(pos);
    f.slots[var_slot].deref_mut() = std::move(item);
    if (index_slot >= 0) f.slots[index_slot].deref_mut() = Value::integer(index);
    body->eval(in, f);
    return loop_exit(in, out);
  };
  auto ints = [&](std::int64_t from, std::int64_t to, bool inclusive, std::int64_t by) -> Value {
    std::int64_t index = 0;
    if (by > 0) {
      for (std::int64_t i = from; inclusive ? i <= to : i < to; ++index) {
        if (step(Value::integer(i), index)) return out;
        if (__builtin_add_overflow(i, by, &i)) break;
      }
    } else if (by < 0) {
      for (std::int64_t i = from; inclusive ? i >= to : i > to; ++index) {
        if (step(Value::integer(i), index)) return out;
        if (__builtin_add_overflow(i, by, &i)) break;
      }
    }
    return Value();
  };
  if (auto b = dynamic_cast<const Binary*>(iterable.get()); b && (b->op == Op::Range || b->op == Op::RangeIncl)) {
    Value lo = b->l->eval(in, f);
    KX_CHECK(in);
    Value hi = b->r->eval(in, f);
    KX_CHECK(in);
    if (lo.is(Type::Int) && hi.is(Type::Int)) return ints(lo.as_int(), hi.as_int(), b->op == Op::RangeIncl, 1);
    raise("For loop expects iterable type", iterable->pos);
  }
  Value it = iterable->eval(in, f);
  KX_CHECK(in);
  switch (it.type()) {
    case Type::Range: {
      const auto& r = range_of(it);
      if (r.floating) {
        std::int64_t index = 0;
        for (double x = r.fstart; r.fstep > 0 ? x < r.fend : x > r.fend; x += r.fstep, ++index) {
          if (step(Value::floating(x), index)) return out;
        }
        return Value();
      }
      return ints(r.start, r.end, r.inclusive, r.step);
    }
    case Type::Array: {
      // iterates the array as it was when the loop started
      Value keep = it;
      const Array& a = keep.arr();
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (step(a[i], static_cast<std::int64_t>(i))) return out;
      }
      return Value();
    }
    case Type::String: {
      auto chars = utf8_chars(it.str());
      for (std::size_t i = 0; i < chars.size(); ++i) {
        if (step(Value::character(chars[i]), static_cast<std::int64_t>(i))) return out;
      }
      return Value();
    }
    case Type::Blob: {
      Value keep = it;
      const auto& b = keep.bytes();
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (step(Value::integer(b[i]), static_cast<std::int64_t>(i))) return out;
      }
      return Value();
    }
    default: raise("For loop expects iterable type", iterable->pos);
  }
}

Value Jump::eval(Interp& in, Frame& f) const {
  Value v;
  if (value) {
    v = value->eval(in, f);
    KX_CHECK(in);
  }
  in.ctrl = kind;
  in.ctrl_value = std::move(v);
  return Value();
}

Value Throw::eval(Interp& in, Frame& f) const {
  Value v;
  if (value) {
    v = value->eval(in, f);
    KX_CHECK(in);
  } else if (rethrow_slot >= 0) {
    v = f.slots[rethrow_slot].deref();
  }
  RuntimeError e;
  e.msg = "Runtime error: " + to_display(v, in.limits.max_string_bytes);
  e.pos = pos;
  e.is_throw = true;
  e.thrown = std::move(v);
  throw e;
}

Value Try::eval(Interp& in, Frame& f) const {
  const int saved_depth = in.depth;
  try {
    return body->eval(in, f);
  } catch (RuntimeError& e) {
    if (!e.catchable) throw;
    in.depth = saved_depth;
    in.ctrl = Ctrl::None;
    f.slots[err_slot] = e.is_throw ? std::move(e.thrown) : Value::string(e.msg);
  }
  return handler->eval(in, f);
}

Value Switch::eval(Interp& in, Frame& f) const {
  Value s = subject->eval(in, f);
  KX_CHECK(in);
  for (const auto& c : cases) {
    bool match = c.patterns.empty();
    for (const auto& p : c.patterns) {
      Value pv = p->eval(in, f);
      KX_CHECK(in);
      if (pv.is(Type::Range) && s.is(Type::Int)) {
        const auto& r = range_of(pv);
        auto x = s.as_int();
        match = x >= r.start && (r.inclusive ? x <= r.end : x < r.end);
      } else {
        match = s.type() == pv.type() && values_equal(s, pv);
      }
      if (match) break;
    }
    if (!match) continue;
    if (c.guard) {
      Value g = c.guard->eval(in, f);
      KX_CHECK(in);
      if (!truthy(g, c.guard->pos)) continue;
    }
    return c.body->eval(in, f);
  }
  return Value();
}

Value Import::eval(Interp& in, Frame& f) const {
  Value p = path->eval(in, f);
  KX_CHECK(in);
  if (!p.is(Type::String)) raise("Module name must be a string", path->pos);
  Value m = in.import_module(p.str(), f.program->folder, pos);
  if (slot >= 0) f.slots[slot] = std::move(m);
  return Value();
}

}  // namespace kalvex::script
