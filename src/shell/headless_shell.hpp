#pragma once
// A shell without a window: the same dispatch, state and setup hook as the real one, with the
// event loop replaced by a function of the caller's (the command-line driver's request loop, or
// a test's body). Events go to a callback.
#include <functional>
#include <mutex>
#include <string>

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

  // Sends a call and waits for its reply (test helper; must not be called from the thread that
  // delivers commands when the command would need that thread).
  Reply call(std::string cmd, Json args = Json::object());

 private:
  Serve serve_;
  std::mutex mutex_;
  EventCallback callback_;
};

}  // namespace kalvex::shell
