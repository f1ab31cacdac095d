#pragma once
// Turning a command body's result into the one reply the page gets: a value is written as JSON
// and resolves the promise, an error text rejects it.
#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <string>
#include <vector>

#include "records/json_writer.hpp"
#include "shell/responder.hpp"

namespace kalvex::app {

// A reply that a body has already serialised (free-form values with their own key order).
struct RawJson {
  std::string text;
};

inline void write_json(records::JsonWriter& w, const std::string& text) { w.value(text); }
inline void write_json(records::JsonWriter& w, std::uint64_t n) { w.value(n); }
inline void write_json(records::JsonWriter& w, std::int64_t n) { w.value(n); }
inline void write_json(records::JsonWriter& w, bool b) { w.value(b); }
inline void write_json(records::JsonWriter& w, const RawJson& raw) { w.raw(raw.text); }
inline void write_json(records::JsonWriter& w, std::monostate) { w.null(); }

template <class T>
void write_json(records::JsonWriter& w, const std::optional<T>& maybe) {
  if (maybe) {
    write_json(w, *maybe);
  } else {
    w.null();
  }
}

template <class T>
std::string reply_json(const T& value) {
  records::JsonWriter w;
  write_json(w, value);
  return std::move(w).str();
}

template <class T>
void send_reply(shell::Responder& responder, std::expected<T, std::string>&& result) {
  if (result) {
    responder.resolve(reply_json(*result));
  } else {
    responder.reject(std::move(result.error()));
  }
}

inline void send_reply(shell::Responder& responder, std::expected<void, std::string>&& result) {
  if (result) {
    responder.resolve("null");
  } else {
    responder.reject(std::move(result.error()));
  }
}

}  // namespace kalvex::app
