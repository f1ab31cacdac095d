#pragma once
// The instrument session: the commands that move AppState through its phases, and the
// background tasks (warm-up, calibration, frame forwarding) that carry it through the timed
// ones. Every change of AppState happens in a short section under the session lock; events are
// emitted after the section, never inside it.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "records/app_state.hpp"
#include "records/json_writer.hpp"
#include "records/records.hpp"
#include "device/demo.hpp"
#include "runtime/app_handle.hpp"
#include "runtime/channel.hpp"

namespace kalvex::device {

inline constexpr std::string_view kNoDeviceText = "장비 미연결";
inline constexpr std::size_t kFrameChannelCapacity = 2048;

// A warm-up or calibration as the session knows it: the session asks it to stop when a later
// command moves the phase on, and the task sends its events only while holding `delivering`
// and not asked to stop, so the command that overtook it can wait out an event in flight and
// announce its own state after it.
struct PhaseTask {
  std::stop_source stop;
  std::mutex delivering;
};
using PhaseTaskHandle = std::shared_ptr<PhaseTask>;

// The order of the "device:state" events. Each change of the state takes its turn (the
// session's phase count after it) in the locked section that makes it, and its event goes out,
// once out of the lock, only after the events of every change before it. Commands sent
// together may leave their sections in one order and reach their emission in the other; the
// page must still hear the changes in the order they were made and end on the state the
// session is in.
class StateEvents {
 public:
  explicit StateEvents(std::uint64_t announced) : announced_(announced) {}

  // Waits until every turn before `phase` is done, runs `announce`, then hands the turn on
  // (also when `announce` fails). No lock is held while `announce` runs: the next turn waits
  // for the hand-on, not for a lock.
  template <class Announce>
  void in_turn(std::uint64_t phase, Announce&& announce) {
    wait_turn(phase);
    const HandOn hand_on{*this, phase};
    announce();
  }

 private:
  struct HandOn {
    StateEvents& events;
    std::uint64_t phase;
    ~HandOn() { events.hand_on(phase); }
  };
  void wait_turn(std::uint64_t phase);
  void hand_on(std::uint64_t phase);

  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t announced_;
};

struct DeviceStatus {
  bool connected = false;
  std::string state;
  bool demo_mode = false;
  std::optional<std::string> scenario_name;
  std::optional<std::uint64_t> scenario_index;
};

void write_json(records::JsonWriter& w, const DeviceStatus& s);

// Whole seconds of warm-up for `warmup_minutes` at `speed_factor`: rounded half away from
// zero, at least 1, saturating at the largest unsigned 64-bit value.
std::uint64_t warmup_seconds(double warmup_minutes, double speed_factor);

void start_demo(const records::SessionHandle& state, const runtime::AppHandle& app,
                std::uint64_t scenario_index);
std::expected<std::uint64_t, std::string> start_warmup(const records::SessionHandle& state,
                                                       const runtime::AppHandle& app);
void start_calibration(const records::SessionHandle& state, const runtime::AppHandle& app);
std::expected<std::string, std::string> start_measurement(const records::SessionHandle& state,
                                                          const runtime::AppHandle& app);
std::uint64_t stop_measurement(const records::SessionHandle& state, const runtime::AppHandle& app);
DeviceStatus get_device_status(const records::SessionHandle& state);
std::vector<records::Frame> get_frames(const records::SessionHandle& state);
void reset_session(const records::SessionHandle& state, const runtime::AppHandle& app);

// The background tasks' bodies, run on the calling thread (the commands spawn them). `task` is
// the phase task the command registered in the session; `phase` is the session's phase count
// when the forwarder was started.
void warmup_task(std::stop_token stop, const runtime::AppHandle& app,
                 const records::SessionHandle& state, std::uint64_t secs, PhaseTaskHandle task);
void calibration_task(std::stop_token stop, const runtime::AppHandle& app,
                      const records::SessionHandle& state, PhaseTaskHandle task);
void forward_frames_task(std::stop_token stop, const runtime::AppHandle& app,
                         runtime::Receiver<records::Frame> frames, const records::SessionHandle& state,
                         RunHandle run, std::uint64_t phase);

}  // namespace kalvex::device
