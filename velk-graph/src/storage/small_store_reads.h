#pragma once
// Single-statement reads several feature stores share. Each takes a
// connection and reports engine failures as store errors ("busy" for a stale
// read snapshot, else "database_error").
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

struct QueryContext;

struct ClaimAnchorQuote {
  std::int64_t quote_ordinal = 0;
  std::string record_hash;
  std::string source_sha256;
  std::int64_t byte_start = 0;
  std::int64_t byte_end = 0;
  std::string fragment_sha256;
  std::string speaker_hash;
  std::string source_kind;

  bool operator==(const ClaimAnchorQuote&) const = default;
};

// Up to `limit` anchor quotes of a context claim, in quote order.
StoreResult<std::vector<ClaimAnchorQuote>> claim_anchor_quotes(Connection& connection, std::string_view claim_key,
                                                               std::int64_t limit);

StoreResult<bool> source_identity_exists(Connection& connection, std::int64_t identity_id);

// An identity the owner pinned to a person: the key of an owner card binding.
struct PinnedIdentity {
  std::string platform;
  std::string account_external_id;
  std::string identity_external_id;

  bool operator==(const PinnedIdentity&) const = default;
};

// The identities the owner linked to the person by hand, in identity order.
// Handles, manual cards, "username:" and address-book ("ab:") identities and
// links a split kept (they only hold what the split kept together) are not
// pins.
StoreResult<std::vector<PinnedIdentity>> owner_pinned_identities(Connection& connection, std::int64_t person_id);

// Switches the connection to rollback journaling; gives the mode the engine
// reports.
StoreResult<std::string> set_rollback_journal(Connection& connection);

// The keyset cursor of the outcome search: the last hit's time (absent reads
// as the smallest 64-bit integer) and id.
struct StrategyOutcomeCursor {
  std::optional<std::int64_t> occurred_at;
  std::string outcome_id;

  bool operator==(const StrategyOutcomeCursor&) const = default;
};

struct StrategyOutcomeHit {
  std::string outcome_id;
  std::string goal_version_id;
  std::string outcome_kind;
  std::string notes;
  std::optional<std::int64_t> occurred_at;
  std::optional<std::string> person_id;  // the action snapshot's "person_id", when the snapshot is JSON
  std::string run_id;
  std::string kind = "outcome";

  bool operator==(const StrategyOutcomeHit&) const = default;
};

struct StrategyOutcomePage {
  std::vector<StrategyOutcomeHit> hits;
  std::optional<StrategyOutcomeCursor> next_cursor;
};

inline constexpr std::uint32_t kMaxStrategyOutcomePage = 21;

// The owner's strategy outcomes whose kind, notes or action snapshot (without
// the person's name) contain `search_text` literally, newest first. Outcomes
// of restored actions and of private runs are never listed. The page holds at
// most 21 hits; a page size of 0 is "invalid_selection". For an agent query
// its deadline and cancellation are checked before the store is read.
StoreResult<StrategyOutcomePage> search_strategy_outcomes(Connection& connection, std::string_view search_text,
                                                          std::uint32_t page_size,
                                                          const std::optional<StrategyOutcomeCursor>& cursor,
                                                          const QueryContext* agent_query);

// `text` as a LIKE pattern for "contains": \ % _ escaped with a backslash
// (the statement names it with ESCAPE '\'), wrapped in percent signs.
std::string contains_like_pattern(std::string_view text);

inline constexpr std::string_view kDecisionSetName = "t7-decisions-2026-11-24.1";

// The decision set among named entries (anything with a `name` member).
template <class Entry>
const Entry* find_decision_set(std::span<const Entry> entries) {
  for (const Entry& entry : entries) {
    if (entry.name == kDecisionSetName) return &entry;
  }
  return nullptr;
}

}  // namespace velk::graph
