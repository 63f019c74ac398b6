#include "velk-graph/src/person/merge_payload.h"

#include <array>
#include <charconv>
#include <nlohmann/json.hpp>

#include "velk-graph/src/mesh/untrusted_json.h"

namespace velk::graph {
namespace {

constexpr std::size_t kMaxMergePayloadBytes = 64u << 20;

constexpr std::array<std::string_view, 12> kAnnotationConflictTexts{
    "closeness",          "hidden",           "rating_trust",      "rating_reliability",
    "rating_punctuality", "rating_helpfulness", "rating_ease_of_agreement", "rating_competence",
    "rating_influence",   "rating_publicity", "rating_my_interest", "fact_decision"};

nlohmann::json pair_json(const IdentityPair& pair) { return nlohmann::json::array({pair.first, pair.second}); }

bool read_int(const nlohmann::json& value, std::int64_t& out) {
  if (!value.is_number_integer()) return false;
  out = value.get<std::int64_t>();
  return true;
}

bool read_pair(const nlohmann::json& value, IdentityPair& out) {
  return value.is_array() && value.size() == 2 && read_int(value[0], out.first) && read_int(value[1], out.second);
}

bool read_pairs(const nlohmann::json& value, std::vector<IdentityPair>& out) {
  if (!value.is_array()) return false;
  for (const auto& item : value) {
    IdentityPair pair;
    if (!read_pair(item, pair)) return false;
    out.push_back(pair);
  }
  return true;
}

}  // namespace

std::string_view annotation_conflict_text(AnnotationConflict conflict) {
  return kAnnotationConflictTexts[static_cast<std::size_t>(conflict)];
}

std::string merge_payload_text(const MergePayload& payload, const MergePayloadExtras& extras) {
  // nlohmann::json keeps object keys in a std::map: ascending byte order, so
  // "priorLinks" lists "10" before "9".
  nlohmann::json out = nlohmann::json::object();
  out["version"] = payload.version;
  out["survivorPersonId"] = payload.survivor_person_id;
  out["absorbedPersonId"] = payload.absorbed_person_id;
  out["movedIdentityIds"] = payload.moved_identity_ids;
  auto redirects = nlohmann::json::array();
  for (const auto& redirect : payload.redirects_before) redirects.push_back(pair_json(redirect));
  out["redirectsBefore"] = std::move(redirects);
  auto prior = nlohmann::json::object();
  for (const auto& [identity, link] : payload.prior_links) prior[std::to_string(identity)] = link;
  out["priorLinks"] = std::move(prior);
  out["ownerJoinKind"] = extras.owner_join_kind;
  if (payload.model_anchors) out["modelAnchors"] = pair_json(*payload.model_anchors);
  if (payload.rule_anchors) out["ruleAnchors"] = pair_json(*payload.rule_anchors);
  if (!payload.overridden_model_denials.empty()) {
    auto denials = nlohmann::json::array();
    for (const auto& pair : payload.overridden_model_denials) denials.push_back(pair_json(pair));
    out["overriddenModelDenials"] = std::move(denials);
  }
  if (extras.carried_cohort_links) out["carriedCohortLinks"] = *extras.carried_cohort_links;
  if (!extras.annotation_conflicts.empty()) {
    auto conflicts = nlohmann::json::array();
    for (const auto conflict : extras.annotation_conflicts) conflicts.push_back(annotation_conflict_text(conflict));
    out["annotationConflicts"] = std::move(conflicts);
  }
  return out.dump();
}

StoreResult<MergePayload> read_merge_payload(std::string_view text) {
  auto parsed = parse_untrusted_json(text, kMaxMergePayloadBytes);
  if (!parsed || !parsed->is_object()) return fail(StoreErrorKind::schema_error);
  const auto& json = *parsed;
  MergePayload payload;
  const auto required = [&](const char* key) -> const nlohmann::json* {
    auto it = json.find(key);
    return it == json.end() ? nullptr : &*it;
  };
  const auto* version = required("version");
  const auto* survivor = required("survivorPersonId");
  const auto* absorbed = required("absorbedPersonId");
  const auto* moved = required("movedIdentityIds");
  const auto* redirects = required("redirectsBefore");
  if (!version || !survivor || !absorbed || !moved || !redirects) return fail(StoreErrorKind::schema_error);
  if (!read_int(*version, payload.version) || !read_int(*survivor, payload.survivor_person_id) ||
      !read_int(*absorbed, payload.absorbed_person_id) || !moved->is_array() ||
      !read_pairs(*redirects, payload.redirects_before)) {
    return fail(StoreErrorKind::schema_error);
  }
  for (const auto& id : *moved) {
    std::int64_t value = 0;
    if (!read_int(id, value)) return fail(StoreErrorKind::schema_error);
    payload.moved_identity_ids.push_back(value);
  }
  if (auto it = json.find("priorLinks"); it != json.end()) {
    if (!it->is_object()) return fail(StoreErrorKind::schema_error);
    for (const auto& [key, value] : it->items()) {
      std::int64_t identity = 0;
      std::int64_t link = 0;
      const auto* end = key.data() + key.size();
      const auto parsed_key = std::from_chars(key.data(), end, identity);
      if (parsed_key.ec != std::errc() || parsed_key.ptr != end || !read_int(value, link)) {
        return fail(StoreErrorKind::schema_error);
      }
      payload.prior_links[identity] = link;
    }
  }
  for (const auto& [key, target] : {std::pair{"modelAnchors", &payload.model_anchors},
                                    std::pair{"ruleAnchors", &payload.rule_anchors}}) {
    auto it = json.find(key);
    if (it == json.end()) continue;
    IdentityPair pair;
    if (!read_pair(*it, pair)) return fail(StoreErrorKind::schema_error);
    *target = pair;
  }
  if (auto it = json.find("overriddenModelDenials"); it != json.end()) {
    if (!read_pairs(*it, payload.overridden_model_denials)) return fail(StoreErrorKind::schema_error);
  }
  return payload;
}

}  // namespace velk::graph
