#pragma once
// The memory a run may take. While a MemoryBudget lives, every allocation its thread makes is
// counted, and one that would pass the bound is refused with std::bad_alloc before any memory
// is taken, so a runaway script fails alone instead of exhausting the process. Strings, arrays,
// maps and blobs all live in such allocations, as do the compiled script and the evaluator's
// own bookkeeping.
#include <cstddef>

namespace kalvex::script {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t max_bytes) noexcept;
  ~MemoryBudget();
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Ends the counting early (before the failure is turned into text, for instance).
  void stop() noexcept;
  // An allocation was refused because of the bound.
  bool exceeded() const noexcept;
  // Bytes held now by what this thread allocated while counting.
  std::ptrdiff_t used() const noexcept;
};

}  // namespace kalvex::script
