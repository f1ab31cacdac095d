#pragma once
// The one HTTP client the cloud calls go through: a POST of a JSON body with the API key header,
// answered by a status (and, when asked for, the body). Failures come back as the texts the
// user and the queue's `last_error` see: "builder error", "error sending request" or
// "error following redirect", followed by " for url (ADDRESS)" when the address parsed. ADDRESS
// is written without the user name and password an address may carry: those are sent to the
// server, but never shown.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kalvex::sync {

// How long a request may wait. A server that accepts a connection and then falls silent would
// otherwise keep an upload (and the dialog waiting for it) open for ever.
struct HttpLimits {
  // Time to set up a connection, the TLS handshake included.
  std::chrono::milliseconds connect{15'000};
  // Once connected: the longest time without a byte sent or received.
  std::chrono::milliseconds stall{60'000};
};

struct HttpOptions {
  HttpLimits limits;
  // A PEM bundle trusted in place of the system's certificate store; empty for the system's.
  std::string ca_bundle;
};

// The most of an answer's body that is read. The service's answers are a few hundred bytes; a
// server that sends without end must not make the program grow until it fails.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{1} << 20;

struct HttpResponse {
  int status = 0;
  // The body, read only when the caller asked for it.
  std::string body;
  // False when the status arrived but the body could not be read to its end, or went past
  // kMaxReplyBodyBytes (the body is then empty).
  bool body_complete = true;
};

struct HttpFailure {
  std::string text;
  // The connection itself failed before a byte of an answer came back: refused, reset or
  // closed, timed out, or its TLS handshake failed. The service is out of reach for now, and
  // another request to it would fare no better.
  bool unreachable = false;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends `body` to `url` with "Content-Type: application/json" and "X-API-Key: `api_key`",
  // follows up to 10 redirects, and returns the final status. The body of the final answer is
  // read and kept only when `read_body` is set, and only up to kMaxReplyBodyBytes (a longer
  // one counts as a body that could not be read: the response has its status and
  // `body_complete` false); otherwise the connection is left as soon as the status is in. Every
  // request goes out on a connection of its own, so none is sent into one the server has
  // already closed. A request is sent once: a connection that closes before the answer is a
  // failure, never a reason to send it again.
  virtual std::expected<HttpResponse, HttpFailure> post_json(std::string_view url,
                                                             std::string_view api_key,
                                                             std::string_view body,
                                                             bool read_body) = 0;
};

// A client on libcurl. Each client keeps its connections for its own lifetime only.
std::unique_ptr<HttpClient> make_http_client(const HttpOptions& options = {});

// The standard reason phrase of `status`, or "<unknown status code>".
std::string_view reason_phrase(int status);

// "HTTP " + the three digits + " " + the reason phrase, e.g. "HTTP 404 Not Found".
std::string status_failure_text(int status);

}  // namespace kalvex::sync
