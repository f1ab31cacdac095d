// The demonstration instrument without a clock: scenario table, speed factor, warm-up length
// and the frame model as a pure function.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "records/records.hpp"
#include "device/demo.hpp"
#include "device/session.hpp"

namespace kalvex::device {
namespace {

TEST(Scenarios, ListsTheThreeRowsInTableOrder) {
  // The exact text is compared, so field order and number formatting such as 1020.0 are pinned
  // along with the values.
  EXPECT_EQ(records::to_json(get_scenarios()),
            R"([{"index":0,"name":"에폭시 복합재","k_true":0.342,"current_ma":1020.0,"warmup_minutes":30.0},)"
            R"({"index":1,"name":"알루미늄 복합재","k_true":12.5,"current_ma":1020.0,"warmup_minutes":20.0},)"
            R"({"index":2,"name":"에어로겔","k_true":0.045,"current_ma":520.0,"warmup_minutes":30.0}])");
}

TEST(Scenarios, IndexAboveTwoSelectsTheLastRow) {
  // Any index from 2 up, including 2^64 - 1, selects row 2 rather than failing, and a new device
  // is never running.
  for (std::uint64_t index : {2ull, 3ull, 1000ull, ~0ull}) {
    auto device = demo_scenario_new(index);
    EXPECT_EQ(device->scenario().name, "에어로겔") << index;
    EXPECT_EQ(device->scenario().current_ma, 520.0);
    EXPECT_FALSE(device->running());
  }
  EXPECT_EQ(demo_scenario_new(1)->scenario().name, "알루미늄 복합재");
}

// Only the whole text counts: an optional sign, a decimal or exponent number, inf or infinity in
// any case, or nan. Anything else, including surrounding spaces, hex, a comma or a null pointer,
// gives the default 200. Overflow and underflow keep their parsed value, 1e400 as infinity and
// 1e-400 as 0.
TEST(SpeedFactor, ParsesOnlyThePlainDecimalForm) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"400", 400.0},     {"1e3", 1000.0},   {"1E+3", 1000.0}, {".5", 0.5},
      {"5.", 5.0},        {"+2.5", 2.5},     {"-1", -1.0},     {"0", 0.0},
      {"inf", inf},       {"Infinity", inf}, {"-INF", -inf},   {"1e400", inf},
      {"1e-400", 0.0},    {"", 200.0},       {"abc", 200.0},   {" 200", 200.0},
      {"200 ", 200.0},    {"2 00", 200.0},   {"0x10", 200.0},  {"1e", 200.0},
      {".", 200.0},       {"e5", 200.0},     {"+", 200.0},     {"1,5", 200.0},
      {"infinit", 200.0}, {"nan(1)", 200.0}, {"\xff", 200.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_speed_factor(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(parse_speed_factor(nullptr), 200.0);
  // NaN never compares equal, so it is checked with isnan instead of in the table.
  EXPECT_TRUE(std::isnan(parse_speed_factor("nan")));
  EXPECT_TRUE(std::isnan(parse_speed_factor("NaN")));
}

// The environment variable as start_demo reads it, against the warm-up that start_warmup
// replies for scenario 0 (30 minutes) and scenario 1 (20 minutes).
TEST(SpeedFactor, EnvironmentGivesTheWarmupLength) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<const char*> env;
    std::uint64_t scenario0;
    std::uint64_t scenario1;
  };
  // Unset gives the default 200: 30 × 60 / 200 = 9 and 20 × 60 / 200 = 6. 400 gives 4.5, rounded
  // to 5, and exactly 3. Lengths below 1 s (10000, -1, nan, inf) come out as 1.
  const Case cases[] = {
      {std::nullopt, 9, 6}, {"400", 5, 3},  {"10000", 1, 1}, {"-1", 1, 1},      {"nan", 1, 1},
      {"inf", 1, 1},        {"abc", 9, 6},  {" 200", 9, 6},  {"0.1", 18000, 12000},
      {"0.01", 180000, 120000},             {"0.0001", 18000000, 12000000},
      // No warm-up length is too long to reply: 30 minutes at 0 or 1e-300 saturate.
      {"0", kMax, kMax},    {"1e-300", kMax, kMax},
  };
  for (const auto& c : cases) {
    // The device takes its factor when demo_scenario_new builds it, so the variable is set before
    // each device is created.
    if (c.env) {
      ::setenv("DEMO_SPEED_FACTOR", *c.env, 1);
    } else {
      ::unsetenv("DEMO_SPEED_FACTOR");
    }
    for (auto [index, want] : {std::pair{0u, c.scenario0}, std::pair{1u, c.scenario1}}) {
      auto device = demo_scenario_new(index);
      EXPECT_EQ(warmup_seconds(device->scenario().warmup_minutes, device->speed_factor()), want)
          << (c.env ? *c.env : "unset") << " scenario " << index;
    }
  }
  ::unsetenv("DEMO_SPEED_FACTOR");
}

TEST(DemoDevice, EachRunHasItsOwnFlag) {
  auto device = demo_scenario_new(0);
  // The first run has no previous run, so the second value is null.
  auto [first, none] = device->begin_run();
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(first->running);
  EXPECT_TRUE(device->running());
  // Starting again ends the first run for good: stopping and starting cannot revive it.
  auto [second, previous] = device->begin_run();
  EXPECT_EQ(previous, first);
  EXPECT_FALSE(first->running);
  EXPECT_TRUE(second->running);
  // stop returns the flag of the run it ended and clears it.
  EXPECT_EQ(device->stop(), second);
  EXPECT_FALSE(second->running);
  EXPECT_FALSE(device->running());
  auto [third, after_stop] = device->begin_run();
  // After a stop, begin_run still reports the stopped run as the previous one.
  EXPECT_EQ(after_stop, second);
  EXPECT_FALSE(first->running);
  EXPECT_FALSE(second->running);
  EXPECT_TRUE(third->running);
}

// Indexes the table directly, unlike demo_scenario_new, so scenario must be 0, 1 or 2; the heating
// power comes from the row's own current.
records::Frame frame_for(std::uint64_t scenario, std::uint64_t seq, double t) {
  const auto& row = scenario_table()[scenario];
  return model_frame(seq, t, heating_power(row.current_ma), row.k_true, row.current_ma);
}

TEST(FrameModel, TemperatureTable) {
  struct Case {
    std::uint64_t scenario;
    std::uint64_t seq;
    double t;
    double temperature;
    std::uint64_t timestamp;
  };
  // At 1 s all three scenarios give 25.034, and by 5 s they separate by their k. Before 5 ms the
  // temperature stays 25.0 whatever the seq. Timestamps are t in milliseconds cut down to a whole
  // number, so 0.0049 s gives 4.
  const Case cases[] = {
      {0, 100, 1.0, 25.034, 1000},  {1, 100, 1.0, 25.034, 1000}, {2, 100, 1.0, 25.034, 1000},
      {0, 500, 5.0, 44.469, 5000},  {1, 500, 5.0, 25.521, 5000}, {2, 500, 5.0, 63.467, 5000},
      {0, 1, 0.01, -30.73, 10},     {0, 0, 0.0049, 25.0, 4},     {2, 7, 0.0049, 25.0, 4},
      {0, 0, 0.0, 25.0, 0},
  };
  for (const auto& c : cases) {
    const records::Frame f = frame_for(c.scenario, c.seq, c.t);
    // Temperatures are compared with EXPECT_EQ, so the model must produce exactly these doubles,
    // such as 25.034 and -30.73.
    EXPECT_EQ(f.temperature_c, c.temperature) << c.scenario << " " << c.seq << " " << c.t;
    EXPECT_EQ(f.timestamp_ms, c.timestamp) << c.scenario << " " << c.seq << " " << c.t;
    EXPECT_EQ(f.seq, c.seq);
  }
  // From 5 ms on the logarithm applies: far below 25 °C that early.
  EXPECT_LT(frame_for(0, 0, 0.005).temperature_c, 0.0);
}

TEST(FrameModel, CurrentAndVoltage) {
  const records::Frame first = frame_for(0, 0, 0.0);
  // At seq 0 and time 0 the current has no ripple, and the voltage is 3.235 × current plus 0.1 ×
  // cos(0).
  EXPECT_EQ(first.current_ma, 1020.0);
  EXPECT_EQ(first.voltage_mv, 3.235 * 1020.0 + 0.1);
  const records::Frame later = frame_for(2, 40, 0.4);
  EXPECT_EQ(later.current_ma, 520.0 + 0.3 * std::sin(2.0));
  EXPECT_EQ(later.voltage_mv, 3.235 * 520.0 + 0.1 * std::cos(0.07 * 40));
  // Both values fit a power proportional to the square of the current: (520 / 1020)^2 × 52.02 =
  // 13.52.
  EXPECT_NEAR(heating_power(1020.0), 52.02, 1e-12);
  EXPECT_NEAR(heating_power(520.0), 13.52, 1e-12);
}

TEST(FrameModel, TimestampSaturates) {
  // A time too large for the millisecond count saturates to 2^64 - 1, while 0.9999 s is cut to 999
  // rather than rounded to 1000.
  EXPECT_EQ(frame_for(0, 0, 1e30).timestamp_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(frame_for(0, 0, 0.9999).timestamp_ms, 999u);
}

TEST(WarmupSeconds, RoundsHalfAwayFromZeroAndStaysInRange) {
  EXPECT_EQ(warmup_seconds(30.0, 400.0), 5u);  // 4.5
  EXPECT_EQ(warmup_seconds(30.0, 200.0), 9u);
  // Negative and NaN factors give the 1-second floor rather than a negative or undefined length.
  EXPECT_EQ(warmup_seconds(30.0, -200.0), 1u);
  EXPECT_EQ(warmup_seconds(30.0, std::numeric_limits<double>::quiet_NaN()), 1u);
  // 1800 divided by 1800 / 86399 lands a hair off 86399, and rounding must bring it back to
  // exactly 86399.
  EXPECT_EQ(warmup_seconds(30.0, 1800.0 / 86399.0), 86399u);
  EXPECT_EQ(warmup_seconds(30.0, 0.01), 180000u);
  EXPECT_EQ(warmup_seconds(20.0, 0.01), 120000u);
  // Up to 2^64 - 1 the length is what the formula gives; from 2^64 on (infinity too) it
  // saturates. (3e17 and 3.1e17 minutes times 60 are exact in binary.)
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(warmup_seconds(3e17, 1.0), 18'000'000'000'000'000'000u);
  // 2^60 minutes × 60 / 60 is exactly 2^60 and still below the limit, whereas 2^64 reaches it.
  EXPECT_EQ(warmup_seconds(0x1p60, 60.0), std::uint64_t{1} << 60);
  EXPECT_EQ(warmup_seconds(0x1p64, 60.0), kMax);
  EXPECT_EQ(warmup_seconds(3.1e17, 1.0), kMax);
  // A factor of 0 or the smallest subnormal double makes the quotient infinite, which saturates to
  // 2^64 - 1.
  EXPECT_EQ(warmup_seconds(30.0, 0.0), kMax);
  EXPECT_EQ(warmup_seconds(30.0, 5e-324), kMax);
  EXPECT_EQ(warmup_seconds(std::numeric_limits<double>::infinity(), 200.0), kMax);
}

}  // namespace
}  // namespace kalvex::device
