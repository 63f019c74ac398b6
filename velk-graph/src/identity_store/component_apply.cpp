#include "velk-graph/src/identity_store/component_apply.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/person/address_book_rules.h"
#include "velk-graph/src/person/owner_join_cohorts.h"
#include "velk-graph/src/person/merge_checks.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/person/person_split.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

namespace {

using Result = std::expected<void, ComponentFailure>;

constexpr auto& invalid = component_invalid;
constexpr auto& out_of_range = component_out_of_range;
std::unexpected<ComponentFailure> store_failure(StoreError error) { return component_store_failure(std::move(error)); }

// Ids go to the engine as one JSON array per statement, at most this many at a time.
constexpr std::size_t kIdChunk = 512;

std::string json_array(std::span<const std::int64_t> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

// Runs `sql` (ids bound as a JSON array in ?1) chunk by chunk and hands every
// row to `on_row`; the first failure stops the walk.
Result for_rows_of_ids(Connection& connection, std::string_view sql, const std::vector<std::int64_t>& ids,
                       const std::function<Result(const Statement&)>& on_row) {
  for (std::size_t start = 0; start < ids.size(); start += kIdChunk) {
    const auto chunk = std::span(ids).subspan(start, std::min(kIdChunk, ids.size() - start));
    auto stmt = connection.cached(sql);
    if (!stmt) return store_failure(stmt.error());
    if (auto bound = stmt->bind_all(json_array(chunk)); !bound) return store_failure(bound.error());
    while (true) {
      auto row = stmt->step();
      if (!row) return store_failure(row.error());
      if (!*row) break;
      if (auto handled = on_row(*stmt); !handled) return handled;
    }
  }
  return {};
}

// Identity -> its person. Every id must come back once: a vanished identity or
// one listed twice makes the plan invalid.
std::expected<std::map<std::int64_t, std::int64_t>, ComponentFailure> load_current_persons(
    Connection& connection, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::int64_t> persons;
  auto read = for_rows_of_ids(
      connection, "SELECT id, person_id FROM source_identity WHERE id IN (SELECT value FROM json_each(?1))", ids,
      [&](const Statement& row) -> Result {
        if (row.column_is_null(1))
          return store_failure(StoreError::with_detail(StoreErrorKind::database_error, "source_identity.person_id",
                                                       "an identity without a person"));
        persons[row.column_int64(0)] = row.column_int64(1);
        return {};
      });
  if (!read) return std::unexpected(read.error());
  if (persons.size() != ids.size()) return invalid("identities vanished or listed twice");
  return persons;
}


std::expected<std::map<std::int64_t, std::string>, ComponentFailure> load_target_statuses(
    Connection& connection, const std::vector<std::int64_t>& person_ids) {
  std::map<std::int64_t, std::string> statuses;
  auto read = for_rows_of_ids(connection, "SELECT id, status FROM person WHERE id IN (SELECT value FROM json_each(?1))",
                              person_ids, [&](const Statement& row) -> Result {
                                auto status = row.column_text(1).value_or("");
                                if (status != "active" && status != "merged")
                                  return out_of_range("person " + std::to_string(row.column_int64(0)) +
                                                      " has status " + status);
                                statuses[row.column_int64(0)] = std::move(status);
                                return {};
                              });
  if (!read) return std::unexpected(read.error());
  if (statuses.size() != person_ids.size()) return invalid("a target person is missing or named twice");
  return statuses;
}

// The keeper keeps the split person: the cluster of the owner-managed
// identities, else the cluster that targets the person, else the cluster of
// the person's smallest identity.
std::expected<std::size_t, ComponentFailure> keeper_cluster(
    Connection& connection, std::int64_t person, const std::map<std::size_t, std::vector<std::int64_t>>& spread,
    const IdentityComponent& component, const std::map<std::int64_t, std::size_t>& cluster_of) {
  std::optional<std::size_t> target_cluster;
  for (const auto& [position, ids] : spread) {
    const auto& target = component.members[position].target;
    if (target.kind == ClusterTarget::Kind::person && target.id == person) {
      target_cluster = position;
      break;
    }
  }
  auto managed = owner_managed_identity_ids(connection, person);
  if (!managed) return store_failure(managed.error());
  if (!managed->empty()) {
    std::set<std::size_t> clusters;
    for (const auto id : *managed) {
      const auto found = cluster_of.find(id);
      if (found == cluster_of.end()) return invalid("an owner-managed identity outside the component");
      clusters.insert(found->second);
    }
    if (clusters.size() != 1) return invalid("owner-managed identities in two clusters");
    if (target_cluster && *target_cluster != *clusters.begin()) return invalid("keeper and target disagree");
    return *clusters.begin();
  }
  if (target_cluster) return *target_cluster;
  std::size_t keeper = spread.begin()->first;
  std::int64_t smallest = spread.begin()->second.front();
  for (const auto& [position, ids] : spread) {
    if (ids.front() < smallest) {
      smallest = ids.front();
      keeper = position;
    }
  }
  return keeper;
}

bool split_allowed(const IdentityComponent& component, std::int64_t person) {
  return std::ranges::any_of(component.members, [&](const ApplyCluster& member) {
    return member.item != nullptr && member.item->marker.has_value() &&
           std::ranges::find(member.snapshot_person_ids, person) != member.snapshot_person_ids.end();
  });
}

std::expected<std::int64_t, ComponentFailure> resolve_target(const ClusterTarget& target,
                                                             const PersonAssignments& assignments) {
  if (target.kind == ClusterTarget::Kind::person) {
    if (target.id < 1) return out_of_range("target person below 1");
    return target.id;
  }
  const auto found = assignments.find(target.id);
  if (found == assignments.end()) return invalid("unresolved target identity " + std::to_string(target.id));
  return found->second;
}

std::expected<PersonRow, StoreError> run_merge_step(Connection& connection, const identity::PlannedLink& link,
                                                    std::int64_t survivor, std::int64_t merged) {
  if (link.cohort_id)
    return execute_person_merge(connection, survivor, merged,
                                MergeBasis::replay(*link.cohort_id, link.anchor_identity_id, link.member_identity_id),
                                identity::rule_id_text(link.rule_id), survivor, std::nullopt);
  const auto basis = MergeBasis::of(MergeBasisKind::resolver_rule);
  switch (link.rule_id) {
    // The card and e-mail-name merges keep their second person.
    case identity::RuleId::address_book_card_v1:
      return merge_by_address_book_card(connection, merged, survivor, basis, link.evidence_ids);
    case identity::RuleId::email_name_v1:
      return merge_by_email_name(connection, merged, survivor, basis, link.evidence_ids,
                                 [](Connection& conn, std::int64_t identity_id) {
                                   return conn.query_text(
                                       "SELECT ifnull((SELECT name_key FROM rule_merge_name WHERE identity_id=?1), NULL)",
                                       identity_id);
                                 });
    default: {
      std::optional<MergeEvidence> evidence;
      if (!link.evidence_ids.empty()) evidence = MergeEvidence{MergeEvidence::Kind::identifiers, link.evidence_ids};
      return execute_person_merge(connection, survivor, merged, basis, identity::rule_id_text(link.rule_id), survivor,
                                  evidence);
    }
  }
}

}  // namespace

std::optional<std::string_view> held_back_code(const ComponentFailure& failure) {
  if (failure.kind == ComponentFailure::Kind::invalid_plan) return "invalid_plan";
  if (failure.kind != ComponentFailure::Kind::store) return std::nullopt;
  switch (failure.error.kind) {
    case StoreErrorKind::invalid_selection: return "invalid_selection";
    case StoreErrorKind::schema_error: return "schema";
    case StoreErrorKind::merge_conflict: return "merge_conflict";
    case StoreErrorKind::owner_merge_requires_confirmation: return "owner_merge_requires_confirmation";
    case StoreErrorKind::cannot_link_violation: return "cannot_link_violation";
    default: return std::nullopt;
  }
}

std::expected<void, ComponentFailure> apply_identity_component(Connection& connection,
                                                               const IdentityComponent& component,
                                                               PersonAssignments& assignments) {
  std::vector<std::int64_t> identity_ids;
  std::map<std::int64_t, std::size_t> cluster_of;
  for (std::size_t position = 0; position < component.members.size(); ++position) {
    for (const auto id : component.members[position].identity_ids) {
      identity_ids.push_back(id);
      cluster_of.emplace(id, position);
    }
  }
  auto current = load_current_persons(connection, identity_ids);
  if (!current) return std::unexpected(current.error());

  // person -> cluster position -> its identities there (ascending)
  std::map<std::int64_t, std::map<std::size_t, std::vector<std::int64_t>>> spread;
  for (const auto& [identity_id, person] : *current) spread[person][cluster_of.at(identity_id)].push_back(identity_id);

  std::set<std::int64_t> snapshot_persons;
  for (const auto& member : component.members)
    snapshot_persons.insert(member.snapshot_person_ids.begin(), member.snapshot_person_ids.end());
  std::set<std::int64_t> current_persons;
  for (const auto& [person, clusters] : spread) current_persons.insert(person);
  if (snapshot_persons != current_persons) return invalid("the graph moved since the snapshot");

  // Dividing an owner join cohort needs the owner's word.
  if (component.members.size() >= 2) {
    IdentityGroups groups;
    for (const auto& member : component.members) groups.push_back(member.identity_ids);
    if (auto guarded = reconcile_cohorts_for_split(connection, groups, CohortSplitMode::refuse); !guarded)
      return store_failure(guarded.error());
  }

  std::vector<std::int64_t> target_persons;
  for (const auto& member : component.members)
    if (member.target.kind == ClusterTarget::Kind::person) target_persons.push_back(member.target.id);
  auto statuses = load_target_statuses(connection, target_persons);
  if (!statuses) return std::unexpected(statuses.error());

  std::vector<std::vector<std::int64_t>> cluster_persons(component.members.size());
  std::map<std::int64_t, std::int64_t> live = *current;
  for (const auto& [person, clusters] : spread) {
    std::size_t owned = 0;
    for (const auto& [position, ids] : clusters) owned += ids.size();
    auto held = connection.query_int64("SELECT COUNT(*) FROM source_identity WHERE person_id = ?1", person);
    if (!held) return store_failure(held.error());
    if (static_cast<std::size_t>(*held) != owned) return invalid("person holds identities outside the component");
    if (clusters.size() == 1) {
      cluster_persons[clusters.begin()->first].push_back(person);
      continue;
    }
    auto keeper = keeper_cluster(connection, person, clusters, component, cluster_of);
    if (!keeper) return std::unexpected(keeper.error());
    if (!split_allowed(component, person)) return invalid("a split without a reason");
    std::vector<std::size_t> order{*keeper};
    for (const auto& [position, ids] : clusters)
      if (position != *keeper) order.push_back(position);
    IdentityGroups groups;
    std::vector<std::optional<std::int64_t>> reuse;
    for (const auto position : order) {
      groups.push_back(clusters.at(position));
      const auto& target = component.members[position].target;
      const bool revive = target.kind == ClusterTarget::Kind::person &&
                          (target.id == person || statuses->at(target.id) == "merged");
      reuse.push_back(position != *keeper && revive ? std::optional(target.id) : std::nullopt);
    }
    auto parts = execute_person_split(connection, person, groups, reuse, SplitKind::system_resplit);
    if (!parts) return store_failure(parts.error());
    if (parts->size() != order.size()) return invalid("the split returned another number of parts");
    for (std::size_t i = 0; i < order.size(); ++i) {
      cluster_persons[order[i]].push_back((*parts)[i].id);
      for (const auto id : groups[i]) live[id] = (*parts)[i].id;
    }
  }

  for (std::size_t position = 0; position < component.members.size(); ++position) {
    const auto& member = component.members[position];
    auto& persons = cluster_persons[position];
    if (persons.empty()) return invalid("a cluster without persons");
    std::int64_t target = 0;
    if (member.target.kind == ClusterTarget::Kind::person) {
      target = member.target.id;
    } else {
      const auto found = live.find(member.target.id);
      if (found == live.end()) return invalid("target identity outside the component");
      if (!assignments.emplace(member.target.id, found->second).second) return invalid("target assigned twice");
      target = found->second;
    }
    if (std::ranges::find(persons, target) == persons.end()) return invalid("target not among the cluster's persons");
    while (persons.size() > 1) {
      if (member.item == nullptr) return invalid("persons to merge without an apply item");
      const identity::PlannedLink* step = nullptr;
      std::array<int, 2> best{2, 2};
      for (const auto& link : member.item->links) {
        const auto a = live.find(link.anchor_identity_id);
        const auto b = live.find(link.member_identity_id);
        if (a == live.end() || b == live.end() || a->second == b->second) continue;
        const bool to_target = a->second == target || b->second == target;
        const std::array<int, 2> rank{link.cohort_id ? 0 : 1, to_target ? 0 : 1};
        if (rank < best) {
          best = rank;
          step = &link;
        }
      }
      if (step == nullptr) return invalid("no merge step joins the cluster's persons");
      const auto pa = live.at(step->anchor_identity_id);
      const auto pb = live.at(step->member_identity_id);
      const auto survivor = pa == target || pb == target ? target : std::min(pa, pb);
      const auto merged = survivor == pa ? pb : pa;
      auto result = run_merge_step(connection, *step, survivor, merged);
      if (!result) return store_failure(result.error());
      if (result->id != survivor) return invalid("the merge kept another survivor");
      std::erase(persons, merged);
      for (const auto id : member.identity_ids)
        if (live[id] == merged) live[id] = survivor;
    }
  }

  auto final_persons = load_current_persons(connection, identity_ids);
  if (!final_persons) return std::unexpected(final_persons.error());
  for (const auto& [identity_id, person] : *final_persons) {
    auto target = resolve_target(component.members[cluster_of.at(identity_id)].target, assignments);
    if (!target) return std::unexpected(target.error());
    if (*target != person) return invalid("identity " + std::to_string(identity_id) + " missed its target");
  }
  return {};
}

std::expected<void, ComponentFailure> check_applied_component(Connection& connection,
                                                              const IdentityComponent& component,
                                                              const PersonAssignments& assignments) {
  std::vector<std::int64_t> identity_ids;
  std::set<std::int64_t> final_persons;
  for (const auto& member : component.members) {
    identity_ids.insert(identity_ids.end(), member.identity_ids.begin(), member.identity_ids.end());
    auto target = resolve_target(member.target, assignments);
    if (!target) return std::unexpected(target.error());
    final_persons.insert(*target);
  }
  const std::vector<std::int64_t> persons(final_persons.begin(), final_persons.end());
  auto count = component_violation_count(connection, json_array(identity_ids), json_array(persons));
  if (!count) return store_failure(count.error());
  if (*count != 0)
    return store_failure(StoreError::with_detail(StoreErrorKind::schema_error, "component_violation_count",
                                                 "the graph around component " + std::to_string(component.anchor) +
                                                     " disagrees with itself"));
  return {};
}

}  // namespace velk::graph
