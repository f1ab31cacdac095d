#include "shell/webkitgtk/webkit_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/utsname.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>

#include "records/json_read.hpp"
#include "records/json_writer.hpp"
#include "shell/message_depth.hpp"
#include "shell/webkitgtk/downloads.hpp"
#include "shell/webkitgtk/ipc_script.hpp"

namespace kalvex::shell {

namespace {

using records::append_json_string;

constexpr const char* kChannel = "kalvex";
// A page that keeps crashing is not reloaded for ever: at most this many reloads in a minute.
constexpr std::size_t kMaxCrashReloadsPerMinute = 3;
constexpr std::int64_t kCrashWindowUs = 60'000'000;
constexpr std::size_t kMaxEventsPerDelivery = 1000;
// Marks a reply text as an error (the injected script reads it so).
constexpr char kErrorMark = '!';

// The length of the leading run of bytes that are plain ASCII other than NUL, found eight bytes
// at a time: a reply can be megabytes of ASCII, which a byte-wise check takes several
// milliseconds over. The run may end a few bytes early, never late.
std::size_t plain_ascii_prefix(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    // A high bit is set in some byte when one is 0x80 or above, or (through the borrow) zero.
    if (((word - kOnes) | word) & kHighs) return i;
  }
  return i;
}

// GLib and JavaScriptCore take UTF-8 only; a stray byte becomes U+FFFD rather than losing the
// whole text.
std::string valid_utf8(std::string text) {
  const std::size_t ascii = plain_ascii_prefix(text);
  // What follows a run of ASCII starts on a character's boundary, so it can be checked alone.
  if (g_utf8_validate(text.data() + ascii, static_cast<gssize>(text.size() - ascii), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

std::string random_token() {
  std::random_device device;
  std::string token;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    const unsigned value = device();
    for (int shift = 0; shift < 32; shift += 4) token.push_back(kHex[(value >> shift) & 0xf]);
  }
  return token;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The system and the web view as this run finds them, e.g. "Linux · WebKitGTK 2.50".
std::string platform_text() {
  utsname info{};
  std::string text = uname(&info) == 0 ? info.sysname : "Linux";
  text += " · WebKitGTK ";
  text += std::to_string(webkit_get_major_version());
  text += '.';
  text += std::to_string(webkit_get_minor_version());
  return text;
}

// The page's About facts as a script that defines them, the values written as JSON strings.
std::string about_script(std::map<std::string, std::string> facts) {
  facts.emplace("platform", platform_text());
  std::string script = "Object.defineProperty(window, '__KALVEX_ABOUT__', {value: Object.freeze({";
  const char* separator = "";
  for (const auto& [name, value] : facts) {
    script += separator;
    separator = ",";
    append_json_string(script, valid_utf8(name));
    script += ':';
    append_json_string(script, valid_utf8(value));
  }
  script += "}), writable: false, configurable: false});";
  return script;
}

struct MainCall {
  std::function<void()> fn;
};

gboolean run_main_call(gpointer data) {
  static_cast<MainCall*>(data)->fn();
  return G_SOURCE_REMOVE;
}

void free_main_call(gpointer data) { delete static_cast<MainCall*>(data); }

void invoke_on_main(std::function<void()> fn) {
  // Runs at once when called on the main thread (it owns the default context); otherwise
  // queued to it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_call, new MainCall{std::move(fn)},
                             free_main_call);
}

}  // namespace

// The reply to one page call, kept until it is answered on the main thread (its engine objects
// are touched and released there only).
struct WebKitShell::PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The text the page's script reads: the value's JSON text itself, or "!" (which no JSON text
  // begins with) followed by the error text as a JSON string. The value is passed on as it is,
  // not copied into a wrapper: a frame list runs to megabytes.
  static std::string envelope(Reply r) {
    if (r.ok) return valid_utf8(std::move(r.body));
    std::string text(1, kErrorMark);
    append_json_string(text, r.body);
    return valid_utf8(std::move(text));
  }

  void answer(std::string envelope) {
    // The engine reads the text straight from the string, which the bytes own until then.
    auto* owned = new std::string(std::move(envelope));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    JSCValue* value = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

bool is_openable_link(std::string_view url) {
  if (url.empty() || url.size() > 8192) return false;
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = ascii_lower(url.substr(0, colon));
  const std::string text(url);
  if (scheme == "http" || scheme == "https") {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (uri == nullptr) {
      g_clear_error(&error);
      return false;
    }
    const char* host = g_uri_get_host(uri);
    const bool ok = host != nullptr && host[0] != '\0';
    g_uri_unref(uri);
    return ok;
  }
  if (scheme == "mailto" || scheme == "tel") return url.size() > colon + 1;
  return false;
}

bool is_app_uri(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

struct WebKitShell::Impl {
  WebKitShell* self = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* window = nullptr;
  std::string token;
  std::string start_uri;
  // The page's language as its document gives it (the injected script tells it).
  std::string page_lang;
  int status = 0;
  bool loop_running = false;
  bool quit_requested = false;
  std::vector<guint> sources;

  static void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<ResolvedAsset> asset;
    if (impl->self->context_ != nullptr && uri != nullptr && is_app_uri(uri)) {
      asset = resolve_asset(impl->self->context_->assets, path != nullptr ? path : "");
    }
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* owned = new std::string(std::move(asset->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); },
                                               owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    const std::string type(asset->media_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The headers replace the response's own: the media type must be among them.
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitShell* self = impl->self;
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const auto refuse = [&](std::string text) { self->post_reply(std::move(pending), Reply{false, std::move(text)}); };
    const char* page = impl->view != nullptr ? webkit_web_view_get_uri(impl->view) : nullptr;
    if (page == nullptr || !is_app_uri(page) || !jsc_value_is_string(value)) {
      refuse("calls are accepted only from the application's own page");
      return TRUE;
    }
    // The text with its length: a NUL byte in it must not end it early, or whatever follows one
    // would go unread.
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const void* text = bytes != nullptr ? g_bytes_get_data(bytes, &size) : nullptr;
    const std::string_view raw =
        text != nullptr ? std::string_view(static_cast<const char*>(text), size) : std::string_view();
    if (nests_deeper_than(raw)) {
      if (bytes != nullptr) g_bytes_unref(bytes);
      refuse(too_deep_text());
      return TRUE;
    }
    Json message = records::read_json_text<Json>(raw);
    // The injected script writes a text with half of a surrogate pair as an escape that no JSON
    // reader takes: that call is refused for what it holds, not as a stranger's.
    const bool lone_surrogate = message.is_discarded() && holds_lone_surrogate(raw);
    if (bytes != nullptr) g_bytes_unref(bytes);
    if (lone_surrogate) {
      refuse(lone_surrogate_text());
      return TRUE;
    }
    // The token lives only in the injected script of our own page: a frame or a page that was
    // not given it cannot reach the commands.
    if (message.is_discarded() || !message.is_object() || !message.contains("token") ||
        message["token"] != impl->token) {
      refuse("calls are accepted only from the application's own page");
      return TRUE;
    }
    // Not a command: the injected script's word on the page's language.
    if (!message.contains("cmd") && message.contains("lang") && message["lang"].is_string()) {
      impl->page_lang = message["lang"].get<std::string>();
      self->post_reply(std::move(pending), Reply{true, "null"});
      return TRUE;
    }
    if (!message.contains("cmd") || !message["cmd"].is_string()) {
      refuse("the command name must be a string");
      return TRUE;
    }
    Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
    if (!args.is_object()) {
      refuse("the arguments of a command must be an object");
      return TRUE;
    }
    // The sink moves its hold on the reply into the queue, so the reply's engine objects are
    // released on the main thread, never on the thread that answered.
    std::weak_ptr<WebKitShell*> alive = self->alive_;
    Responder responder([alive, pending = std::move(pending)](Reply r) mutable {
      if (auto shell = alive.lock()) (*shell)->post_reply(std::move(pending), std::move(r));
    });
    self->route(Invocation{message["cmd"].get<std::string>(), std::move(args), std::move(responder)});
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // Links leave the window only through the link opener.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A file the page hands out is saved, not shown.
      if (uri != nullptr && is_page_download_uri(uri)) {
        webkit_policy_decision_download(decision);
        return TRUE;
      }
      // Any other origin, a dropped file (file:) or a script address stays out of the window.
      if (uri == nullptr || !is_app_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  // The page's confirmations in the program's own dialog: titled with its name and answered with
  // buttons in the page's language, where the engine's own says "JavaScript - <address>" and
  // "Cancel"/"OK" under a Korean question. Escape cancels, Enter confirms. Other script dialogs
  // (the page opens none) are left to the engine.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_CONFIRM || impl->window == nullptr) {
      return FALSE;
    }
    const bool english = impl->page_lang == "en" || impl->page_lang.starts_with("en-");
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(impl->window),
                                            GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                            valid_utf8(webkit_script_dialog_get_message(dialog)).c_str());
    gtk_window_set_title(GTK_WINDOW(box), impl->self->context_->product_name.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(box), english ? "Cancel" : "취소", GTK_RESPONSE_CANCEL,
                           english ? "OK" : "확인", GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // Answered later: the page waits in confirm() until the dialog is closed.
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer d) {
                       webkit_script_dialog_confirm_set_confirmed(static_cast<WebKitScriptDialog*>(d),
                                                                  response == GTK_RESPONSE_OK ? TRUE : FALSE);
                       gtk_widget_destroy(GTK_WIDGET(box));
                     }),
                     dialog);
    // Also when the window goes first: the page is never left waiting.
    g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       auto* script_dialog = static_cast<WebKitScriptDialog*>(d);
                       webkit_script_dialog_close(script_dialog);
                       webkit_script_dialog_unref(script_dialog);
                     }),
                     dialog);
    gtk_widget_show(box);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      // The subscriptions belonged to the page that is gone.
      impl->self->listeners_.clear();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      if (impl->self->options_.on_page_loaded) impl->self->options_.on_page_loaded();
    }
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto& crashes = impl->self->recent_crashes_us_;
    const std::int64_t now = g_get_monotonic_time();
    std::erase_if(crashes, [now](std::int64_t t) { return now - t > kCrashWindowUs; });
    impl->self->listeners_.clear();
    if (crashes.size() >= kMaxCrashReloadsPerMinute) {
      std::cerr << "kalvex: the page's web process ended again (reason " << static_cast<int>(reason)
                << "); not reloading it any more\n";
      return;
    }
    crashes.push_back(now);
    ++impl->self->crash_reloads_total_;
    webkit_web_view_load_uri(view, impl->start_uri.c_str());
  }

  static GtkWidget* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    return GTK_WIDGET(impl->view);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl->self->context_->product_name.c_str());
    const auto& v = impl->self->context_->package.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), impl);
  }

  static gboolean on_quit_signal(gpointer data) {
    static_cast<Impl*>(data)->self->quit(0);
    return G_SOURCE_CONTINUE;
  }

  // A page's window.close() or a driver closing its browsing context ends the window, as the
  // close button does.
  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->window != nullptr) gtk_widget_destroy(impl->window);
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->window = nullptr;
    impl->view = nullptr;
    if (impl->loop_running) gtk_main_quit();
  }

  void build(const AppContext& context) {
    const std::filesystem::path data =
        self->options_.data_dir ? *self->options_.data_dir
                                : std::filesystem::path(g_get_user_data_dir()) / context.identifier / "webview";
    const std::filesystem::path cache =
        self->options_.data_dir ? *self->options_.data_dir / "cache"
                                : std::filesystem::path(g_get_user_cache_dir()) / context.identifier / "webview";
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                        cache.c_str(), nullptr);
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // One local page that is never browsed away from: the smallest memory caches do.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The page waits for how its download ended before it says the file is saved.
    handle_downloads(web_context, [self = self](const DownloadOutcome& outcome) {
      self->emit(kDownloadEndedEvent, download_outcome_json(outcome));
    });

    webkit_web_context_register_uri_scheme(web_context, kAppScheme, serve_scheme, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    if (self->options_.automation) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    content = webkit_user_content_manager_new();
    std::string script(kIpcScript);
    const std::string placeholder = "@KALVEX_TOKEN@";
    script.replace(script.find(placeholder), placeholder.size(), token);
    const std::string allow = std::string(kAppOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    WebKitUserScript* about = webkit_user_script_new(
        about_script(self->options_.about).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, about);
    webkit_user_script_unref(about);
    g_signal_connect(content, "script-message-with-reply-received::kalvex", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kChannel, nullptr);

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                        "user-content-manager", content, "is-controlled-by-automation",
                                        self->options_.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    // A driven window keeps the engine's dialogs, which the driver's alert commands answer.
    if (!self->options_.automation) g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);

    const WindowConfig& config = context.main_window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
    gtk_window_set_deletable(GTK_WINDOW(window), config.closable ? TRUE : FALSE);
    const Icon& icon = context.default_window_icon;
    if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
      GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                    icon.height, icon.width * 4);
      gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(pixels);
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), this);

    start_uri = std::string(kAppOrigin) + "/" + config.url;
    if (config.visible) gtk_widget_show_all(window);
    webkit_web_view_load_uri(view, start_uri.c_str());
  }

  static gboolean on_ready(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->quit_requested) return G_SOURCE_REMOVE;
    impl->build(*impl->self->context_);
    if (auto ready = impl->self->run_setup_hook(); !ready) {
      std::cerr << "Failed to setup app: " << ready.error() << '\n';
      impl->self->quit(101);
    }
    return G_SOURCE_REMOVE;
  }

  void destroy() {
    if (window != nullptr) {
      GtkWidget* w = window;
      loop_running = false;
      gtk_widget_destroy(w);
    }
    window = nullptr;
    view = nullptr;
    if (content != nullptr) g_object_unref(content);
    content = nullptr;
    if (web_context != nullptr) g_object_unref(web_context);
    web_context = nullptr;
  }
};

WebKitShell::WebKitShell(WebKitShellOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()), alive_(std::make_shared<WebKitShell*>(this)) {
  impl_->self = this;
  impl_->token = random_token();
}

WebKitShell::~WebKitShell() {
  alive_.reset();
  for (guint id : impl_->sources) g_source_remove(id);
  impl_->destroy();
}

bool WebKitShell::display_available() {
  const char* display = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  return (display != nullptr && display[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

namespace {

// Opens the message of an application that cannot be built.
constexpr std::string_view kShellName = "WebKitGTK";

// The toolkit's start, or why it cannot start.
std::expected<void, std::string> start_toolkit() {
  if (!WebKitShell::display_available()) {
    return std::unexpected(std::string(
        "no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)"));
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') display = g_getenv("WAYLAND_DISPLAY");
    return std::unexpected("the window toolkit cannot open the display " + std::string(display));
  }
  return {};
}

}  // namespace

int WebKitShell::run(const AppContext& context) {
  context_ = &context;
  if (auto started = start_toolkit(); !started) {
    std::cerr << kShellName << " 앱 실행 오류: " << started.error() << '\n'
              << "Without a desktop, use: xvfb-run -a make run\n";
    return 101;
  }
  impl_->sources.push_back(g_unix_signal_add(SIGINT, Impl::on_quit_signal, impl_.get()));
  impl_->sources.push_back(g_unix_signal_add(SIGTERM, Impl::on_quit_signal, impl_.get()));
  commands_ = std::make_unique<runtime::TaskPool>(1);
  g_idle_add(Impl::on_ready, impl_.get());
  if (!impl_->quit_requested) {
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
  }
  // Ended in order: calls not yet started are dropped (and answered so), the one that runs
  // finishes; nothing more reaches the page; then the window and its web processes go.
  commands_.reset();
  {
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }
  listeners_.clear();
  for (guint id : impl_->sources) g_source_remove(id);
  impl_->sources.clear();
  impl_->destroy();
  // Let the view's last messages (and the web processes' exit) be handled.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return impl_->status;
}

void WebKitShell::run_on_main(std::function<void()> fn) { invoke_on_main(std::move(fn)); }

void WebKitShell::quit(int status) {
  run_on_main([this, status] {
    impl_->status = status;
    impl_->quit_requested = true;
    if (impl_->loop_running) {
      impl_->loop_running = false;
      gtk_main_quit();
    }
  });
}

void WebKitShell::route(Invocation invocation) {
  if (invocation.cmd.starts_with("plugin:") || !commands_) {
    dispatch(std::move(invocation));
    return;
  }
  commands_->spawn([this, inv = std::move(invocation)](std::stop_token) mutable { dispatch(std::move(inv)); });
}

void WebKitShell::emit(std::string_view event, std::string payload_json) {
  enqueue(Pending{std::string(event), std::move(payload_json), nullptr});
}

void WebKitShell::post_reply(std::shared_ptr<PendingReply> reply, Reply answer) {
  enqueue(Pending{std::string(), PendingReply::envelope(std::move(answer)), std::move(reply)});
}

void WebKitShell::enqueue(Pending item) {
  bool schedule = false;
  {
    std::lock_guard lock(events_mutex_);
    events_.push_back(std::move(item));
    schedule = !std::exchange(flush_scheduled_, true);
  }
  if (schedule) {
    // An idle source runs once per main-loop turn, after what is pending already: a burst
    // becomes a few script calls instead of one per event.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          static_cast<WebKitShell*>(data)->flush_events();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void WebKitShell::flush_events() {
  for (;;) {
    std::vector<Pending> batch;
    {
      std::lock_guard lock(events_mutex_);
      if (events_.empty()) {
        flush_scheduled_ = false;
        return;
      }
      // A reply at the front is answered on its own; otherwise one script call carries the
      // events up to the next reply, a bounded share, so the page's own timers and drawing get
      // their turn between the parts of a long burst.
      std::size_t n = 1;
      if (!events_.front().reply) {
        const std::size_t most = std::min(events_.size(), kMaxEventsPerDelivery);
        while (n < most && !events_[n].reply) ++n;
      }
      batch.assign(std::make_move_iterator(events_.begin()),
                   std::make_move_iterator(events_.begin() + static_cast<std::ptrdiff_t>(n)));
      events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (batch.front().reply) {
      batch.front().reply->answer(std::move(batch.front().payload));
      continue;
    }
    // While the page works on one delivery, what follows waits (and grows) here rather than
    // piling up in the page's queue; its completion resumes the flush.
    if (deliver(batch)) return;
  }
}

bool WebKitShell::deliver(const std::vector<Pending>& batch) {
  if (impl_->view == nullptr) return false;
  std::string text = "[";
  bool any = false;
  for (const auto& e : batch) {
    auto it = listeners_.find(e.event);
    if (it == listeners_.end() || it->second.empty()) continue;
    if (any) text += ',';
    any = true;
    text += '[';
    append_json_string(text, e.event);
    text += ',';
    append_json_string(text, e.payload);
    text += ",[";
    bool first = true;
    for (const auto& l : it->second) {
      if (!first) text += ',';
      first = false;
      text += '[';
      text += std::to_string(l.id);
      text += ',';
      text += std::to_string(l.handler);
      text += ']';
    }
    text += "]]";
  }
  if (!any) return false;
  text += ']';
  text = valid_utf8(std::move(text));
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "batch", g_variant_new_string(text.c_str()));
  static constexpr char kBody[] = "window.__KALVEX_IPC_DELIVER__(batch);";
  auto* alive = new std::weak_ptr<WebKitShell*>(alive_);
  webkit_web_view_call_async_javascript_function(
      impl_->view, kBody, -1, g_variant_dict_end(&args), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<WebKitShell*>> weak(static_cast<std::weak_ptr<WebKitShell*>*>(data));
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) g_object_unref(value);
        if (auto self = weak->lock()) (*self)->flush_events();
      },
      alive);
  return true;
}

void WebKitShell::handle_plugin(Invocation& invocation) {
  const std::string& cmd = invocation.cmd;
  if (context_ == nullptr || !context_->permits(cmd)) {
    invocation.responder.reject(not_found_text(cmd));
    return;
  }
  if (cmd == "plugin:event|listen") {
    listen(invocation);
  } else if (cmd == "plugin:event|unlisten") {
    unlisten(invocation);
  } else if (cmd == "plugin:shell|open") {
    open_link(invocation);
  } else {
    invocation.responder.reject(not_found_text(cmd));
  }
}

namespace {

// Event names as the page may use them: letters, digits and "-", "/", ":", "_".
bool is_event_name(const Json& value) {
  if (!value.is_string()) return false;
  const auto& name = value.get_ref<const std::string&>();
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

}  // namespace

void WebKitShell::listen(Invocation& invocation) {
  const Json& args = invocation.args;
  if (!args.contains("event") || !is_event_name(args["event"])) {
    invocation.responder.reject("invalid args `event` for command `listen`: an event name of letters, "
                                "digits, `-`, `/`, `:` and `_` is required");
    return;
  }
  if (!args.contains("handler") || !args["handler"].is_number_unsigned()) {
    invocation.responder.reject("invalid args `handler` for command `listen`: a callback id is required");
    return;
  }
  const std::uint64_t id = next_listener_id_++;
  listeners_[args["event"].get<std::string>()].push_back(Listener{id, args["handler"].get<std::uint64_t>()});
  invocation.responder.resolve(std::to_string(id));
}

void WebKitShell::unlisten(Invocation& invocation) {
  const Json& args = invocation.args;
  if (!args.contains("event") || !args["event"].is_string()) {
    invocation.responder.reject("invalid args `event` for command `unlisten`: an event name is required");
    return;
  }
  if (!args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
    invocation.responder.reject("invalid args `eventId` for command `unlisten`: a subscription id is required");
    return;
  }
  const auto id = args["eventId"].get<std::uint64_t>();
  if (auto it = listeners_.find(args["event"].get<std::string>()); it != listeners_.end()) {
    std::erase_if(it->second, [id](const Listener& l) { return l.id == id; });
    if (it->second.empty()) listeners_.erase(it);
  }
  invocation.responder.resolve("null");
}

void WebKitShell::open_link(Invocation& invocation) {
  const Json& args = invocation.args;
  if (!args.contains("path") || !args["path"].is_string()) {
    invocation.responder.reject("invalid args `path` for command `open`: a link address is required");
    return;
  }
  const auto& url = args["path"].get_ref<const std::string&>();
  if (!is_openable_link(url)) {
    invocation.responder.reject("refused to open the link: only http, https, mailto and tel addresses are "
                                "opened");
    return;
  }
  // Handed to the desktop's URL handler as an address, never through a command line; the
  // handler may take a while to start, so the window does not wait for it.
  auto* responder = new Responder(std::move(invocation.responder));
  g_app_info_launch_default_for_uri_async(
      url.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Responder> r(static_cast<Responder*>(data));
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          std::string text = "cannot open the link: ";
          text += error != nullptr ? error->message : "no application handles it";
          g_clear_error(&error);
          r->reject(std::move(text));
          return;
        }
        r->resolve("null");
      },
      responder);
}

void WebKitShell::call_page_function(const std::string& body,
                                     std::function<void(bool, std::string)> done) {
  if (impl_->view == nullptr) {
    done(false, "no page");
    return;
  }
  auto* keep = new std::function<void(bool, std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      impl_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool, std::string)>> cb(
            static_cast<std::function<void(bool, std::string)>*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string text = error != nullptr ? error->message : "failed";
          g_clear_error(&error);
          (*cb)(false, text);
          return;
        }
        std::string json = "null";
        if (!jsc_value_is_undefined(value)) {
          gchar* raw = jsc_value_to_json(value, 0);
          if (raw != nullptr) json = raw;
          g_free(raw);
        }
        g_object_unref(value);
        (*cb)(true, json);
      },
      keep);
}

void WebKitShell::terminate_web_process() {
  if (impl_->view != nullptr) webkit_web_view_terminate_web_process(impl_->view);
}

GtkWindow* WebKitShell::gtk_window() const {
  return impl_->window != nullptr ? GTK_WINDOW(impl_->window) : nullptr;
}

std::size_t WebKitShell::listener_count() const {
  std::size_t n = 0;
  for (const auto& [name, list] : listeners_) n += list.size();
  return n;
}

}  // namespace kalvex::shell
