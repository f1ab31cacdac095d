#pragma once
// The back end's single entry for the page's commands: it knows the 30 names, reads each
// command's arguments in their fixed order, runs the body here or as a task, and sends exactly
// one reply.
#include "runtime/app_handle.hpp"
#include "script/interp.hpp"
#include "shell/shell.hpp"

namespace kalvex::app {

struct CommandContext {
  shell::StateRegistry* registry = nullptr;  // AppState, and DbState once the setup hook ran
  runtime::AppHandle app;
  // What bounds each parser script's run.
  script::Limits parser_limits;
};

// True when `invocation.cmd` is one of the 30 names (the reply has been or will be sent);
// false otherwise, with the invocation untouched.
bool invoke_handler(const CommandContext& context, shell::Invocation& invocation);

}  // namespace kalvex::app
