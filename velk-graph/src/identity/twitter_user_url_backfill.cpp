#include "velk-graph/src/identity/twitter_user_url_backfill.h"

#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/identity/identifier_observation.h"
#include "velk-graph/src/identity/twitter_url.h"

namespace velk::graph {
namespace {

constexpr std::string_view kUserPrefix = "user:";

struct Candidate {
  std::string public_id;
  std::string external_id;
  std::optional<std::string> artifact_id;
};

// Identities that already carry a current X address are left out, and so are
// those that already hold an observation under the backfill's key (it was
// closed since): recording again under that key would contradict the stored
// observation and refuse every later opening of the workspace.
constexpr std::string_view kCandidateQuery =
    "SELECT identity.public_id, identity.external_id,"
    " (SELECT MIN(artifact_id) FROM identity_artifact_observation WHERE identity_id = identity.id)"
    " FROM source_identity identity JOIN source_account account ON account.id = identity.account_id"
    " WHERE account.platform = 'twitter' AND identity.strength = 'stable'"
    "  AND NOT EXISTS (SELECT 1 FROM identity_identifier observed JOIN identifier value"
    "   ON value.id = observed.identifier_id"
    "   WHERE observed.identity_id = identity.id AND value.kind = 'twitter_user_url' AND observed.valid_to IS NULL)"
    "  AND NOT EXISTS (SELECT 1 FROM identity_identifier prior WHERE prior.identity_id = identity.id"
    "   AND prior.provenance = 'archive' AND prior.observation_key = ?2)"
    " ORDER BY identity.id LIMIT ?1";

StoreResult<std::vector<Candidate>> select_candidates(Connection& connection) {
  auto stmt = connection.cached(kCandidateQuery);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(kTwitterBackfillLimit + 1, kTwitterStableUserIdKey); !b) return fail(b.error());
  std::vector<Candidate> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back({stmt->column_text_or_empty(0), stmt->column_text_or_empty(1), stmt->column_text(2)});
  }
  if (static_cast<std::int64_t>(out.size()) > kTwitterBackfillLimit) return fail(StoreErrorKind::record_limit);
  return out;
}

StoreResult<std::size_t> record_candidates(Connection& connection) {
  auto candidates = select_candidates(connection);
  if (!candidates) return fail(candidates.error());
  ChangedIdentifiers touched;
  std::size_t written = 0;
  for (const auto& candidate : *candidates) {
    std::string_view external = candidate.external_id;
    if (external.size() < kUserPrefix.size() || !external.starts_with(kUserPrefix)) continue;
    auto address = canonical_twitter_user_url(external.substr(kUserPrefix.size()));
    // Only an address the normaliser gives back unchanged is a canonical
    // identifier ("user:0123" or "user:12/" are not).
    if (normalize_twitter_url(address) != address) continue;
    IdentifierObservation observation;
    observation.identity_public_id = candidate.public_id;
    observation.display_value = address;
    observation.label = "unknown";
    observation.provenance = "archive";
    observation.observation_key = std::string(kTwitterStableUserIdKey);
    observation.artifact_id = candidate.artifact_id;
    observation.kind = IdentifierKind::twitter_user_url;
    auto recorded = record_identifier_observation(connection, observation);
    if (!recorded) return fail(recorded.error());
    if (*recorded) {
      touched.insert(**recorded);
      ++written;
    }
  }
  if (auto s = refresh_identifier_frequency(connection, touched); !s) return fail(s.error());
  return written;
}

}  // namespace

StoreResult<std::size_t> backfill_twitter_user_urls(Connection& connection) {
  if (auto s = connection.exec("BEGIN DEFERRED"); !s) return fail(s.error());
  auto written = record_candidates(connection);
  if (written) {
    if (auto s = connection.exec("COMMIT"); !s) written = fail(s.error());
  }
  if (!written && !connection.autocommit()) (void)connection.exec("ROLLBACK");
  return written;
}

}  // namespace velk::graph
