#include "velk-graph/src/storage/migration/legacy_profile_fact_import.h"

namespace velk::graph {

StoreResult<std::int64_t> import_legacy_profile_facts(Connection& connection, std::int64_t person_id) {
  auto observations = connection.query_int64(
      "SELECT COUNT(*) FROM profile_observation observation JOIN profile_snapshot snapshot "
      "ON snapshot.id = observation.snapshot_id "
      "WHERE snapshot.person_id = ?1 AND snapshot.is_current = 1 AND observation.person_id = ?1",
      person_id);
  if (!observations) return fail(observations.error());
  if (*observations > 0) {
    return fail(StoreError::with_detail(StoreErrorKind::internal_error, "LegacyProfileFactImportNotBuilt",
                                        "legacy profile fact import is not built yet"));
  }
  // The extractor is written into the text, not bound: a bound value that a
  // partial index of person_fact could match makes the engine prepare the
  // statement again at every call, and this runs for every person of every
  // merge.
  static_assert(kLegacyProfileExtractor == "legacy_profile@1");
  if (auto removed =
          connection.execute("DELETE FROM person_fact WHERE person_id = ?1 AND extractor = 'legacy_profile@1'", person_id);
      !removed) {
    return fail(removed.error());
  }
  return 0;
}

}  // namespace velk::graph
