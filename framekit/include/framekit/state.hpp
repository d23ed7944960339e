// Managed state by type: one shared value of each type for the life of the process.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <typeindex>

namespace framekit {
namespace detail {
bool state_insert(std::type_index type, std::shared_ptr<void> value);
std::shared_ptr<void> state_get(std::type_index type);
}  // namespace detail

/// Registers `value` as the state of its type unless one is registered; true when
/// this call registered it.
template <class T>
bool shell_manage_state(std::shared_ptr<T> value) {
  return detail::state_insert(typeid(T), std::move(value));
}

/// The registered state of type T, or null.
template <class T>
std::shared_ptr<T> shell_state() {
  return std::static_pointer_cast<T>(detail::state_get(typeid(T)));
}

}  // namespace framekit
