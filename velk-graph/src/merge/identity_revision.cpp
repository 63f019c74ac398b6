#include "velk-graph/src/merge/person_merge_services.h"

namespace velk::graph {

StoreStatus bump_identity_revision(Connection& conn) {
  if (auto s = conn.execute(
          "UPDATE identity_resolution_state SET revision=revision+1,review_revision=review_revision+1 "
          "WHERE id='default'");
      !s) {
    return s;
  }
  // Without its single row every pinned revision would silently stay valid.
  if (conn.changes() != 1) return fail(StoreErrorKind::schema_error);
  return {};
}

}  // namespace velk::graph
