#pragma once
// What a command or a background task needs of the application: where events go, where tasks
// run and which clock they sleep on. Lives as long as the program; tasks keep a copy.
#include "runtime/clock.hpp"
#include "runtime/event_sink.hpp"
#include "runtime/task_pool.hpp"

namespace kalvex::runtime {

struct AppHandle {
  EventSink* events = nullptr;
  TaskPool* tasks = nullptr;
  Clock* clock = nullptr;

  void emit(std::string_view event, std::string payload_json) const {
    if (events != nullptr) events->emit(event, std::move(payload_json));
  }
};

}  // namespace kalvex::runtime
