#pragma once
// The desktop shell as the rest of the program sees it: it delivers the page's calls to one
// handler, emits events to the page, keeps the shared state and runs the event loop. The GTK
// window and the headless test shell both implement it.
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/event_sink.hpp"
#include "shell/app_context.hpp"
#include "shell/responder.hpp"
#include "shell/state_registry.hpp"

namespace kalvex::shell {

using Json = nlohmann::ordered_json;

struct Invocation {
  std::string cmd;
  Json args;  // the page always sends an object
  Responder responder;
};

// Returns false when it does not know the name; the invocation is then left untouched and the
// shell refuses it.
using InvokeHandler = std::function<bool(Invocation&)>;

class Shell;
using SetupHook = std::function<std::expected<void, std::string>(Shell&)>;

class Shell : public runtime::EventSink {
 public:
  ~Shell() override = default;

  StateRegistry& state() { return state_; }
  void set_handler(InvokeHandler handler) { handler_ = std::move(handler); }
  void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }
  // The link-opening plug-in "shell". False when the shell cannot take it.
  virtual bool add_plugin(std::string_view name);

  // Opens the configured windows, runs the setup hook, then serves calls until the loop ends.
  // Returns the process's exit status.
  virtual int run(const AppContext& context) = 0;

  // Delivers one page call. Calls that arrive before the setup hook has returned wait for it.
  // "plugin:" names go to `handle_plugin`; other names go to the handler; a name nobody knows
  // is rejected with "Command <name> not found".
  void dispatch(Invocation invocation);

  static std::string not_found_text(std::string_view cmd);

 protected:
  // Plug-in commands ("plugin:<name>|<command>"). The base refuses them all.
  virtual void handle_plugin(Invocation& invocation);
  // Runs the setup hook, then releases the calls that were waiting for it.
  std::expected<void, std::string> run_setup_hook();

 private:
  void deliver(Invocation& invocation);

  StateRegistry state_;
  InvokeHandler handler_;
  SetupHook setup_hook_;
  std::mutex ready_mutex_;
  bool ready_ = false;
  std::deque<Invocation> waiting_;
};

}  // namespace kalvex::shell
