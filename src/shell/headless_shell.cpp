#include "shell/headless_shell.hpp"

#include <future>
#include <iostream>

namespace kalvex::shell {

int HeadlessShell::run(const AppContext&) {
  if (auto ready = run_setup_hook(); !ready) {
    std::cerr << "Failed to setup app: " << ready.error() << '\n';
    return 101;
  }
  return serve_ ? serve_(*this) : 0;
}

void HeadlessShell::emit(std::string_view event, std::string payload_json) {
  EventCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
  }
  if (callback) callback(EmittedEvent{std::string(event), std::move(payload_json)});
}

void HeadlessShell::on_event(EventCallback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

Reply HeadlessShell::call(std::string cmd, Json args) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  dispatch(Invocation{std::move(cmd), std::move(args),
                      Responder([promise](Reply r) { promise->set_value(std::move(r)); })});
  return future.get();
}

}  // namespace kalvex::shell
