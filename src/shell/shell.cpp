#include "shell/shell.hpp"

namespace kalvex::shell {

bool Shell::add_plugin(std::string_view name) { return name == "shell"; }

std::string Shell::not_found_text(std::string_view cmd) {
  std::string text = "Command ";
  text += cmd;
  text += " not found";
  return text;
}

void Shell::dispatch(Invocation invocation) {
  {
    std::lock_guard lock(ready_mutex_);
    if (!ready_) {
      waiting_.push_back(std::move(invocation));
      return;
    }
  }
  deliver(invocation);
}

void Shell::deliver(Invocation& invocation) {
  if (invocation.cmd.starts_with("plugin:")) {
    handle_plugin(invocation);
    return;
  }
  if (!handler_ || !handler_(invocation)) {
    invocation.responder.reject(not_found_text(invocation.cmd));
  }
}

void Shell::handle_plugin(Invocation& invocation) {
  invocation.responder.reject(not_found_text(invocation.cmd));
}

std::expected<void, std::string> Shell::run_setup_hook() {
  if (setup_hook_) {
    if (auto result = setup_hook_(*this); !result) {
      return std::unexpected("error encountered during setup hook: " + result.error());
    }
  }
  // Calls that came in while the hook ran are served first, in the order they came; new calls
  // keep queueing until that backlog is empty, so none overtakes an earlier one.
  for (;;) {
    std::deque<Invocation> waiting;
    {
      std::lock_guard lock(ready_mutex_);
      if (waiting_.empty()) {
        ready_ = true;
        break;
      }
      waiting.swap(waiting_);
    }
    for (auto& invocation : waiting) deliver(invocation);
  }
  return {};
}

}  // namespace kalvex::shell
