#include "velk-graph/src/merge_candidate/stored_reasons.h"

#include <array>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace velk::graph {

namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 6> kMembers = {"reasons",        "evidenceIds", "nameWitnessV1",
                                                      "identifierWitnessV1", "scoreV1", "baseRankBps"};

// Parses one JSON value, refusing objects that name a member twice (the
// library would otherwise keep the last one silently).
std::optional<Json> parse_without_repeats(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == Json::parse_event_t::object_end) {
      if (!open_objects.empty()) open_objects.pop_back();
    } else if (event == Json::parse_event_t::key && !open_objects.empty()) {
      if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  return value;
}

bool read_int64(const Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return true;
  }
  return false;
}

bool read_witness(const Json& value, std::optional<WitnessPair>& out) {
  if (value.is_null()) return true;
  if (!value.is_array() || value.size() != 2) return false;
  WitnessPair pair;
  if (!read_int64(value[0], pair.first) || !read_int64(value[1], pair.second)) return false;
  if (pair.first < 1 || pair.second < 1 || pair.first == pair.second) return false;
  out = pair;
  return true;
}

bool read_member(std::size_t index, const Json& value, StoredReasons& out) {
  switch (index) {
    case 0:
      if (!value.is_array()) return false;
      for (const auto& item : value) {
        if (!item.is_string()) return false;
        auto code = identity::parse_reason_code(item.get_ref<const std::string&>());
        if (!code) return false;
        out.reasons.push_back(*code);
      }
      return true;
    case 1:
      if (!value.is_array()) return false;
      out.evidence_listed = true;
      for (const auto& item : value) {
        std::int64_t id = 0;
        if (!read_int64(item, id) || id < 1) return false;
        out.evidence_ids.push_back(id);
      }
      return true;
    case 2:
      return read_witness(value, out.name_witness);
    case 3:
      return read_witness(value, out.identifier_witness);
    case 4:
      if (!value.is_null()) out.score_json = value.dump();
      return true;
    default: {
      if (value.is_null()) return true;
      std::int64_t rank = 0;
      if (!read_int64(value, rank) || rank < 0 || rank > 10000) return false;
      out.base_rank_bps = static_cast<std::uint16_t>(rank);
      return true;
    }
  }
}

Json witness_json(const WitnessPair& pair) { return Json::array({pair.first, pair.second}); }

}  // namespace

std::optional<StoredReasons> parse_stored_reasons(std::string_view text) {
  auto value = parse_without_repeats(text);
  if (!value) return std::nullopt;
  StoredReasons out;
  out.evidence_listed = false;
  if (value->is_array()) {
    if (value->empty() || value->size() > kMembers.size()) return std::nullopt;
    for (std::size_t i = 0; i < value->size(); ++i) {
      if (!read_member(i, (*value)[i], out)) return std::nullopt;
    }
    return out;
  }
  if (!value->is_object() || !value->contains("reasons")) return std::nullopt;
  for (const auto& [name, member] : value->items()) {
    std::size_t index = 0;
    while (index < kMembers.size() && kMembers[index] != name) ++index;
    if (index == kMembers.size() || !read_member(index, member, out)) return std::nullopt;
  }
  return out;
}

std::string write_stored_reasons(const StoredReasons& reasons) {
  // The library's objects keep their members ordered by name, which is the
  // order every writer must produce.
  Json object = Json::object();
  Json names = Json::array();
  for (auto code : reasons.reasons) names.push_back(std::string(identity::reason_code_text(code)));
  object["reasons"] = std::move(names);
  if (reasons.evidence_listed || !reasons.evidence_ids.empty()) object["evidenceIds"] = reasons.evidence_ids;
  if (reasons.name_witness) object["nameWitnessV1"] = witness_json(*reasons.name_witness);
  if (reasons.identifier_witness) object["identifierWitnessV1"] = witness_json(*reasons.identifier_witness);
  if (reasons.score_json) {
    Json score = Json::parse(*reasons.score_json, nullptr, false);
    if (!score.is_discarded()) object["scoreV1"] = std::move(score);
  }
  if (reasons.base_rank_bps) object["baseRankBps"] = *reasons.base_rank_bps;
  return object.dump();
}

}  // namespace velk::graph
