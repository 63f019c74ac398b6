#pragma once
// The shell's managed states: one shared object per type, registered once
// and found by its type by every command that takes it as a parameter. A
// lookup of a type that was never registered finds nothing; the command then
// answers the state-not-registered error and its body does not run.
#include <map>
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <utility>

namespace velk::desktop {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Registers `state` as the state of type T. The first registration stays:
  // false (and nothing changes) when T already has one, or `state` is null.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    if (!state) return false;
    return insert(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }

  // The registered state of type T, or null.
  template <class T>
  std::shared_ptr<T> find() const {
    return std::static_pointer_cast<T>(lookup(std::type_index(typeid(T))));
  }

 private:
  bool insert(std::type_index type, std::shared_ptr<void> state) {
    std::unique_lock lock(mutex_);
    return states_.try_emplace(type, std::move(state)).second;
  }
  std::shared_ptr<void> lookup(std::type_index type) const {
    std::shared_lock lock(mutex_);
    const auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

  mutable std::shared_mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace velk::desktop
