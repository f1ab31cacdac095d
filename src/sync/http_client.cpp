#include "sync/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <mutex>
#include <optional>

namespace kalvex::sync {

namespace {

constexpr int kMaxRedirects = 10;

enum class FailureKind { Builder, Send, Redirect };

HttpFailure failure(FailureKind kind, const std::string* url, bool unreachable = false) {
  std::string text;
  switch (kind) {
    case FailureKind::Builder: text = "builder error"; break;
    case FailureKind::Send: text = "error sending request"; break;
    case FailureKind::Redirect: text = "error following redirect"; break;
  }
  if (url != nullptr) {
    text += " for url (";
    text += *url;
    text += ')';
  }
  return HttpFailure{std::move(text), unreachable};
}

// A control byte in a header value or an address would end the header line early and let the
// rest of the text become headers of its own.
bool has_control_byte(std::string_view text, bool allow_tab) {
  return std::any_of(text.begin(), text.end(), [allow_tab](char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\t') return !allow_tab;
    return byte < 0x20 || byte == 0x7f;
  });
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
  std::string text(out);
  curl_free(out);
  return text;
}

// An absolute address as the client writes it after parsing, with what the redirect rules need.
struct Address {
  std::string text;
  // The address as failure texts name it: `text` without its user name and password. Those
  // still go to the server (as its Basic credentials); the texts end up in the database and in
  // front of the user, where a password has no place.
  std::string shown;
  std::string scheme;
  std::string origin;  // scheme://host:port, the port always written
};

enum class ParseError { Unparsable, BadScheme };

// The address of `u` with its user information (name, password and login options) left out.
std::optional<std::string> without_credentials(CURLU* u) {
  UrlHandle copy(curl_url_dup(u));
  if (!copy) return std::nullopt;
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS}) {
    if (curl_url_set(copy.get(), part, nullptr, 0) != CURLUE_OK) return std::nullopt;
  }
  return url_part(copy.get(), CURLUPART_URL);
}

// Parses `text` on its own, or relative to `base` when given (a redirect's Location).
std::expected<Address, std::pair<ParseError, std::string>> parse_address(
    std::string_view text, const Address* base) {
  UrlHandle handle(curl_url());
  if (!handle) return std::unexpected(std::pair{ParseError::Unparsable, std::string()});
  if (base != nullptr &&
      curl_url_set(handle.get(), CURLUPART_URL, base->text.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::pair{ParseError::Unparsable, std::string()});
  }
  const std::string input(text);
  if (curl_url_set(handle.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::unexpected(std::pair{ParseError::Unparsable, std::string()});
  }
  auto full = url_part(handle.get(), CURLUPART_URL);
  auto shown = without_credentials(handle.get());
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  if (!full || !shown || !scheme) {
    return std::unexpected(std::pair{ParseError::Unparsable, std::string()});
  }
  std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (*scheme != "http" && *scheme != "https") {
    return std::unexpected(std::pair{ParseError::BadScheme, std::move(*shown)});
  }
  if (!host || host->empty()) {
    return std::unexpected(std::pair{ParseError::Unparsable, std::string()});
  }
  auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::transform(host->begin(), host->end(), host->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  Address address;
  address.text = std::move(*full);
  address.shown = std::move(*shown);
  address.origin = *scheme + "://" + *host + ":" + port.value_or("");
  address.scheme = std::move(*scheme);
  return address;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;

// What one exchange (one hop) collected from the server.
struct Exchange {
  int status = 0;
  bool headers_done = false;
  // The request went out on a connection.
  bool connected = false;
  // A line of an answer's head came back.
  bool answered = false;
  // The body wanted went past kMaxReplyBodyBytes; reading stopped there.
  bool too_large = false;
  std::optional<std::string> location;
  std::string body;
  bool keep_body = false;

  // Whether the rest of the answer still matters once its head is in: the body of an answer
  // the caller reads, but not that of a redirect that is followed.
  bool body_wanted() const {
    return keep_body && !(is_followed_redirect(status) && location.has_value());
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  ex.answered = true;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx answer may come first).
    ex.status = 0;
    ex.headers_done = false;
    ex.location.reset();
    ex.body.clear();
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      int code = 0;
      const char* first = line.data() + space + 1;
      auto [ptr, ec] = std::from_chars(first, first + 3, code);
      if (ec == std::errc() && ptr == first + 3) ex.status = code;
    }
  } else if (line.empty()) {
    // The end of an interim 1xx answer's headers is not the end of the response's.
    ex.headers_done = ex.status >= 200;
  } else {
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name(line.substr(0, colon));
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (name == "location") {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
          value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
          value.remove_suffix(1);
        ex.location = std::string(value);
      }
    }
  }
  return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const size_t length = size * count;
  if (!ex.body_wanted()) return length;
  if (length > kMaxReplyBodyBytes - ex.body.size()) {
    ex.too_large = true;
    return 0;  // ends the transfer
  }
  ex.body.append(data, length);
  return length;
}

int on_connected(void* user, char*, char*, int, int) {
  auto& ex = *static_cast<Exchange*>(user);
  // libcurl sends a request again on a fresh connection when a kept-alive one closes before
  // the answer, yet the server may have acted on it: the same item would arrive twice. No
  // answer is a failure of its own; the request is never sent a second time. (With a
  // connection per request libcurl has none kept alive to retry from; this stays the guarantee.)
  if (ex.connected) return CURL_PREREQFUNC_ABORT;
  ex.connected = true;
  return CURL_PREREQFUNC_OK;
}

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(const HttpOptions& options) : options_(options) {
    init_curl_once();
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
  }

  std::expected<HttpResponse, HttpFailure> post_json(std::string_view url,
                                                     std::string_view api_key,
                                                     std::string_view body,
                                                     bool read_body) override {
    if (has_control_byte(url, false)) return std::unexpected(failure(FailureKind::Builder, nullptr));
    auto parsed = parse_address(url, nullptr);
    if (!parsed) {
      const auto& [why, text] = parsed.error();
      return std::unexpected(
          failure(FailureKind::Builder, why == ParseError::BadScheme ? &text : nullptr));
    }
    Address current = std::move(*parsed);
    if (has_control_byte(api_key, true)) {
      return std::unexpected(failure(FailureKind::Builder, &current.shown));
    }
    if (!easy_ || !multi_) return std::unexpected(failure(FailureKind::Builder, &current.shown));

    const std::string origin = current.origin;
    bool is_post = true;
    bool send_key = true;

    for (int hop = 0;; ++hop) {
      Exchange ex;
      ex.keep_body = read_body;
      const CURLcode rc = perform(current, is_post, send_key ? &api_key : nullptr, body, ex);
      if (!ex.headers_done) {
        if (rc == CURLE_OK) {
          // Finished without a status: nothing usable came back.
          return std::unexpected(failure(FailureKind::Send, &current.shown));
        }
        // Once the request has gone out, these codes describe the answer (one that is not
        // HTTP at all reads as an unsupported protocol), not a request that cannot be built.
        if (!ex.connected && (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL)) {
          return std::unexpected(failure(FailureKind::Builder, &current.shown));
        }
        // Bytes that are no HTTP answer still came from a server that is there.
        const bool unreachable = !ex.answered && rc != CURLE_WEIRD_SERVER_REPLY &&
                                 rc != CURLE_UNSUPPORTED_PROTOCOL;
        return std::unexpected(failure(FailureKind::Send, &current.shown, unreachable));
      }
      if (!is_followed_redirect(ex.status) || !ex.location) {
        HttpResponse response;
        response.status = ex.status;
        // A body past the limit is one that could not be read; the status still came.
        response.body_complete = rc == CURLE_OK && !ex.too_large;
        if (read_body && response.body_complete) response.body = std::move(ex.body);
        return response;
      }
      if (hop >= kMaxRedirects) {
        return std::unexpected(failure(FailureKind::Redirect, &current.shown));
      }
      if (has_control_byte(*ex.location, false)) {
        return std::unexpected(failure(FailureKind::Redirect, &current.shown));
      }
      auto next = parse_address(*ex.location, &current);
      if (!next) return std::unexpected(failure(FailureKind::Redirect, &current.shown));
      // What began over TLS must not go on in the clear.
      if (current.scheme == "https" && next->scheme == "http") {
        return std::unexpected(failure(FailureKind::Redirect, &current.shown));
      }
      // Only 303 says the POST was handled and what follows is a GET of its result. After a
      // 301 or 302 the body has not been taken anywhere yet, so the same POST goes on with it
      // (as for 307 and 308): an answer to a GET there must not count as the upload's.
      if (ex.status == 303) is_post = false;
      // The key is meant for the configured service only.
      if (next->origin != origin) send_key = false;
      current = std::move(*next);
    }
  }

 private:
  CURLcode perform(const Address& address, bool is_post, const std::string_view* api_key,
                   std::string_view body, Exchange& ex) {
    CURL* easy = easy_.get();
    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, address.text.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A server may close a kept-alive connection at any moment, also while a request is on its
    // way into it; that request is then lost, or sent twice if tried again. So each request
    // gets a connection of its own, closed after its answer.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_bundle.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_bundle.c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, options_.limits.connect.count())));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &ex);

    HeaderList headers;
    auto add = [&headers](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown != nullptr) {
        (void)headers.release();
        headers.reset(grown);
      }
    };
    if (is_post) {
      add("Content-Type: application/json");
    }
    if (api_key != nullptr) {
      // libcurl drops a header given as "Name:" with nothing after it; "Name;" sends it empty.
      if (is_blank(*api_key)) {
        add("X-API-Key;");
      } else {
        add("X-API-Key: " + std::string(*api_key));
      }
    }
    add("Accept: */*");
    // No "Expect: 100-continue" round trip before large bodies.
    add("Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

    if (is_post) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    } else {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    return run_bounded(easy, ex);
  }

  // Runs one transfer while watching for a stall: libcurl's own low-speed check counts whole
  // seconds only, so the wait is driven here.
  CURLcode run_bounded(CURL* easy, Exchange& ex) {
    using Clock = std::chrono::steady_clock;
    CURLM* multi = multi_.get();
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;

    CURLcode result = CURLE_OK;
    bool watching = false;
    curl_off_t last_up = -1;
    curl_off_t last_down = -1;
    long last_header_bytes = -1;
    Clock::time_point last_progress = Clock::now();
    const auto stall = options_.limits.stall;

    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_SEND_ERROR;
        break;
      }
      bool done = false;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      // The head decides the outcome; a body nobody reads is not waited for (a server that
      // announces more than it sends would otherwise hold the run until the stall limit).
      // Leaving the transfer unfinished closes its connection.
      if (ex.headers_done && !ex.body_wanted()) break;

      const auto now = Clock::now();
      if (ex.connected) {
        curl_off_t up = 0;
        curl_off_t down = 0;
        long header_bytes = 0;
        curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
        curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
        curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header_bytes);
        if (!watching || up != last_up || down != last_down || header_bytes != last_header_bytes) {
          watching = true;
          last_up = up;
          last_down = down;
          last_header_bytes = header_bytes;
          last_progress = now;
        } else if (now - last_progress >= stall) {
          result = CURLE_OPERATION_TIMEDOUT;
          break;
        }
      }
      auto wait = std::chrono::milliseconds(200);
      if (watching) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            stall - (now - last_progress));
        wait = std::clamp(left + std::chrono::milliseconds(1), std::chrono::milliseconds(1), wait);
      }
      int fds = 0;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), &fds);
    }
    curl_multi_remove_handle(multi, easy);
    return result;
  }

  HttpOptions options_;
  std::unique_ptr<CURL, CurlEasyDeleter> easy_;
  std::unique_ptr<CURLM, CurlMultiDeleter> multi_;
};

struct Phrase {
  int code;
  std::string_view text;
};

constexpr std::array kPhrases{
    Phrase{100, "Continue"},
    Phrase{101, "Switching Protocols"},
    Phrase{102, "Processing"},
    Phrase{103, "Early Hints"},
    Phrase{200, "OK"},
    Phrase{201, "Created"},
    Phrase{202, "Accepted"},
    Phrase{203, "Non-Authoritative Information"},
    Phrase{204, "No Content"},
    Phrase{205, "Reset Content"},
    Phrase{206, "Partial Content"},
    Phrase{207, "Multi-Status"},
    Phrase{208, "Already Reported"},
    Phrase{226, "IM Used"},
    Phrase{300, "Multiple Choices"},
    Phrase{301, "Moved Permanently"},
    Phrase{302, "Found"},
    Phrase{303, "See Other"},
    Phrase{304, "Not Modified"},
    Phrase{305, "Use Proxy"},
    Phrase{307, "Temporary Redirect"},
    Phrase{308, "Permanent Redirect"},
    Phrase{400, "Bad Request"},
    Phrase{401, "Unauthorized"},
    Phrase{402, "Payment Required"},
    Phrase{403, "Forbidden"},
    Phrase{404, "Not Found"},
    Phrase{405, "Method Not Allowed"},
    Phrase{406, "Not Acceptable"},
    Phrase{407, "Proxy Authentication Required"},
    Phrase{408, "Request Timeout"},
    Phrase{409, "Conflict"},
    Phrase{410, "Gone"},
    Phrase{411, "Length Required"},
    Phrase{412, "Precondition Failed"},
    Phrase{413, "Payload Too Large"},
    Phrase{414, "URI Too Long"},
    Phrase{415, "Unsupported Media Type"},
    Phrase{416, "Range Not Satisfiable"},
    Phrase{417, "Expectation Failed"},
    Phrase{418, "I'm a teapot"},
    Phrase{421, "Misdirected Request"},
    Phrase{422, "Unprocessable Entity"},
    Phrase{423, "Locked"},
    Phrase{424, "Failed Dependency"},
    Phrase{425, "Too Early"},
    Phrase{426, "Upgrade Required"},
    Phrase{428, "Precondition Required"},
    Phrase{429, "Too Many Requests"},
    Phrase{431, "Request Header Fields Too Large"},
    Phrase{451, "Unavailable For Legal Reasons"},
    Phrase{500, "Internal Server Error"},
    Phrase{501, "Not Implemented"},
    Phrase{502, "Bad Gateway"},
    Phrase{503, "Service Unavailable"},
    Phrase{504, "Gateway Timeout"},
    Phrase{505, "HTTP Version Not Supported"},
    Phrase{506, "Variant Also Negotiates"},
    Phrase{507, "Insufficient Storage"},
    Phrase{508, "Loop Detected"},
    Phrase{510, "Not Extended"},
    Phrase{511, "Network Authentication Required"},
};

}  // namespace

std::unique_ptr<HttpClient> make_http_client(const HttpOptions& options) {
  return std::make_unique<CurlClient>(options);
}

std::string_view reason_phrase(int status) {
  for (const auto& p : kPhrases) {
    if (p.code == status) return p.text;
  }
  return "<unknown status code>";
}

std::string status_failure_text(int status) {
  std::array<char, 16> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), status);
  (void)ec;
  std::string text = "HTTP ";
  text.append(digits.data(), end);
  text += ' ';
  text += reason_phrase(status);
  return text;
}

}  // namespace kalvex::sync
