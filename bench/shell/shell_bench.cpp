// Window benchmarks: the real program's window against a floor measured in the same run, a bare
// WebKitGTK window of our own that loads an empty page from the same scheme.
//
//   build/kalvex_shell_bench [rounds]     (under xvfb-run by itself when there is no display)
//
// Each round starts both as fresh processes (this binary in its "floor" and "kalvex" roles; the
// latter runs the program's own start-up on the real window shell) and measures, in each:
//   start to first paint   exec to the first frame drawn after the page has loaded
//   memory                 PSS of the process and its web processes once idle
// (and, as a third role, the window shell alone on the floor's empty page, to tell the
// shell's own cost from the page's)
//   invoke round trip      median of 2,000 sequential page calls (kalvex: a command through
//                          the command handler; floor: a bare message handler with reply)
//   event burst            10,000 events emitted from a worker thread (kalvex: the shell's
//                          batched delivery; floor: one script call per event), with the
//                          longest gap of a page timer during the burst
// and prints medians over the rounds with the ratios to the floor and the goals.
// KALVEX_BENCH_VERBOSE=1 also prints the PSS of each process of each tree.
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include "shell/context_builder.hpp"

#include "app/startup.hpp"
#include "shell/webkitgtk/webkit_shell.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Calls timed after a 50-call warm-up; invoke_script times them in groups of 20, so 2,000 calls
// make 100 groups.
constexpr int kInvokeCalls = 2000;
// Events per burst: the page's receiver resolves its promise when its count reaches this number,
// and run_child checks the same number to call a burst complete.
constexpr int kBurst = 10000;

// Taken from the system clock, so the parent's moment before fork and the child's burst start can
// be set against the page's performance.timeOrigin + performance.now(), which is also counted from
// the epoch.
double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// PSS of a process and all its descendants, in KiB.
long tree_pss_kib(pid_t root) {
  // Maps each pid in /proc to its parent, read from its stat line; names that are not all digits,
  // such as self, are skipped, and a process that exits meanwhile gives an empty read and is
  // skipped as well.
  std::map<pid_t, pid_t> parent;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name in parentheses may itself hold spaces or ')', so the last ')' ends it; two
    // characters on, after ') ', come the state and the parent pid.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  long total = 0;
  // A process counts when it is the root or has the root among its ancestors; the walk upward
  // stops at pid 1, or at 0 when a parent is not in the map, so processes of other trees are left
  // out.
  for (const auto& [pid, ppid] : parent) {
    bool mine = pid == root;
    for (pid_t p = ppid; !mine && p > 1;) {
      if (p == root) mine = true;
      auto it = parent.find(p);
      p = it == parent.end() ? 0 : it->second;
    }
    if (!mine) continue;
    // smaps_rollup gives the process's summed PSS in kB on its Pss: line; a process gone by now
    // yields no rows and adds nothing.
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string row; std::getline(smaps, row);) {
      if (row.starts_with("Pss:")) {
        total += std::stol(row.substr(4));
        if (std::getenv("KALVEX_BENCH_VERBOSE") != nullptr) {
          std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
          std::string name;
          std::getline(comm, name);
          // Printed in whole MiB, so 52,300 kB shows as 51 MiB.
          std::cerr << "  pss " << name << " " << std::stol(row.substr(4)) / 1024 << " MiB\n";
        }
        break;
      }
    }
  }
  return total;
}

// The vector is taken by value, so sorting leaves the caller's data alone; an even count gives the
// upper middle, e.g. index 2 of 4 values, and no values give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// --- page-side measurement scripts --------------------------------------------------------

// Waits for the document, then for the first frame drawn after it; returns that moment in ms
// since the epoch.
const char* kFirstPaint =
    "while (document.readyState !== 'complete') await new Promise((r) => setTimeout(r, 1));"
    "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    "return performance.timeOrigin + performance.now();";

// The page's clock is coarse (whole milliseconds), so calls are timed in groups of 20 and the
// median is taken over the groups' per-call times.
std::string invoke_script(const std::string& call) {
  // Each call is awaited before the next, so calls never overlap. After the 50-call warm-up, 100
  // groups are timed and each group's time is divided by 20; with the groups sorted, the median is
  // element 50 and p99 element 99 (floor of 100 × 0.99).
  return "const call = () => " + call + ";"
         "for (let i = 0; i < 50; ++i) await call();"
         "const t = [];"
         "for (let g = 0; g < " + std::to_string(kInvokeCalls / 20) + "; ++g) {"
         "  const s = performance.now(); for (let i = 0; i < 20; ++i) await call();"
         "  t.push((performance.now() - s) / 20); }"
         "t.sort((a, b) => a - b);"
         "return {median: t[t.length >> 1], p99: t[Math.floor(t.length * 0.99)]};";
}

// Arms a receiver of `kBurst` events and a timer that records its longest gap; `subscribe`
// registers `onEvent(payload)` for the burst.
std::string arm_burst_script(const std::string& subscribe) {
  // An event whose index differs from the running count clears inOrder, so a lost, repeated or
  // reordered event shows up; the 10,000th stamps last in epoch ms. The zero-delay timer
  // reschedules itself and keeps its longest interval between ticks; after 100 ms maxGap is reset
  // so the timer's own start is not counted, and only then does the script return, which is when
  // the burst may begin.
  return "const b = window.benchBurst = {count: 0, inOrder: true, maxGap: 0, last: 0, monitoring: true};"
         "b.done = new Promise((r) => { b.finish = r; });"
         "const onEvent = (p) => { if (p.i !== b.count) b.inOrder = false;"
         "  if (++b.count === " + std::to_string(kBurst) + ") { b.last = performance.timeOrigin + performance.now(); b.finish(); } };"
         "window.benchOnEvent = onEvent;" + subscribe +
         "let prev = performance.now();"
         "const tick = () => { const now = performance.now(); b.maxGap = Math.max(b.maxGap, now - prev);"
         "  prev = now; if (b.monitoring) setTimeout(tick, 0); };"
         "setTimeout(tick, 0);"
         "await new Promise((r) => setTimeout(r, 100)); b.maxGap = 0;"
         "return true;";
}

// Waits for the last event, lets the timer run 20 ms longer so a stall just after the burst still
// counts, then stops the timer and returns the figures as one object.
const char* kBurstResult =
    "const b = window.benchBurst; await b.done;"
    "await new Promise((r) => setTimeout(r, 20)); b.monitoring = false;"
    "return {count: b.count, inOrder: b.inOrder, maxGap: b.maxGap, last: b.last};";

// --- the two roles -------------------------------------------------------------------------

struct Driver {
  // Posts a function to the window's main thread, where every page call of the driver is made.
  std::function<void(std::function<void()>)> on_main;
  // Starts an async page function with the given body and hands success and the result's JSON text
  // to the callback.
  std::function<void(const std::string&, std::function<void(bool, std::string)>)> call;

  // Blocks the calling thread until the page answers, so it must not run on the main thread that
  // on_main posts to. The promise is shared, so an answer arriving after the 60 s timeout still
  // has a live target. A failed call gives the text null, a timeout gives a null JSON, and
  // unparsable text a discarded value.
  json eval(const std::string& body) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    on_main([this, body, promise] {
      call(body, [promise](bool ok, std::string text) { promise->set_value(ok ? text : "null"); });
    });
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return nullptr;
    return json::parse(future.get(), nullptr, false);
  }
};

// Runs the measurements of one process and prints them as one JSON line.
void measure(Driver& page, const std::string& invoke_call, const std::string& subscribe,
             const std::function<void()>& emit_burst) {
  json out;
  out["paint_epoch_ms"] = page.eval(kFirstPaint);
  // Let the web processes settle before their memory is read.
  page.eval("await new Promise((r) => setTimeout(r, 1500)); return 0;");
  // Rooted at this process, so its child processes, the web view's included when they descend from
  // it, are summed with it.
  out["pss_kib"] = tree_pss_kib(getpid());
  out["invoke"] = page.eval(invoke_script(invoke_call));
  // Armed and returned before the worker below starts, so the receiver and the gap timer exist
  // before the first event is sent.
  page.eval(arm_burst_script(subscribe));
  // Stamped just before the worker starts; run_child subtracts it from the page's last-event time
  // to get the burst's duration.
  out["burst_start_epoch_ms"] = epoch_ms();
  // The worker emits from its own thread while the eval below blocks this thread until the page
  // has counted every event, or 60 s pass.
  std::thread worker(emit_burst);
  out["burst"] = page.eval(kBurstResult);
  // Joined after the result is in, so the emitting thread has ended before the line is printed.
  worker.join();
  // One JSON line on stdout, flushed by endl; run_child reads only up to the first newline.
  std::cout << out.dump() << std::endl;
}

// `empty_page`: the window shell alone, on the floor's empty page and with no program behind
// it, which tells the shell's own cost apart from the page's.
int run_kalvex_role(bool empty_page) {
  kalvex::shell::WebKitShellOptions options;
  // on_page_loaded may be called again for later loads; the exchange lets only the first call
  // start the driver.
  std::atomic<bool> started{false};
  // Set right after the shell is built and before run, and the driver thread reaches the shell
  // only through it.
  kalvex::shell::WebKitShell* shell_ptr = nullptr;
  std::jthread driver_thread;
  options.on_page_loaded = [&] {
    if (started.exchange(true)) return;
    // Measurement needs its own thread because Driver::eval blocks, while the shell's main loop
    // has to keep running to answer the page.
    driver_thread = std::jthread([&] {
      auto& shell = *shell_ptr;
      Driver page{[&](std::function<void()> fn) { shell.run_on_main(std::move(fn)); },
                  [&](const std::string& body, std::function<void(bool, std::string)> done) {
                    shell.call_page_function(body, std::move(done));
                  }};
      // The round trip is an invoke of bench_round_trip whose rejection is caught, so a refused
      // call still ends one round trip; the burst subscribes through the plugin:event|listen
      // command and hands each payload to benchOnEvent.
      measure(page, "window.__KALVEX_IPC__.invoke('bench_round_trip').catch((e) => e)",
              "await window.__KALVEX_IPC__.invoke('plugin:event|listen', {event: 'bench:burst', target: {kind: 'Any'},"
              " handler: window.__KALVEX_IPC__.transformCallback((e) => window.benchOnEvent(e.payload))});",
              [&] {
                // Every event goes out from the worker thread through shell.emit, carrying the
                // index that the receiver checks for order.
                for (int i = 0; i < kBurst; ++i) shell.emit("bench:burst", "{\"i\":" + std::to_string(i) + "}");
              });
      // Asks the shell to end with status 0 once the line is printed; run then returns and the
      // thread is joined below.
      shell.quit(0);
    });
  };
  kalvex::shell::WebKitShell shell(std::move(options));
  shell_ptr = &shell;
  int status = 0;
  if (empty_page) {
    static const char kPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
    // The floor's empty page without its terminating NUL (sizeof - 1), brotli-compressed at the
    // highest quality for the asset table; size starts as the buffer's upper bound, comes back as
    // the real length, and the buffer is cut to it.
    std::vector<unsigned char> packed(BrotliEncoderMaxCompressedSize(sizeof kPage - 1));
    std::size_t size = packed.size();
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, sizeof kPage - 1,
                          reinterpret_cast<const std::uint8_t*>(kPage), &size, packed.data());
    packed.resize(size);
    // Served as /index.html through the same context builder the program uses, with no program
    // behind it.
    const kalvex::shell::AssetTable table({{"/index.html", packed}});
    status = shell.run(kalvex::shell::build_app_context(table));
  } else {
    // The program's own start-up, run on this same shell so the driver above measures it.
    status = kalvex::app::run(shell);
  }
  // Waits for the driver, which may still be unwinding after asking the shell to quit; when the
  // page never loaded, no driver was started.
  if (driver_thread.joinable()) driver_thread.join();
  return status;
}

// The floor: the least a WebKitGTK window needs to show a page from a custom scheme and answer
// it, with nothing of ours.
struct Bare {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set on the first finished load so later loads start no second driver.
  bool started = false;
  std::jthread driver;
};

int run_floor_role() {
  // Gives exit status 1 when GTK cannot open a display.
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  // Static because the GTK callbacks below are captureless lambdas turned into function pointers,
  // which can reach the view and the driver only through a static.
  static Bare bare;
  // A context of its own, where the kalvex scheme answers each request with the same empty page.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      context, "kalvex",
      [](WebKitURISchemeRequest* request, gpointer) {
        // The same bytes as the shell-empty role's page, served uncompressed whatever path is
        // asked for.
        static const char kPage[] = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>";
        GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "kalvex");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Answers each bench message at once with a fixed string; returning TRUE tells WebKit the
  // message is handled and replied to.
  g_signal_connect(content, "script-message-with-reply-received::bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":null}");
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   nullptr);
  // Registering the handler with reply makes window.webkit.messageHandlers.bench.postMessage
  // return a promise that resolves to the reply.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  bare.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  bare.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(bare.window), 1280, 800);
  gtk_container_add(GTK_CONTAINER(bare.window), GTK_WIDGET(bare.view));
  // Fires for each load stage; only the finish of the first load starts the driver.
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED || bare.started) return;
                     bare.started = true;
                     bare.driver = std::jthread([] {
                       auto on_main = [](std::function<void()> fn) {
                         // The function moves to the heap for the GLib callback; the destroy
                         // notify frees it after the single run that G_SOURCE_REMOVE allows.
                         auto* f = new std::function<void()>(std::move(fn));
                         g_main_context_invoke_full(
                             nullptr, G_PRIORITY_DEFAULT,
                             [](gpointer p) -> gboolean {
                               (*static_cast<std::function<void()>*>(p))();
                               return G_SOURCE_REMOVE;
                             },
                             f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
                       };
                       auto call = [](const std::string& body, std::function<void(bool, std::string)> done) {
                         // The finish callback takes ownership through a unique_ptr, so the
                         // callback is freed on the failure path too.
                         auto* cb = new std::function<void(bool, std::string)>(std::move(done));
                         webkit_web_view_call_async_javascript_function(
                             bare.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                             [](GObject* source, GAsyncResult* result, gpointer p) {
                               std::unique_ptr<std::function<void(bool, std::string)>> f(
                                   static_cast<std::function<void(bool, std::string)>*>(p));
                               JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                                   WEBKIT_WEB_VIEW(source), result, nullptr);
                               // A failed call reports false, which eval turns into the text null.
                               if (v == nullptr) return (*f)(false, "");
                               // The result as compact JSON (indent 0); a value with no JSON form
                               // is passed on as null.
                               gchar* text = jsc_value_to_json(v, 0);
                               (*f)(true, text != nullptr ? text : "null");
                               g_free(text);
                               g_object_unref(v);
                             },
                             cb);
                       };
                       Driver page{on_main, call};
                       // Floor side: the round trip is a postMessage to the bare handler, and the
                       // subscription is empty because events call benchOnEvent directly.
                       measure(page, "window.webkit.messageHandlers.bench.postMessage('x')", "", [&] {
                         // One script call per event: what batching is measured against.
                         for (int i = 0; i < kBurst; ++i) {
                           // Each event is its own main-loop dispatch and script evaluation, with
                           // no result awaited.
                           on_main([i] {
                             const std::string script = "window.benchOnEvent({i: " + std::to_string(i) + "});";
                             webkit_web_view_evaluate_javascript(bare.view, script.c_str(), -1, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr);
                           });
                         }
                       });
                       // The quit is posted to the main thread, where gtk_main runs; the driver is
                       // joined once gtk_main has returned.
                       on_main([] { gtk_main_quit(); });
                     });
                   }),
                   nullptr);
  // Closing the window also ends the main loop.
  g_signal_connect(bare.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(bare.window);
  webkit_web_view_load_uri(bare.view, "kalvex://localhost/index.html");
  gtk_main();
  // Waits for the driver, which is still finishing its last steps after posting the quit.
  if (bare.driver.joinable()) bare.driver.join();
  return 0;
}

// --- the runner ----------------------------------------------------------------------------

struct Sample {
  // Milliseconds from the parent's moment just before fork to the page's first frame after load.
  double startup_ms = 0;
  double pss_mib = 0;
  double invoke_median_ms = 0;
  // Events per second over the burst, from the child's stamp before emitting to the page's last
  // event.
  double burst_rate = 0;
  double burst_max_gap_ms = 0;
  // True when the page counted all 10,000 events and each came in order.
  bool burst_complete = false;
};

// Runs one role as a fresh child process and turns its JSON line into a Sample; no Sample when the
// pipe fails or the line is unreadable or has no burst result.
std::optional<Sample> run_child(const char* self, const char* role, const fs::path& data_home) {
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  // Taken before fork, so startup_ms includes fork, exec and the child's whole start-up.
  const double exec_at = epoch_ms();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only stdout goes into the pipe; stderr stays on the terminal for verbose and error output.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Each child gets the data directory the caller chose, so roles do not share stored data.
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    execl(self, self, role, static_cast<char*>(nullptr));
    // A failed exec ends with 127 and no output, which the parent reports as no measurement.
    _exit(127);
  }
  // Closing the parent's write end lets read see end of file once the child has exited.
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Only the first line is parsed; with no newline, find gives npos and the whole text is taken.
  const auto line = text.substr(0, text.find('\n'));
  const json r = json::parse(line, nullptr, false);
  // A null burst means its eval timed out or the page call failed.
  if (r.is_discarded() || !r.contains("burst") || r["burst"].is_null()) {
    std::cerr << role << ": no measurement (" << text << ")\n";
    return std::nullopt;
  }
  Sample s;
  s.startup_ms = r["paint_epoch_ms"].get<double>() - exec_at;
  s.pss_mib = r["pss_kib"].get<double>() / 1024.0;
  s.invoke_median_ms = r["invoke"]["median"].get<double>();
  // Both ends are epoch ms. E.g. 40 ms gives 10,000 / 0.04 = 250,000 events per second; a zero or
  // negative duration gives a rate of 0.
  const double elapsed = r["burst"]["last"].get<double>() - r["burst_start_epoch_ms"].get<double>();
  s.burst_rate = elapsed > 0 ? kBurst / (elapsed / 1000.0) : 0;
  s.burst_max_gap_ms = r["burst"]["maxGap"].get<double>();
  s.burst_complete = r["burst"]["count"] == kBurst && r["burst"]["inOrder"] == true;
  return s;
}

// Each round runs all three roles in turn, so they are measured under like conditions; a failed
// child drops only its own sample, so the three counts can differ.
int run_bench(const char* self, int rounds) {
  // Scratch root named by this pid and removed after all rounds; the floor reuses one folder,
  // while the shell and kalvex roles get a new one each round.
  const fs::path data_home = fs::temp_directory_path() / ("kalvex-bench-" + std::to_string(getpid()));
  std::vector<Sample> floor, kalvex, shell_only;
  for (int i = 0; i < rounds; ++i) {
    if (auto s = run_child(self, "floor", data_home / "floor")) floor.push_back(*s);
    if (auto s = run_child(self, "shell-empty", data_home / ("shell-" + std::to_string(i)))) shell_only.push_back(*s);
    if (auto s = run_child(self, "kalvex", data_home / ("kalvex-" + std::to_string(i)))) kalvex.push_back(*s);
  }
  std::error_code ec;
  fs::remove_all(data_home, ec);
  // The shell-only figures are optional, but the comparison needs at least one floor and one
  // kalvex sample.
  if (floor.empty() || kalvex.empty()) {
    std::cerr << "shell bench: no complete round\n";
    return 1;
  }
  // Median of one Sample field across the rounds, the field chosen by member pointer.
  auto med = [](const std::vector<Sample>& v, double Sample::*field) {
    std::vector<double> x;
    for (const auto& s : v) x.push_back(s.*field);
    return median(x);
  };
  const double f_start = med(floor, &Sample::startup_ms), k_start = med(kalvex, &Sample::startup_ms);
  const double f_pss = med(floor, &Sample::pss_mib), k_pss = med(kalvex, &Sample::pss_mib);
  const double f_inv = med(floor, &Sample::invoke_median_ms), k_inv = med(kalvex, &Sample::invoke_median_ms);
  const double f_rate = med(floor, &Sample::burst_rate), k_rate = med(kalvex, &Sample::burst_rate);
  // The timer gap is the worst over all rounds, not a median, and completeness holds only if every
  // kalvex round was complete.
  double k_gap = 0;
  bool complete = true;
  for (const auto& s : kalvex) {
    k_gap = std::max(k_gap, s.burst_max_gap_ms);
    complete = complete && s.burst_complete;
  }
  double f_gap = 0;
  for (const auto& s : floor) f_gap = std::max(f_gap, s.burst_max_gap_ms);

  std::printf("shell bench: %zu floor and %zu kalvex rounds (medians; worst gap over all rounds)\n", floor.size(),
              kalvex.size());
  std::printf("%-28s %12s %12s %8s   %s\n", "measure", "floor", "kalvex", "ratio", "goal");
  // E.g. a floor of 300 ms and kalvex at 330 ms print a ratio of 1.10, within the 1.2 goal.
  std::printf("%-28s %12.0f %12.0f %8.2f   ratio <= 1.2\n", "start to first paint (ms)", f_start, k_start,
              k_start / f_start);
  std::printf("%-28s %12.1f %12.1f %8.2f   ratio <= 1.2\n", "memory, PSS of tree (MiB)", f_pss, k_pss, k_pss / f_pss);
  std::printf("%-28s %12.3f %12.3f %8.2f   kalvex <= 0.5 ms\n", "invoke round trip (ms)", f_inv, k_inv, k_inv / f_inv);
  std::printf("%-28s %12.0f %12.0f %8.2f   kalvex >= 100000\n", "10,000-event burst (ev/s)", f_rate, k_rate,
              k_rate / f_rate);
  std::printf("%-28s %12.1f %12.1f %8s   kalvex <= 35 ms\n", "page timer gap in burst (ms)", f_gap, k_gap, "");
  // Lowest value over the rounds; front() is safe to read here because the floor and kalvex
  // vectors were checked to be non-empty above.
  auto best = [](const std::vector<Sample>& v, double Sample::*field) {
    double b = v.front().*field;
    for (const auto& s : v) b = std::min(b, s.*field);
    return b;
  };
  std::printf("%-28s %12.0f %12.0f %8.2f   (best of the rounds)\n", "  best start to paint (ms)",
              best(floor, &Sample::startup_ms), best(kalvex, &Sample::startup_ms),
              best(kalvex, &Sample::startup_ms) / best(floor, &Sample::startup_ms));
  std::printf("%-28s %12.1f %12.1f %8.2f   (best of the rounds)\n", "  best memory (MiB)", best(floor, &Sample::pss_mib),
              best(kalvex, &Sample::pss_mib), best(kalvex, &Sample::pss_mib) / best(floor, &Sample::pss_mib));
  if (!shell_only.empty()) {
    const double s_start = med(shell_only, &Sample::startup_ms), s_pss = med(shell_only, &Sample::pss_mib);
    std::printf("the window shell alone on the floor's empty page (no program, no page of ours):\n");
    std::printf("%-28s %12.0f %12.0f %8.2f\n", "  start to first paint (ms)", f_start, s_start, s_start / f_start);
    std::printf("%-28s %12.1f %12.1f %8.2f\n", "  memory, PSS of tree (MiB)", f_pss, s_pss, s_pss / f_pss);
    std::printf("%-28s %12.3f %12.3f %8.2f\n", "  invoke round trip (ms)", f_inv,
                med(shell_only, &Sample::invoke_median_ms), med(shell_only, &Sample::invoke_median_ms) / f_inv);
  }
  std::printf("burst complete and in order: %s\n", complete ? "yes" : "NO");
  // All goals at once: start and memory within 1.2 times the floor, invoke at most 0.5 ms, at
  // least 100,000 events per second, no timer gap over 35 ms, and every burst complete and in
  // order.
  const bool met = k_start <= 1.2 * f_start && k_pss <= 1.2 * f_pss && k_inv <= 0.5 && k_rate >= 100000 &&
                   k_gap <= 35 && complete;
  std::printf("goals %s\n", met ? "met" : "NOT met");
  // Returns 0 whether or not the goals are met; only the lack of a complete round fails the run.
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As a child this binary gets its role as the first argument; started by hand, that argument is
  // the round count.
  const std::string role = argc > 1 ? argv[1] : "";
  if (role == "floor") return run_floor_role();
  if (role == "kalvex") return run_kalvex_role(false);
  if (role == "shell-empty") return run_kalvex_role(true);
  if (!kalvex::shell::WebKitShell::display_available()) {
    // Without a display (CI, scripts/bench), the benchmark starts a virtual one for itself.
    if (std::getenv("KALVEX_BENCH_IN_XVFB") == nullptr) {
      // The marker stops the process started again under xvfb-run from trying once more when it
      // still finds no display.
      setenv("KALVEX_BENCH_IN_XVFB", "1", 1);
      // -a lets xvfb-run pick a free display number; the server gets one 1920x1080 screen at 24
      // bits and no TCP listening, and this program's own argv follows.
      std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                              const_cast<char*>("-screen 0 1920x1080x24 -nolisten tcp")};
      for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
      args.push_back(nullptr);
      // Returns only when xvfb-run cannot be started, and the error below is printed.
      execvp("xvfb-run", args.data());
    }
    std::cerr << "shell bench: needs a display; run it as xvfb-run -a " << argv[0] << '\n';
    return 1;
  }
  // At least one round, so '0' or a non-number gives 1; five rounds when no argument is given.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // The absolute path of this binary, so children start from the same executable whatever the
  // working directory.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  return run_bench(self.c_str(), rounds);
}
