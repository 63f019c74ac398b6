#include "identity-resolution/src/resolver/resolution_types.h"

#include <array>
#include <limits>
#include <string>
#include <tuple>

namespace velk::identity {
namespace {

constexpr std::array<std::string_view, kRuleIdCount> kRuleTexts = {
    "R1.same_platform_id.v1",
    "R2.owner_identity.v1",
    "R1.owner_mailboxes.v1",
    "R3.strong_identifier.v1",
    "R3.scoped_email.v1",
    "R3.phone.v1",
    "R3.phone_nsn.v1",
    "R3.address_book_telegram_user.v1",
    "R4.username_live.v2",
    "R5.address_book_name.v2",
    "R8.name_only.v2",
    "R9.name_translit.v2",
    "R10.address_book_card.v1",
    "R11.email_name.v1",
    "system.owner_cohort_replay.v1",
    "R4.username_live.v1",
    "R5.address_book_name.v1",
    "R8.name_only.v1",
    "R9.name_translit.v1",
};

constexpr std::array<std::string_view, kReasonCodeCount> kReasonTexts = {
    "shared_identifier",
    "exact_name",
    "same_platform_distinct_accounts",
    "is_this_you",
    "stale_observation",
    "possibly_reassigned",
    "unparsed_national_number",
    "auto_blocked_by_conflict",
    "translit_name",
    "diminutive_name",
    "shared_address_book_value",
    "hint_needs_name",
    "distinct_card_hub",
};

constexpr std::array<std::string_view, 3> kMarkerTexts = {
    "evidence_withdrawn", "owner_undo_r10", "owner_undo_r11"};

constexpr std::array<std::string_view, 3> kStrengthTexts = {"stable", "handle", "scoped"};
constexpr std::array<std::string_view, 3> kProvenanceTexts = {"archive", "live", "owner"};

template <class Enum, std::size_t N>
std::optional<Enum> find_text(const std::array<std::string_view, N>& texts, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (texts[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

auto key_tuple(const CandidateKey& k) {
  return std::make_tuple(k.side_a, k.side_b, k.anchor_a, k.anchor_b, rule_id_text(k.rule_id));
}

// Order tuple of a candidate: rank descending first, so the rank is negated.
auto order_tuple(std::uint16_t rank, const CandidateSide& a, const CandidateSide& b, RuleId rule) {
  return std::make_tuple(-static_cast<int>(rank), a, b, rule_id_text(rule));
}

void put_side(std::string& out, const CandidateSide& side) {
  out += side.kind == CandidateSide::Kind::person ? "p" : "n";
  out += std::to_string(side.id);
}

void put_ids(std::string& out, const std::vector<std::int64_t>& ids) {
  out += '[';
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(ids[i]);
  }
  out += ']';
}

void put_key(std::string& out, const CandidateKey& key) {
  put_side(out, key.side_a);
  out += ' ';
  put_side(out, key.side_b);
  out += " anchors=" + std::to_string(key.anchor_a) + ',' + std::to_string(key.anchor_b);
  out += " rule=";
  out += rule_id_text(key.rule_id);
}

void put_candidate(std::string& out, std::string_view tag, const MergeCandidate& c) {
  out += tag;
  out += ' ';
  put_key(out, c.key);
  out += " rank=" + std::to_string(c.review_rank) + " reasons=[";
  for (std::size_t i = 0; i < c.reasons.size(); ++i) {
    if (i != 0) out += ',';
    out += std::to_string(static_cast<unsigned>(c.reasons[i]));
  }
  out += "] evidence=";
  put_ids(out, c.evidence_ids);
  out += '\n';
}

void put_bool(std::string& out, std::string_view name, bool value) {
  out += ' ';
  out += name;
  out += value ? "=1" : "=0";
}

}  // namespace

std::string_view rule_id_text(RuleId rule) { return kRuleTexts.at(static_cast<std::size_t>(rule)); }

std::optional<RuleId> known_rule_id(std::string_view text) { return find_text<RuleId>(kRuleTexts, text); }

bool is_legacy_rule_id(RuleId rule) { return rule >= RuleId::username_live_v1; }

std::string_view reason_code_text(ReasonCode code) {
  return kReasonTexts.at(static_cast<std::size_t>(code));
}

std::optional<ReasonCode> parse_reason_code(std::string_view text) {
  return find_text<ReasonCode>(kReasonTexts, text);
}

std::string_view plan_marker_text(PlanMarker marker) {
  return kMarkerTexts.at(static_cast<std::size_t>(marker));
}

std::optional<PlanMarker> parse_plan_marker(std::string_view text) {
  return find_text<PlanMarker>(kMarkerTexts, text);
}

bool is_system_link_rule_text(std::string_view text) {
  return known_rule_id(text).has_value() || parse_plan_marker(text).has_value();
}

std::string_view identity_strength_text(IdentityStrength strength) {
  return kStrengthTexts.at(static_cast<std::size_t>(strength));
}

std::optional<IdentityStrength> parse_identity_strength(std::string_view text) {
  return find_text<IdentityStrength>(kStrengthTexts, text);
}

std::string_view provenance_text(Provenance provenance) {
  return kProvenanceTexts.at(static_cast<std::size_t>(provenance));
}

std::optional<Provenance> parse_provenance(std::string_view text) {
  return find_text<Provenance>(kProvenanceTexts, text);
}

bool operator<(const CandidateKey& a, const CandidateKey& b) { return key_tuple(a) < key_tuple(b); }

bool candidate_before(const MergeCandidate& a, const MergeCandidate& b) {
  return order_tuple(a.review_rank, a.key.side_a, a.key.side_b, a.key.rule_id) <
         order_tuple(b.review_rank, b.key.side_a, b.key.side_b, b.key.rule_id);
}

bool candidate_after_cursor(const MergeCandidate& candidate, const CandidateCursor& cursor) {
  return order_tuple(cursor.review_rank, cursor.person_a, cursor.person_b, cursor.rule_id) <
         order_tuple(candidate.review_rank, candidate.key.side_a, candidate.key.side_b,
                     candidate.key.rule_id);
}

CandidateCursor cursor_after(const IdentitySnapshot& snapshot, const MergeCandidate& last) {
  return CandidateCursor{.revision = snapshot.revision,
                         .resolver_version = kResolverVersion,
                         .now = snapshot.now,
                         .review_rank = last.review_rank,
                         .person_a = last.key.side_a,
                         .person_b = last.key.side_b,
                         .rule_id = last.key.rule_id};
}

void saturating_add(std::uint64_t& counter, std::uint64_t amount) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  counter = amount > kMax - counter ? kMax : counter + amount;
}

std::string plan_to_text(const ResolutionPlan& plan) {
  std::string out;
  for (std::size_t i = 0; i < plan.components.size(); ++i) {
    const auto& c = plan.components[i];
    out += "component " + std::to_string(i) + " identities=";
    put_ids(out, c.identity_ids);
    out += c.assignment.kind == PersonAssignment::Kind::keep_person ? " keep=" : " create=";
    out += std::to_string(c.assignment.id);
    out += " earlier=";
    put_ids(out, c.earlier_person_ids);
    out += '\n';
  }
  for (const auto& item : plan.apply_items) {
    out += "apply " + std::to_string(item.component);
    put_bool(out, "inactive", item.kept_person_inactive);
    put_bool(out, "shared", item.earlier_person_claimed_elsewhere);
    put_bool(out, "spans", item.spans_several_earlier_persons);
    out += " marker=";
    out += item.marker ? plan_marker_text(*item.marker) : std::string_view("-");
    out += " card_links=";
    std::vector<std::int64_t> card_link_ids;
    for (const auto& link : item.current_card_links) card_link_ids.push_back(link.id);
    put_ids(out, card_link_ids);
    out += '\n';
    for (const auto& link : item.links) {
      out += "  link rule=";
      out += rule_id_text(link.rule_id);
      out += " anchor=" + std::to_string(link.anchor_identity_id) +
             " member=" + std::to_string(link.member_identity_id) + " evidence=";
      put_ids(out, link.evidence_ids);
      out += " cohort=" + (link.cohort_id ? std::to_string(*link.cohort_id) : std::string("-"));
      out += '\n';
    }
  }
  for (const auto& c : plan.candidates) put_candidate(out, "candidate", c);
  for (const auto& c : plan.changed_candidates) put_candidate(out, "changed", c);
  for (const auto& key : plan.stale_candidates) {
    out += "stale ";
    put_key(out, key);
    out += '\n';
  }
  out += "counts new=" + std::to_string(plan.candidate_counts.new_candidates) +
         " high=" + std::to_string(plan.candidate_counts.groups_at_least_8000) +
         " low=" + std::to_string(plan.candidate_counts.groups_below_8000) + '\n';
  for (const auto& u : plan.frequency_generic_updates) {
    out += "frequency_generic " + std::to_string(u.identifier_id) + (u.frequency_generic ? " 1\n" : " 0\n");
  }
  for (const auto& [rule, n] : plan.counters.rules) {
    out += "rule ";
    out += rule_id_text(rule);
    out += " proposed=" + std::to_string(n.proposed) + " merged=" + std::to_string(n.merged) +
           " candidates=" + std::to_string(n.candidates) + " refused=" + std::to_string(n.refused) +
           '\n';
  }
  const auto& r = plan.counters.run;
  out += "run frequency_generic=" + std::to_string(r.frequency_generic_identifiers) +
         " shared_over_50=" + std::to_string(r.identifiers_shared_over_50) +
         " name_groups_skipped=" + std::to_string(r.name_groups_skipped) +
         " name_group_pairs_skipped=" + std::to_string(r.name_group_pairs_skipped) +
         " refused_unions=" + std::to_string(r.refused_unions) +
         " card_clean=" + std::to_string(r.card_links_clean) +
         " card_hinted=" + std::to_string(r.card_links_hint_confirmed) +
         " card_apple=" + std::to_string(r.card_links_extra_apple_handle) + '\n';
  if (plan.next_cursor) {
    const auto& cur = *plan.next_cursor;
    out += "cursor revision=" + std::to_string(cur.revision) +
           " version=" + std::to_string(cur.resolver_version) + " now=" + std::to_string(cur.now) +
           " rank=" + std::to_string(cur.review_rank) + ' ';
    put_side(out, cur.person_a);
    out += ' ';
    put_side(out, cur.person_b);
    out += " rule=";
    out += rule_id_text(cur.rule_id);
    out += '\n';
  }
  return out;
}

}  // namespace velk::identity
