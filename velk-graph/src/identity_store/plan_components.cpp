#include "velk-graph/src/identity_store/plan_components.h"

#include <algorithm>
#include <deque>
#include <map>

namespace velk::graph {

namespace {

std::string at(std::size_t index, const char* what) {
  return "plan component " + std::to_string(index) + ": " + what;
}

ClusterTarget target_of(const identity::PlanComponent& component) {
  if (component.assignment.kind == identity::PersonAssignment::Kind::keep_person)
    return {ClusterTarget::Kind::person, component.assignment.id};
  return {ClusterTarget::Kind::person_of_identity, component.identity_ids.front()};
}

}  // namespace

std::expected<std::vector<IdentityComponent>, PlanFormFailure> form_identity_components(
    const identity::ResolutionPlan& plan) {
  const auto& clusters = plan.components;
  std::map<std::int64_t, std::vector<std::size_t>> clusters_of_person;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (clusters[i].identity_ids.empty()) return std::unexpected(PlanFormFailure{at(i, "no identities")});
    if (clusters[i].earlier_person_ids.empty())
      return std::unexpected(PlanFormFailure{at(i, "no snapshot persons")});
    for (const auto person : clusters[i].earlier_person_ids) clusters_of_person[person].push_back(i);
  }

  std::vector<const identity::ApplyItem*> item_of(clusters.size(), nullptr);
  for (const auto& item : plan.apply_items) {
    if (item.component >= clusters.size())
      return std::unexpected(PlanFormFailure{at(item.component, "apply item names no component")});
    if (item_of[item.component] != nullptr)
      return std::unexpected(PlanFormFailure{at(item.component, "two apply items")});
    item_of[item.component] = &item;
  }

  std::vector<bool> visited(clusters.size(), false);
  std::vector<IdentityComponent> components;
  for (std::size_t start = 0; start < clusters.size(); ++start) {
    if (visited[start] || item_of[start] == nullptr) continue;
    std::vector<std::size_t> members;
    std::deque<std::size_t> queue{start};
    visited[start] = true;
    while (!queue.empty()) {
      const auto index = queue.front();
      queue.pop_front();
      members.push_back(index);
      for (const auto person : clusters[index].earlier_person_ids) {
        for (const auto neighbour : clusters_of_person[person]) {
          if (visited[neighbour]) continue;
          visited[neighbour] = true;
          queue.push_back(neighbour);
        }
      }
    }
    std::ranges::sort(members);
    IdentityComponent component;
    component.anchor = clusters[members.front()].identity_ids.front();
    for (const auto index : members) {
      const auto& cluster = clusters[index];
      component.anchor = std::min(component.anchor, std::ranges::min(cluster.identity_ids));
      component.members.push_back(
          {index, target_of(cluster), cluster.identity_ids, cluster.earlier_person_ids, item_of[index]});
    }
    components.push_back(std::move(component));
  }
  std::ranges::stable_sort(components, {}, &IdentityComponent::anchor);
  // An identity listed in two components would be written twice.
  const auto repeated = std::ranges::adjacent_find(components, {}, &IdentityComponent::anchor);
  if (repeated != components.end())
    return std::unexpected(PlanFormFailure{"anchor " + std::to_string(repeated->anchor) + " in two components"});
  return components;
}

}  // namespace velk::graph
