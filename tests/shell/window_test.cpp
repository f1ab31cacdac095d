// The real window: GTK 3 + WebKitGTK with a page of our own served from the app scheme. Runs
// under a virtual display (ctest starts it through xvfb-run). The GTK main loop runs on the
// test's main thread; each test's body drives the page from a second thread, as a user's page
// and the back end's worker threads would.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "files.hpp"
#include "shell/context_builder.hpp"
#include "shell/message_depth.hpp"
#include "shell/webkitgtk/webkit_shell.hpp"

namespace kalvex::testing {
const shell::AssetTable& fixture_assets();
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kalvex::shell::Invocation;
using kalvex::shell::Json;
using kalvex::shell::WebKitShell;
using kalvex::shell::WebKitShellOptions;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kalvex-window-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `fn` on the GTK main thread and waits for its result.
template <class F>
auto on_main(WebKitShell& shell, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto future = task->get_future();
  shell.run_on_main([task] { (*task)(); });
  return future.get();
}

class Page {
 public:
  explicit Page(WebKitShell& shell) : shell_(shell) {}

  // Runs `body` as the body of an async function in the page and returns its JSON result.
  Json eval(const std::string& body, std::chrono::seconds timeout = 30s) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto future = promise->get_future();
    shell_.run_on_main([this, body, promise] {
      shell_.call_page_function(body, [promise](bool ok, std::string text) {
        promise->set_value({ok, std::move(text)});
      });
    });
    if (future.wait_for(timeout) != std::future_status::ready) {
      ADD_FAILURE() << "the page did not answer: " << body;
      return nullptr;
    }
    auto [ok, text] = future.get();
    if (!ok) {
      ADD_FAILURE() << "the page failed: " << text << "\nin: " << body;
      return nullptr;
    }
    return Json::parse(text);
  }

  // {ok: value} or {err: text}, as the page sees the reply of one command.
  Json invoke(const std::string& cmd, const Json& args = Json::object()) {
    return eval("return await window.__KALVEX_IPC__.invoke(" + Json(cmd).dump() + ", " + args.dump() +
                ").then((ok) => ({ok: ok === undefined ? null : ok}), (err) => ({err}));");
  }

 private:
  WebKitShell& shell_;
};

// The test reads page values back through the engine's own serialisation, which does not keep
// the key order: objects are compared without it.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

// Released by a test to end the command "hold".
std::atomic<bool> g_release_hold{false};

// A reply of the size of a long measurement's frame list (about 8 MB): records whose numbers
// are written as the page would write them, and non-ASCII text late in it.
const std::string& big_reply() {
  static const std::string text = [] {
    std::string out = "[";
    for (int i = 0; i < 100'000; ++i) {
      if (i > 0) out += ',';
      out += "{\"seq\":" + std::to_string(i) + ",\"t\":" + std::to_string(i) + ".25,\"v\":" +
             std::to_string(1000 + i % 997) + ".125,\"note\":\"" + (i == 99'990 ? "온도 \u2028 끝" : "ok") + "\"}";
    }
    return out + "]";
  }();
  return text;
}

// The same sum of UTF-16 code units as the page's script takes over its text.
std::uint32_t code_unit_sum(const std::string& utf8) {
  glong n = 0;
  gunichar2* units = g_utf8_to_utf16(utf8.data(), static_cast<glong>(utf8.size()), nullptr, &n, nullptr);
  std::uint32_t sum = 0;
  for (glong i = 0; i < n; ++i) sum = sum * 31 + units[i];
  g_free(units);
  return sum;
}

// Commands of the test's own back end.
bool test_handler(Invocation& inv, std::vector<std::jthread>& workers, WebKitShell& shell) {
  if (inv.cmd == "hold") {
    // A long synchronous command: runs until the test releases it (at most 10 s).
    for (int i = 0; i < 10'000 && !g_release_hold; ++i) std::this_thread::sleep_for(1ms);
    inv.responder.resolve("\"held\"");
    return true;
  }
  if (inv.cmd == "emit_then_reply") {
    // As a session command does: its event first, then its reply, from a worker thread.
    workers.emplace_back([&shell, r = std::move(inv.responder), i = inv.args.value("i", 0)]() mutable {
      shell.emit("step", "{\"i\":" + std::to_string(i) + "}");
      r.resolve("null");
    });
    return true;
  }
  if (inv.cmd == "echo") {
    inv.responder.resolve(inv.args.dump());
    return true;
  }
  if (inv.cmd == "fail") {
    inv.responder.reject(inv.args.value("text", ""));
    return true;
  }
  if (inv.cmd == "stray") {
    // A text with one byte that is not UTF-8, after `n` letters.
    inv.responder.resolve("\"" + std::string(inv.args.value("n", 0), 'a') + "\xff" + "b\"");
    return true;
  }
  if (inv.cmd == "big") {
    inv.responder.resolve(big_reply());
    return true;
  }
  if (inv.cmd == "answer_later") {
    // Answered from another thread, as an asynchronous command is.
    workers.emplace_back([r = std::move(inv.responder)]() mutable { r.resolve("42"); });
    return true;
  }
  if (inv.cmd == "drop") {
    return true;  // the invocation's responder goes unanswered
  }
  if (inv.cmd == "emit") {
    // Emits `count` events named `event` from a worker thread, payload {"i": n}.
    const std::string event = inv.args.value("event", "tick");
    const int count = inv.args.value("count", 1);
    inv.responder.resolve("null");
    workers.emplace_back([&shell, event, count] {
      for (int i = 0; i < count; ++i) shell.emit(event, "{\"i\":" + std::to_string(i) + "}");
    });
    return true;
  }
  return false;
}

struct RunResult {
  int status = -1;
  int loads = 0;
};

// Opens the window on the fixture page and runs `body` once the page has loaded; the window
// ends when the body returns.
RunResult run_window(const fs::path& data_dir, const std::function<void(WebKitShell&, Page&)>& body) {
  std::atomic<int> loads{0};
  std::promise<void> first_load;
  WebKitShellOptions options;
  options.data_dir = data_dir;
  options.on_page_loaded = [&] {
    if (loads.fetch_add(1) == 0) first_load.set_value();
  };
  WebKitShell shell(options);
  std::vector<std::jthread> workers;
  shell.set_handler([&](Invocation& inv) { return test_handler(inv, workers, shell); });
  const auto context = kalvex::shell::build_app_context(kalvex::testing::fixture_assets());

  std::jthread driver([&] {
    if (first_load.get_future().wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the page never loaded";
    } else {
      Page page(shell);
      // The engine may report the load finished while deferred module scripts still run.
      page.eval("while (document.readyState !== 'complete') await new Promise((r) => setTimeout(r, 5));");
      body(shell, page);
    }
    shell.quit(0);
  });
  RunResult result;
  result.status = shell.run(context);
  driver.join();
  workers.clear();
  result.loads = loads.load();
  return result;
}

TEST(Window, MatchesItsConfiguration) {
  TempDir data;
  const auto result = run_window(data.path(), [](WebKitShell& shell, Page& page) {
    EXPECT_EQ(page.eval("return document.title;"), "Fixture page");
    EXPECT_EQ(page.eval("return location.origin;"), "kalvex://localhost");
    on_main(shell, [&] {
      GtkWindow* w = shell.gtk_window();
      ASSERT_NE(w, nullptr);
      EXPECT_STREQ(gtk_window_get_title(w), "Kalvex — 열전도도 측정");
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      EXPECT_EQ(width, 1280);
      EXPECT_EQ(height, 800);
      EXPECT_TRUE(gtk_window_get_resizable(w));
      GdkPixbuf* icon = gtk_window_get_icon(w);
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(gdk_pixbuf_get_width(icon), 16);
      EXPECT_EQ(gdk_pixbuf_get_height(icon), 16);
      const guchar* px = gdk_pixbuf_read_pixels(icon);
      EXPECT_EQ(px[0], 247);
      EXPECT_EQ(px[1], 195);
      EXPECT_EQ(px[2], 79);
      EXPECT_EQ(px[3], 255);
      gtk_window_resize(w, 600, 400);
    });
    // Give the resize a few frames to take effect; the window stays at its minimum.
    page.eval("for (let i = 0; i < 5; ++i) await new Promise((r) => requestAnimationFrame(r));");
    const auto size = page.eval("return [window.innerWidth, window.innerHeight];");
    EXPECT_EQ(size, Json::parse("[1024, 640]"));
    on_main(shell, [&] {
      gtk_window_resize(shell.gtk_window(), 1500, 900);
    });
    page.eval("for (let i = 0; i < 5; ++i) await new Promise((r) => requestAnimationFrame(r));");
    EXPECT_EQ(page.eval("return [window.innerWidth, window.innerHeight];"), Json::parse("[1500, 900]"));
  });
  EXPECT_EQ(result.status, 0);
}

TEST(Window, ServesThePageFilesThroughTheEngine) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    // The module ran and its Korean text arrived intact.
    EXPECT_EQ(page.eval("return window.fixtureGreeting;"), "안녕하세요");
    const auto unknown = page.eval(
        "const r = await fetch('/measure/unknown'); return [r.status, (await r.text()).includes('Fixture page')];");
    EXPECT_EQ(unknown, Json::parse("[200, true]"));
    EXPECT_EQ(page.eval("const r = await fetch('/assets/style-3f9a1c.css'); return r.headers.get('content-type');"),
              "text/css");
    const auto bytes = page.eval(
        "const r = await fetch('/assets/noise.bin?x=1'); return Array.from(new Uint8Array(await r.arrayBuffer()));");
    std::ifstream in(fs::path(KALVEX_FIXTURE_PAGE_DIR) / "assets/noise.bin", std::ios::binary);
    const std::string file(std::istreambuf_iterator<char>(in), {});
    ASSERT_TRUE(bytes.is_array());
    ASSERT_EQ(bytes.size(), file.size());
    for (std::size_t i = 0; i < file.size(); ++i) {
      ASSERT_EQ(bytes[i].get<int>(), static_cast<unsigned char>(file[i])) << i;
    }
  });
}

TEST(Window, AnswersEveryCallOnce) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    const Json tricky = {{"text", "따옴표 \" and </script><script>alert(1)</script> \u2028 \\ end"},
                         {"n", 1.5},
                         {"list", {1, nullptr, true}}};
    EXPECT_EQ(unordered(page.invoke("echo", tricky)), unordered(Json({{"ok", tricky}})));
    EXPECT_EQ(page.invoke("nope"), Json({{"err", "Command nope not found"}}));
    EXPECT_EQ(page.invoke("answer_later"), Json({{"ok", 42}}));
    // A value shaped like an error is still a value; an error text is passed exactly, whatever
    // it starts with or holds.
    EXPECT_EQ(page.invoke("echo", {{"err", "x"}}), Json({{"ok", {{"err", "x"}}}}));
    for (const std::string& text :
         std::vector<std::string>{"!", "!\"quoted\" \\ 온도 \u2028", "", "{\"ok\":1}", std::string("a\0b", 3)}) {
      EXPECT_EQ(page.invoke("fail", {{"text", text}}), Json({{"err", text}})) << text;
    }
    // A stray byte is replaced, not passed on nor the text lost with it, wherever it falls
    // after a run of ASCII.
    for (int n : {0, 6, 7, 13, 64}) {
      EXPECT_EQ(page.invoke("stray", {{"n", n}}), Json({{"ok", std::string(n, 'a') + "\uFFFD" + "b"}})) << n;
    }
    EXPECT_EQ(page.invoke("drop"), Json({{"err", kalvex::shell::Responder::kDroppedText}}));
    // The shell's own commands outside the window's permissions are refused.
    for (const char* cmd : {"plugin:window|close", "plugin:shell|execute", "plugin:event|emit", "plugin:"}) {
      EXPECT_EQ(page.invoke(cmd), Json({{"err", kalvex::shell::Shell::not_found_text(cmd)}})) << cmd;
    }
    EXPECT_EQ(page.eval("return await window.__KALVEX_IPC__.invoke('echo', [1, 2]).catch((e) => e);"),
              "the arguments of a command must be an object");
    EXPECT_EQ(page.eval("return await window.__KALVEX_IPC__.invoke('echo').catch((e) => 'rejected');"),
              Json::object());
    // Half of a surrogate pair is no character: refused for that, not as a stranger's call. A
    // whole pair is text like any other.
    for (const char* value : {"'a\\ud800b'", "'\\udfff'", "{deep: ['x\\udbff']}"}) {
      EXPECT_EQ(page.eval(std::string("return await window.__KALVEX_IPC__.invoke('echo', {value: ") + value +
                          "}).catch((e) => 'rejected: ' + e);"),
                "rejected: " + kalvex::shell::lone_surrogate_text())
          << value;
    }
    EXPECT_EQ(page.invoke("echo", {{"value", "a\U0001F600b"}}), Json({{"ok", {{"value", "a\U0001F600b"}}}}));
    // Many calls in flight at once: each promise gets its own answer.
    const auto all = page.eval(
        "const calls = []; for (let i = 0; i < 500; ++i) calls.push(window.__KALVEX_IPC__.invoke("
        "i % 2 ? 'echo' : 'answer_later', {i})); const r = await Promise.all(calls);"
        "return r.every((v, i) => i % 2 ? v.i === i : v === 42);");
    EXPECT_EQ(all, true);
  });
}

TEST(Window, HandsALargeReplyOverWholeAndEqual) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    // Written back by the page's own JSON writer, the value gives the very text sent: every
    // record, its key order and every number's digits arrived.
    const auto seen = page.eval(
        "const v = await window.__KALVEX_IPC__.invoke('big');"
        "const s = JSON.stringify(v); let sum = 0;"
        "for (let i = 0; i < s.length; ++i) sum = (Math.imul(sum, 31) + s.charCodeAt(i)) >>> 0;"
        "return [v.length, s.length, sum, v[99990].note];");
    const std::string& sent = big_reply();
    glong units = 0;
    g_free(g_utf8_to_utf16(sent.data(), static_cast<glong>(sent.size()), nullptr, &units, nullptr));
    EXPECT_EQ(seen, Json::array({100'000, units, code_unit_sum(sent), "온도 \u2028 끝"}));
    // Calls made after it are answered as usual, in order.
    EXPECT_EQ(page.invoke("echo", {{"after", 1}}), Json({{"ok", {{"after", 1}}}}));
  });
}

TEST(Window, RefusesCallsThatDoNotComeThroughTheInjectedScript) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    const auto direct = page.eval(
        "return await window.webkit.messageHandlers.kalvex.postMessage("
        "JSON.stringify({cmd: 'echo', args: {}}));");
    EXPECT_EQ(direct, "!\"calls are accepted only from the application's own page\"");
    const auto forged = page.eval(
        "return await window.webkit.messageHandlers.kalvex.postMessage("
        "JSON.stringify({token: 'guess', cmd: 'echo', args: {}}));");
    EXPECT_EQ(forged, "!\"calls are accepted only from the application's own page\"");
    EXPECT_EQ(page.eval("'use strict'; try { window.__KALVEX_IPC__ = {}; } catch (e) {} "
                        "return typeof window.__KALVEX_IPC__.invoke;"),
              "function");
  });
}

TEST(Window, RefusesDeeplyNestedMessagesAndGoesOn) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    const auto deep = page.eval(
        "const deep = '['.repeat(50000) + ']'.repeat(50000);"
        "return await window.webkit.messageHandlers.kalvex.postMessage("
        "'{\"deep\":' + deep + ',\"cmd\":\"echo\",\"args\":{}}');");
    EXPECT_EQ(deep, "!\"the message nests arrays and objects deeper than 512 levels\"");
    // The message is read to its end, also past a NUL byte.
    const auto after_nul = page.eval(
        "const deep = '['.repeat(50000) + ']'.repeat(50000);"
        "return await window.webkit.messageHandlers.kalvex.postMessage("
        "'{\"cmd\":\"echo\",\"args\":{}}\\u0000' + deep);");
    EXPECT_EQ(after_nul, "!\"the message nests arrays and objects deeper than 512 levels\"");
    EXPECT_EQ(page.invoke("echo", {{"still", "here"}}), Json({{"ok", {{"still", "here"}}}}));
  });
}

TEST(Window, RefusesLinksOtherThanWebMailAndPhone) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi", "", "ftp://x.org/",
                            "kalvex://localhost/", "http://", " https://example.com"}) {
      const auto reply = page.invoke("plugin:shell|open", {{"path", url}});
      ASSERT_TRUE(reply.contains("err")) << url;
      EXPECT_EQ(reply["err"], "refused to open the link: only http, https, mailto and tel addresses are opened")
          << url;
    }
    EXPECT_TRUE(page.invoke("plugin:shell|open", Json::object()).contains("err"));
  });
}

TEST(Links, OnlyWebMailAndPhoneAddressesAreOpenable) {
  using kalvex::shell::is_openable_link;
  for (const char* url : {"https://example.com/a?b=c#d", "http://127.0.0.1:8000/", "HTTPS://EXAMPLE.COM",
                          "mailto:lab@example.com", "tel:+82-2-123-4567"}) {
    EXPECT_TRUE(is_openable_link(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "JavaScript:alert(1)", "data:,x", "vbscript:x",
                          "mailto:", "tel:", "http://", "https:///path", "http://exa mple.com", "http://a\nb",
                          "no-scheme", "smb://server/share", "-https://x.org", ""}) {
    EXPECT_FALSE(is_openable_link(url)) << url;
  }
}

TEST(Window, KeepsNavigationOnItsOwnPage) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    page.eval("window.marker = 7;");
    for (const char* target : {"https://example.com/", "file:///etc/hostname", "about:blank",
                               "kalvex://elsewhere/index.html"}) {
      page.eval(std::string("location.href = ") + Json(target).dump() + ";");
      // A refused navigation leaves this document in place; a round trip and a few frames give
      // an accepted one time to replace it.
      page.eval("for (let i = 0; i < 5; ++i) await new Promise((r) => requestAnimationFrame(r));");
      EXPECT_EQ(page.eval("return [location.href, window.marker];"),
                Json::array({"kalvex://localhost/index.html", 7}))
          << target;
    }
    EXPECT_EQ(page.eval("return window.open('https://example.com/') === null;"), true);
  });
}

// The page's confirmation dialog once it is open and has its focus, or null (main thread).
GtkWidget* open_confirmation() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  return found;
}

// A key pressed and released on `widget`'s window, as the keyboard would (main thread).
void press_key(GtkWidget* widget, guint keyval) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n);
  GdkWindow* window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = n > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    event->key.group = n > 0 ? static_cast<guint8>(keys[0].group) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  g_object_unref(window);
  g_free(keys);
}

TEST(Window, AsksThePagesConfirmationsInItsOwnDialogInThePagesLanguage) {
  TempDir data;
  run_window(data.path(), [](WebKitShell& shell, Page& page) {
    struct Case {
      const char* lang;
      guint key;
      const char* cancel;
      const char* ok;
      bool answer;
    };
    const Case cases[] = {
        {"ko", GDK_KEY_Return, "취소", "확인", true},
        {"ko", GDK_KEY_Escape, "취소", "확인", false},
        {"en", GDK_KEY_Return, "Cancel", "OK", true},
        {"en", GDK_KEY_Escape, "Cancel", "OK", false},
        {"en-GB", GDK_KEY_Escape, "Cancel", "OK", false},
        {"", GDK_KEY_Return, "취소", "확인", true},  // no language said: the page's own, Korean
    };
    for (const auto& c : cases) {
      const std::string label = std::string(c.lang) + (c.key == GDK_KEY_Return ? " Enter" : " Escape");
      page.eval("document.documentElement.lang = " + Json(c.lang).dump() + ";");
      // The injected script tells the window in a message of its own, which this call follows.
      page.invoke("echo");
      // Not waited for: the script stays in confirm() until the dialog is answered.
      shell.run_on_main([&shell] {
        shell.call_page_function("window.answer = confirm('이 측정 기록을 삭제할까요?');", [](bool, std::string) {});
      });
      bool shown = false;
      for (int i = 0; i < 3000 && !shown; ++i) {
        shown = on_main(shell, [] { return open_confirmation() != nullptr; });
        if (!shown) std::this_thread::sleep_for(10ms);
      }
      ASSERT_TRUE(shown) << label << ": no dialog";
      on_main(shell, [&] {
        GtkWidget* dialog = open_confirmation();
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Kalvex") << label;
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), shell.gtk_window()) << label;
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        EXPECT_STREQ(text, "이 측정 기록을 삭제할까요?") << label;
        g_free(text);
        const auto button = [&](gint response) {
          GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
          return b != nullptr ? std::string(gtk_button_get_label(GTK_BUTTON(b))) : std::string("(none)");
        };
        EXPECT_EQ(button(GTK_RESPONSE_CANCEL), c.cancel) << label;
        EXPECT_EQ(button(GTK_RESPONSE_OK), c.ok) << label;
        press_key(dialog, c.key);
      });
      EXPECT_EQ(page.eval("return window.answer;"), c.answer) << label;
      EXPECT_FALSE(on_main(shell, [] { return open_confirmation() != nullptr; })) << label << ": the dialog stayed";
    }
  });
}

TEST(Window, DeliversEventsToEverySubscriptionInOrder) {
  TempDir data;
  run_window(data.path(), [](WebKitShell& shell, Page& page) {
    page.eval(
        "window.got = {a: [], b: [], gone: [], other: []};"
        "const ipc = window.__KALVEX_IPC__;"
        "const listen = (event, list) => ipc.invoke('plugin:event|listen', {event, target: {kind: 'Any'},"
        "  handler: ipc.transformCallback((e) => window.got[list].push(e))});"
        "window.ids = {a: await listen('tick', 'a'), b: await listen('tick', 'b'),"
        "  gone: await listen('tick', 'gone'), other: await listen('other', 'other')};"
        "await ipc.invoke('plugin:event|unlisten', {event: 'tick', eventId: window.ids.gone});");
    EXPECT_EQ(on_main(shell, [&] { return shell.listener_count(); }), 3u);
    // Payloads are data: nothing in them is run as script.
    shell.emit("tick", R"({"n":1,"text":"</script>\u2028'\"); window.hacked = true; //"})");
    shell.emit("unheard", "{}");
    shell.emit("tick", R"({"n":2})");
    shell.emit("tick", "[1,2]");
    page.invoke("emit", {{"event", "tick"}, {"count", 2}});
    page.eval("while (window.got.a.length < 5 || window.got.b.length < 5) await new Promise((r) => setTimeout(r, 5));");
    const auto got = page.eval("return window.got;");
    const auto ids = page.eval("return window.ids;");
    ASSERT_EQ(got["a"].size(), 5u);
    EXPECT_EQ(unordered(got["a"][0]),
              unordered(Json({{"event", "tick"},
                              {"id", ids["a"]},
                              {"payload", {{"n", 1}, {"text", "</script>\u2028'\"); window.hacked = true; //"}}}})));
    EXPECT_EQ(got["a"][1]["payload"], Json({{"n", 2}}));
    EXPECT_EQ(got["a"][2]["payload"], Json::parse("[1,2]"));
    EXPECT_EQ(got["a"][3]["payload"], Json({{"i", 0}}));
    EXPECT_EQ(got["a"][4]["payload"], Json({{"i", 1}}));
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(got["b"][i]["payload"], got["a"][i]["payload"]);
      EXPECT_EQ(got["b"][i]["id"], ids["b"]);
    }
    EXPECT_TRUE(got["gone"].empty());
    EXPECT_TRUE(got["other"].empty());
    EXPECT_EQ(page.eval("return window.hacked === undefined;"), true);
    // Bad subscription arguments are refused.
    EXPECT_TRUE(page.invoke("plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}).contains("err"));
    EXPECT_TRUE(page.invoke("plugin:event|listen", {{"event", "tick"}}).contains("err"));
    EXPECT_TRUE(page.invoke("plugin:event|unlisten", {{"event", "tick"}}).contains("err"));
  });
}

TEST(Window, DeliversABurstFromAWorkerThreadCompleteAndInOrder) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    page.eval(
        "window.seen = []; const ipc = window.__KALVEX_IPC__;"
        "await ipc.invoke('plugin:event|listen', {event: 'frame', target: {kind: 'Any'},"
        "  handler: ipc.transformCallback((e) => window.seen.push(e.payload.i))});");
    page.invoke("emit", {{"event", "frame"}, {"count", 10000}});
    const auto result = page.eval(
        "while (window.seen.length < 10000) await new Promise((r) => setTimeout(r, 10));"
        "await new Promise((r) => setTimeout(r, 50));"
        "return [window.seen.length, window.seen.every((v, i) => v === i)];");
    EXPECT_EQ(result, Json::array({10000, true}));
  });
}

TEST(Window, ALongCommandLeavesTheWindowResponsive) {
  TempDir data;
  g_release_hold = false;
  run_window(data.path(), [](WebKitShell& shell, Page& page) {
    page.eval(
        "const ipc = window.__KALVEX_IPC__; window.order = [];"
        "window.held = ipc.invoke('hold').then((v) => window.order.push(v));"
        "window.after = ipc.invoke('echo', {n: 2}).then((v) => window.order.push(v.n));");
    // While the command runs, the page still gets frames and answers, and the shell's own
    // commands are still served.
    EXPECT_EQ(page.eval("await new Promise((r) => requestAnimationFrame(r)); return window.order;", 5s),
              Json::array());
    EXPECT_TRUE(page.invoke("plugin:event|listen", {{"event", "tick"}, {"handler", 1}}).contains("ok"));
    EXPECT_EQ(on_main(shell, [&] { return shell.listener_count(); }), 1u);
    g_release_hold = true;
    // Commands are served one at a time, in the order they came.
    EXPECT_EQ(page.eval("await window.held; await window.after; return window.order;"), Json::array({"held", 2}));
  });
}

TEST(Window, RepliesComeAfterTheEventsEmittedBeforeThem) {
  TempDir data;
  run_window(data.path(), [](WebKitShell&, Page& page) {
    // A slow page: each delivery keeps it busy, so later events wait in the window's queue.
    page.eval(
        "window.seen = []; const ipc = window.__KALVEX_IPC__;"
        "await ipc.invoke('plugin:event|listen', {event: 'step', target: {kind: 'Any'},"
        "  handler: ipc.transformCallback((e) => {"
        "    window.seen.push(e.payload.i);"
        "    const until = performance.now() + 100; while (performance.now() < until) {}"
        "  })});");
    const auto replies = page.eval(
        "const ipc = window.__KALVEX_IPC__;"
        "const calls = [0, 1, 2, 3].map((i) => ipc.invoke('emit_then_reply', {i}).then(() => window.seen.includes(i)));"
        "return await Promise.all(calls);");
    EXPECT_EQ(replies, Json::array({true, true, true, true}));
  });
}

TEST(Window, ReloadsThePageWhenItsWebProcessDies) {
  TempDir data;
  const auto result = run_window(data.path(), [](WebKitShell& shell, Page& page) {
    page.eval("await window.__KALVEX_IPC__.invoke('plugin:event|listen', {event: 'x', handler: 1});");
    on_main(shell, [&] { shell.terminate_web_process(); });
    // The reloaded page answers again, with no subscription of the dead page left.
    page.eval("return 1;");  // may fail while the process restarts; the next waits for the page
    Json ready;
    for (int i = 0; i < 100 && ready != true; ++i) {
      ready = page.eval("return window.fixtureReady === true;");
    }
    EXPECT_EQ(ready, true);
    EXPECT_EQ(page.invoke("echo", {{"back", true}}), Json({{"ok", {{"back", true}}}}));
    EXPECT_EQ(on_main(shell, [&] { return shell.listener_count(); }), 0u);
    EXPECT_EQ(shell.reloads_after_crash(), 1u);
  });
  EXPECT_GE(result.loads, 2);
}

TEST(Window, StopsReloadingAPageThatKeepsDying) {
  TempDir data;
  ::testing::internal::CaptureStderr();
  run_window(data.path(), [](WebKitShell& shell, Page& page) {
    for (unsigned crash = 1; crash <= 3; ++crash) {
      on_main(shell, [&] { shell.terminate_web_process(); });
      Json ready;
      for (int i = 0; i < 100 && ready != true; ++i) ready = page.eval("return window.fixtureReady === true;");
      ASSERT_EQ(ready, true) << crash;
      EXPECT_EQ(shell.reloads_after_crash(), crash);
    }
    // The fourth death within the minute is not followed by yet another reload.
    on_main(shell, [&] { shell.terminate_web_process(); });
    EXPECT_EQ(on_main(shell, [&] { return shell.reloads_after_crash(); }), 3u);
  });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not reloading it any more"), std::string::npos) << err;
}

TEST(Window, KeepsLocalStorageAcrossRestarts) {
  TempDir data;
  run_window(data.path(), [&](WebKitShell&, Page& page) {
    page.eval("localStorage.setItem('kalvex_lang', 'en'); localStorage.setItem('probe', '측정-1');");
    // The engine's storage process writes the values to its SQLite file (through its write-ahead
    // log) on a schedule of its own, and a quit on a busy machine can come first. The case is
    // that the next start finds the file, so it quits once the file or its log holds both values
    // (keys as UTF-8, values as UTF-16LE).
    const fs::path file = data.path() / "localstorage" / "kalvex_localhost_0.localstorage";
    const std::string en("e\0n\0", 4);
    const std::string probe("\x21\xCE\x15\xC8\x2D\x00\x31\x00", 8);  // "측정-1"
    bool written = false;
    for (int i = 0; i < 600 && !written; ++i) {
      const std::string bytes =
          kalvex::testing::read_file(file) + kalvex::testing::read_file(file.string() + "-wal");
      written = bytes.find("kalvex_lang") != std::string::npos && bytes.find(en) != std::string::npos &&
                bytes.find(probe) != std::string::npos;
      if (!written) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(written) << file;
  });
  run_window(data.path(), [](WebKitShell&, Page& page) {
    EXPECT_EQ(page.eval("return [localStorage.getItem('kalvex_lang'), localStorage.getItem('probe')];"),
              Json::array({"en", "측정-1"}));
  });
}

TEST(Window, ASetupFailureEndsTheProgramAfterTheWindowOpened) {
  TempDir data;
  WebKitShellOptions options;
  options.data_dir = data.path();
  WebKitShell shell(options);
  bool window_existed = false;
  shell.set_setup_hook([&](kalvex::shell::Shell&) -> std::expected<void, std::string> {
    window_existed = shell.gtk_window() != nullptr;
    return std::unexpected("database locked");
  });
  const auto context = kalvex::shell::build_app_context(kalvex::testing::fixture_assets());
  ::testing::internal::CaptureStderr();
  const int status = shell.run(context);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_TRUE(window_existed);
  EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: database locked"), std::string::npos)
      << err;
}

TEST(Window, EndsItsLoopOnSigterm) {
  TempDir data;
  const auto result = run_window(data.path(), [](WebKitShell&, Page& page) {
    EXPECT_EQ(page.eval("return 1;"), 1);
    kill(getpid(), SIGTERM);
  });
  EXPECT_EQ(result.status, 0);
}

}  // namespace
