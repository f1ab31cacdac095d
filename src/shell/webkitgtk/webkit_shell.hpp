#pragma once
// The desktop shell on Linux: one GTK 3 window with a WebKitGTK 4.1 view that shows the
// embedded page from the application's own scheme ("kalvex://localhost/"). It carries the
// page's calls to the shell's dispatch on a command thread of its own, answers each exactly
// once on the GTK main thread, keeps the page's event subscriptions and delivers emitted events
// and replies in the order they were made, events batched per main-loop turn.
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/task_pool.hpp"
#include "shell/shell.hpp"

struct _GtkWindow;

namespace kalvex::shell {

inline constexpr const char* kAppScheme = "kalvex";
inline constexpr const char* kAppOrigin = "kalvex://localhost";

struct WebKitShellOptions {
  // Opt in to being driven by WebKitWebDriver.
  bool automation = false;
  // Where the page's local storage and other site data live; by default the per-user data
  // folder of the application ("<data>/<identifier>/webview").
  std::optional<std::filesystem::path> data_dir;
  // Called on the main thread each time the page has finished loading (tests and benchmarks).
  std::function<void()> on_page_loaded;
  // Facts about this run that the page shows (name → text), handed to it before its script runs
  // as the frozen object window.__KALVEX_ABOUT__. The window adds "platform": the system and the
  // web view it runs on, as found at run time.
  std::map<std::string, std::string> about;
};

// Whether the link opener may hand `url` to the system: only http, https, mailto and tel
// addresses, well formed and free of control characters.
bool is_openable_link(std::string_view url);

// Whether a navigation to `uri` stays on the application's own page.
bool is_app_uri(std::string_view uri);

class WebKitShell final : public Shell {
 public:
  explicit WebKitShell(WebKitShellOptions options = {});
  ~WebKitShell() override;
  WebKitShell(const WebKitShell&) = delete;
  WebKitShell& operator=(const WebKitShell&) = delete;

  // False when the environment names no display to open a window on.
  static bool display_available();

  // Without a display, or when the toolkit cannot start, says so on stderr (the shell's name,
  // "앱 실행 오류", ": " and the reason, then how to run without a desktop) and returns 101.
  int run(const AppContext& context) override;
  // From any thread. Queued and delivered to the page in order, one script call per main-loop
  // turn for everything queued by then. Replies to the page's calls take their place in the
  // same queue, so a reply never reaches the page before an event emitted ahead of it.
  void emit(std::string_view event, std::string payload_json) override;

  // From any thread: runs `fn` on the main thread.
  void run_on_main(std::function<void()> fn);
  // From any thread: ends the event loop; `run` returns `status`.
  void quit(int status = 0);

  // Main thread only; for tests and benchmarks. Runs `body` as the body of an async function
  // in the page and hands its JSON result (or the error text) to `done`.
  void call_page_function(const std::string& body,
                          std::function<void(bool ok, std::string json_or_error)> done);
  // Main thread only; ends the page's web process, as a crash would.
  void terminate_web_process();
  unsigned reloads_after_crash() const { return crash_reloads_total_; }
  std::size_t listener_count() const;
  // Main thread only; the window, once the event loop has opened it (null before and after).
  _GtkWindow* gtk_window() const;

  struct Impl;

 protected:
  void handle_plugin(Invocation& invocation) override;

 private:
  struct Listener {
    std::uint64_t id;
    std::uint64_t handler;
  };
  struct PendingReply;
  // One thing for the page: an event, or (with `reply` set) the answer to one of its calls,
  // whose reply envelope is then in `payload`.
  struct Pending {
    std::string event;
    std::string payload;
    std::shared_ptr<PendingReply> reply;
  };

  // Main thread: hands one page call on. The shell's own commands touch the window and its
  // subscriptions and are served here; every other call goes to the command thread.
  void route(Invocation invocation);
  // From any thread: queues the answer to a page call behind what is queued already.
  void post_reply(std::shared_ptr<PendingReply> reply, Reply answer);
  void enqueue(Pending item);
  void flush_events();
  // True when a script call was made; its completion flushes again.
  bool deliver(const std::vector<Pending>& batch);
  void listen(Invocation& invocation);
  void unlisten(Invocation& invocation);
  void open_link(Invocation& invocation);

  WebKitShellOptions options_;
  std::unique_ptr<Impl> impl_;
  // Script-call completions that outlive the shell find this gone.
  std::shared_ptr<WebKitShell*> alive_;
  const AppContext* context_ = nullptr;

  // Main thread only.
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::uint64_t next_listener_id_ = 1;
  std::vector<std::int64_t> recent_crashes_us_;
  unsigned crash_reloads_total_ = 0;

  std::mutex events_mutex_;
  std::deque<Pending> events_;
  bool flush_scheduled_ = false;

  // The page's commands run here, one at a time in the order they came, so a long one (a
  // parser script, a large export, a busy database) never holds up painting, input or events.
  // Exists while `run` runs.
  std::unique_ptr<runtime::TaskPool> commands_;

  friend struct Impl;
};

}  // namespace kalvex::shell
