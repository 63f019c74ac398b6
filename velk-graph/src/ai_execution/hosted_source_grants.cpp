#include "velk-graph/src/ai_execution/hosted_source_grants.h"

#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {

StoreResult<HostedSourceGrants> load_hosted_source_grants(Connection& conn) {
  auto row = conn.query_row(
      "SELECT hosted_source_grant_revision, hosted_source_grants_json, hosted_source_grants_updated_at "
      "FROM ai_budget_policy WHERE id='default'");
  if (!row) return fail(row.error());
  auto revision = row_columns::int64(*row, 0);
  if (!revision) return fail(revision.error());
  auto grants = row_columns::text(*row, 1);
  if (!grants) return fail(grants.error());
  auto updated = row_columns::int64(*row, 2);
  if (!updated) return fail(updated.error());
  return HostedSourceGrants{std::move(*grants), *revision, *updated};
}

}  // namespace velk::graph
