#include "runtime/fifo_mutex.hpp"

namespace kalvex::runtime {

void FifoMutex::lock() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return now_serving_ == ticket; });
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mutex_);
    ++now_serving_;
  }
  // Every waiter checks whether its ticket came up; only the next one proceeds.
  turn_.notify_all();
}

std::uint64_t FifoMutex::queued() {
  std::lock_guard lock(mutex_);
  return next_ticket_ - now_serving_;
}

}  // namespace kalvex::runtime
