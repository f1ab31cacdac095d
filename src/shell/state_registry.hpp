#pragma once
// Shared state registered by its type, handed to commands that ask for it. Registration of a
// type happens once; a second registration of the same type is refused.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kalvex::shell {

class StateRegistry {
 public:
  // False when state of this type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return entries_.emplace(key<T>(), std::shared_ptr<void>(std::move(value))).second;
  }

  // The registered state, or null when none of this type is managed.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key<T>());
    if (it == entries_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  // One distinct address per type; works for types that are only declared here.
  template <class T>
  static const void* key() {
    static const char tag = 0;
    return &tag;
  }

  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::shared_ptr<void>> entries_;
};

}  // namespace kalvex::shell
