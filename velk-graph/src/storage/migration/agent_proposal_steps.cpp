#include "velk-graph/src/storage/migration/agent_proposal_steps.h"

#include <string>

#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {
namespace {

// The commitment rebuild renames the table aside. With the legacy rename in
// force (and foreign keys off, as during a build) other tables, triggers and
// views that name `commitment` keep naming it, instead of being rewritten to
// the copy that is dropped a moment later.
StoreStatus replace_commitment_keeping_references(Connection& connection, std::string_view create_sql) {
  return with_legacy_alter_table(connection, [&] { return replace_commitment_table(connection, create_sql); });
}

}  // namespace

StoreStatus create_agent_proposal_tables(Connection& connection) {
  if (auto created = connection.exec(kAgentProposalTables); !created) return created;
  if (auto replaced = replace_commitment_keeping_references(connection, kCommitmentAgentSourceTable); !replaced) {
    return replaced;
  }
  if (auto set_aside = connection.exec(kMailTaskSetAside); !set_aside) return set_aside;
  if (auto created = connection.exec(kMailTaskTable); !created) return created;
  return connection.exec(kMailTaskCopyBack);
}

StoreStatus extend_commitment_sources(Connection& connection) {
  // The anchor ends the source-kind list and occurs once in the definition.
  std::string definition(kCommitmentAgentSourceTable);
  const auto anchor = definition.find(kCommitmentSourceKindsEnd);
  if (anchor == std::string::npos) {
    return fail(StoreError::with_detail(StoreErrorKind::internal_error, "CommitmentSourceAnchorMissing",
                                        "commitment definition lacks its source-kind list end"));
  }
  definition.replace(anchor, kCommitmentSourceKindsEnd.size(), kCommitmentContextSourceKindsEnd);
  if (auto replaced = replace_commitment_keeping_references(connection, definition); !replaced) return replaced;
  if (auto indexed = connection.exec(kCommitmentContextSourceIndex); !indexed) return indexed;
  return connection.exec(kCommitmentSourceSpanColumns);
}

StoreStatus run_agent_proposal_steps(Connection& connection) {
  if (auto proposals = create_agent_proposal_tables(connection); !proposals) return proposals;
  return extend_commitment_sources(connection);
}

}  // namespace velk::graph::schema
