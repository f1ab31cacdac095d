#pragma once
// A shell without a window: the same dispatch, state and setup hook as the real one, with the
// event loop replaced by a function of the caller's (the command-line driver's request loop, or
// a test's body). Events go to a callback and are also kept for tests to wait on.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace kalvex::shell {

struct EmittedEvent {
  std::string name;
  std::string payload;  // JSON text
};

class HeadlessShell final : public Shell {
 public:
  using Serve = std::function<int(HeadlessShell&)>;
  using EventCallback = std::function<void(const EmittedEvent&)>;

  explicit HeadlessShell(Serve serve = {}) : serve_(std::move(serve)) {}

  int run(const AppContext& context) override;
  void emit(std::string_view event, std::string payload_json) override;

  void on_event(EventCallback callback);
  // Keeps every emitted event for `events` and `wait_for_event` (off by default, so a long
  // session through the driver does not grow a log).
  void keep_events(bool keep);

  // Sends a call and waits for its reply (test helper; must not be called from the thread that
  // delivers commands when the command would need that thread).
  Reply call(std::string cmd, Json args = Json::object());

  std::vector<EmittedEvent> events() const;
  // Waits until an event matching `pred` has been emitted; false after `timeout`.
  bool wait_for_event(const std::function<bool(const EmittedEvent&)>& pred,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  const AppContext* context() const { return context_; }

 private:
  Serve serve_;
  const AppContext* context_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  EventCallback callback_;
  bool keep_ = false;
  std::vector<EmittedEvent> events_;
};

}  // namespace kalvex::shell
