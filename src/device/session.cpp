#include "device/session.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "records/ids.hpp"

namespace kalvex::device {

namespace {

using records::AppState;
using records::DeviceState;
using namespace std::chrono_literals;

constexpr int kWarmupSteps = 20;
// The longest warm-up whose steps the session's clock can count (in nanoseconds, a signed
// 64-bit number): about 292 years.
constexpr std::uint64_t kMaxCountedWarmupSeconds =
    static_cast<std::uint64_t>(std::numeric_limits<runtime::Duration::rep>::max()) /
    std::chrono::duration_cast<runtime::Duration>(std::chrono::seconds(1)).count();
constexpr int kCalibrationSteps = 4;
constexpr auto kCalibrationStep = 1s;

void emit_state(const runtime::AppHandle& app, DeviceState state) {
  std::string payload;
  records::append_json_string(payload, records::device_state_text(state));
  app.emit("device:state", std::move(payload));
}

// A change's turn to announce its state, taken in the locked section that made the change.
// Every turn must be used or given up, or the changes after it would never be announced: one
// left unused (a command that fails before its event) is handed on when it goes.
class StateTurn {
 public:
  StateTurn() = default;
  StateTurn(std::shared_ptr<StateEvents> events, std::uint64_t phase, DeviceState state)
      : events_(std::move(events)), phase_(phase), state_(state) {}
  StateTurn(StateTurn&& other) noexcept
      : events_(std::move(other.events_)), phase_(other.phase_), state_(other.state_) {}
  StateTurn& operator=(StateTurn&& other) noexcept {
    if (this != &other) {
      give_up();
      events_ = std::move(other.events_);
      phase_ = other.phase_;
      state_ = other.state_;
    }
    return *this;
  }
  ~StateTurn() { give_up(); }

  // Emits "device:state" once every earlier change has been announced. Out of the lock only.
  void announce(const runtime::AppHandle& app) {
    if (auto events = std::move(events_)) {
      events->in_turn(phase_, [&] { emit_state(app, state_); });
    }
  }

 private:
  void give_up() noexcept {
    if (auto events = std::move(events_)) events->in_turn(phase_, [] {});
  }

  std::shared_ptr<StateEvents> events_;
  std::uint64_t phase_ = 0;
  DeviceState state_ = DeviceState::Disconnected;
};

// What a change of the state leaves to do once out of the lock: wait out an event that the
// overtaken warm-up or calibration is sending right now, then announce the new state.
struct Change {
  PhaseTaskHandle overtaken;
  StateTurn turn;
};

// Every change of the state counts as a new phase, which is how overtaken tasks find out. The
// warm-up or calibration of the phase that ends is told to stop.
// Callers keep the Change outside the locked section, so that a turn left unused is handed on
// after the lock has been released.
[[nodiscard]] Change enter(AppState& s, DeviceState next) {
  if (!s.state_events) s.state_events = std::make_shared<StateEvents>(s.phase);
  s.state = next;
  ++s.phase;
  if (s.phase_task) s.phase_task->stop.request_stop();
  return Change{std::exchange(s.phase_task, nullptr), StateTurn(s.state_events, s.phase, next)};
}

// A new phase that a warm-up or calibration runs: the command registers its task with it.
// Nothing after the change may fail: a turn given up inside the lock would wait there.
[[nodiscard]] Change enter_timed(AppState& s, DeviceState next, PhaseTaskHandle& task) {
  auto fresh = std::make_shared<PhaseTask>();
  Change change = enter(s, next);
  task = s.phase_task = std::move(fresh);
  return change;
}

// Waits until a frame that the run's forwarder is delivering right now has been emitted, so
// the event of a state change that ended the run comes after every frame event of the run.
void wait_for_delivery(const RunHandle& run) {
  if (run) std::lock_guard gate(run->delivering);
}

// The same for a warm-up or calibration that was just overtaken: once this returns it sends
// nothing more.
void wait_for_delivery(const PhaseTaskHandle& task) {
  if (task) std::lock_guard gate(task->delivering);
}

// Sleeps `steps` times on the task's own stop (asked by the session or by the pool), emitting
// `event` with the percentage of each step, then ends the phase into READY. Each event goes
// out under the task's gate after a last look at its stop, so nothing follows the state event
// of the command that overtook it.
void run_phase_task(std::stop_token pool_stop, const runtime::AppHandle& app,
                    const records::SessionHandle& state, const PhaseTaskHandle& task,
                    std::string_view event, int steps, runtime::Duration step) {
  std::stop_callback forward(pool_stop, [&task] { task->stop.request_stop(); });
  const std::stop_token stop = task->stop.get_token();
  const runtime::TimePoint start = app.clock->now();
  for (int i = 1; i <= steps; ++i) {
    if (!app.clock->sleep_until(runtime::saturating_add(start, step * i), stop)) return;
    std::lock_guard gate(task->delivering);
    if (stop.stop_requested()) return;
    std::string payload;
    records::append_json_u64(payload, static_cast<std::uint64_t>(i * 100 / steps));
    app.emit(event, std::move(payload));
  }
  std::lock_guard gate(task->delivering);
  Change change;
  {
    auto s = state->lock();
    if (s->phase_task != task) return;
    // What this change overtakes is the task itself.
    change = enter(*s, DeviceState::Ready);
  }
  change.turn.announce(app);
}

}  // namespace

void StateEvents::wait_turn(std::uint64_t phase) {
  std::unique_lock lock(mutex_);
  turn_.wait(lock, [&] { return announced_ + 1 == phase; });
}

void StateEvents::hand_on(std::uint64_t phase) {
  {
    std::lock_guard lock(mutex_);
    announced_ = phase;
  }
  turn_.notify_all();
}

void write_json(records::JsonWriter& w, const DeviceStatus& s) {
  w.begin_object()
      .key("connected").value(s.connected)
      .key("state").value(s.state)
      .key("demo_mode").value(s.demo_mode)
      .key("scenario_name").value(s.scenario_name)
      .key("scenario_index").value(s.scenario_index)
      .end_object();
}

std::uint64_t warmup_seconds(double warmup_minutes, double speed_factor) {
  const double secs = std::round(warmup_minutes * 60.0 / speed_factor);
  // Not a number, zero and negative lengths all become the shortest warm-up.
  if (!(secs >= 1.0)) return 1;
  // 2^64 and beyond (a zero or tiny speed factor gives infinity) saturate.
  if (secs >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(secs);
}

void start_demo(const records::SessionHandle& state, const runtime::AppHandle& app,
                std::uint64_t scenario_index) {
  auto device = demo_scenario_new(scenario_index);
  std::string name(device->scenario().name);
  std::shared_ptr<DemoDevice> old_device;
  std::vector<records::Frame> old_frames;
  Change change;
  {
    auto s = state->lock();
    // The old device's run is left alone: its forwarder sees the new phase at its next frame
    // and ends, which closes the channel and ends the generator too.
    old_device = std::exchange(s->device, std::move(device));
    s->demo_mode = true;
    s->scenario_name = std::move(name);
    s->scenario_index = scenario_index;
    change = enter(*s, DeviceState::Connected);
    old_frames = std::exchange(s->frames, {});
    s->started_at.reset();
  }
  if (old_device) wait_for_delivery(old_device->current_run());
  wait_for_delivery(change.overtaken);
  change.turn.announce(app);
}

std::expected<std::uint64_t, std::string> start_warmup(const records::SessionHandle& state,
                                                       const runtime::AppHandle& app) {
  std::uint64_t secs = 0;
  {
    auto s = state->lock();
    if (!s->device) return std::unexpected(std::string(kNoDeviceText));
    secs = warmup_seconds(s->device->scenario().warmup_minutes, s->device->speed_factor());
  }
  PhaseTaskHandle task;
  Change change;
  {
    auto s = state->lock();
    change = enter_timed(*s, DeviceState::WarmingUp, task);
  }
  wait_for_delivery(change.overtaken);
  change.turn.announce(app);
  app.tasks->spawn([app, state, secs, task = std::move(task)](std::stop_token stop) {
    warmup_task(stop, app, state, secs, task);
  });
  return secs;
}

void start_calibration(const records::SessionHandle& state, const runtime::AppHandle& app) {
  PhaseTaskHandle task;
  Change change;
  {
    auto s = state->lock();
    change = enter_timed(*s, DeviceState::Calibrating, task);
  }
  wait_for_delivery(change.overtaken);
  change.turn.announce(app);
  app.tasks->spawn([app, state, task = std::move(task)](std::stop_token stop) {
    calibration_task(stop, app, state, task);
  });
}

std::expected<std::string, std::string> start_measurement(const records::SessionHandle& state,
                                                          const runtime::AppHandle& app) {
  std::shared_ptr<DemoDevice> device;
  {
    auto s = state->lock();
    if (!s->device) return std::unexpected(std::string(kNoDeviceText));
    device = s->device;
  }
  std::string id = records::make_record_id();
  std::vector<records::Frame> old_frames;
  RunHandle run;
  RunHandle previous;
  std::uint64_t phase = 0;
  Change change;
  {
    auto s = state->lock();
    change = enter(*s, DeviceState::Measuring);
    s->measurement_id = id;
    old_frames = std::exchange(s->frames, {});
    s->started_at = records::now_iso8601();
    phase = s->phase;
    // A run still going on this device is ended here, so two generators never feed one list.
    std::tie(run, previous) = device->begin_run();
  }
  wait_for_delivery(previous);
  wait_for_delivery(change.overtaken);
  change.turn.announce(app);
  auto [sender, receiver] = runtime::make_channel<records::Frame>(kFrameChannelCapacity);
  start_generator(app, run, device->scenario(), std::move(sender));
  app.tasks->spawn([app, state, run, phase, rx = std::move(receiver)](std::stop_token stop) mutable {
    forward_frames_task(stop, app, std::move(rx), state, std::move(run), phase);
  });
  return id;
}

std::uint64_t stop_measurement(const records::SessionHandle& state, const runtime::AppHandle& app) {
  RunHandle run;
  Change change;
  std::uint64_t count = 0;
  {
    auto s = state->lock();
    if (s->device) run = s->device->stop();
    change = enter(*s, DeviceState::Ready);
    s->stopped_at = records::now_iso8601();
    count = s->frames.size();
  }
  wait_for_delivery(run);
  wait_for_delivery(change.overtaken);
  change.turn.announce(app);
  return count;
}

DeviceStatus get_device_status(const records::SessionHandle& state) {
  auto s = state->lock();
  return DeviceStatus{
      s->device != nullptr,
      std::string(records::device_state_text(s->state)),
      s->demo_mode,
      s->scenario_name,
      s->scenario_index,
  };
}

std::vector<records::Frame> get_frames(const records::SessionHandle& state) {
  auto s = state->lock();
  return s->frames;
}

void reset_session(const records::SessionHandle& state, const runtime::AppHandle& app) {
  std::shared_ptr<DemoDevice> old_device;
  std::vector<records::Frame> old_frames;
  RunHandle run;
  Change change;
  {
    auto s = state->lock();
    if (s->device) run = s->device->stop();
    old_device = std::exchange(s->device, nullptr);
    old_frames = std::exchange(s->frames, {});
    s->demo_mode = false;
    s->scenario_name.reset();
    s->scenario_index.reset();
    s->measurement_id.reset();
    s->started_at.reset();
    s->stopped_at.reset();
    change = enter(*s, DeviceState::Disconnected);
  }
  wait_for_delivery(run);
  wait_for_delivery(change.overtaken);
  change.turn.announce(app);
}

void warmup_task(std::stop_token stop, const runtime::AppHandle& app,
                 const records::SessionHandle& state, std::uint64_t secs, PhaseTaskHandle task) {
  // A twentieth of the length per step, against fixed deadlines so the steps do not drift. A
  // length the clock cannot count sleeps as long as it can, which ends no sooner in practice.
  const std::uint64_t counted = std::min(secs, kMaxCountedWarmupSeconds);
  const runtime::Duration step = std::chrono::milliseconds(counted * 50);
  run_phase_task(stop, app, state, task, "warmup:progress", kWarmupSteps, step);
}

void calibration_task(std::stop_token stop, const runtime::AppHandle& app,
                      const records::SessionHandle& state, PhaseTaskHandle task) {
  run_phase_task(stop, app, state, task, "calibration:progress", kCalibrationSteps,
                 kCalibrationStep);
}

void forward_frames_task(std::stop_token stop, const runtime::AppHandle& app,
                         runtime::Receiver<records::Frame> frames, const records::SessionHandle& state,
                         RunHandle run, std::uint64_t phase) {
  while (auto frame = frames.recv(stop)) {
    std::lock_guard gate(run->delivering);
    {
      auto s = state->lock();
      // Test and append in one section: once another command has moved the session on, no
      // frame of this run reaches the list. Ending drops the receiver, which ends the generator.
      if (s->state != DeviceState::Measuring || s->phase != phase) return;
      s->frames.push_back(*frame);
    }
    app.emit("measurement:frame", records::to_json(*frame));
  }
}

}  // namespace kalvex::device
