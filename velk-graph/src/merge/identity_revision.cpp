#include "velk-graph/src/merge/person_merge_services.h"

namespace velk::graph {

StoreStatus bump_identity_revision(Connection& conn) {
  return conn.execute(
      "UPDATE identity_resolution_state SET revision=revision+1,review_revision=review_revision+1 WHERE id='default'");
}

}  // namespace velk::graph
