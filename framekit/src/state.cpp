#include "framekit/state.hpp"

#include <unordered_map>

namespace framekit::detail {
namespace {

struct StateTable {
  std::mutex mutex;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values;  // guarded by mutex
};

// Never destroyed: state lives for the whole process, so a detached thread still
// using a value at exit does not race its destructor.
StateTable& table() {
  static StateTable* const t = new StateTable;
  return *t;
}

}  // namespace

bool state_insert(std::type_index type, std::shared_ptr<void> value) {
  // A null value would read back as "none registered" yet block the real one.
  if (!value) return false;
  auto& t = table();
  std::lock_guard lock(t.mutex);
  return t.values.try_emplace(type, std::move(value)).second;
}

std::shared_ptr<void> state_get(std::type_index type) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  const auto it = t.values.find(type);
  return it == t.values.end() ? nullptr : it->second;
}

}  // namespace framekit::detail
