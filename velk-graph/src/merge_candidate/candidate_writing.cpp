#include "velk-graph/src/merge_candidate/candidate_writing.h"

#include <algorithm>
#include <optional>
#include <string>

#include "identity-resolution/src/resolver/candidate_recorder.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/merge_candidate/rescoring.h"
#include "velk-graph/src/merge_candidate/stored_reasons.h"
#include "velk-graph/src/person/cannot_link.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

namespace {

using identity::CandidateSide;

constexpr auto& invalid = component_invalid;
constexpr auto& out_of_range = component_out_of_range;
std::unexpected<ComponentFailure> store_failure(StoreError error) { return component_store_failure(std::move(error)); }
std::unexpected<ComponentFailure> store_failure(StoreErrorKind kind, std::string detail) {
  return component_store_failure(StoreError::make(kind), std::move(detail));
}

void count(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}

std::expected<std::int64_t, ComponentFailure> resolve_side(const CandidateSide& side,
                                                           const PersonAssignments& assignments) {
  if (side.kind == CandidateSide::Kind::person) {
    if (side.id < 1) return out_of_range("person " + std::to_string(side.id));
    return side.id;
  }
  const auto found = assignments.find(side.id);
  if (found == assignments.end()) return invalid("no person for the component of identity " + std::to_string(side.id));
  return found->second;
}

// Both sides' persons, in side order.
std::expected<std::pair<std::int64_t, std::int64_t>, ComponentFailure> resolve_sides(
    const identity::CandidateKey& key, const PersonAssignments& assignments) {
  auto side_a = resolve_side(key.side_a, assignments);
  if (!side_a) return std::unexpected(side_a.error());
  auto side_b = resolve_side(key.side_b, assignments);
  if (!side_b) return std::unexpected(side_b.error());
  return std::pair{*side_a, *side_b};
}

bool dirty_person_side(const CandidateSide& side, const CandidateSkips& skips) {
  return side.kind == CandidateSide::Kind::person && skips.dirty_persons.contains(side.id);
}

bool touches_dirty(const identity::MergeCandidate& candidate, const CandidateSkips& skips) {
  const auto& key = candidate.key;
  if (dirty_person_side(key.side_a, skips) || dirty_person_side(key.side_b, skips)) return true;
  // The witnesses are the anchors.
  if (skips.dirty_identities.contains(key.anchor_a) || skips.dirty_identities.contains(key.anchor_b)) return true;
  return std::ranges::any_of(candidate.evidence_ids,
                             [&](std::int64_t id) { return skips.dirty_identifiers.contains(id); });
}

// The pair as stored: person_a the smaller person, its anchor first.
struct StoredPair {
  std::int64_t person_a = 0;
  std::int64_t person_b = 0;
  std::int64_t anchor_a = 0;
  std::int64_t anchor_b = 0;
};

std::string reasons_text(const identity::MergeCandidate& candidate, const StoredPair& pair) {
  StoredReasons reasons;
  reasons.reasons = candidate.reasons;
  reasons.evidence_ids = candidate.evidence_ids;
  reasons.identifier_witness = WitnessPair{pair.anchor_a, pair.anchor_b};
  if (identity::is_name_rule(candidate.key.rule_id)) reasons.name_witness = reasons.identifier_witness;
  return write_stored_reasons(reasons);
}

struct ExistingRow {
  std::int64_t id = 0;
  std::string state;
  std::optional<std::int64_t> anchor_a;
  std::optional<std::int64_t> anchor_b;
  double rank = 0.0;
  std::string reasons_json;
};

std::expected<std::optional<ExistingRow>, ComponentFailure> find_row(Connection& connection, const StoredPair& pair,
                                                                     std::string_view rule) {
  auto stmt = connection.cached(
      "SELECT id, state, anchor_a, anchor_b, review_rank, reasons_json FROM merge_candidate "
      "WHERE person_a = ?1 AND person_b = ?2 AND rule_id = ?3 AND resolver_version = ?4");
  if (!stmt) return store_failure(stmt.error());
  if (auto bound = stmt->bind_all(pair.person_a, pair.person_b, rule, identity::kResolverVersion); !bound)
    return store_failure(bound.error());
  auto row = stmt->step();
  if (!row) return store_failure(row.error());
  if (!*row) return std::optional<ExistingRow>();
  ExistingRow existing{stmt->column_int64(0), stmt->column_text_or_empty(1), std::nullopt, std::nullopt,
                       stmt->column_double(4), stmt->column_text_or_empty(5)};
  if (!stmt->column_is_null(2)) existing.anchor_a = stmt->column_int64(2);
  if (!stmt->column_is_null(3)) existing.anchor_b = stmt->column_int64(3);
  return existing;
}

// Whether a stored pending row already says what the plan proposes. The score
// record and the rank before the boost belong to rescoring and are left out.
bool same_as_stored(const ExistingRow& row, const StoredPair& pair, double rank, const std::string& reasons) {
  if (row.anchor_a != pair.anchor_a || row.anchor_b != pair.anchor_b) return false;
  auto stored = parse_stored_reasons(row.reasons_json);
  if (!stored) return false;
  const double stored_rank = stored->base_rank_bps ? *stored->base_rank_bps / 10000.0 : row.rank;
  if (stored_rank != rank) return false;
  stored->score_json.reset();
  stored->base_rank_bps.reset();
  return write_stored_reasons(*stored) == reasons;
}

std::expected<bool, ComponentFailure> rejected_anywhere(Connection& connection, const StoredPair& pair,
                                                        std::string_view rule) {
  auto rejected = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM merge_candidate WHERE person_a = ?1 AND person_b = ?2 AND rule_id = ?3 "
      "AND state = 'rejected')",
      pair.person_a, pair.person_b, rule);
  if (!rejected) return store_failure(rejected.error());
  return *rejected;
}

// Writes one entry; true when an existing row changed.
std::expected<bool, ComponentFailure> write_candidate(Connection& connection, const identity::MergeCandidate& candidate,
                                                      const StoredPair& pair, std::int64_t now) {
  const std::string_view rule = identity::rule_id_text(candidate.key.rule_id);
  const double rank = candidate.review_rank / 10000.0;
  const std::string reasons = reasons_text(candidate, pair);
  auto existing = find_row(connection, pair, rule);
  if (!existing) return std::unexpected(existing.error());
  if (!*existing) {
    if (auto inserted = connection.execute(
            "INSERT INTO merge_candidate(person_a, person_b, anchor_a, anchor_b, rule_id, review_rank, reasons_json, "
            "state, resolver_version, created_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending', ?8, ?9)",
            pair.person_a, pair.person_b, pair.anchor_a, pair.anchor_b, rule, rank, reasons,
            identity::kResolverVersion, now);
        !inserted)
      return store_failure(inserted.error());
    return false;
  }
  const ExistingRow& row = **existing;
  if (row.state == "pending" && same_as_stored(row, pair, rank, reasons)) return false;
  if (auto updated = connection.execute(
          "UPDATE merge_candidate SET anchor_a = ?2, anchor_b = ?3, review_rank = ?4, reasons_json = ?5, "
          "state = 'pending', decided_at = NULL WHERE id = ?1 AND state IN ('pending', 'superseded', 'accepted')",
          row.id, pair.anchor_a, pair.anchor_b, rank, reasons);
      !updated)
    return store_failure(updated.error());
  if (connection.changes() != 1) return invalid("candidate " + std::to_string(row.id) + " is not pending");
  return true;
}

std::expected<void, ComponentFailure> check_anchors_in_place(Connection& connection, const StoredPair& pair) {
  auto placed = connection.query_int64(
      "SELECT COUNT(*) FROM source_identity si JOIN person p ON p.id = si.person_id WHERE p.status = 'active' "
      "AND ((si.id = ?1 AND si.person_id = ?2) OR (si.id = ?3 AND si.person_id = ?4))",
      pair.anchor_a, pair.person_a, pair.anchor_b, pair.person_b);
  if (!placed) return store_failure(placed.error());
  if (*placed != 2)
    return store_failure(StoreErrorKind::merge_conflict,
                         "anchors " + std::to_string(pair.anchor_a) + "/" + std::to_string(pair.anchor_b) + " moved");
  return {};
}

}  // namespace

std::vector<CandidateWork> collect_candidate_work(const identity::ResolutionPlan& plan) {
  std::vector<CandidateWork> work;
  work.reserve(plan.candidates.size() + plan.changed_candidates.size());
  for (const auto& candidate : plan.candidates) work.push_back({&candidate, false});
  for (const auto& candidate : plan.changed_candidates) work.push_back({&candidate, true});
  return work;
}

std::expected<CandidateBatchCounts, ComponentFailure> write_candidate_batch(Connection& connection,
                                                                            std::span<const CandidateWork> work,
                                                                            const PersonAssignments& assignments,
                                                                            CandidateSkips& skips, std::int64_t now) {
  CandidateBatchCounts counts;
  bool existing_changed = false;
  for (const auto& entry : work) {
    const auto& candidate = *entry.candidate;
    const auto& key = candidate.key;
    if (skips.held.contains(key.side_a) || skips.held.contains(key.side_b)) continue;
    if (touches_dirty(candidate, skips)) {
      count(skips.journal_skipped);
      continue;
    }
    auto sides = resolve_sides(key, assignments);
    if (!sides) return std::unexpected(sides.error());
    const auto [side_a, side_b] = *sides;
    if (side_a == side_b)
      return store_failure(StoreErrorKind::invalid_selection, "candidate on one person " + std::to_string(side_a));
    if (candidate.review_rank > identity::kMaxReviewRank || key.rule_id == identity::RuleId::owner_cohort_replay_v1)
      return store_failure(StoreErrorKind::invalid_selection, "candidate rank or rule");
    const StoredPair pair = side_a < side_b ? StoredPair{side_a, side_b, key.anchor_a, key.anchor_b}
                                            : StoredPair{side_b, side_a, key.anchor_b, key.anchor_a};
    if (pair.anchor_a == pair.anchor_b || pair.anchor_a < 1 || pair.anchor_b < 1)
      return store_failure(StoreErrorKind::invalid_selection, "candidate anchors");
    if (auto placed = check_anchors_in_place(connection, pair); !placed) return std::unexpected(placed.error());
    // The owner's word stands: a pair the owner rejected, or keeps apart with
    // a cannot-link, is not proposed again, whatever anchors the resolver
    // picked this time.
    const std::string_view rule = identity::rule_id_text(key.rule_id);
    auto rejected = rejected_anywhere(connection, pair, rule);
    if (!rejected) return std::unexpected(rejected.error());
    if (*rejected) continue;
    auto bound = persons_have_cannot_link(connection, pair.person_a, pair.person_b);
    if (!bound) return store_failure(bound.error());
    if (*bound) continue;
    auto written = write_candidate(connection, candidate, pair, now);
    if (!written) return std::unexpected(written.error());
    existing_changed = existing_changed || *written;
    count(entry.secondary ? counts.secondary_written : counts.written);
  }
  if (existing_changed)
    if (auto bumped = bump_review_revision(connection); !bumped) return store_failure(bumped.error());
  return counts;
}

std::expected<RetirementCounts, ComponentFailure> supersede_retired_candidates(Connection& connection,
                                                                               const identity::ResolutionPlan& plan,
                                                                               const PersonAssignments& assignments,
                                                                               CandidateSkips& skips,
                                                                               std::int64_t now) {
  RetirementCounts counts;
  // Candidates of other resolver versions: their assessments go, and the
  // pending ones leave the review list.
  if (auto dropped = connection.execute(
          "DELETE FROM merge_candidate_assessment WHERE candidate_id IN "
          "(SELECT id FROM merge_candidate WHERE resolver_version <> ?1)",
          identity::kResolverVersion);
      !dropped)
    return store_failure(dropped.error());
  if (auto old = connection.execute(
          "UPDATE merge_candidate SET state = 'superseded', decided_at = ?2 "
          "WHERE state = 'pending' AND resolver_version <> ?1",
          identity::kResolverVersion, now);
      !old)
    return store_failure(old.error());
  counts.superseded += static_cast<std::uint64_t>(connection.changes());

  for (const auto& update : plan.frequency_generic_updates) {
    if (skips.dirty_identifiers.contains(update.identifier_id)) {
      count(skips.journal_skipped);
      continue;
    }
    if (auto set = connection.execute(
            "UPDATE identifier SET frequency_generic = ?2 WHERE id = ?1 AND frequency_generic IS NOT ?2",
            update.identifier_id, update.frequency_generic);
        !set)
      return store_failure(set.error());
    if (connection.changes() != 1)
      return invalid("generic flag of identifier " + std::to_string(update.identifier_id) + " unchanged");
    ++counts.identifiers_updated;
  }
  if (counts.identifiers_updated > 0)
    if (auto bumped = bump_identity_revision(connection); !bumped) return store_failure(bumped.error());

  for (const auto& key : plan.stale_candidates) {
    if (skips.held.contains(key.side_a) || skips.held.contains(key.side_b)) continue;
    if (dirty_person_side(key.side_a, skips) || dirty_person_side(key.side_b, skips)) {
      count(skips.journal_skipped);
      continue;
    }
    auto sides = resolve_sides(key, assignments);
    if (!sides) return std::unexpected(sides.error());
    const std::int64_t person_a = std::min(sides->first, sides->second);
    const std::int64_t person_b = std::max(sides->first, sides->second);
    const std::string_view rule = identity::rule_id_text(key.rule_id);
    if (!skips.dirty_identities.empty() || !skips.dirty_identifiers.empty()) {
      auto stmt = connection.cached(
          "SELECT anchor_a, anchor_b, reasons_json FROM merge_candidate WHERE person_a = ?1 AND person_b = ?2 "
          "AND rule_id = ?3 AND resolver_version = ?4 AND state = 'pending'");
      if (!stmt) return store_failure(stmt.error());
      if (auto bound = stmt->bind_all(person_a, person_b, rule, identity::kResolverVersion); !bound)
        return store_failure(bound.error());
      auto row = stmt->step();
      if (!row) return store_failure(row.error());
      if (*row) {
        const auto dirty_column = [&](int column) {
          return !stmt->column_is_null(column) && skips.dirty_identities.contains(stmt->column_int64(column));
        };
        const bool dirty_anchor = dirty_column(0) || dirty_column(1);
        auto reasons = parse_stored_reasons(stmt->column_text_or_empty(2));
        if (!reasons) return out_of_range("stored reasons of a pending candidate");
        const bool dirty_evidence = std::ranges::any_of(
            reasons->evidence_ids, [&](std::int64_t id) { return skips.dirty_identifiers.contains(id); });
        if (dirty_anchor || dirty_evidence) {
          count(skips.journal_skipped);
          continue;
        }
      }
    }
    if (auto retired = connection.execute(
            "UPDATE merge_candidate SET state = 'superseded', decided_at = ?5 WHERE person_a = ?1 AND person_b = ?2 "
            "AND rule_id = ?3 AND resolver_version = ?4 AND state = 'pending'",
            person_a, person_b, rule, identity::kResolverVersion, now);
        !retired)
      return store_failure(retired.error());
    counts.superseded += static_cast<std::uint64_t>(connection.changes());
  }
  if (counts.superseded > 0)
    if (auto bumped = bump_review_revision(connection); !bumped) return store_failure(bumped.error());
  return counts;
}

}  // namespace velk::graph
