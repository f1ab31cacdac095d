#pragma once
// Start-up: turns the process into the application on the given shell (the GTK window in the
// program, the headless shell in the test driver) and returns the exit status.
#include <chrono>
#include <functional>

#include "script/interp.hpp"
#include "shell/app_context.hpp"
#include "shell/context_builder.hpp"
#include "shell/shell.hpp"

namespace kalvex::app {

// Failures during start-up end the program with this status and their message on stderr.
inline constexpr int kStartupFailure = 101;

// How long background tasks get to end once the event loop has ended.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

struct RunOptions {
  // What bounds each parser script's run; the program keeps the engine's own bounds. The test
  // driver moves one out of the way where a case must reach another with certainty.
  script::Limits parser_limits;
  // Builds the application context on the context thread: the product's own builder, unless a
  // test must look at that thread from inside.
  std::function<shell::AppContext()> build_context = [] { return shell::build_app_context(); };
};

int run(shell::Shell& shell, const RunOptions& options = {});

}  // namespace kalvex::app
