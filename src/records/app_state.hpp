#pragma once
// The device session: one per application, reachable only through the session lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"
#include "runtime/fifo_mutex.hpp"

namespace kalvex::device {
class DemoDevice;
struct PhaseTask;
class StateEvents;
}

namespace kalvex::records {

enum class DeviceState : std::uint8_t {
  Disconnected = 0,
  Connected = 1,
  WarmingUp = 2,
  Calibrating = 3,
  Ready = 4,
  Measuring = 5,
};

constexpr std::string_view device_state_text(DeviceState s) {
  switch (s) {
    case DeviceState::Disconnected: return "DISCONNECTED";
    case DeviceState::Connected: return "CONNECTED";
    case DeviceState::WarmingUp: return "WARMING_UP";
    case DeviceState::Calibrating: return "CALIBRATING";
    case DeviceState::Ready: return "READY";
    case DeviceState::Measuring: return "MEASURING";
  }
  return "DISCONNECTED";
}

struct AppState {
  std::vector<Frame> frames;
  DeviceState state = DeviceState::Disconnected;
  std::shared_ptr<device::DemoDevice> device;
  bool demo_mode = false;
  std::optional<std::string> scenario_name;
  std::optional<std::uint64_t> scenario_index;
  std::optional<std::string> measurement_id;
  std::optional<std::string> started_at;
  std::optional<std::string> stopped_at;
  // Counts the changes of `state`. A background task remembers the count it started under and
  // acts on the session only while nothing has moved it on since, so a warm-up, calibration or
  // frame forwarder that later commands overtook cannot touch the newer phase.
  std::uint64_t phase = 0;
  // The warm-up or calibration that runs the current phase, if any. Moving the session on ends
  // it at once, so an overtaken task neither holds a worker thread nor sends another event.
  std::shared_ptr<device::PhaseTask> phase_task;
  // Sends the "device:state" events in the order of the changes of `state`, whatever order
  // the commands that made them reach their emission in. Made with the first change.
  std::shared_ptr<device::StateEvents> state_events;
};

// The shared handle to the session lock and the state inside it.
using SessionHandle = runtime::SharedLocked<AppState>;

inline SessionHandle make_session() { return std::make_shared<runtime::Locked<AppState>>(); }

}  // namespace kalvex::records
