#pragma once
// The session lock: a mutex that hands itself to waiters strictly in the order in which they
// asked for it, so a burst of commands from the page is served first come, first served and no
// task can be overtaken for ever by later ones.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace kalvex::runtime {

class FifoMutex {
 public:
  void lock();
  void unlock();
  // How many have asked for the lock and not yet released it (the holder included).
  std::uint64_t queued();

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t now_serving_ = 0;
};

// A value that can only be reached while its FifoMutex is held.
template <class T>
class Locked {
 public:
  class Guard {
   public:
    explicit Guard(Locked& owner) : owner_(&owner) { owner_->mutex_.lock(); }
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Ends the section early; the guard is empty afterwards.
    void unlock() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->mutex_.unlock();
    }

   private:
    Locked* owner_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(*this); }
  std::uint64_t queued() { return mutex_.queued(); }

 private:
  FifoMutex mutex_;
  T value_{};
};

template <class T>
using SharedLocked = std::shared_ptr<Locked<T>>;

}  // namespace kalvex::runtime
