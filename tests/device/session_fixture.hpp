#pragma once
// A session with everything real but the clock: the FIFO session lock, the task pool, the
// channel and the generator, with a ManualClock the test moves and a sink that keeps events.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "records/app_state.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/clock.hpp"
#include "runtime/event_sink.hpp"
#include "runtime/task_pool.hpp"

namespace kalvex::device::testing {

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << e.name << ' ' << e.payload;
}

class RecordingSink final : public runtime::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::function<void(const Event&)> hook;
    Event e{std::string(event), std::move(payload_json)};
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    // The hook runs before the event is recorded, as a slow window would deliver it.
    if (hook) hook(e);
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
  }

  void set_hook(std::function<void(const Event&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::size_t count(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) n += e.name == name;
    return n;
  }

  // Waits (real time, bounded) until `name` has been emitted `n` times in all.
  bool wait_count(std::string_view name, std::size_t n,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_) seen += e.name == name;
      return seen >= n;
    });
  }

  bool wait_for(const Event& wanted,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (e == wanted) return true;
      }
      return false;
    });
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::function<void(const Event&)> hook_;
};

class SessionTest : public ::testing::Test {
 protected:
  runtime::ManualClock clock;
  RecordingSink sink;
  records::SessionHandle state = records::make_session();
  // Declared last, so it goes first: its stop ends every task before the clock and sink go.
  runtime::TaskPool tasks;
  runtime::AppHandle app{&sink, &tasks, &clock};

  static Event state_event(std::string_view text) {
    return {"device:state", "\"" + std::string(text) + "\""};
  }

  // Moves the clock on, a frame period at a time, until every task has ended (generators end
  // at their next check of the run's flag, forwarders when their channel closes).
  void run_down() {
    auto idle = std::async(std::launch::async, [this] { tasks.wait_idle(); });
    while (idle.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      clock.advance(std::chrono::milliseconds(10));
    }
  }

  // Lets the generator asleep on the clock produce `n` more frames and waits until the
  // forwarder has delivered them; `sleepers` counts it with the other tasks asleep beside it.
  void produce_frames(std::size_t n, std::size_t sleepers = 1) {
    const std::size_t before = sink.count("measurement:frame");
    for (std::size_t i = 0; i < n; ++i) {
      ASSERT_TRUE(clock.wait_for_sleepers(sleepers));
      clock.advance(std::chrono::milliseconds(10));
      ASSERT_TRUE(sink.wait_count("measurement:frame", before + i + 1));
    }
  }
};

}  // namespace kalvex::device::testing
