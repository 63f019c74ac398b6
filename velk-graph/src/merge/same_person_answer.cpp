#include "velk-graph/src/merge/same_person_answer.h"

#include <optional>

#include "velk-graph/src/merge/candidate_acceptance.h"
#include "velk-graph/src/storage/clock.h"

namespace velk::graph {
namespace {

struct PendingCandidate {
  std::int64_t id = 0;
  std::optional<std::int64_t> anchor_a;
  std::optional<std::int64_t> anchor_b;
};

constexpr std::string_view kNewestPending =
    "SELECT id,anchor_a,anchor_b FROM ("
    "SELECT id,anchor_a,anchor_b FROM merge_candidate INDEXED BY merge_candidate_by_person_a"
    " WHERE person_a=?1 AND person_b=?2 AND state='pending'"
    " UNION ALL "
    "SELECT id,anchor_a,anchor_b FROM merge_candidate INDEXED BY merge_candidate_by_person_a"
    " WHERE person_a=?2 AND person_b=?1 AND state='pending')"
    " ORDER BY id DESC LIMIT 1";

StoreResult<std::int64_t> resolve(Connection& conn, std::string_view ref, const SamePersonServices& services) {
  auto person = services.resolve_visible_person(conn, strip_person_prefix(ref));
  if (!person) return fail(person.error());
  if (!*person) return fail(StoreErrorKind::not_found);
  return **person;
}

StoreResult<PendingCandidate> newest_pending(Connection& conn, std::int64_t first, std::int64_t second) {
  auto stmt = conn.cached(kNewestPending);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(first, second); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreErrorKind::not_found);
  PendingCandidate candidate{stmt->column_int64(0), std::nullopt, std::nullopt};
  if (!stmt->column_is_null(1)) candidate.anchor_a = stmt->column_int64(1);
  if (!stmt->column_is_null(2)) candidate.anchor_b = stmt->column_int64(2);
  return candidate;
}

StoreResult<SamePersonOutcome> answer(const Store& store, std::string_view person_ref,
                                      std::string_view other_person_ref, SamePersonAnswer verdict,
                                      const SamePersonServices& services, std::int64_t now) {
  PendingCandidate candidate;
  {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    auto first = resolve(**conn, person_ref, services);
    if (!first) return fail(first.error());
    auto second = resolve(**conn, other_person_ref, services);
    if (!second) return fail(second.error());
    if (*first == *second) return fail(StoreErrorKind::invalid_selection);
    auto found = newest_pending(**conn, *first, *second);
    if (!found) return fail(found.error());
    candidate = *found;
  }
  SamePersonOutcome outcome;
  outcome.at = now;
  if (verdict == SamePersonAnswer::different) {
    if (auto s = services.reject_candidate(store, candidate.id); !s) return fail(s.error());
    outcome.changes.emplace_back(IdentitiesKeptApart{candidate.anchor_a, candidate.anchor_b});
    outcome.follow_up_lease = false;
    outcome.refresh_code = kRefreshAfterRejection;
    return outcome;
  }
  auto accepted = accept_merge_candidate(store, candidate.id, false, services.accept_candidate);
  if (!accepted) return fail(accepted.error());
  if (accepted->merge_event_id) outcome.changes.emplace_back(PersonsMerged{candidate.id, std::move(*accepted)});
  outcome.follow_up_lease = true;
  outcome.refresh_code = kRefreshAfterAcceptance;
  return outcome;
}

}  // namespace

std::string_view strip_person_prefix(std::string_view ref) {
  constexpr std::string_view kPrefix = "person:";
  while (ref.starts_with(kPrefix)) ref.remove_prefix(kPrefix.size());
  return ref;
}

StoreResult<SamePersonOutcome> answer_same_person_question(const Store& store, std::string_view person_ref,
                                                           std::string_view other_person_ref,
                                                           SamePersonAnswer verdict,
                                                           const SamePersonServices& services) {
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t now = unix_now_secs();
  auto result = answer(store, person_ref, other_person_ref, verdict, services, now);
  if (services.record_elapsed) services.record_elapsed(kSamePersonMetric, std::chrono::steady_clock::now() - started);
  return result;
}

}  // namespace velk::graph
