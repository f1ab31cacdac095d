#include "shell/headless_shell.hpp"

#include <future>
#include <iostream>

namespace kalvex::shell {

int HeadlessShell::run(const AppContext& context) {
  context_ = &context;
  if (auto ready = run_setup_hook(); !ready) {
    std::cerr << "Failed to setup app: " << ready.error() << '\n';
    return 101;
  }
  return serve_ ? serve_(*this) : 0;
}

void HeadlessShell::emit(std::string_view event, std::string payload_json) {
  EmittedEvent e{std::string(event), std::move(payload_json)};
  EventCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
    if (keep_) events_.push_back(e);
  }
  changed_.notify_all();
  if (callback) callback(e);
}

void HeadlessShell::on_event(EventCallback callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void HeadlessShell::keep_events(bool keep) {
  std::lock_guard lock(mutex_);
  keep_ = keep;
}

Reply HeadlessShell::call(std::string cmd, Json args) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  dispatch(Invocation{std::move(cmd), std::move(args),
                      Responder([promise](Reply r) { promise->set_value(std::move(r)); })});
  return future.get();
}

std::vector<EmittedEvent> HeadlessShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool HeadlessShell::wait_for_event(const std::function<bool(const EmittedEvent&)>& pred,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  std::size_t seen = 0;
  return changed_.wait_for(lock, timeout, [&] {
    for (; seen < events_.size(); ++seen) {
      if (pred(events_[seen])) return true;
    }
    return false;
  });
}

}  // namespace kalvex::shell
