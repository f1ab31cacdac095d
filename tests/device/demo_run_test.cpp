// One whole demonstration measurement through the real start-up, by commands alone, as the
// measure screen drives it, then saved and read back. Warm-up and calibration take their real 1 s + 4 s here (the
// driver runs on the steady clock); every other timing test uses a clock the test moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "invoke_process.hpp"

namespace kalvex::testing {
namespace {

using namespace std::chrono_literals;

TEST(DemoRun, WholeMeasurementByCommands) {
  TempDir data;
  InvokeProcess kalvex({{"XDG_DATA_HOME", data.path()}, {"DEMO_SPEED_FACTOR", "1e9"}});

  auto r = kalvex.call("start_demo", {{"scenarioIndex", 0}});
  ASSERT_TRUE(r.ok) << r.error;
  r = kalvex.call("start_warmup");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, 1);
  // Warm-up is only 1 s at this factor, so 10 s for READY leaves wide room; the first READY event
  // recorded is awaited, and the order check below confirms it is the one after warm-up.
  ASSERT_TRUE(kalvex.wait_event("device:state", Json("READY"), 10s));
  r = kalvex.call("start_calibration");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_TRUE(kalvex.wait_event("device:state", Json("READY"), 15s));

  r = kalvex.call("start_measurement");
  ASSERT_TRUE(r.ok) << r.error;
  // start_measurement replies with the new measurement's id, checked here only by its 36-character
  // length; the save later must reply with this same id.
  const std::string id = r.value.get<std::string>();
  EXPECT_EQ(id.size(), 36u);
  // Each of the 20 frame events must arrive within 5 s, so at least 20 frames exist before the
  // stop; the stop may count more, since frames keep coming until it takes effect.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(kalvex.wait_event("measurement:frame", {}, 5s));
  r = kalvex.call("stop_measurement");
  ASSERT_TRUE(r.ok) << r.error;
  // stop_measurement replies with the number of frames kept, and get_frames must return exactly
  // that many.
  const std::uint64_t n = r.value.get<std::uint64_t>();
  EXPECT_GE(n, 20u);
  r = kalvex.call("get_frames");
  ASSERT_TRUE(r.ok) << r.error;
  const Json frames = r.value;
  ASSERT_EQ(frames.size(), n);
  r = kalvex.call("get_device_status");
  ASSERT_TRUE(r.ok) << r.error;
  // The status is compared as serialized text, so key order and number formatting are fixed as
  // well as the values.
  EXPECT_EQ(r.value.dump(),
            R"({"connected":true,"state":"READY","demo_mode":true,"scenario_name":"에폭시 복합재","scenario_index":0})");

  // Saving: a payload the reader refuses writes nothing; the page's payload stores the run.
  r = kalvex.call("save_current_measurement",
                  {{"payload", {{"thermal_conductivity", 0.342}, {"uncertainty", 0.004}, {"r_squared", 0.99}}}});
  // This payload has no slope, so the command's argument reader refuses it before the save runs;
  // the empty list that follows shows nothing was written.
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error,
            "invalid args `payload` for command `save_current_measurement`: missing field `slope`");
  r = kalvex.call("list_measurements");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, Json::array());
  r = kalvex.call("save_current_measurement",
                  {{"payload",
                    {{"thermal_conductivity", 0.3417}, {"uncertainty", 0.0042}, {"r_squared", 0.99912},
                     {"slope", 12.1}, {"algorithm_version", "1.0.0-ts"}, {"recipe_id", nullptr},
                     {"notes", nullptr}}}});
  ASSERT_TRUE(r.ok) << r.error;
  // The save stores the session's run under the id start_measurement gave, not a fresh one.
  EXPECT_EQ(r.value, id);
  r = kalvex.call("list_measurements");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), 1u);
  EXPECT_EQ(r.value[0]["id"], id);
  EXPECT_EQ(r.value[0]["frame_count"], n);
  EXPECT_EQ(r.value[0]["thermal_conductivity"], 0.3417);
  EXPECT_EQ(r.value[0]["uncertainty"], 0.0042);
  EXPECT_EQ(r.value[0]["r_squared"], 0.99912);
  r = kalvex.call("get_measurement_frames", {{"measurementId", id}});
  ASSERT_TRUE(r.ok) << r.error;
  // The frames read back from the database equal those the session held, field for field and in
  // order.
  EXPECT_EQ(r.value, frames);
  r = kalvex.call("get_measurement_result", {{"measurementId", id}});
  ASSERT_TRUE(r.ok) << r.error;
  // The stored result comes back as JSON text with its four keys in alphabetical order;
  // algorithm_version, recipe_id and notes are not part of it.
  EXPECT_EQ(r.value, R"({"r_squared":0.99912,"slope":12.1,"thermal_conductivity":0.3417,"uncertainty":0.0042})");

  // Events are examined only after finish, once the process has exited with status 0.
  ASSERT_EQ(kalvex.finish(), 0) << kalvex.stderr_text();

  // The events in order: states and progress, then exactly the frames that were kept, then
  // READY; no frame event after the stop.
  std::vector<Json> states;
  std::vector<Json> frame_events;
  std::vector<std::string> order;
  for (const auto& e : kalvex.events()) {
    if (e.name == "device:state") {
      order.push_back(e.payload.get<std::string>());
    } else if (e.name == "warmup:progress") {
      order.push_back("w" + std::to_string(e.payload.get<int>()));
    } else if (e.name == "calibration:progress") {
      order.push_back("c" + std::to_string(e.payload.get<int>()));
    } else if (e.name == "measurement:frame") {
      // Consecutive frame events collapse into one "frames" entry, so a frame that arrived between
      // other events would add a second entry and fail the comparison.
      if (order.back() != "frames") order.push_back("frames");
      frame_events.push_back(e.payload);
    } else {
      ADD_FAILURE() << "unexpected event " << e.name;
    }
  }
  std::vector<std::string> want{"CONNECTED", "WARMING_UP"};
  // Warm-up progress is expected in steps of 5 from 5 to 100, twenty events, with nothing skipped.
  for (int p = 5; p <= 100; p += 5) want.push_back("w" + std::to_string(p));
  want.insert(want.end(), {"READY", "CALIBRATING", "c25", "c50", "c75", "c100", "READY",
                           "MEASURING", "frames", "READY"});
  EXPECT_EQ(order, want);
  // The frame events match the frames get_frames returned one for one, and their seq numbers run 0
  // to n-1 with no gap.
  ASSERT_EQ(frame_events.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(frame_events[i], frames[i]);
    EXPECT_EQ(frames[i]["seq"], i);
  }
  // At time 0 the scenario-0 frame holds exactly 25.0 and 1020.0, the same values
  // FrameModel.CurrentAndVoltage in demo_test checks for the pure model.
  EXPECT_EQ(frames[0]["timestamp_ms"], 0);
  EXPECT_EQ(frames[0]["temperature_c"], 25.0);
  EXPECT_EQ(frames[0]["current_ma"], 1020.0);
  // Real frames come about every 10 ms, never faster.
  EXPECT_GE(frames[n - 1]["timestamp_ms"].get<std::uint64_t>(), (n - 1) * 10);
}

// 30 minutes at factor 0.01 is 30 × 60 / 0.01 = 180000 s for scenarios 0 and 2, and 20 minutes
// gives 120000 s for scenario 1; at factor 0 every length saturates to 2^64 - 1.
TEST(DemoRun, TheWarmupReplyIsTheLengthItsFactorGives) {
  const std::pair<const char*, std::vector<std::uint64_t>> cases[] = {
      {"0.01", {180'000, 120'000, 180'000}},
      {"0", {18446744073709551615u, 18446744073709551615u, 18446744073709551615u}},
  };
  for (const auto& [factor, lengths] : cases) {
    SCOPED_TRACE(factor);
    TempDir data;
    InvokeProcess kalvex({{"XDG_DATA_HOME", data.path()}, {"DEMO_SPEED_FACTOR", factor}});
    // Within one process each start_demo switches scenario, and start_warmup replies with the
    // length for the scenario just chosen.
    for (std::size_t scenario = 0; scenario < lengths.size(); ++scenario) {
      ASSERT_TRUE(kalvex.call("start_demo", {{"scenarioIndex", scenario}}).ok);
      auto r = kalvex.call("start_warmup");
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.value.get<std::uint64_t>(), lengths[scenario]) << "scenario " << scenario;
    }
    // The session is reset before finish, and the process must still exit with status 0 after
    // warm-ups of these lengths were started.
    EXPECT_TRUE(kalvex.call("reset_session").ok);
    EXPECT_EQ(kalvex.finish(), 0);
  }
}

TEST(DemoRun, OvertakenWarmupsLeaveTheSessionAnswering) {
  TempDir data;
  // At 0.02, a 30-minute warm-up lasts 30 × 60 / 0.02 = 90000 s.
  InvokeProcess kalvex({{"XDG_DATA_HOME", data.path()}, {"DEMO_SPEED_FACTOR", "0.02"}});
  ASSERT_TRUE(kalvex.call("start_demo", {{"scenarioIndex", 0}}).ok);
  // More warm-ups of a day each than the pool has threads; each overtakes the one before.
  for (int i = 0; i < 300; ++i) kalvex.send_line(R"({"cmd":"start_warmup","args":{}})");
  // All 300 commands are written before any reply is read, and each reply must come within 10 s,
  // so no start_warmup reply may wait for its warm-up to end.
  for (int i = 0; i < 300; ++i) {
    auto r = kalvex.next_reply(10s);
    ASSERT_TRUE(r && r->ok) << i;
  }
  auto r = kalvex.call("reset_session", Json::object(), 10s);
  ASSERT_TRUE(r.ok) << r.error;
  r = kalvex.call("get_device_status", Json::object(), 10s);
  ASSERT_TRUE(r.ok) << r.error;
  // After the reset the device reads DISCONNECTED, so the reset took effect despite the overtaken
  // warm-ups.
  EXPECT_EQ(r.value["state"], "DISCONNECTED");
  EXPECT_EQ(kalvex.finish(), 0);
}

}  // namespace
}  // namespace kalvex::testing
