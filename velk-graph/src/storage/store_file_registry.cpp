#include "velk-graph/src/storage/store_file_registry.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <new>

#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::filesystem::path, std::weak_ptr<ImportGate>> entries;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Drops entries whose state has died, so the map does not grow with every
// file ever opened.
void drop_dead_entries(Registry& r) {
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    it = it->second.expired() ? r.entries.erase(it) : std::next(it);
  }
}

bool names_a_file(const std::filesystem::path& path) {
  auto name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

StoreResult<std::filesystem::path> store_file_registry_key(const std::filesystem::path& database_path) {
  try {
    if (!names_a_file(database_path)) return fail(StoreErrorKind::invalid_selection);
    auto parent = database_path.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    auto canonical = std::filesystem::canonical(parent, ec);
    if (ec) return fail(StoreError::io(ec.value(), "canonical form of the workspace directory"));
    return canonical / database_path.filename();
  } catch (const std::bad_alloc&) {
    return fail(StoreErrorKind::internal_error);
  }
}

StoreResult<std::shared_ptr<ImportGate>> store_file_registry(const std::filesystem::path& database_path) {
  auto key = store_file_registry_key(database_path);
  if (!key) return fail(key.error());
  // The map's insertion either completes or leaves the map as it was, and the
  // lock is released on every way out, so a failure here cannot leave the
  // registry in a state later callers must refuse.
  try {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto& slot = r.entries[*key];
    if (auto alive = slot.lock()) return alive;
    drop_dead_entries(r);
    auto state = std::make_shared<ImportGate>();
    r.entries[*key] = state;
    return state;
  } catch (const std::exception&) {
    return fail(StoreErrorKind::internal_error);
  }
}

std::size_t live_store_file_registry_entries() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::size_t count = 0;
  for (const auto& [key, state] : r.entries) count += state.expired() ? 0 : 1;
  return count;
}

}  // namespace velk::graph
