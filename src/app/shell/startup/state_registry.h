// StateRegistry: the shell's registry of application states, keyed by their type.
//
// A state is registered once and never replaced or removed; commands look it up by its type.
// Lookups and the registration take the registry's lock, so a lookup sees either no state or the
// whole registered one.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace brisvale::app {

class StateRegistry {
 public:
  // False (and nothing changes) when a state of that type is already registered.
  template <typename T>
  bool manage(std::shared_ptr<const T> state) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == std::type_index(typeid(T))) return false;
    }
    entries_.emplace_back(std::type_index(typeid(T)), std::move(state));
    return true;
  }

  // The registered state of type T, or null.
  template <typename T>
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == std::type_index(typeid(T))) return std::static_pointer_cast<const T>(entry.second);
    }
    return nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> entries_;
};

}  // namespace brisvale::app
