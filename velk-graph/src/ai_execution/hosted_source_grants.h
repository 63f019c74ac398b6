#pragma once
// The owner's grants of which sources the hosted cloud route may read, kept
// on the default budget policy with a revision that every change bumps.
#include <cstdint>
#include <string>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

struct HostedSourceGrants {
  std::string grants_json;  // the stored JSON array text, as stored
  std::int64_t revision = 0;
  std::int64_t updated_at = 0;  // Unix seconds

  bool operator==(const HostedSourceGrants&) const = default;
};

// The grants of `ai_budget_policy` row "default". A missing row is
// "database_error".
StoreResult<HostedSourceGrants> load_hosted_source_grants(Connection& conn);

}  // namespace velk::graph
