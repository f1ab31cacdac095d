// The session state machine with its real tasks, channel and generator on a clock the test
// drives: commands, events and their order, and the races between commands and tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "records/records.hpp"
#include "device/session.hpp"
#include "session_fixture.hpp"

namespace kalvex::device {
namespace {

using namespace std::chrono_literals;
using testing::Event;
using testing::SessionTest;

std::vector<std::uint64_t> frame_event_seqs(const std::vector<Event>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) {
    if (e.name == "measurement:frame") out.push_back(nlohmann::json::parse(e.payload)["seq"]);
  }
  return out;
}

std::vector<std::uint64_t> seqs(const std::vector<records::Frame>& frames) {
  std::vector<std::uint64_t> out;
  for (const auto& f : frames) out.push_back(f.seq);
  return out;
}

std::vector<std::uint64_t> iota_seqs(std::uint64_t n) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t i = 0; i < n; ++i) out.push_back(i);
  return out;
}

class Session : public SessionTest {
 protected:
  void SetUp() override { ::unsetenv("DEMO_SPEED_FACTOR"); }

  std::string status_json() { return records::to_json(get_device_status(state)); }

  // Waits (real time, bounded) until exactly `n` tasks sleep on the clock: how a test sees that
  // an overtaken task has ended rather than merely slept on.
  bool wait_until_asleep(std::size_t n) {
    return eventually([&] { return clock.sleepers() == n; });
  }

  // Waits (real time, bounded) until `condition` holds.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 10'000; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::string state_text() { return get_device_status(state).state; }

  // The payload of the last "device:state" event, as the page last heard it.
  std::string last_state_event() {
    const auto events = sink.events();
    for (auto e = events.rbegin(); e != events.rend(); ++e) {
      if (e->name == "device:state") return nlohmann::json::parse(e->payload).get<std::string>();
    }
    return "<none>";
  }

  // Lets the generator make its next frame and holds up that frame's event inside the window's
  // delivery, the forwarder with it, until the returned promise is set.
  std::promise<void> hold_next_frame_event() {
    auto entered = std::make_shared<std::promise<void>>();
    std::promise<void> release;
    auto hooked = std::make_shared<bool>(false);
    sink.set_hook([entered, hooked, released = release.get_future().share()](const Event& e) {
      if (e.name == "measurement:frame" && !*hooked) {
        *hooked = true;
        entered->set_value();
        released.wait();
      }
    });
    if (!clock.wait_for_sleepers(1)) {
      ADD_FAILURE() << "no generator asleep";
      return release;
    }
    clock.advance(10ms);
    entered->get_future().wait();
    return release;
  }

  // Starts a measurement and waits for its first frame (sent before the generator's first
  // sleep).
  std::string start_and_first_frame() {
    const std::size_t before = sink.count("measurement:frame");
    auto id = start_measurement(state, app);
    EXPECT_TRUE(id.has_value());
    EXPECT_TRUE(sink.wait_count("measurement:frame", before + 1));
    return id.value_or("");
  }
};

TEST_F(Session, FreshSession) {
  EXPECT_EQ(status_json(),
            R"({"connected":false,"state":"DISCONNECTED","demo_mode":false,"scenario_name":null,"scenario_index":null})");
  EXPECT_TRUE(get_frames(state).empty());
  EXPECT_EQ(stop_measurement(state, app), 0u);
  EXPECT_EQ(sink.events(), std::vector<Event>{state_event("READY")});
}

TEST_F(Session, WarmupAndMeasurementNeedADevice) {
  EXPECT_EQ(start_warmup(state, app), std::unexpected(std::string("장비 미연결")));
  EXPECT_EQ(start_measurement(state, app), std::unexpected(std::string("장비 미연결")));
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(status_json(),
            R"({"connected":false,"state":"DISCONNECTED","demo_mode":false,"scenario_name":null,"scenario_index":null})");
  EXPECT_EQ(clock.sleepers(), 0u);

  // Calibration needs none.
  start_calibration(state, app);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(1s);
  }
  ASSERT_TRUE(sink.wait_for(state_event("READY")));
  EXPECT_EQ(sink.events(), (std::vector<Event>{state_event("CALIBRATING"),
                                               {"calibration:progress", "25"},
                                               {"calibration:progress", "50"},
                                               {"calibration:progress", "75"},
                                               {"calibration:progress", "100"},
                                               state_event("READY")}));
}

TEST_F(Session, StartDemoKeepsTheIndexAndUsesTheLastRow) {
  start_demo(state, app, 7);
  EXPECT_EQ(status_json(),
            R"({"connected":true,"state":"CONNECTED","demo_mode":true,"scenario_name":"에어로겔","scenario_index":7})");
  EXPECT_EQ(sink.events(), std::vector<Event>{state_event("CONNECTED")});
}

TEST_F(Session, WarmupStepsAreATwentiethOfItsLength) {
  start_demo(state, app, 1);
  ASSERT_EQ(start_warmup(state, app), 6u);  // 20 minutes at speed 200
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(299ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(sink.count("warmup:progress"), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(sink.wait_count("warmup:progress", 1));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5700ms - 1ms);
  ASSERT_TRUE(sink.wait_count("warmup:progress", 19));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(get_device_status(state).state, "WARMING_UP");
  clock.advance(1ms);
  ASSERT_TRUE(sink.wait_for(state_event("READY")));
  std::vector<Event> want{state_event("CONNECTED"), state_event("WARMING_UP")};
  for (int p = 5; p <= 100; p += 5) want.push_back({"warmup:progress", std::to_string(p)});
  want.push_back(state_event("READY"));
  EXPECT_EQ(sink.events(), want);
  EXPECT_EQ(get_device_status(state).state, "READY");
}

TEST_F(Session, AWarmupLastsWhatItsFactorGivesHoweverLong) {
  ::setenv("DEMO_SPEED_FACTOR", "0.01", 1);
  start_demo(state, app, 0);
  ASSERT_EQ(start_warmup(state, app), 180'000u);  // 30 minutes at 0.01: 50 hours
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(9000s - 1ms);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(sink.count("warmup:progress"), 0u);
  clock.advance(1ms);
  ASSERT_TRUE(sink.wait_count("warmup:progress", 1));
  reset_session(state, app);
  ASSERT_TRUE(wait_until_asleep(0));

  // A length the clock cannot count in nanoseconds saturates in the reply; the task sleeps as
  // long as the clock counts instead of waking at once.
  ::setenv("DEMO_SPEED_FACTOR", "0", 1);
  start_demo(state, app, 0);
  ASSERT_EQ(start_warmup(state, app), std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(24h * 365 * 10);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(sink.count("warmup:progress"), 1u);
  EXPECT_EQ(state_text(), "WARMING_UP");
  reset_session(state, app);
  EXPECT_TRUE(wait_until_asleep(0));
}

TEST_F(Session, NormalRun) {
  start_demo(state, app, 0);
  ASSERT_EQ(start_warmup(state, app), 9u);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(9s);
  ASSERT_TRUE(sink.wait_count("device:state", 3));
  start_calibration(state, app);
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(1s);
  }
  ASSERT_TRUE(sink.wait_count("device:state", 5));

  const std::string id = start_and_first_frame();
  produce_frames(30);
  const std::uint64_t n = stop_measurement(state, app);
  EXPECT_EQ(n, 31u);
  run_down();

  std::vector<Event> want{state_event("CONNECTED"), state_event("WARMING_UP")};
  for (int p = 5; p <= 100; p += 5) want.push_back({"warmup:progress", std::to_string(p)});
  want.push_back(state_event("READY"));
  want.push_back(state_event("CALIBRATING"));
  for (int p = 25; p <= 100; p += 25) want.push_back({"calibration:progress", std::to_string(p)});
  want.push_back(state_event("READY"));
  want.push_back(state_event("MEASURING"));
  const auto frames = get_frames(state);
  ASSERT_EQ(frames.size(), n);
  for (const auto& f : frames) want.push_back({"measurement:frame", records::to_json(f)});
  want.push_back(state_event("READY"));
  EXPECT_EQ(sink.events(), want);

  EXPECT_EQ(seqs(frames), iota_seqs(n));
  for (const auto& f : frames) EXPECT_EQ(f.timestamp_ms, f.seq * 10);
  EXPECT_EQ(frames[0].temperature_c, 25.0);
  EXPECT_EQ(frames[0].current_ma, 1020.0);
  EXPECT_EQ(frames[0].voltage_mv, 3.235 * 1020.0 + 0.1);

  auto s = state->lock();
  EXPECT_EQ(s->measurement_id, id);
  EXPECT_TRUE(s->started_at.has_value());
  EXPECT_TRUE(s->stopped_at.has_value());
}

TEST_F(Session, StopTwiceRepliesTheSameCount) {
  start_demo(state, app, 0);
  start_and_first_frame();
  produce_frames(4);
  EXPECT_EQ(stop_measurement(state, app), 5u);
  EXPECT_EQ(stop_measurement(state, app), 5u);
  EXPECT_EQ(get_frames(state).size(), 5u);
}

// A frame the forwarder is delivering at the moment of the stop is counted and its event comes
// before READY; frames still in the channel are neither appended nor emitted.
TEST_F(Session, StopWithAFrameInFlight) {
  start_demo(state, app, 0);
  start_and_first_frame();
  auto release = hold_next_frame_event();  // frame 1 is appended, its emission is held up
  for (int i = 0; i < 3; ++i) {  // frames 2..4 wait in the channel
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(10ms);
  }
  auto stopped = std::async(std::launch::async, [&] { return stop_measurement(state, app); });
  while (get_device_status(state).state != "READY") std::this_thread::yield();
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);  // waits for frame 1's event
  release.set_value();
  const std::uint64_t n = stopped.get();
  sink.set_hook({});
  run_down();

  EXPECT_EQ(n, 2u);
  EXPECT_EQ(seqs(get_frames(state)), iota_seqs(2));
  const auto events = sink.events();
  EXPECT_EQ(frame_event_seqs(events), iota_seqs(2));
  EXPECT_EQ(events.back(), state_event("READY"));
}

TEST_F(Session, StaleWarmupCannotEndAMeasurement) {
  start_demo(state, app, 0);
  ASSERT_EQ(start_warmup(state, app), 9u);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  start_and_first_frame();
  // The overtaken warm-up has ended at once: only the generator sleeps on the clock.
  ASSERT_TRUE(wait_until_asleep(1));
  produce_frames(5);
  // The generator goes back to sleep after its frame: a clock moved on before that would find
  // no sleeper to wake, and the next frame would never come.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(9s);  // the warm-up's time would have run out now
  ASSERT_TRUE(sink.wait_count("measurement:frame", 7));
  produce_frames(5);
  EXPECT_EQ(get_device_status(state).state, "MEASURING");
  const std::uint64_t n = stop_measurement(state, app);
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(seqs(get_frames(state)), iota_seqs(12));
  EXPECT_EQ(sink.count("warmup:progress"), 0u);
  EXPECT_EQ(sink.count("device:state"), 4u);  // CONNECTED, WARMING_UP, MEASURING, READY
}

TEST_F(Session, OvertakenWarmupDoesNotEndANewerOne) {
  start_demo(state, app, 0);
  ASSERT_EQ(start_warmup(state, app), 9u);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(5s);
  ASSERT_TRUE(sink.wait_count("warmup:progress", 11));
  reset_session(state, app);
  // The reset ends the warm-up there: no thread is held and no later step is sent.
  ASSERT_TRUE(wait_until_asleep(0));
  clock.advance(5s);
  EXPECT_EQ(sink.count("warmup:progress"), 11u);
  start_demo(state, app, 1);
  ASSERT_EQ(start_warmup(state, app), 6u);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4s);  // the second warm-up is at 4 of 6 s
  ASSERT_TRUE(sink.wait_count("warmup:progress", 11 + 13));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(get_device_status(state).state, "WARMING_UP");
  clock.advance(2s);
  ASSERT_TRUE(sink.wait_for(state_event("READY")));
  tasks.wait_idle();
  EXPECT_EQ(sink.count("device:state"), 6u);  // C, W, D, C, W, READY once
  EXPECT_EQ(sink.count("warmup:progress"), 11u + 20u);
  EXPECT_EQ(get_device_status(state).state, "READY");
}

TEST_F(Session, OvertakenCalibrationSendsNothingMore) {
  // Each command that moves the session on ends a calibration at its first step.
  const std::pair<const char*, std::function<void()>> overtakers[] = {
      {"reset_session", [&] { reset_session(state, app); }},
      {"start_demo", [&] { start_demo(state, app, 1); }},
      {"start_measurement", [&] { ASSERT_TRUE(start_measurement(state, app).has_value()); }},
      {"stop_measurement", [&] { stop_measurement(state, app); }},
      {"start_warmup", [&] { ASSERT_TRUE(start_warmup(state, app).has_value()); }},
  };
  for (const auto& [name, overtake] : overtakers) {
    SCOPED_TRACE(name);
    start_demo(state, app, 0);
    start_calibration(state, app);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(1s);
    ASSERT_TRUE(sink.wait_count("calibration:progress", 1));
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    overtake();
    const std::size_t seen = sink.events().size();
    clock.advance(4s);
    reset_session(state, app);
    run_down();
    const auto events = sink.events();
    for (std::size_t i = seen; i < events.size(); ++i) {
      EXPECT_NE(events[i].name, "calibration:progress") << i;
    }
    EXPECT_EQ(sink.count("calibration:progress"), 1u);
    EXPECT_EQ(std::count(events.begin(), events.end(), state_event("READY")),
              std::string_view(name) == "stop_measurement" ? 1 : 0);
    sink.clear();
  }
}

TEST_F(Session, OvertakenWarmupsNeverStarveThePool) {
  ::setenv("DEMO_SPEED_FACTOR", "0.02", 1);  // a warm-up of 25 hours
  start_demo(state, app, 0);
  // As the command handler runs them: every command is a task of the same pool.
  std::atomic<int> replied{0};
  for (int i = 0; i < 300; ++i) {
    tasks.spawn([this, &replied](std::stop_token) {
      EXPECT_EQ(start_warmup(state, app), 90'000u);
      ++replied;
    });
  }
  for (int i = 0; i < 10'000 && replied < 300; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(replied, 300);
  auto reset = std::make_shared<std::promise<void>>();
  auto reset_done = reset->get_future();
  tasks.spawn([this, reset](std::stop_token) {
    reset_session(state, app);
    reset->set_value();
  });
  ASSERT_EQ(reset_done.wait_for(10s), std::future_status::ready) << "reset_session never ran";
  EXPECT_TRUE(wait_until_asleep(0));
  EXPECT_EQ(get_device_status(state).state, "DISCONNECTED");
  EXPECT_EQ(sink.count("warmup:progress"), 0u);
}

TEST_F(Session, QuickStopThenStartGivesOneCleanRun) {
  start_demo(state, app, 0);
  start_and_first_frame();
  produce_frames(3);
  // The first generator is asleep mid-period when the second run starts.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(stop_measurement(state, app), 4u);
  start_and_first_frame();
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(10ms);  // wakes both; only the second run may go on
  ASSERT_TRUE(sink.wait_count("measurement:frame", 4 + 2));
  produce_frames(5);
  EXPECT_EQ(stop_measurement(state, app), 7u);
  run_down();
  EXPECT_EQ(seqs(get_frames(state)), iota_seqs(7));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(Session, SecondStartEndsTheRunningOne) {
  start_demo(state, app, 2);
  start_and_first_frame();
  produce_frames(3);
  const std::string second = start_and_first_frame();
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  clock.advance(10ms);
  ASSERT_TRUE(sink.wait_count("measurement:frame", 4 + 2));
  produce_frames(3);
  EXPECT_EQ(stop_measurement(state, app), 5u);
  run_down();
  EXPECT_EQ(seqs(get_frames(state)), iota_seqs(5));
  EXPECT_EQ(state->lock()->measurement_id, second);
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(Session, StartDemoDuringAMeasurement) {
  start_demo(state, app, 0);
  start_and_first_frame();
  produce_frames(3);
  start_demo(state, app, 1);
  const std::size_t frame_events = sink.count("measurement:frame");
  EXPECT_TRUE(get_frames(state).empty());
  EXPECT_EQ(get_device_status(state).state, "CONNECTED");
  // The old generator's next frame finds CONNECTED: the forwarder ends, then the generator.
  clock.advance(10ms);
  run_down();
  EXPECT_TRUE(get_frames(state).empty());
  EXPECT_EQ(sink.count("measurement:frame"), frame_events);
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(sink.events().back(), state_event("CONNECTED"));
  EXPECT_FALSE(state->lock()->started_at.has_value());
  EXPECT_TRUE(state->lock()->measurement_id.has_value());
}

TEST_F(Session, ResetDuringAMeasurement) {
  start_demo(state, app, 0);
  start_and_first_frame();
  produce_frames(2);
  reset_session(state, app);
  run_down();
  EXPECT_EQ(sink.events().back(), state_event("DISCONNECTED"));
  EXPECT_EQ(status_json(),
            R"({"connected":false,"state":"DISCONNECTED","demo_mode":false,"scenario_name":null,"scenario_index":null})");
  auto s = state->lock();
  EXPECT_TRUE(s->frames.empty());
  EXPECT_FALSE(s->measurement_id || s->started_at || s->stopped_at);
}

TEST_F(Session, NextMeasurementKeepsTheOldStopTimeUntilItsOwnStop) {
  start_demo(state, app, 0);
  start_and_first_frame();
  produce_frames(2);
  stop_measurement(state, app);
  const auto stopped = state->lock()->stopped_at;
  ASSERT_TRUE(stopped.has_value());
  const std::string second = start_and_first_frame();
  {
    auto s = state->lock();
    EXPECT_EQ(s->stopped_at, stopped);
    EXPECT_EQ(s->measurement_id, second);
    ASSERT_EQ(s->frames.size(), 1u);
    EXPECT_EQ(s->frames[0].seq, 0u);
    EXPECT_EQ(s->frames[0].timestamp_ms, 0u);
  }
  stop_measurement(state, app);
}

// Two commands sent together whose state changes happen in one order while their events would
// go out in the other: the first one's event is held up (it waits for a frame that is being
// delivered), and the second one's change comes meanwhile. The page must still end on the
// state the session is in, having heard both changes in the order they were made.
TEST_F(Session, CommandsSentTogetherAnnounceTheirStatesInTheOrderOfTheChanges) {
  struct Case {
    const char* name;
    std::function<void()> first;
    std::function<bool()> first_changed;
    std::function<void()> second;
    const char* first_state;
    const char* second_state;
  };
  const Case cases[] = {
      {"start_demo, then start_measurement", [&] { start_demo(state, app, 1); },
       [&] { return state_text() == "CONNECTED"; },
       [&] { ASSERT_TRUE(start_measurement(state, app).has_value()); }, "CONNECTED", "MEASURING"},
      // The measurement's change empties the frames of the run it ends.
      {"start_measurement, then start_demo",
       [&] { ASSERT_TRUE(start_measurement(state, app).has_value()); },
       [&] { return get_frames(state).empty(); }, [&] { start_demo(state, app, 1); }, "MEASURING",
       "CONNECTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_demo(state, app, 0);
    start_and_first_frame();
    auto release = hold_next_frame_event();
    const std::size_t seen = sink.events().size();

    // The first command has made its change and waits for that frame before its event.
    auto first = std::async(std::launch::async, c.first);
    ASSERT_TRUE(eventually(c.first_changed));
    auto second = std::async(std::launch::async, c.second);
    ASSERT_TRUE(eventually([&] { return state_text() == c.second_state; }));
    release.set_value();
    first.get();
    second.get();
    sink.set_hook({});

    EXPECT_EQ(last_state_event(), state_text());
    std::vector<Event> announced;
    const auto events = sink.events();
    for (std::size_t i = seen; i < events.size(); ++i) {
      if (events[i].name == "device:state") announced.push_back(events[i]);
    }
    EXPECT_EQ(announced,
              (std::vector<Event>{state_event(c.first_state), state_event(c.second_state)}));
    reset_session(state, app);
    run_down();
    sink.clear();
  }
}

// The same two pairs sent together many times while frames flow: whatever order the threads
// run in, the last state event names the session's state.
TEST_F(Session, TheLastStateEventNamesTheSessionsStateUnderCommandsSentTogether) {
  std::jthread ticker([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      clock.advance(10ms);
      // Not a busy loop: on a shared machine the commands under test need the processor more.
      std::this_thread::sleep_for(100us);
    }
  });
  for (int round = 0; round < 200; ++round) {
    const bool demo_first = round % 2 == 0;
    start_demo(state, app, 0);
    ASSERT_TRUE(start_measurement(state, app).has_value());
    auto demo = [&] { start_demo(state, app, 1); };
    auto measure = [&] { EXPECT_TRUE(start_measurement(state, app).has_value()); };
    auto a = std::async(std::launch::async, demo_first ? std::function<void()>(demo) : measure);
    auto b = std::async(std::launch::async, demo_first ? std::function<void()>(measure) : demo);
    a.get();
    b.get();
    ASSERT_EQ(last_state_event(), state_text()) << "round " << round;
    reset_session(state, app);
    sink.clear();
  }
  ticker.request_stop();
  ticker.join();
  run_down();
}

}  // namespace
}  // namespace kalvex::device
