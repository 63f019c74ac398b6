#include "velk-graph/src/person/manual_merge_split.h"

#include <map>
#include <set>

#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/person/person_split.h"
#include "velk-graph/src/person/person_undo.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::size_t kMaxReferenceBytes = 256;

StoreStatus require_snapshot(Connection& connection, const HistorySnapshot& expected) {
  auto snapshot = read_history_snapshot(connection);
  if (!snapshot) return fail(snapshot.error());
  if (!(*snapshot == expected)) return fail(StoreErrorKind::stale_cursor);
  return {};
}

StoreResult<PersonRow> resolve_required(Connection& connection, std::string_view reference) {
  auto person = resolve_person_ref(connection, reference);
  if (!person) return fail(person.error());
  if (!*person) return fail(StoreErrorKind::person_not_found);
  return std::move(**person);
}

struct SplitIdentity {
  std::int64_t id = 0;
  bool is_owner = false;
};

}  // namespace

StoreResult<PersonRow> merge_two_person_refs(Connection& connection, std::string_view first_ref,
                                             std::string_view second_ref, const HistorySnapshot& expected,
                                             const MergeBasis& basis) {
  for (const std::string_view reference : {first_ref, second_ref}) {
    if (reference.empty() || reference.size() > kMaxReferenceBytes) return fail(StoreErrorKind::invalid_selection);
  }
  if (auto s = require_snapshot(connection, expected); !s) return fail(s.error());
  auto first = resolve_required(connection, first_ref);
  if (!first) return fail(first.error());
  auto second = resolve_required(connection, second_ref);
  if (!second) return fail(second.error());
  if (first->id == second->id) return fail(StoreErrorKind::invalid_selection);
  const bool plain = basis.kind == MergeBasisKind::owner_decision && !basis.anchor_a && !basis.anchor_b;
  const MergeBasis used = plain ? MergeBasis::of(MergeBasisKind::owner_manual_merge) : basis;
  auto survivor =
      execute_person_merge(connection, first->id, second->id, used, kOwnerManualMergeRuleId, std::nullopt, std::nullopt);
  if (!survivor) return fail(survivor.error());
  if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
  return survivor;
}

StoreResult<PersonRow> apply_manual_merge(const Store& store, std::string_view first_ref, std::string_view second_ref,
                                          const HistorySnapshot& expected, const MergeBasis& basis) {
  return store_write(store, WriteOptions{}, [&](Connection& connection) {
    return merge_two_person_refs(connection, first_ref, second_ref, expected, basis);
  });
}

StoreResult<std::vector<PersonRow>> split_person_by_selection(Connection& connection, const ManualSplitInput& input) {
  if (auto s = require_snapshot(connection, input.expected); !s) return fail(s.error());
  auto person = resolve_required(connection, input.person_ref);
  if (!person) return fail(person.error());
  std::vector<std::pair<std::string, SplitIdentity>> identities;
  if (auto s = for_each_row(
          connection, "SELECT id, public_id, is_owner FROM source_identity WHERE person_id = ?1 ORDER BY id",
          [&](const Statement& row) {
            identities.emplace_back(row.column_text_or_empty(1),
                                    SplitIdentity{row.column_int64(0), row.column_int64(2) != 0});
          },
          person->id);
      !s) {
    return fail(s.error());
  }
  const auto& selection = input.identity_public_ids;
  if (selection.empty() || selection.size() > kMaxSplitSelection || selection.size() >= identities.size()) {
    return fail(StoreErrorKind::invalid_selection);
  }
  std::map<std::string, SplitIdentity> by_public_id(identities.begin(), identities.end());
  std::set<std::string> picked;
  for (const std::string& public_id : selection) {
    auto it = by_public_id.find(public_id);
    if (it == by_public_id.end() || !picked.insert(public_id).second) return fail(StoreErrorKind::invalid_selection);
    if (person->kind == "owner" && it->second.is_owner) return fail(StoreErrorKind::invalid_selection);
  }
  IdentityGroups groups(2);
  for (const auto& [public_id, identity] : identities) {
    groups[picked.contains(public_id) ? 1 : 0].push_back(identity.id);
  }
  const SplitKind kind = input.deny_between_groups ? SplitKind::owner_split_confirmed : SplitKind::owner_split;
  auto persons = execute_person_split(connection, person->id, groups, std::nullopt, kind);
  if (!persons) return fail(persons.error());
  std::vector<std::int64_t> ids;
  for (const auto& row : *persons) ids.push_back(row.id);
  if (auto s = close_split_card_bindings(connection, ids); !s) return fail(s.error());
  if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
  return persons;
}

StoreResult<std::vector<PersonRow>> apply_manual_split(const Store& store, const ManualSplitInput& input) {
  return store_write(store, WriteOptions{},
                     [&](Connection& connection) { return split_person_by_selection(connection, input); });
}

}  // namespace velk::graph
