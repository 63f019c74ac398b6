#pragma once

// The contract between the identity store and the resolver: the snapshot the
// store loads in one read transaction, the plan the resolver hands back, the
// candidate cursor for paging and the resolver's refusals. The resolver is a
// pure function of these values, so everything here is plain data.

#include "identity-resolution/src/normalize/identifier.h"

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::identity {

// Names this rule ladder; carried in every candidate key and written by the
// store as the applied resolver version. Change it whenever any rule changes.
inline constexpr std::uint64_t kResolverVersion = 0x7921071de30bef04ULL;
static_assert(kResolverVersion == 8728265377765388036ULL);

// The current normal-form version of stored identifiers.
inline constexpr std::int64_t kCurrentNormVersion = 2;

// Review ranks are basis points.
inline constexpr std::uint16_t kMaxReviewRank = 10000;

// ---- Closed vocabularies ---------------------------------------------------

enum class RuleId : std::uint8_t {
  same_platform_id_v1,
  owner_identity_v1,
  owner_mailboxes_v1,
  strong_identifier_v1,
  scoped_email_v1,
  phone_v1,
  phone_nsn_v1,
  address_book_telegram_user_v1,
  username_live_v2,
  address_book_name_v2,
  name_only_v2,
  name_translit_v2,
  address_book_card_v1,
  email_name_v1,
  owner_cohort_replay_v1,
  // Older texts still found in stored links and candidates; never produced.
  username_live_v1,
  address_book_name_v1,
  name_only_v1,
  name_translit_v1,
};

inline constexpr std::size_t kRuleIdCount = 19;

// The stored text of a rule id, e.g. "R1.same_platform_id.v1".
std::string_view rule_id_text(RuleId rule);

// Exact byte comparison against the current and legacy texts; anything else
// (other version suffix, other letter case) is unknown.
std::optional<RuleId> known_rule_id(std::string_view text);

bool is_legacy_rule_id(RuleId rule);

enum class ReasonCode : std::uint8_t {
  shared_identifier = 0,
  exact_name = 1,
  same_platform_distinct_accounts = 2,
  is_this_you = 3,
  stale_observation = 4,
  possibly_reassigned = 5,
  unparsed_national_number = 6,
  auto_blocked_by_conflict = 7,
  translit_name = 8,
  diminutive_name = 9,
  shared_address_book_value = 10,
  hint_needs_name = 11,
  distinct_card_hub = 12,
};

inline constexpr std::size_t kReasonCodeCount = 13;

std::string_view reason_code_text(ReasonCode code);
std::optional<ReasonCode> parse_reason_code(std::string_view text);

// Why system links of a component's earlier persons stop holding. The store
// records these texts as the rule id of the closing system link.
enum class PlanMarker : std::uint8_t { evidence_withdrawn, owner_undo_r10, owner_undo_r11 };

std::string_view plan_marker_text(PlanMarker marker);
std::optional<PlanMarker> parse_plan_marker(std::string_view text);

// What the snapshot loader accepts as the rule id of a system link: a known
// rule id or a marker text.
bool is_system_link_rule_text(std::string_view text);

enum class IdentityStrength : std::uint8_t { stable, handle, scoped };
enum class Provenance : std::uint8_t { archive, live, owner };
enum class PersonKind : std::uint8_t { owner, contact };
enum class PersonStatus : std::uint8_t { active, merged };
enum class LinkActor : std::uint8_t { owner, system };
enum class OwnerFactField : std::uint8_t { display_name, organization };

std::string_view identity_strength_text(IdentityStrength strength);
std::optional<IdentityStrength> parse_identity_strength(std::string_view text);
std::string_view provenance_text(Provenance provenance);
std::optional<Provenance> parse_provenance(std::string_view text);

// ---- Snapshot --------------------------------------------------------------

struct SnapshotIdentity {
  std::int64_t id = 0;
  std::int64_t person_id = 0;
  std::string platform;             // the account's platform, e.g. "telegram"
  std::int64_t account_id = 0;
  std::string account_external_id;
  std::string external_id;          // the identity's own external id
  IdentityStrength strength = IdentityStrength::stable;
  bool is_owner = false;
  std::optional<std::string> label;
  std::vector<std::string> display_names;  // at most 96 distinct, each at most 512 bytes
  // Only for a "telegram" handle identity named "username:<name>": the latest
  // observed_at of its own observations of that username.
  std::optional<std::int64_t> seen_at;
  bool operator==(const SnapshotIdentity&) const = default;
};

struct SnapshotPerson {
  std::int64_t id = 0;
  PersonKind kind = PersonKind::contact;
  PersonStatus status = PersonStatus::active;
  std::optional<std::int64_t> oldest_link_identity_id;
  bool operator==(const SnapshotPerson&) const = default;
};

struct SnapshotIdentifier {
  std::int64_t id = 0;
  IdentifierKind kind = IdentifierKind::phone;
  std::string value_norm;
  std::optional<std::string> nsn_key;  // phones only
  bool unparsed = false;               // a phone stored in its unparsed form
  std::int64_t norm_version = kCurrentNormVersion;
  bool policy_generic = false;
  bool frequency_generic = false;
  bool operator==(const SnapshotIdentifier&) const = default;
};

struct SnapshotObservation {
  std::int64_t id = 0;
  std::int64_t identity_id = 0;
  std::int64_t identifier_id = 0;
  Provenance provenance = Provenance::archive;
  std::optional<std::int64_t> observed_at;
  std::optional<std::int64_t> valid_to;
  bool hint_parsed = false;
  bool international = false;  // phones only
  // A "telegram_user" value seen on the stable "telegram" identity of that
  // same user: the identifier's value.
  std::optional<std::string> own_user_id;
  bool operator==(const SnapshotObservation&) const = default;
};

struct SnapshotCurrentLink {
  std::int64_t id = 0;  // person_identity_link row id
  std::int64_t identity_id = 0;
  std::int64_t person_id = 0;
  LinkActor actor = LinkActor::system;
  std::optional<std::string> rule_id;  // owner links may carry free text
  std::int64_t valid_from = 0;
  bool cohort_managed = false;
  std::vector<std::int64_t> evidence_ids;
  bool operator==(const SnapshotCurrentLink&) const = default;
};

struct SnapshotClosedLink {
  std::int64_t id = 0;
  std::int64_t identity_id = 0;
  std::int64_t person_id = 0;
  bool owner_made = false;  // false for "owner.split_retained.v1"
  bool next_link_by_merge = false;
  bool cohort_managed = false;
  bool operator==(const SnapshotClosedLink&) const = default;
};

struct SnapshotAddressBookCard {
  std::int64_t card_id = 0;
  std::int64_t revision_id = 0;
  std::int64_t identity_id = 0;
  std::string dedup_key;
  bool is_me = false;
  bool is_company = false;
  std::optional<std::string> display_name;
  std::vector<std::string> organizations;
  std::vector<std::int64_t> observation_ids;
  bool operator==(const SnapshotAddressBookCard&) const = default;
};

struct OwnerPersonFact {
  std::int64_t person_id = 0;
  std::int64_t identity_id = 0;
  OwnerFactField field = OwnerFactField::display_name;
  std::string value;
  bool operator==(const OwnerPersonFact&) const = default;
};

struct OwnerCohort {
  std::int64_t id = 0;
  std::vector<std::int64_t> member_identity_ids;  // live members
  std::int64_t merge_event_id = 0;
  std::int64_t survivor_person_id = 0;
  bool operator==(const OwnerCohort&) const = default;
};

struct CannotLinkPair {
  std::int64_t identity_a = 0;  // always below identity_b
  std::int64_t identity_b = 0;
  auto operator<=>(const CannotLinkPair&) const = default;
};

// One side of a merge candidate: an existing person, or a component that will
// get a new person, named by its anchor (first) identity.
struct CandidateSide {
  enum class Kind : std::uint8_t { person, new_component };
  Kind kind = Kind::person;
  std::int64_t id = 0;  // person id, or the new component's first identity id
  auto operator<=>(const CandidateSide&) const = default;
};

// Identifies a candidate across runs: the two sides, the anchors and the rule.
struct CandidateKey {
  CandidateSide side_a;
  CandidateSide side_b;
  std::int64_t anchor_a = 0;  // anchor identity of side a
  std::int64_t anchor_b = 0;
  RuleId rule_id = RuleId::same_platform_id_v1;
  bool operator==(const CandidateKey&) const = default;
};

// Key order: sides, anchors, then the rule id's text (so that the order does
// not depend on enumeration order).
bool operator<(const CandidateKey& a, const CandidateKey& b);

struct MergeCandidate {
  CandidateKey key;
  std::uint16_t review_rank = 0;          // basis points, 0..10000
  std::vector<ReasonCode> reasons;        // ascending, no repeats
  std::vector<std::int64_t> evidence_ids; // identifier and observation ids, ascending
  bool operator==(const MergeCandidate&) const = default;
};

struct ExistingCandidates {
  // Pending rows of the current resolver version. Their ranks are read back as
  // round(stored * 10000) capped at 65535, so they may exceed 10000.
  std::vector<MergeCandidate> pending;
  std::vector<CandidateKey> rejected;
  bool operator==(const ExistingCandidates&) const = default;
};

struct ResolutionPolicy {
  bool r10_enabled = false;
  bool r11_enabled = false;
  bool operator==(const ResolutionPolicy&) const = default;
};

struct IdentitySnapshot {
  std::vector<SnapshotIdentity> identities;
  std::vector<SnapshotPerson> persons;
  std::vector<SnapshotIdentifier> identifiers;
  std::vector<SnapshotObservation> observations;
  std::vector<SnapshotCurrentLink> current_links;
  std::vector<SnapshotClosedLink> closed_links;
  std::vector<std::int64_t> owner_pinned_identities;  // ascending
  std::vector<SnapshotAddressBookCard> address_book_cards;
  std::vector<OwnerPersonFact> owner_person_facts;  // by person, identity, field
  std::vector<OwnerCohort> owner_cohorts;
  std::vector<CannotLinkPair> cannot_link;
  ExistingCandidates existing_candidates;
  ResolutionPolicy policy;
  std::int64_t now = 0;  // unix seconds, read with the snapshot
  std::int64_t revision = 0;
  bool operator==(const IdentitySnapshot&) const = default;
};

// ---- Candidate paging ------------------------------------------------------

struct CandidateCursor {
  std::int64_t revision = 0;
  std::uint64_t resolver_version = kResolverVersion;
  std::int64_t now = 0;
  std::uint16_t review_rank = 0;
  CandidateSide person_a;
  CandidateSide person_b;
  RuleId rule_id = RuleId::same_platform_id_v1;
  bool operator==(const CandidateCursor&) const = default;
};

// Candidate order: review rank descending, then person a, person b and the
// rule id's text ascending.
bool candidate_before(const MergeCandidate& a, const MergeCandidate& b);

// True when the candidate comes strictly after the cursor's position.
bool candidate_after_cursor(const MergeCandidate& candidate, const CandidateCursor& cursor);

// The cursor that continues after `last` (the last candidate handed out).
CandidateCursor cursor_after(const IdentitySnapshot& snapshot, const MergeCandidate& last);

// ---- Plan ------------------------------------------------------------------

struct PersonAssignment {
  enum class Kind : std::uint8_t { keep_person, create_person };
  Kind kind = Kind::create_person;
  // keep_person: the kept person's id; create_person: the anchor identity
  // (the component's first identity).
  std::int64_t id = 0;
  bool operator==(const PersonAssignment&) const = default;
};

struct PlanComponent {
  std::vector<std::int64_t> identity_ids;
  PersonAssignment assignment;
  std::vector<std::int64_t> earlier_person_ids;
  bool operator==(const PlanComponent&) const = default;
};

struct PlannedLink {
  RuleId rule_id = RuleId::same_platform_id_v1;
  std::int64_t anchor_identity_id = 0;
  std::int64_t member_identity_id = 0;
  std::vector<std::int64_t> evidence_ids;
  std::optional<std::int64_t> cohort_id;  // cohort replays only
  bool operator==(const PlannedLink&) const = default;
};

struct ApplyItem {
  std::size_t component = 0;  // index into ResolutionPlan::components
  std::vector<PlannedLink> links;
  // The component's current "R10.address_book_card.v1" links.
  std::vector<SnapshotCurrentLink> current_card_links;
  bool kept_person_inactive = false;
  bool earlier_person_claimed_elsewhere = false;
  bool spans_several_earlier_persons = false;
  std::optional<PlanMarker> marker;
  bool operator==(const ApplyItem&) const = default;
};

struct CandidateCounts {
  std::uint64_t new_candidates = 0;
  std::uint64_t groups_at_least_8000 = 0;  // distinct (sides, anchors) by highest rank
  std::uint64_t groups_below_8000 = 0;
  bool operator==(const CandidateCounts&) const = default;
};

struct FrequencyGenericUpdate {
  std::int64_t identifier_id = 0;
  bool frequency_generic = false;
  bool operator==(const FrequencyGenericUpdate&) const = default;
};

struct RuleCounters {
  std::uint64_t proposed = 0;
  std::uint64_t merged = 0;
  std::uint64_t candidates = 0;
  std::uint64_t refused = 0;
  bool operator==(const RuleCounters&) const = default;
};

struct RunCounters {
  std::uint64_t frequency_generic_identifiers = 0;
  std::uint64_t identifiers_shared_over_50 = 0;
  std::uint64_t name_groups_skipped = 0;
  std::uint64_t name_group_pairs_skipped = 0;
  std::uint64_t refused_unions = 0;
  std::uint64_t card_links_clean = 0;
  std::uint64_t card_links_hint_confirmed = 0;
  std::uint64_t card_links_extra_apple_handle = 0;
  bool operator==(const RunCounters&) const = default;
};

struct ResolutionCounters {
  std::map<RuleId, RuleCounters> rules;
  RunCounters run;
  bool operator==(const ResolutionCounters&) const = default;
};

// Counters saturate instead of wrapping.
void saturating_add(std::uint64_t& counter, std::uint64_t amount = 1);

struct ResolutionPlan {
  std::vector<PlanComponent> components;
  std::vector<ApplyItem> apply_items;
  std::vector<MergeCandidate> candidates;          // candidate order
  std::vector<MergeCandidate> changed_candidates;
  std::vector<CandidateKey> stale_candidates;      // sorted, no repeats
  CandidateCounts candidate_counts;
  std::vector<FrequencyGenericUpdate> frequency_generic_updates;  // by identifier id
  ResolutionCounters counters;
  std::optional<CandidateCursor> next_cursor;      // formed by the caller
  bool operator==(const ResolutionPlan&) const = default;
};

// A deterministic line-oriented text of the whole plan, for tests and
// diagnostics (it holds ids, rule ids and codes, never names or values).
std::string plan_to_text(const ResolutionPlan& plan);

// ---- Refusals --------------------------------------------------------------

enum class ResolveErrorCode : std::uint8_t {
  cursor_mismatch = 1,
  duplicate_identity = 2,
  duplicate_person = 3,
  duplicate_identifier = 4,
  duplicate_observation = 5,
  duplicate_current_link = 6,
  unknown_person = 7,
  unknown_identity = 8,
  unknown_identifier = 9,
  link_person_mismatch = 10,
  owner_inconsistent = 11,
  cannot_link_order = 12,
  observation_ends_early = 13,
  stale_norm_version = 14,
  invalid_address_book_card = 15,
};

struct ResolveError {
  ResolveErrorCode code = ResolveErrorCode::cursor_mismatch;
  std::optional<std::int64_t> id;         // the offending id, where one is named
  std::optional<std::int64_t> second_id;  // identity b of a misordered cannot_link pair
  bool operator==(const ResolveError&) const = default;
};

}  // namespace velk::identity
