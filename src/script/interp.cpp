// The interpreter's state for one run: errors, the bounds on operations and time, the slot
// stack, and running a program's top level. The evaluation of the nodes is in eval_expr.cpp,
// eval_stmt.cpp, operators.cpp, places.cpp, calls.cpp and modules.cpp.
#include "script/interp.hpp"

#include <chrono>
#include <ctime>

#include "script/eval.hpp"

namespace kalvex::script {

void raise(std::string msg, Pos pos, bool catchable) {
  RuntimeError e;
  e.msg = std::move(msg);
  e.pos = pos;
  e.catchable = catchable;
  throw e;
}

void raise(ErrorDetail detail, std::string msg, Pos pos) {
  RuntimeError e;
  e.msg = std::move(msg);
  e.pos = pos;
  e.detail = std::move(detail);
  throw e;
}

void raise_array_bounds(std::int64_t index, std::size_t n, Pos pos) {
  raise({ErrorKind::ArrayBounds, {}, index, static_cast<std::int64_t>(n)},
        "Array index " + std::to_string(index) + " out of bounds: only " + std::to_string(n) +
            " elements in array",
        pos);
}

void raise_string_bounds(std::int64_t index, std::size_t n, Pos pos) {
  raise({ErrorKind::StringBounds, {}, index, static_cast<std::int64_t>(n)},
        "String index " + std::to_string(index) + " out of bounds: only " + std::to_string(n) +
            " characters in string",
        pos);
}

void raise_bit_bounds(std::int64_t index, Pos pos) {
  raise({ErrorKind::BitFieldBounds, {}, index, 64},
        "Bit-field index " + std::to_string(index) + " out of bounds: only 64 bits in a bit field",
        pos);
}

void raise_mismatch(const Value& got, std::string_view expected, Pos pos) {
  raise({ErrorKind::MismatchDataType},
        "Data type incorrect: " + std::string(type_name(got)) + " (expecting " +
            std::string(expected) + ")",
        pos);
}

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Runtime:
      return "ErrorRuntime";
    case ErrorKind::Arithmetic:
      return "ErrorArithmetic";
    case ErrorKind::VariableNotFound:
      return "ErrorVariableNotFound";
    case ErrorKind::PropertyNotFound:
      return "ErrorPropertyNotFound";
    case ErrorKind::FunctionNotFound:
      return "ErrorFunctionNotFound";
    case ErrorKind::ModuleNotFound:
      return "ErrorModuleNotFound";
    case ErrorKind::InModule:
      return "ErrorInModule";
    case ErrorKind::UnboundThis:
      return "ErrorUnboundThis";
    case ErrorKind::MismatchDataType:
      return "ErrorMismatchDataType";
    case ErrorKind::IndexingType:
      return "ErrorIndexingType";
    case ErrorKind::ArrayBounds:
      return "ErrorArrayBounds";
    case ErrorKind::StringBounds:
      return "ErrorStringBounds";
    case ErrorKind::BitFieldBounds:
      return "ErrorBitFieldBounds";
    case ErrorKind::For:
      return "ErrorFor";
    case ErrorKind::AssignmentToConstant:
      return "ErrorAssignmentToConstant";
    case ErrorKind::NonPureMethodCallOnConstant:
      return "ErrorNonPureMethodCallOnConstant";
  }
  return "ErrorRuntime";
}

void no_function(std::string_view name, std::span<Value*> args, Pos pos) {
  std::string signature(name);
  signature += " (";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) signature += ", ";
    signature += type_name(*args[i]);
  }
  signature += ')';
  std::string msg = "Function not found: " + signature;
  raise({ErrorKind::FunctionNotFound, std::move(signature)}, std::move(msg), pos);
}

namespace {

constexpr std::size_t kStackSlots = 1u << 16;

}  // namespace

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

}  // namespace kalvex::script
