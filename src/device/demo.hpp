#pragma once
// The demonstration instrument: three built-in material scenarios, the device a session holds,
// and the frame generator that plays the ideal hot-wire line-source model with a little ripple
// and drift, one frame every 10 ms.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "records/json_writer.hpp"
#include "records/records.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/channel.hpp"

namespace kalvex::device {

struct DemoScenario {
  std::string_view name;
  double k_true;          // W/m·K
  double current_ma;      // mA
  double warmup_minutes;  // min
};

const std::array<DemoScenario, 3>& scenario_table();

// One scenario as the measure screen lists it.
struct ScenarioInfo {
  std::uint64_t index = 0;
  std::string_view name;
  double k_true = 0;
  double current_ma = 0;
  double warmup_minutes = 0;
};

void write_json(records::JsonWriter& w, const ScenarioInfo& s);

std::vector<ScenarioInfo> get_scenarios();

// The speed factor given by the text of DEMO_SPEED_FACTOR: the number when the whole text is a
// plain decimal float (or inf, infinity, nan), 200 when the variable is unset or anything else.
double parse_speed_factor(const char* text);
inline constexpr double kDefaultSpeedFactor = 200.0;

// One measurement run of a device. A run has its own flag, so a generator of an earlier run can
// never be revived by a later start, and its own delivery gate (see forward_frames_task).
struct MeasurementRun {
  std::atomic<bool> running{true};
  std::mutex delivering;
};
using RunHandle = std::shared_ptr<MeasurementRun>;

class DemoDevice {
 public:
  DemoDevice(const DemoScenario& scenario, double speed_factor)
      : scenario_(&scenario), speed_factor_(speed_factor) {}

  const DemoScenario& scenario() const { return *scenario_; }
  double speed_factor() const { return speed_factor_; }

  // Whether the current run's generator is to go on producing frames.
  bool running() const;
  // Ends the current run, if any, and starts a new one whose flag is set. Returns the new run
  // and the one it replaced (null when there was none).
  std::pair<RunHandle, RunHandle> begin_run();
  // Clears the current run's flag; returns the run (null when there is none).
  RunHandle stop();
  // The current run, left as it is (null when there is none).
  RunHandle current_run() const;

 private:
  const DemoScenario* scenario_;
  double speed_factor_;
  mutable std::mutex mutex_;
  RunHandle run_;
};

// A new device on row min(index, 2), with the speed factor read from DEMO_SPEED_FACTOR now.
std::shared_ptr<DemoDevice> demo_scenario_new(std::uint64_t index);

// Heating power per metre of wire (W/m) at `current_ma` through 50 Ω/m.
double heating_power(double current_ma);

// The frame the model gives at position `seq`, `t_seconds` after the start of the run. A pure
// function of its inputs, so the same on every machine and testable without a clock.
records::Frame model_frame(std::uint64_t seq, double t_seconds, double q, double k_true,
                       double current_ma);

// Starts the detached generator of `run` (begun with DemoDevice::begin_run) for `scenario`: a
// frame every 10 ms on `app`'s clock into `sender`, until the run's flag is cleared, a send
// fails or the pool stops.
void start_generator(const runtime::AppHandle& app, RunHandle run, const DemoScenario& scenario,
                     runtime::Sender<records::Frame> sender);

// The generator's body, run on the calling thread (start_generator spawns it).
void demo_frame_generator(std::stop_token stop, runtime::Clock& clock, RunHandle run,
                          runtime::Sender<records::Frame> sender, double q, double k_true,
                          double current_ma);

}  // namespace kalvex::device
