#include "velk-graph/src/person/candidate_decisions.h"

#include <algorithm>
#include <string>

#include "velk-graph/src/person/cannot_link.h"
#include "velk-graph/src/person/merge_checks.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

struct Candidate {
  std::int64_t person_a = 0;
  std::int64_t person_b = 0;
  std::optional<std::int64_t> anchor_a;
  std::optional<std::int64_t> anchor_b;
  std::string state;
};

StoreResult<Candidate> read_candidate(Connection& connection, std::int64_t candidate_id) {
  Candidate candidate;
  auto found = with_first_row(
      connection, "SELECT person_a, person_b, anchor_a, anchor_b, state FROM merge_candidate WHERE id = ?1",
      [&](const Statement& row) {
        candidate.person_a = row.column_int64(0);
        candidate.person_b = row.column_int64(1);
        if (!row.column_is_null(2)) candidate.anchor_a = row.column_int64(2);
        if (!row.column_is_null(3)) candidate.anchor_b = row.column_int64(3);
        candidate.state = row.column_text_or_empty(4);
      },
      candidate_id);
  if (!found) return fail(found.error());
  if (!*found) return fail(StoreErrorKind::invalid_selection);
  return candidate;
}

MergeBasis basis_of(CandidateAcceptMode mode, const Candidate& candidate) {
  switch (mode) {
    case CandidateAcceptMode::model_band:
      return MergeBasis::anchored(MergeBasisKind::model_band, *candidate.anchor_a, *candidate.anchor_b);
    case CandidateAcceptMode::unique_name_rule:
      return MergeBasis::anchored(MergeBasisKind::unique_name_rule, *candidate.anchor_a, *candidate.anchor_b);
    default:
      return MergeBasis::of(MergeBasisKind::owner_decision);
  }
}

std::string_view rule_of(CandidateAcceptMode mode) {
  switch (mode) {
    case CandidateAcceptMode::model_band:
      return kModelBandRuleId;
    case CandidateAcceptMode::unique_name_rule:
      return kUniqueNameRuleId;
    default:
      return "owner.candidate.v1";
  }
}

}  // namespace

StoreResult<CandidateAcceptResult> accept_candidate_merge(Connection& connection, std::int64_t candidate_id,
                                                          bool owner_confirmed, CandidateAcceptMode mode) {
  auto candidate = read_candidate(connection, candidate_id);
  if (!candidate) return fail(candidate.error());
  const bool owner_mode = mode == CandidateAcceptMode::owner || mode == CandidateAcceptMode::owner_batch;
  if (candidate->state == "accepted" && owner_mode) {
    auto public_id = connection.query_text("SELECT public_id FROM person WHERE id = ?1", candidate->person_a);
    if (!public_id) return fail(public_id.error());
    auto person = resolve_person_ref(connection, public_id->value_or(""));
    if (!person) return fail(person.error());
    if (!*person) return fail(StoreErrorKind::schema_error);
    return CandidateAcceptResult{std::move(**person), std::nullopt};
  }
  if (candidate->state != "pending") return fail(StoreErrorKind::merge_conflict);
  auto owner_pair = connection.query_bool("SELECT EXISTS(SELECT 1 FROM person WHERE id IN (?1, ?2) AND kind = 'owner')",
                                          candidate->person_a, candidate->person_b);
  if (!owner_pair) return fail(owner_pair.error());
  if (*owner_pair && !owner_confirmed) return fail(StoreErrorKind::owner_merge_requires_confirmation);
  auto anchors = validate_merge_anchors(connection, candidate->person_a, candidate->person_b, candidate->anchor_a,
                                        candidate->anchor_b);
  if (!anchors) return fail(anchors.error());
  auto survivor = execute_person_merge(connection, candidate->person_a, candidate->person_b,
                                       basis_of(mode, *candidate), rule_of(mode), std::nullopt, std::nullopt);
  if (!survivor) return fail(survivor.error());
  auto event = connection.query_int64("SELECT MAX(id) FROM merge_event WHERE kind = 'merge' AND survivor_person_id = ?1",
                                      survivor->id);
  if (!event) return fail(event.error());
  if (auto s = connection.execute("UPDATE merge_candidate SET state = 'accepted', decided_at = ?1 WHERE id = ?2",
                                  unix_now_secs(), candidate_id);
      !s) {
    return fail(s.error());
  }
  if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
  return CandidateAcceptResult{std::move(*survivor), *event};
}

StoreStatus reject_candidate_pair(const Store& store, std::int64_t candidate_id) {
  if (candidate_id <= 0) return fail(StoreErrorKind::invalid_selection);
  auto written = store_write(store, WriteOptions{}, [&](Connection& connection) -> StoreResult<bool> {
    auto candidate = read_candidate(connection, candidate_id);
    if (!candidate) return fail(candidate.error());
    if (candidate->state == "rejected") return false;
    if (candidate->state != "pending") return fail(StoreErrorKind::merge_conflict);
    auto anchors = validate_merge_anchors(connection, candidate->person_a, candidate->person_b, candidate->anchor_a,
                                          candidate->anchor_b);
    if (!anchors) return fail(anchors.error());
    const std::int64_t now = unix_now_secs();
    const std::int64_t low = std::min(anchors->first, anchors->second);
    const std::int64_t high = std::max(anchors->first, anchors->second);
    if (auto s = connection.execute(
            "INSERT OR IGNORE INTO cannot_link(identity_a, identity_b, created_at) VALUES (?1, ?2, ?3)", low, high,
            now);
        !s) {
      return fail(s.error());
    }
    if (auto s = record_owner_denial(connection, low, high); !s) return fail(s.error());
    if (auto s = connection.execute(
            "UPDATE merge_candidate SET state = 'superseded', decided_at = ?1 WHERE state = 'pending' "
            "AND person_a = ?2 AND person_b = ?3 AND id <> ?4",
            now, candidate->person_a, candidate->person_b, candidate_id);
        !s) {
      return fail(s.error());
    }
    if (auto s = connection.execute("UPDATE merge_candidate SET state = 'rejected', decided_at = ?1 WHERE id = ?2",
                                    now, candidate_id);
        !s) {
      return fail(s.error());
    }
    if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
    return true;
  });
  if (!written) return fail(written.error());
  return {};
}

StoreResult<bool> person_has_owner_edits(Connection& connection, std::int64_t person_id) {
  return connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM source_identity identity JOIN source_account account ON account.id = "
      "identity.account_id WHERE identity.person_id = ?1 AND account.platform = 'manual') "
      "OR EXISTS(SELECT 1 FROM person_owner_choice WHERE person_id = ?1) "
      "OR EXISTS(SELECT 1 FROM person_owner_state WHERE person_id = ?1 AND last_owner_edit_at IS NOT NULL) "
      "OR EXISTS(SELECT 1 FROM person_identity_link WHERE person_id = ?1 AND actor = 'owner') "
      "OR EXISTS(SELECT 1 FROM merge_event WHERE survivor_person_id = ?1 AND actor = 'owner')",
      person_id);
}

StoreResult<CandidateAcceptance> accept_candidate_as_owner(Connection& connection, std::int64_t candidate_id,
                                                           bool owner_confirmed) {
  auto accepted = accept_candidate_merge(connection, candidate_id, owner_confirmed, CandidateAcceptMode::owner);
  if (!accepted) return fail(accepted.error());
  return CandidateAcceptance{accepted->merge_event_id, accepted->person.public_id};
}

StoreResult<std::optional<std::int64_t>> resolve_visible_person_id(Connection& connection,
                                                                   std::string_view person_ref) {
  auto person = resolve_visible_person_ref(connection, person_ref);
  if (!person) return fail(person.error());
  if (!*person) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>((*person)->id);
}

}  // namespace velk::graph
