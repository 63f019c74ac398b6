#include "velk-graph/src/person/owner_annotations_port.h"

#include <atomic>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

std::atomic<OwnerAnnotationsRefresher> installed_refresher{nullptr};

}  // namespace

void set_owner_annotations_refresher(OwnerAnnotationsRefresher refresher) { installed_refresher.store(refresher); }

StoreStatus refresh_owner_annotations(Connection& connection, std::span<const std::int64_t> person_ids) {
  if (person_ids.empty()) return {};
  const auto refresher = installed_refresher.load();
  if (refresher == nullptr) return {};
  auto any = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM person_owner_state) OR EXISTS(SELECT 1 FROM owner_label_event) "
      "OR EXISTS(SELECT 1 FROM person_note) OR EXISTS(SELECT 1 FROM person_visibility_event) "
      "OR EXISTS(SELECT 1 FROM owner_suggestion_decision)");
  if (!any) return fail(any.error());
  if (!*any) return {};
  return refresher(connection, person_ids);
}

}  // namespace velk::graph
