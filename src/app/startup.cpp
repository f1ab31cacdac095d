#include "app/startup.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "records/app_state.hpp"
#include "app/command_handler.hpp"
#include "app/setup.hpp"
#include "runtime/clock.hpp"
#include "runtime/task_pool.hpp"
#include "shell/app_context.hpp"

namespace kalvex::app {

namespace {

// A write past the process's file-size limit raises SIGXFSZ, and one into a pipe that nobody
// reads any more SIGPIPE; either would end the program by default. With a handler that does
// nothing, the write fails with its error (EFBIG, EPIPE) and the command replies it like any
// other file-system error. A handler rather than SIG_IGN, because an ignored signal stays
// ignored in the programs this one starts (the web view's processes, the link opener), while a
// handler falls back to the default there. A signal its parent already ignores is left so.
void on_failed_write_signal(int) {}

void keep_failed_writes_from_ending_the_program() {
  for (const int signal_number : {SIGXFSZ, SIGPIPE}) {
    struct sigaction current{};
    if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
      continue;
    }
    struct sigaction action{};
    action.sa_handler = on_failed_write_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal_number, &action, nullptr);
  }
}

// The context thread's name, as `ps -L`, `top -H` and debuggers show it (Linux keeps 15
// characters of a thread's name).
constexpr char kContextThreadName[] = "build-context";

// Builds the application context on a thread with an 8 MiB stack and waits for it, so a
// context builder with deep recursion (large generated tables) never meets a small main stack.
std::optional<shell::AppContext> build_context_on_large_stack(
    const std::function<shell::AppContext()>& build, std::string& error) {
  struct Job {
    const std::function<shell::AppContext()>* build;
    std::optional<shell::AppContext> context;
    std::string error;
  } job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, 8u << 20) != 0) {
    error = "failed to create a thread with an 8 MiB stack to build the application context";
    return std::nullopt;
  }
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        // Named by the thread itself, so the name is in place before any of its work begins.
        pthread_setname_np(pthread_self(), kContextThreadName);
        auto* j = static_cast<Job*>(arg);
        try {
          j->context = (*j->build)();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    error = "failed to create a thread with an 8 MiB stack to build the application context";
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    error = "the generated application context failed during creation: " + job.error;
  }
  return std::move(job.context);
}

}  // namespace

int run(shell::Shell& shell, const RunOptions& options) {
  keep_failed_writes_from_ending_the_program();
  runtime::TaskPool tasks;
  runtime::Clock& clock = runtime::steady_clock();

  if (!shell.add_plugin("shell")) {
    std::cerr << "plugin `shell` is not valid for this shell\n";
    return kStartupFailure;
  }
  shell.set_setup_hook(setup_database);
  if (!shell.state().manage<runtime::Locked<records::AppState>>(records::make_session())) {
    std::cerr << "state of type AppState is already managed\n";
    return kStartupFailure;
  }
  const CommandContext context{&shell.state(), runtime::AppHandle{&shell, &tasks, &clock},
                               options.parser_limits};
  shell.set_handler([context](shell::Invocation& inv) { return invoke_handler(context, inv); });

  std::string error;
  auto app_context = build_context_on_large_stack(options.build_context, error);
  if (!app_context) {
    std::cerr << error << '\n';
    return kStartupFailure;
  }
  const int status = shell.run(*app_context);
  // The process ends with the event loop: what runs in the background is given a moment to see
  // the stop (its sleeps and waits end at once), and a task stuck in a network call does not
  // keep the process alive after its window has gone.
  if (!tasks.stop_and_wait(kStopGrace)) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

}  // namespace kalvex::app
