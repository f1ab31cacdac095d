#pragma once
// A bounded first-in-first-out channel with one sending and one receiving end.
// A send waits while the channel is full and fails once the receiving end is gone; a receive
// waits while it is empty and reports the end once the sending end is gone and nothing is left.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace kalvex::runtime {

namespace detail {
template <class T>
struct ChannelCore {
  explicit ChannelCore(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<T> items;
  std::size_t capacity;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // False when the receiver is gone (the value is dropped) or `stop` was requested.
  bool send(T value, std::stop_token stop = {}) {
    if (!core_) return false;
    std::unique_lock lock(core_->mutex);
    core_->changed.wait(lock, stop, [&] {
      return !core_->receiver_alive || core_->items.size() < core_->capacity;
    });
    if (!core_->receiver_alive || stop.stop_requested()) return false;
    core_->items.push_back(std::move(value));
    lock.unlock();
    core_->changed.notify_all();
    return true;
  }

  void close() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->sender_alive = false;
    }
    core_->changed.notify_all();
    core_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next value, or nothing once the sender is gone and the channel is drained (or `stop`
  // was requested).
  std::optional<T> recv(std::stop_token stop = {}) {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->changed.wait(lock, stop, [&] { return !core_->items.empty() || !core_->sender_alive; });
    if (core_->items.empty()) return std::nullopt;
    T value = std::move(core_->items.front());
    core_->items.pop_front();
    lock.unlock();
    core_->changed.notify_all();
    return value;
  }

  void close() {
    if (!core_) return;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->items.clear();
    }
    core_->changed.notify_all();
    core_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace kalvex::runtime
