#include "runtime/clock.hpp"

#include <algorithm>
#include <limits>

namespace kalvex::runtime {

TimePoint saturating_add(TimePoint t, Duration d) {
  const auto rep = t.time_since_epoch().count();
  const auto add = d.count();
  constexpr auto max = std::numeric_limits<Duration::rep>::max();
  constexpr auto min = std::numeric_limits<Duration::rep>::min();
  if (add > 0 && rep > max - add) return TimePoint(Duration(max));
  if (add < 0 && rep < min - add) return TimePoint(Duration(min));
  return TimePoint(Duration(rep + add));
}

bool Clock::sleep_for(Duration d, std::stop_token stop) {
  return sleep_until(saturating_add(now(), d), std::move(stop));
}

TimePoint SteadyClock::now() const {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

bool SteadyClock::sleep_until(TimePoint deadline, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // Waiting in bounded slices keeps a far deadline from overflowing the library's own
  // conversion to the system's wait call.
  constexpr auto slice = std::chrono::hours(24);
  while (!stop.stop_requested()) {
    const auto current = now();
    if (current >= deadline) return true;
    const auto until = deadline - current > slice ? current + slice : deadline;
    cv.wait_until(lock, stop, until, [] { return false; });
  }
  return false;
}

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

bool ManualClock::sleep_until(TimePoint deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  const auto self = sleepers_.insert(sleepers_.end(), Sleeper{deadline, stop});
  changed_.notify_all();
  const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
  sleepers_.erase(self);
  changed_.notify_all();
  return reached;
}

void ManualClock::advance(Duration d) {
  {
    std::lock_guard lock(mutex_);
    now_ = saturating_add(now_, d);
  }
  changed_.notify_all();
}

std::size_t ManualClock::waiting() const {
  return static_cast<std::size_t>(std::count_if(sleepers_.begin(), sleepers_.end(), [&](const Sleeper& s) {
    return s.deadline > now_ && !s.stop.stop_requested();
  }));
}

std::size_t ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return waiting();
}

bool ManualClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return waiting() >= n; });
}

}  // namespace kalvex::runtime
