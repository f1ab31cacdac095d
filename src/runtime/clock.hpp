#pragma once
// The monotonic clock every timed piece of the program sleeps on. Production code uses
// SteadyClock; tests use ManualClock and move time forward themselves, so no test waits for
// real seconds. Every sleep can be cut short through a std::stop_token.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <stop_token>

namespace kalvex::runtime {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Sleeps until `deadline`; returns false when `stop` was requested first.
  virtual bool sleep_until(TimePoint deadline, std::stop_token stop = {}) = 0;
  // Sleeps for `d` (saturating at the end of time); returns false when stopped first.
  bool sleep_for(Duration d, std::stop_token stop = {});
};

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override;
  bool sleep_until(TimePoint deadline, std::stop_token stop = {}) override;
};

// The clock of the whole program.
Clock& steady_clock();

// A clock that only moves when a test says so. Sleepers wake when `advance` carries the time
// past their deadline.
class ManualClock final : public Clock {
 public:
  TimePoint now() const override;
  bool sleep_until(TimePoint deadline, std::stop_token stop = {}) override;

  void advance(Duration d);
  // How many threads sleep on this clock and are still to be woken by time: a sleeper whose
  // deadline the clock has passed, or whose stop was requested, no longer counts, though its
  // thread may not have run since. So a test that moves the clock on once a task sleeps again
  // never mistakes the task's last sleep for its next one.
  std::size_t sleepers() const;
  // Blocks (for real time, at most `timeout`) until at least `n` threads sleep on the clock as
  // `sleepers` counts them; true when they do. Lets a test step a task through its sleeps one
  // by one.
  bool wait_for_sleepers(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  struct Sleeper {
    TimePoint deadline;
    std::stop_token stop;
  };
  std::size_t waiting() const;  // with mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  TimePoint now_{};
  std::list<Sleeper> sleepers_;
};

// `t + d` without overflow: a sleep that long simply never ends by itself.
TimePoint saturating_add(TimePoint t, Duration d);

}  // namespace kalvex::runtime
