#pragma once
// Where the back end's events go: the window's page, or the test driver's output.
// `payload_json` is a complete JSON text. Emission never fails from the caller's point of
// view: a sink that cannot deliver drops the event.
#include <string>
#include <string_view>

namespace kalvex::runtime {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace kalvex::runtime
