#pragma once
// Joining two active persons into one. Every identity of the absorbed person
// moves to the survivor with a new link, the absorbed person becomes "merged"
// with a flat redirect to the survivor, the merge is journalled with a
// payload that allows an exact undo, the owner-join cohorts learn about it,
// and pending candidates of both persons are superseded.
//
// Runs inside the caller's write transaction and never commits; a refusal
// after a write relies on the caller's rollback (or a `Savepoint`). Callers
// bump the identity revision afterwards.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// Which kind of decision asks for the merge. The codes are a contract:
// callers elsewhere pass them by number.
enum class MergeBasisKind : std::uint8_t {
  owner_decision = 0,
  owner_manual_merge = 1,
  agent_proposal = 2,
  model_band = 3,
  unique_name_rule = 4,
  owner_exact_identifier = 5,
  owner_card_binding = 6,
  cohort_replay = 7,
  resolver_rule = 8,
};

struct MergeBasis {
  MergeBasisKind kind = MergeBasisKind::owner_decision;
  // The decision's two anchor identities (model band and unique-name rule):
  // first the one of the first person given, then the one of the second.
  std::optional<std::int64_t> anchor_a;
  std::optional<std::int64_t> anchor_b;
  // The replayed cohort and its pair of identities (cohort replay).
  std::int64_t cohort_id = 0;
  std::int64_t replay_identity_a = 0;
  std::int64_t replay_identity_b = 0;

  static MergeBasis of(MergeBasisKind kind) { return MergeBasis{kind, {}, {}, 0, 0, 0}; }
  static MergeBasis anchored(MergeBasisKind kind, std::int64_t first_anchor, std::int64_t second_anchor) {
    return MergeBasis{kind, first_anchor, second_anchor, 0, 0, 0};
  }
  static MergeBasis replay(std::int64_t cohort, std::int64_t identity_a, std::int64_t identity_b) {
    return MergeBasis{MergeBasisKind::cohort_replay, {}, {}, cohort, identity_a, identity_b};
  }
};

// What the address-book card and e-mail-name rules found.
struct MergeEvidence {
  enum class Kind : std::uint8_t { address_book_card = 0, identifiers = 1 };
  Kind kind = Kind::identifiers;
  // Card: the identifier observations behind it. Identifiers: the shared
  // identifier first, then the observations.
  std::vector<std::int64_t> ids;
};

inline constexpr std::string_view kModelBandRuleId = "model.t7_band.v1";
inline constexpr std::string_view kUniqueNameRuleId = "rule.unique_name.v1";

// 1 to 96 bytes of ASCII letters, digits, "-", "." and "_".
bool is_valid_merge_rule_id(std::string_view rule_id);

// The survivor. Refusals: "invalid_selection", "person_not_found",
// "merge_conflict", "owner_merge_requires_confirmation",
// "cannot_link_violation", "schema_error" (a broken graph).
StoreResult<PersonRow> execute_person_merge(Connection& connection, std::int64_t first_person,
                                            std::int64_t second_person, const MergeBasis& basis,
                                            std::string_view rule_id, std::optional<std::int64_t> requested_survivor,
                                            const std::optional<MergeEvidence>& evidence);

}  // namespace velk::graph
