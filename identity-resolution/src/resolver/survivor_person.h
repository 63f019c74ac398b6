#pragma once

// Which person each identity component keeps: the ladder's preferences with
// the survivor tests asked in a fixed order, and the settlement of an
// existing person that two or more components claim.

#include "identity-resolution/src/resolver/ladder_state.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velk::identity {

// (exempt, platform, account external id, external id): false before true,
// texts by bytes with a prefix before its extensions.
struct SurvivorKey {
  bool exempt = false;
  std::string_view platform;
  std::string_view account_external_id;
  std::string_view external_id;
  auto operator<=>(const SurvivorKey&) const = default;
  bool operator==(const SurvivorKey&) const = default;
};

SurvivorKey survivor_key(const LadderState& state, IdentityPos identity);

// One earlier person of a component: how many members sit on it and the
// smallest survivor key among them.
struct TalliedPerson {
  std::int64_t person_id = 0;
  std::size_t count = 0;
  SurvivorKey data;
};

// For each survivor person of a replayed owner merge, the highest merge event
// id replayed for it.
using ReplayRecord = std::map<std::int64_t, std::int64_t>;

// Person tests.
bool is_available_active_contact(const LadderState& state, const std::set<std::int64_t>& taken, std::int64_t person);
bool is_available_contact(const LadderState& state, const std::set<std::int64_t>& taken, std::int64_t person);

// Survivor order: larger tally count, then smaller survivor data, then smaller
// person id.
bool survivor_before(const TalliedPerson& x, const TalliedPerson& y);

std::optional<std::int64_t> single_flagged_person(const LadderState& state, const std::set<std::int64_t>& taken,
                                                  const std::vector<std::int64_t>& flagged_persons);

std::optional<std::int64_t> cohort_replay_person(const LadderState& state, const std::set<std::int64_t>& taken,
                                                 const ReplayRecord* record,
                                                 const std::vector<TalliedPerson>& tally);

std::optional<std::int64_t> complete_owner_linked_person(const LadderState& state,
                                                         const std::set<std::int64_t>& taken,
                                                         const std::vector<TalliedPerson>& tally,
                                                         const std::unordered_map<std::int64_t, std::size_t>& totals,
                                                         const std::set<std::int64_t>& owner_linked_persons);

struct LinkPersonInput {
  const std::vector<IdentityPos>* members = nullptr;
  // Identity id to the persons (person-list order) whose oldest link it is.
  const std::unordered_map<std::int64_t, std::vector<std::int64_t>>* persons_by_first_identity = nullptr;
  const std::vector<TalliedPerson>* tally = nullptr;
  bool partial = false;
  bool card_linked = false;
  // Persons with owner-typed facts or an owner-made current link.
  const std::set<std::int64_t>* backed_persons = nullptr;
};

std::optional<std::int64_t> link_person(const LadderState& state, const std::set<std::int64_t>& taken,
                                        const LinkPersonInput& input);

std::optional<std::int64_t> best_tallied_person(const LadderState& state, const std::set<std::int64_t>& taken,
                                                const std::vector<TalliedPerson>& tally);

// Assignment helpers over `state.component_list`.
std::vector<std::int64_t> component_identity_ids(const LadderState& state, std::size_t component);
void assign_component(LadderState& state, std::size_t component, PersonRef person);
std::optional<IdentityPos> first_member_of_person(const LadderState& state, std::size_t component,
                                                  std::int64_t person);
std::optional<std::int64_t> least_member_of_person(const LadderState& state, std::size_t component,
                                                   std::int64_t person);

// Gives every component of `state.component_list` (already in component
// order, with members and earlier persons) its person, and fills the
// per-identity person references.
void choose_component_persons(LadderState& state);

// Settles an active existing person that two or more components claim.
void settle_person_claims(LadderState& state);

}  // namespace velk::identity
