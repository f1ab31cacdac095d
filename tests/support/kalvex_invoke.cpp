// kalvex-invoke: the real start-up on the headless shell, driven by JSON lines.
// Reads one request per line on stdin, {"cmd": NAME, "args": {...}}, and answers each with one
// line, {"ok": VALUE} or {"err": TEXT}, in request order; every emitted event is written as
// {"event": NAME, "payload": VALUE} when it happens. Requests are dispatched as soon as they are
// read, so a slow task does not hold up the next request, only the order of the answers.
//
// KALVEX_INVOKE_PARSER_MAX_TIME_MS sets the processor time a parser script's run may take, in
// milliseconds, or "none" for no time bound; unset, the program's own bound holds. A case that
// must reach another bound of the run with certainty moves this one out of its way.
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "records/json_read.hpp"
#include "records/json_writer.hpp"
#include "app/startup.hpp"
#include "shell/headless_shell.hpp"
#include "shell/message_depth.hpp"

namespace {

using kalvex::shell::Reply;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(write_mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  std::size_t open_slot() {
    std::lock_guard lock(mutex_);
    slots_.emplace_back();
    return first_ + slots_.size() - 1;
  }

  void fill(std::size_t slot, const Reply& reply) {
    std::string text = reply.ok ? "{\"ok\":" + reply.body + "}" : [&] {
      std::string out = "{\"err\":";
      kalvex::records::append_json_string(out, reply.body);
      return out + "}";
    }();
    std::lock_guard lock(mutex_);
    slots_[slot - first_] = std::move(text);
    while (!slots_.empty() && slots_.front()) {
      line(*slots_.front());
      slots_.pop_front();
      ++first_;
    }
    if (slots_.empty()) drained_.notify_all();
  }

  void wait_drained() {
    std::unique_lock lock(mutex_);
    drained_.wait(lock, [&] { return slots_.empty(); });
  }

 private:
  std::mutex write_mutex_;
  std::mutex mutex_;
  std::condition_variable drained_;
  std::deque<std::optional<std::string>> slots_;
  std::size_t first_ = 0;
};

int serve(kalvex::shell::HeadlessShell& shell, Output& out) {
  std::string request;
  while (std::getline(std::cin, request)) {
    if (request.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::size_t slot = out.open_slot();
    kalvex::shell::Responder responder([&out, slot](Reply r) { out.fill(slot, r); });
    if (kalvex::shell::nests_deeper_than(request)) {
      responder.reject(kalvex::shell::too_deep_text());
      continue;
    }
    auto parsed = kalvex::records::read_json_text<kalvex::shell::Json>(request);
    if (parsed.is_discarded() && kalvex::shell::holds_lone_surrogate(request)) {
      responder.reject(kalvex::shell::lone_surrogate_text());
      continue;
    }
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("cmd") ||
        !parsed["cmd"].is_string()) {
      responder.reject("request must be a JSON object with a string \"cmd\"");
      continue;
    }
    kalvex::shell::Json args =
        parsed.contains("args") ? parsed["args"] : kalvex::shell::Json::object();
    shell.dispatch({parsed["cmd"].get<std::string>(), std::move(args), std::move(responder)});
  }
  out.wait_drained();
  return 0;
}

// Reads KALVEX_INVOKE_PARSER_MAX_TIME_MS into `limits`; false when its value is not readable.
bool read_parser_time_bound(kalvex::script::Limits& limits) {
  const char* text = std::getenv("KALVEX_INVOKE_PARSER_MAX_TIME_MS");
  if (text == nullptr) return true;
  const std::string_view value(text);
  if (value == "none") {
    limits.max_time_ms = std::numeric_limits<std::int64_t>::max();
    return true;
  }
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (ec != std::errc() || end != value.data() + value.size() || ms <= 0) return false;
  limits.max_time_ms = ms;
  return true;
}

}  // namespace

int main() {
  kalvex::app::RunOptions options;
  if (!read_parser_time_bound(options.parser_limits)) {
    std::cerr << "KALVEX_INVOKE_PARSER_MAX_TIME_MS must be a positive number of milliseconds or "
                 "\"none\"\n";
    return 2;
  }
  Output out;
  kalvex::shell::HeadlessShell shell([&out](kalvex::shell::HeadlessShell& s) { return serve(s, out); });
  shell.on_event([&out](const kalvex::shell::EmittedEvent& e) {
    std::string text = "{\"event\":";
    kalvex::records::append_json_string(text, e.name);
    text += ",\"payload\":";
    text += e.payload;
    text += "}";
    out.line(text);
  });
  return kalvex::app::run(shell, options);
}
