#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/fifo_mutex.hpp"
#include "runtime/task_pool.hpp"

using namespace std::chrono_literals;
using namespace kalvex::runtime;

namespace {

// Waits (for real time, bounded generously: a busy machine may take seconds) until `pred` holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(FifoMutex, ServesWaitersInTheOrderTheyAsked) {
  Locked<std::vector<int>> order;
  auto holder = order.lock();  // every waiter queues behind this section
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 8; ++i) {
    // Waiter i starts only once waiter i-1 has taken its place in the queue.
    waiters.emplace_back([&, i] {
      auto guard = order.lock();
      guard->push_back(i);
    });
    ASSERT_TRUE(eventually([&] { return order.queued() == static_cast<std::uint64_t>(i) + 2; }));
  }
  holder.unlock();
  waiters.clear();
  auto guard = order.lock();
  EXPECT_EQ(*guard, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FifoMutex, GuardUnlocksOnceAndExcludesOthers) {
  Locked<int> counter(0);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        auto g = counter.lock();
        ++*g;
        g.unlock();
        g.unlock();  // a second unlock is a no-op, not a double release
      }
    });
  }
  threads.clear();
  EXPECT_EQ(*counter.lock(), 40000);
}

TEST(Channel, DeliversInOrderAndReportsTheEndAfterDraining) {
  auto [tx, rx] = make_channel<int>(4);
  std::jthread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
  });  // the sender goes when the thread ends
  std::vector<int> got;
  while (auto v = rx.recv()) got.push_back(*v);
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, BlockedSenderWakesAndFailsWhenTheReceiverGoes) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1));  // now full
  std::atomic<int> result{-1};
  std::jthread sender([&] { result = tx.send(2) ? 1 : 0; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1) << "a send into a full channel must wait";
  rx.close();
  ASSERT_TRUE(eventually([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(tx.send(3));
}

TEST(Channel, BlockedReceiverWakesWhenTheSenderGoes) {
  auto [tx, rx] = make_channel<int>(2);
  std::atomic<int> state{0};
  std::jthread receiver([&, rx = std::move(rx)]() mutable { state = rx.recv() ? 2 : 1; });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(state.load(), 0);
  tx.close();
  ASSERT_TRUE(eventually([&] { return state.load() != 0; }));
  EXPECT_EQ(state.load(), 1);
}

TEST(ManualClock, SleepersWakeOnlyWhenTimeIsCarriedPastTheirDeadline) {
  ManualClock clock;
  std::atomic<int> woke{0};
  std::jthread sleeper([&] {
    EXPECT_TRUE(clock.sleep_for(500ms));
    woke = 1;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(499ms);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(woke.load(), 0);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return woke.load() == 1; }));
}

TEST(ManualClock, ASleeperStopsCountingAsSoonAsItsDeadlineIsPassedOrItIsStopped) {
  ManualClock clock;
  std::stop_source stop;
  std::jthread due([&] { EXPECT_TRUE(clock.sleep_for(10ms)); });
  std::jthread stopped([&] { EXPECT_FALSE(clock.sleep_for(1h, stop.get_token())); });
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  // At once, whether or not the woken threads have run since: a test that moves the clock on
  // as soon as one sleeper is counted must not find the one just woken still there.
  clock.advance(10ms);
  EXPECT_EQ(clock.sleepers(), 1u);
  stop.request_stop();
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_FALSE(clock.wait_for_sleepers(1, 0ms));
}

TEST(Clock, SleepsEndEarlyWhenStopped) {
  ManualClock manual;
  for (Clock* clock : {&steady_clock(), static_cast<Clock*>(&manual)}) {
    std::stop_source stop;
    std::atomic<int> result{-1};
    std::jthread sleeper(
        [&] { result = clock->sleep_for(std::chrono::hours(1000), stop.get_token()) ? 1 : 0; });
    std::this_thread::sleep_for(10ms);
    stop.request_stop();
    ASSERT_TRUE(eventually([&] { return result.load() != -1; }));
    EXPECT_EQ(result.load(), 0);
  }
}

TEST(Clock, FarDeadlinesSaturateInsteadOfOverflowing) {
  const TimePoint t(Duration(1000));
  EXPECT_EQ(saturating_add(t, Duration::max()).time_since_epoch(), Duration::max());
  EXPECT_EQ(saturating_add(t, Duration(5)).time_since_epoch(), Duration(1005));
}

TEST(TaskPool, RunsBlockingTasksSideBySide) {
  TaskPool pool;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Each task waits until all have started: this only finishes if they run at the same time.
  for (int i = 0; i < 16; ++i) {
    pool.spawn([&](std::stop_token) {
      std::unique_lock lock(m);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, 60s, [&] { return arrived == 16; });
    });
  }
  pool.wait_idle();
  EXPECT_EQ(arrived, 16);
}

TEST(TaskPool, DestructionStopsSleepingTasksAndASwallowedThrowDoesNotEndThePool) {
  ManualClock clock;
  std::atomic<int> stopped{0};
  {
    TaskPool pool;
    pool.spawn([](std::stop_token) { throw std::runtime_error("boom"); });
    for (int i = 0; i < 3; ++i) {
      pool.spawn([&](std::stop_token stop) {
        if (!clock.sleep_for(std::chrono::hours(1), stop)) ++stopped;
      });
    }
    // All three must be asleep before the pool goes: tasks still queued are dropped unrun.
    ASSERT_TRUE(clock.wait_for_sleepers(3));
  }
  EXPECT_EQ(stopped.load(), 3);
}

TEST(TaskPool, StopAndWaitReportsATaskThatIgnoresTheStop) {
  std::atomic<bool> release{false};
  {
    TaskPool pool;
    ManualClock clock;
    pool.spawn([&](std::stop_token stop) { clock.sleep_for(std::chrono::hours(1), stop); });
    std::atomic<bool> deaf_running{false};
    pool.spawn([&](std::stop_token) {
      deaf_running = true;
      while (!release.load()) std::this_thread::sleep_for(1ms);  // deaf to the stop
    });
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    ASSERT_TRUE(eventually([&] { return deaf_running.load(); }));
    EXPECT_FALSE(pool.stop_and_wait(50ms));
    release = true;
    EXPECT_TRUE(pool.stop_and_wait(5s));
    pool.spawn([](std::stop_token) { FAIL() << "a stopped pool starts nothing"; });
  }
}
