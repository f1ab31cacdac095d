#pragma once
// The one-time answer to one page call. Whoever holds it answers exactly once; a responder that
// is dropped unanswered rejects the call, so no page promise is left pending for ever.
#include <functional>
#include <string>
#include <utility>

namespace kalvex::shell {

struct Reply {
  bool ok = false;
  // ok: a complete JSON text; otherwise the error text that rejects the page's promise.
  std::string body;
};

class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept {
    if (this != &other) {
      drop();
      sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder() { drop(); }

  void resolve(std::string json) { send(Reply{true, std::move(json)}); }
  void reject(std::string error) { send(Reply{false, std::move(error)}); }

  static constexpr const char* kDroppedText = "the command ended without a reply";
  static constexpr const char* kUndeliveredText = "the reply could not be delivered";

 private:
  void send(Reply reply) noexcept {
    auto sink = std::exchange(sink_, nullptr);
    if (!sink) return;
    try {
      sink(std::move(reply));
      return;
    } catch (...) {
    }
    // A sink that throws has delivered nothing (the reply may not fit in memory): the call
    // still gets its one answer, a short rejection.
    try {
      sink(Reply{false, kUndeliveredText});
    } catch (...) {
    }
  }
  void drop() { send(Reply{false, kDroppedText}); }

  Sink sink_;
};

}  // namespace kalvex::shell
