#include "velk-graph/src/merge_score/merge_score.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>

#include "identity-resolution/src/names/name_keys.h"
#include "identity-resolution/src/resolver/candidate_recorder.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

namespace {

constexpr std::array<std::string_view, 2> kBoostedRules = {"R9.name_translit.v2", "R9.name_translit.v1"};
constexpr double kBoostScaleBps = 2000.0;
constexpr std::uint16_t kBoostCeilingBps = 7000;

std::string_view name_text(NameMatch v) {
  constexpr std::array<std::string_view, 4> texts = {"exact", "translit", "diminutive", "none"};
  return texts[static_cast<std::size_t>(v)];
}
std::string_view language_text(LanguageFit v) {
  constexpr std::array<std::string_view, 3> texts = {"same", "different", "unknown"};
  return texts[static_cast<std::size_t>(v)];
}
std::string_view platform_fit_text(PlatformFit v) {
  constexpr std::array<std::string_view, 3> texts = {"complementary", "overlapping", "conflict"};
  return texts[static_cast<std::size_t>(v)];
}

bool is_boosted_rule(std::string_view rule_id) {
  return std::find(kBoostedRules.begin(), kBoostedRules.end(), rule_id) != kBoostedRules.end();
}

std::uint16_t to_bps(double value) {
  const double rounded = std::round(value);  // halves away from zero
  return static_cast<std::uint16_t>(std::clamp(rounded, 0.0, 65535.0));
}

bool same_key(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

template <class... Args>
StoreResult<std::optional<std::string>> optional_text(Connection& c, std::string_view sql, const Args&... args) {
  auto statement = c.cached(sql);
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_all(args...); !b) return fail(b.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>{};
  return statement->column_text(0);
}

StoreResult<std::optional<std::string>> score_display_name(Connection& c, std::int64_t identity_id) {
  auto observed = optional_text(c,
                                "SELECT value FROM identity_attribute_observation WHERE identity_id = ?1 "
                                "AND field = 'display_name' AND trim(value) <> '' ORDER BY id DESC LIMIT 1",
                                identity_id);
  if (!observed || *observed) return observed;
  return optional_text(c, "SELECT label FROM source_identity WHERE id = ?1", identity_id);
}

StoreResult<bool> person_has_interactions(Connection& c, std::int64_t person_id) {
  return c.query_bool(
      "SELECT EXISTS(SELECT 1 FROM source_identity i WHERE i.person_id=?1 AND ("
      "EXISTS(SELECT 1 FROM message m INDEXED BY message_by_author_time WHERE m.author_identity_id=i.id) "
      "OR EXISTS(SELECT 1 FROM chat c JOIN message m ON m.chat_id=c.id "
      "WHERE c.direct_peer_identity_id=i.id AND c.container_kind='dm') "
      "OR EXISTS(SELECT 1 FROM all_call_events calls WHERE calls.peer_identity_id=i.id AND calls.participants=2)))",
      person_id);
}

StoreResult<std::set<std::string>> identity_fact_values(Connection& c, std::int64_t person_id, std::string_view kind) {
  auto statement = c.cached(
      "SELECT DISTINCT normalized FROM person_fact INDEXED BY idx_person_fact_person "
      "WHERE person_id = ?1 AND facet = 'identity' AND kind = ?2 AND status IN ('confirmed','inferred')");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_all(person_id, kind); !b) return fail(b.error());
  std::set<std::string> values;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return values;
    values.insert(statement->column_text_or_empty(0));
  }
}

std::uint32_t saturate(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

StoreResult<std::uint32_t> shared_identity_fact_count(Connection& c, std::int64_t a, std::int64_t b,
                                                      std::string_view kind) {
  auto left = identity_fact_values(c, a, kind);
  if (!left) return fail(left.error());
  auto right = identity_fact_values(c, b, kind);
  if (!right) return fail(right.error());
  std::uint64_t shared = 0;
  for (const auto& value : *left) shared += right->contains(value) ? 1 : 0;
  return saturate(shared);
}

StoreResult<std::int64_t> person_languages_mask(Connection& c, std::int64_t person_id) {
  auto statement = c.cached("SELECT languages_mask FROM person_profile_feature WHERE person_id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_int64(1, person_id); !b) return fail(b.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  return *row ? statement->column_int64(0) : 0;
}

StoreResult<std::vector<PlatformAccount>> person_platform_accounts(Connection& c, std::int64_t person_id) {
  auto statement = c.cached(
      "SELECT account.platform, CASE WHEN identity.strength = 'stable' AND identity.is_owner = 0 "
      "THEN identity.external_id END FROM source_identity identity INDEXED BY source_identity_by_person "
      "JOIN source_account account ON account.id = identity.account_id WHERE identity.person_id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_int64(1, person_id); !b) return fail(b.error());
  std::vector<PlatformAccount> accounts;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return accounts;
    accounts.emplace_back(statement->column_text_or_empty(0), statement->column_text(1));
  }
}

StoreResult<std::string> identity_platform(Connection& c, std::int64_t identity_id) {
  auto platform = optional_text(c,
                                "SELECT account.platform FROM source_identity identity "
                                "JOIN source_account account ON account.id = identity.account_id WHERE identity.id = ?1",
                                identity_id);
  if (!platform) return fail(platform.error());
  return platform->value_or("unknown");
}

// The two identities whose names are compared: the stored witness when it is
// a well-formed pair, else the anchors.
std::pair<std::int64_t, std::int64_t> name_identities(const nlohmann::json& reasons, std::int64_t anchor_a,
                                                      std::int64_t anchor_b) {
  if (!reasons.is_object()) return {anchor_a, anchor_b};
  auto found = reasons.find("nameWitnessV1");
  if (found == reasons.end()) found = reasons.find("identifierWitnessV1");
  if (found == reasons.end() || !found->is_array() || found->size() != 2 || !(*found)[0].is_number_integer() ||
      !(*found)[1].is_number_integer()) {
    return {anchor_a, anchor_b};
  }
  return {(*found)[0].get<std::int64_t>(), (*found)[1].get<std::int64_t>()};
}

}  // namespace

PlatformFit platform_fit(const std::vector<PlatformAccount>& a, const std::vector<PlatformAccount>& b) {
  for (std::string_view platform : {"telegram", "linkedin", "twitter", "facebook", "whatsapp"}) {
    std::set<std::string> ids_a;
    std::set<std::string> ids_b;
    for (const auto& [p, id] : a) {
      if (p == platform && id) ids_a.insert(*id);
    }
    for (const auto& [p, id] : b) {
      if (p == platform && id) ids_b.insert(*id);
    }
    if (!ids_a.empty() && !ids_b.empty() &&
        std::none_of(ids_a.begin(), ids_a.end(), [&](const std::string& id) { return ids_b.contains(id); })) {
      return PlatformFit::conflict;
    }
  }
  for (const auto& [pa, ida] : a) {
    for (const auto& [pb, idb] : b) {
      if (pa == pb) return PlatformFit::overlapping;
    }
  }
  return PlatformFit::complementary;
}

MergeScoreV1 score_merge_signals(std::string_view rule_id, const MergeScoreSignals& s) {
  MergeScoreV1 score;
  auto add = [&](std::string_view code, double contribution) {
    score.components.push_back(ScoreComponent{std::string(code), contribution});
  };
  if (!identity::is_name_rule_id(rule_id)) add("shared_identifier", 0.45);
  if (s.name_a && s.name_b) {
    if (same_key(identity::exact_name_key(*s.name_a), identity::exact_name_key(*s.name_b))) {
      score.name = NameMatch::exact;
      add("name_exact", 0.40);
    } else if (same_key(identity::translit_name_key(*s.name_a), identity::translit_name_key(*s.name_b))) {
      score.name = NameMatch::translit;
      add("name_translit", 0.35);
    } else if (same_key(identity::variant_name_key(*s.name_a), identity::variant_name_key(*s.name_b))) {
      score.name = NameMatch::diminutive;
      add("name_diminutive", 0.25);
    }
  }
  if (s.interactions_a && s.interactions_b) add("both_have_interactions", 0.10);
  if (!s.interactions_a && !s.interactions_b) add("neither_has_interactions", -0.10);
  score.shared_organizations = s.shared_organizations;
  if (score.shared_organizations >= 1) add("shared_organization", 0.25);
  score.shared_email_domains = s.shared_email_domains;
  if (score.shared_email_domains >= 1) add("shared_email_domain", 0.10);
  score.shared_groups = s.shared_groups;
  if (score.shared_groups >= 1) add("shared_groups", score.shared_groups == 1 ? 0.10 : score.shared_groups == 2 ? 0.15 : 0.20);
  if (s.languages_a == 0 || s.languages_b == 0) {
    score.language = LanguageFit::unknown;
  } else if ((s.languages_a & s.languages_b) != 0) {
    score.language = LanguageFit::same;
    add("language_match", 0.05);
  } else {
    score.language = LanguageFit::different;
    add("language_mismatch", -0.10);
  }
  score.platform_fit = platform_fit(s.accounts_a, s.accounts_b);
  if (score.platform_fit == PlatformFit::complementary) add("platforms_complementary", 0.10);
  if (score.platform_fit == PlatformFit::conflict) add("platforms_conflict", -0.30);
  score.platform_pair = std::min(s.anchor_platform_a, s.anchor_platform_b) + "+" +
                        std::max(s.anchor_platform_a, s.anchor_platform_b);
  double sum = 0.0;
  for (const auto& component : score.components) sum += component.contribution;
  score.score = std::round(std::clamp(sum, 0.0, 1.0) * 1000.0) / 1000.0;
  return score;
}

std::uint16_t boosted_rank(std::string_view rule_id, std::uint16_t base_rank, const MergeScoreV1& score) {
  if (!is_boosted_rule(rule_id)) return base_rank;
  double boost = score.shared_organizations >= 1 ? 0.5 : 0.0;
  if (score.shared_email_domains >= 1) boost += 0.25;
  boost += 0.25 * static_cast<double>(std::min<std::uint32_t>(score.shared_groups, 2));
  if (score.platform_fit == PlatformFit::conflict) boost = 0.0;
  boost = std::min(boost, 1.0);
  const std::uint16_t lifted = to_bps(boost * kBoostScaleBps + static_cast<double>(base_rank));
  return std::min(lifted, std::max(base_rank, kBoostCeilingBps));
}

nlohmann::json merge_score_to_json(const MergeScoreV1& score) {
  nlohmann::json components = nlohmann::json::array();
  for (const auto& component : score.components) {
    components.push_back({{"code", component.code}, {"contribution", component.contribution}});
  }
  return {{"version", score.version},
          {"score", score.score},
          {"name", name_text(score.name)},
          {"sharedOrganizations", score.shared_organizations},
          {"sharedEmailDomains", score.shared_email_domains},
          {"sharedGroups", score.shared_groups},
          {"language", language_text(score.language)},
          {"platformFit", platform_fit_text(score.platform_fit)},
          {"platformPair", score.platform_pair},
          {"components", std::move(components)}};
}

StoreResult<ScoredCandidate> compute_merge_score(Connection& c, const ScoreCandidateInput& candidate,
                                                 const nlohmann::json& reasons) {
  MergeScoreSignals s;
  const auto [name_a_id, name_b_id] = name_identities(reasons, candidate.anchor_a, candidate.anchor_b);
  auto name_a = score_display_name(c, name_a_id);
  if (!name_a) return fail(name_a.error());
  auto name_b = score_display_name(c, name_b_id);
  if (!name_b) return fail(name_b.error());
  s.name_a = std::move(*name_a);
  s.name_b = std::move(*name_b);
  auto interactions_a = person_has_interactions(c, candidate.person_a);
  if (!interactions_a) return fail(interactions_a.error());
  auto interactions_b = person_has_interactions(c, candidate.person_b);
  if (!interactions_b) return fail(interactions_b.error());
  s.interactions_a = *interactions_a;
  s.interactions_b = *interactions_b;
  auto organizations = shared_identity_fact_count(c, candidate.person_a, candidate.person_b, "organization");
  if (!organizations) return fail(organizations.error());
  auto domains = shared_identity_fact_count(c, candidate.person_a, candidate.person_b, "email_domain");
  if (!domains) return fail(domains.error());
  auto groups = c.query_int64(
      "SELECT COUNT(*) FROM person_group_aggregate a JOIN person_group_aggregate b ON b.person_id = ?2 "
      "AND b.platform = a.platform AND b.chat_external_id = a.chat_external_id AND b.message_count > 0 "
      "WHERE a.person_id = ?1 AND a.message_count > 0",
      candidate.person_a, candidate.person_b);
  if (!groups) return fail(groups.error());
  s.shared_organizations = *organizations;
  s.shared_email_domains = *domains;
  s.shared_groups = saturate(static_cast<std::uint64_t>(std::max<std::int64_t>(*groups, 0)));
  auto languages_a = person_languages_mask(c, candidate.person_a);
  if (!languages_a) return fail(languages_a.error());
  auto languages_b = person_languages_mask(c, candidate.person_b);
  if (!languages_b) return fail(languages_b.error());
  s.languages_a = *languages_a;
  s.languages_b = *languages_b;
  auto accounts_a = person_platform_accounts(c, candidate.person_a);
  if (!accounts_a) return fail(accounts_a.error());
  auto accounts_b = person_platform_accounts(c, candidate.person_b);
  if (!accounts_b) return fail(accounts_b.error());
  s.accounts_a = std::move(*accounts_a);
  s.accounts_b = std::move(*accounts_b);
  auto platform_a = identity_platform(c, candidate.anchor_a);
  if (!platform_a) return fail(platform_a.error());
  auto platform_b = identity_platform(c, candidate.anchor_b);
  if (!platform_b) return fail(platform_b.error());
  s.anchor_platform_a = std::move(*platform_a);
  s.anchor_platform_b = std::move(*platform_b);

  ScoredCandidate scored;
  scored.score = score_merge_signals(candidate.rule_id, s);
  auto base = reasons.is_object() ? reasons.find("baseRankBps") : reasons.end();
  if (base != reasons.end() && base->is_number_integer() && base->get<std::int64_t>() >= 0) {
    scored.base_rank = static_cast<std::uint16_t>(base->get<std::int64_t>() & 0xFFFF);
  } else {
    scored.base_rank = to_bps(std::max(candidate.review_rank * 10000.0, 0.0));
  }
  scored.new_rank = boosted_rank(candidate.rule_id, scored.base_rank, scored.score);
  return scored;
}

}  // namespace velk::graph
