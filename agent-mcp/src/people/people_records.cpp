#include "agent-mcp/src/people/people_records.h"

#include <chrono>
#include <cmath>

namespace velk::agent::people {
namespace {

struct Variant {
  std::string_view name;
  std::string_view description;
};

// Documented variants: "oneOf" of string constants, each with its text.
nlohmann::json documented_enum(std::initializer_list<Variant> variants, std::string_view description = {}) {
  nlohmann::json one_of = nlohmann::json::array();
  for (const auto& v : variants) {
    one_of.push_back({{"type", "string"}, {"const", v.name}, {"description", v.description}});
  }
  nlohmann::json out = {{"oneOf", std::move(one_of)}};
  if (!description.empty()) out["description"] = description;
  return out;
}

template <std::size_t N>
nlohmann::json plain_enum(const std::array<std::string_view, N>& names) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto name : names) list.push_back(name);
  return {{"type", "string"}, {"enum", std::move(list)}};
}

nlohmann::json described(nlohmann::json schema, std::string_view description) {
  schema["description"] = description;
  return schema;
}

nlohmann::json relationship_schema() {
  using schema::nullable;
  return schema::record(
      {{"score", described(schema::number(), "0–1, higher is stronger. Comparable across people, not a probability.")},
       {"direct_messages", schema::uint64()},
       {"group_messages", schema::uint64()},
       {"shared_groups", schema::uint64()},
       {"last_interaction", described(nullable(schema::string()), "ISO date of the last interaction, if any is dated."),
        false},
       {"last_direct_contact", nullable(schema::string()), false},
       {"window_days", nullable(schema::uint32()), false},
       {"window_owner_messages", nullable(schema::uint64()), false},
       {"window_person_messages", nullable(schema::uint64()), false}},
      false);
}

nlohmann::json compact_summary_schema() {
  using schema::nullable;
  return schema::record({{"headline", nullable(schema::string()), false},
                         {"strength", nullable(schema::number()), false},
                         {"last_direct_contact", nullable(schema::string()), false},
                         {"last_interaction", nullable(schema::string()), false},
                         {"direct_messages", nullable(schema::uint64()), false},
                         {"window_days", nullable(schema::uint32()), false},
                         {"window_owner_messages", nullable(schema::uint64()), false},
                         {"window_person_messages", nullable(schema::uint64()), false}},
                        false);
}

nlohmann::json person_knowledge_schema() {
  const nlohmann::json open_list = {{"type", "array"}, {"items", {{"type", "object"}}}};
  return {{"type", "object"},
          {"properties",
           {{"about", {{"type", "string"}}},
            {"facets", open_list},
            {"quotes", open_list},
            {"intros", open_list},
            {"relations", open_list},
            {"requests_and_offers", open_list},
            {"deals", open_list},
            {"rebuild_pending", {{"type", "boolean"}}}}}};
}

nlohmann::json person_schema() {
  using schema::nullable;
  using schema::ref;
  return schema::record(
      {{"person_id", schema::string()},
       {"name", schema::string()},
       {"tier", ref("Tier")},
       {"relationship", described(nullable(ref("Relationship")), "Present only when relationship metrics are shared."),
        false},
       {"summary", nullable(ref("CompactPersonSummary")), false},
       {"knowledge", nullable(ref("PersonKnowledge")), false}},
      false);
}

nlohmann::json coverage_schema() {
  return schema::record({{"domain", schema::string()},
                         {"status", schema::ref("CoverageStatus")},
                         {"reasons", schema::array_of(schema::ref("CoverageReason"))},
                         {"limitations", schema::array_of(schema::string())}},
                        false);
}

}  // namespace

std::string_view person_section_text(PersonSection section) {
  return kPersonSections[static_cast<std::size_t>(section)];
}

std::optional<PersonSection> person_section_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kPersonSections.size(); ++i) {
    if (kPersonSections[i] == text) return static_cast<PersonSection>(i);
  }
  return std::nullopt;
}

double round_to_thousandths(double x) { return std::round(x * 1000.0) / 1000.0; }

std::optional<std::string> format_unix_date(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // Floor to the UTC day, also before 1970.
  std::int64_t days = unix_seconds / 86400;
  if (unix_seconds % 86400 < 0) --days;
  const year_month_day date{sys_days{std::chrono::days{days}}};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return std::string(text);
}

bool CompactSummaryView::empty() const {
  return !headline && !strength && !last_direct_contact && !last_interaction && !direct_messages && !window_days &&
         !window_owner_messages && !window_person_messages;
}

nlohmann::ordered_json relationship_json(const RelationshipView& value) {
  nlohmann::ordered_json out;
  out["score"] = value.score;
  out["direct_messages"] = value.direct_messages;
  out["group_messages"] = value.group_messages;
  out["shared_groups"] = value.shared_groups;
  if (value.last_interaction) out["last_interaction"] = *value.last_interaction;
  if (value.last_direct_contact) out["last_direct_contact"] = *value.last_direct_contact;
  if (value.window_days) out["window_days"] = *value.window_days;
  if (value.window_owner_messages) out["window_owner_messages"] = *value.window_owner_messages;
  if (value.window_person_messages) out["window_person_messages"] = *value.window_person_messages;
  return out;
}

nlohmann::ordered_json compact_summary_json(const CompactSummaryView& value) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (value.headline) out["headline"] = *value.headline;
  if (value.strength) out["strength"] = *value.strength;
  if (value.last_direct_contact) out["last_direct_contact"] = *value.last_direct_contact;
  if (value.last_interaction) out["last_interaction"] = *value.last_interaction;
  if (value.direct_messages) out["direct_messages"] = *value.direct_messages;
  if (value.window_days) out["window_days"] = *value.window_days;
  if (value.window_owner_messages) out["window_owner_messages"] = *value.window_owner_messages;
  if (value.window_person_messages) out["window_person_messages"] = *value.window_person_messages;
  return out;
}

nlohmann::ordered_json person_json(const PersonView& value) {
  nlohmann::ordered_json out;
  out["person_id"] = value.person_id;
  out["name"] = value.name;
  out["tier"] = value.tier;
  if (value.relationship) out["relationship"] = relationship_json(*value.relationship);
  if (value.summary && !value.summary->empty()) out["summary"] = compact_summary_json(*value.summary);
  if (value.knowledge) out["knowledge"] = *value.knowledge;
  return out;
}

nlohmann::ordered_json write_expertise_list(const std::vector<ExpertiseSignalView>& signals) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& s : signals) {
    nlohmann::ordered_json item;
    item["facet"] = s.facet;
    item["signal"] = s.signal;
    if (s.choice) item["choice"] = *s.choice;
    item["level"] = round_to_thousandths(s.level);
    item["status"] = s.status;
    item["evidenceRef"] = s.evidence_ref;
    out.push_back(std::move(item));
  }
  return out;
}

nlohmann::ordered_json coverage_list_json(const std::vector<Coverage>& coverage) {
  QueryMetadata meta;
  meta.coverage = coverage;
  return query_metadata_json(meta)["coverage"];
}

nlohmann::json tier_schema() {
  return documented_enum(
      {{"direct", "The owner and the person have a private chat."},
       {"group_interacted", "Both wrote in at least one shared group."},
       {"group_co_member", "Both are members of a shared group; they may never have talked."},
       {"observed", "Seen in the archive with no interaction with the owner."}},
      "How the owner is connected to a person, strongest first.");
}

nlohmann::json sort_order_schema() {
  return documented_enum({{"strength", "Strongest relationship first."},
                          {"recent", "Most recent interaction first."},
                          {"name", "Alphabetical by name."},
                          {"last_contact_asc", "Quietest first."},
                          {"last_contact_desc", "Latest direct contact first."},
                          {"direct_messages", "Most direct messages first."},
                          {"two_way", "Most two-way window messages first."}});
}

nlohmann::json people_facet_schema() { return plain_enum(kPeopleFacets); }
nlohmann::json people_platform_schema() { return plain_enum(kPeoplePlatforms); }
nlohmann::json person_section_schema() { return plain_enum(kPersonSections); }

nlohmann::json safe_text_schema() {
  return schema::record(
      {{"text", schema::string()}, {"redacted", schema::boolean()}, {"text_truncated", schema::boolean()}}, false);
}

schema::Definitions person_output_definitions() {
  return {{"CompactPersonSummary", compact_summary_schema()},
          {"Coverage", coverage_schema()},
          {"CoverageReason",
           schema::string_enum({"not_imported", "unsupported", "not_indexed", "partial", "stale", "withheld", "unknown"})},
          {"CoverageStatus",
           schema::string_enum({"ready", "partial", "unavailable", "unknown", "withheld", "unsupported"})},
          {"Person", person_schema()},
          {"PersonKnowledge", person_knowledge_schema()},
          {"Relationship", relationship_schema()},
          {"Tier", tier_schema()}};
}

std::vector<schema::Property> query_metadata_properties() {
  return {{"schema_version", schema::string()},
          {"snapshot_token", schema::string()},
          {"as_of", schema::uint64()},
          {"coverage", schema::array_of(schema::ref("Coverage"))},
          {"warnings", schema::array_of(schema::string())}};
}

nlohmann::ordered_json flat_answer(const QueryOutput& output) {
  nlohmann::ordered_json out = output.data;
  out["schema_version"] = kQuerySchemaVersion;
  out["snapshot_token"] = output.meta.snapshot_token;
  out["as_of"] = output.meta.as_of;
  out["coverage"] = coverage_list_json(output.meta.coverage);
  out["warnings"] = output.meta.warnings;
  return out;
}

}  // namespace velk::agent::people
