// The allocation functions of the whole program are replaced by these, which count only on a
// thread that runs a script under a MemoryBudget: elsewhere they are malloc and free.
#include "script/budget.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "script/interp.hpp"

namespace kalvex::script {
namespace {

struct Counter {
  bool active;
  bool exceeded;
  std::ptrdiff_t used;
  std::ptrdiff_t limit;
};
// Plain data: usable from the allocation functions at any point of a thread's life.
constinit thread_local Counter counter{};

// An allocation costs the evaluator more than a plain operation, whatever its size: counted as
// work, so a loop of allocating library calls reaches the operation bound in time proportionate
// to what it does.
constexpr std::size_t kWorkPerAllocation = 32;

void* allocate(std::size_t n) {
  if (n == 0) n = 1;
  if (counter.active) {
    std::ptrdiff_t total = 0;
    if (n > static_cast<std::size_t>(counter.limit) ||
        __builtin_add_overflow(counter.used, static_cast<std::ptrdiff_t>(n), &total) || total > counter.limit) {
      counter.exceeded = true;
      throw std::bad_alloc();
    }
    charge_work(kWorkPerAllocation + n / 64);
  }
  for (;;) {
    if (void* p = std::malloc(n)) {
      if (counter.active) counter.used += static_cast<std::ptrdiff_t>(malloc_usable_size(p));
      return p;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  if (counter.active) counter.used -= static_cast<std::ptrdiff_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

MemoryBudget::MemoryBudget(std::size_t max_bytes) noexcept {
  const auto limit = std::min<std::size_t>(max_bytes, PTRDIFF_MAX);
  counter = Counter{true, false, 0, static_cast<std::ptrdiff_t>(limit)};
}

MemoryBudget::~MemoryBudget() { stop(); }

void MemoryBudget::stop() noexcept { counter.active = false; }
bool MemoryBudget::exceeded() const noexcept { return counter.exceeded; }
std::ptrdiff_t MemoryBudget::used() const noexcept { return counter.used; }

}  // namespace kalvex::script

void* operator new(std::size_t n) { return kalvex::script::allocate(n); }
void* operator new[](std::size_t n) { return kalvex::script::allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return kalvex::script::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return kalvex::script::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { kalvex::script::release(p); }
void operator delete[](void* p) noexcept { kalvex::script::release(p); }
void operator delete(void* p, std::size_t) noexcept { kalvex::script::release(p); }
void operator delete[](void* p, std::size_t) noexcept { kalvex::script::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kalvex::script::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kalvex::script::release(p); }
