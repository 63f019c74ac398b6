#pragma once
// The records the people tools answer with: one value type and one writer per
// record, next to the schema the writer must agree with. Optional members are
// left out when absent, never written as null.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/server/agent_query.h"
#include "agent-mcp/src/server/schema_builder.h"

namespace velk::agent::people {

// --- Enumerations ----------------------------------------------------------

inline constexpr std::array<std::string_view, 4> kTiers{"direct", "group_interacted", "group_co_member", "observed"};
inline constexpr std::array<std::string_view, 7> kSortOrders{
    "strength", "recent", "name", "last_contact_asc", "last_contact_desc", "direct_messages", "two_way"};
inline constexpr std::array<std::string_view, 8> kPeopleFacets{"identity", "role",  "capability", "interest",
                                                               "need",     "offer", "context",    "commitment"};
inline constexpr std::array<std::string_view, 7> kPeoplePlatforms{"telegram", "gmail",    "linkedin", "twitter",
                                                                  "facebook", "whatsapp", "manual"};
inline constexpr std::array<std::string_view, 8> kPersonSections{"names", "relationship", "profile",   "topics",
                                                                 "recent", "constraints", "brief", "expertise"};

enum class PersonSection : std::uint8_t { names, relationship, profile, topics, recent, constraints, brief, expertise };
std::string_view person_section_text(PersonSection section);
std::optional<PersonSection> person_section_from_text(std::string_view text);

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& names, std::string_view value) {
  for (const auto name : names) {
    if (name == value) return true;
  }
  return false;
}

// --- Small conversions -----------------------------------------------------

// round(x × 1000) / 1000, halves away from zero.
double round_to_thousandths(double x);
// The UTC calendar date "YYYY-MM-DD" of Unix seconds (floored to the day);
// nothing outside the years 0 to 9999.
std::optional<std::string> format_unix_date(std::int64_t unix_seconds);

// --- Person ----------------------------------------------------------------

struct RelationshipView {
  double score = 0.0;
  std::uint64_t direct_messages = 0;
  std::uint64_t group_messages = 0;
  std::uint64_t shared_groups = 0;
  std::optional<std::string> last_interaction;
  std::optional<std::string> last_direct_contact;
  std::optional<std::uint32_t> window_days;
  std::optional<std::uint64_t> window_owner_messages;
  std::optional<std::uint64_t> window_person_messages;
};

struct CompactSummaryView {
  std::optional<std::string> headline;
  std::optional<double> strength;
  std::optional<std::string> last_direct_contact;
  std::optional<std::string> last_interaction;
  std::optional<std::uint64_t> direct_messages;
  std::optional<std::uint32_t> window_days;
  std::optional<std::uint64_t> window_owner_messages;
  std::optional<std::uint64_t> window_person_messages;
  bool empty() const;
};

struct PersonView {
  std::string person_id;
  std::string name;
  std::string tier;
  std::optional<RelationshipView> relationship;
  std::optional<CompactSummaryView> summary;  // an empty summary is left out
  std::optional<nlohmann::ordered_json> knowledge;
};

nlohmann::ordered_json relationship_json(const RelationshipView& value);
nlohmann::ordered_json compact_summary_json(const CompactSummaryView& value);
nlohmann::ordered_json person_json(const PersonView& value);
struct ExpertiseSignalView {
  std::string facet;
  std::string signal;
  std::optional<std::string> choice;
  double level = 0.0;
  std::string status;
  std::string evidence_ref;
};
// The `expertise` member of a person view or a goal candidate: one object a
// signal, members in wire order, `choice` left out when absent.
nlohmann::ordered_json write_expertise_list(const std::vector<ExpertiseSignalView>& signals);

nlohmann::ordered_json coverage_list_json(const std::vector<Coverage>& coverage);

// --- Schemas ---------------------------------------------------------------

nlohmann::json tier_schema();
nlohmann::json sort_order_schema();
nlohmann::json people_facet_schema();
nlohmann::json people_platform_schema();
nlohmann::json person_section_schema();
nlohmann::json safe_text_schema();
// Person, Relationship, CompactPersonSummary, PersonKnowledge, Tier,
// Coverage, CoverageStatus and CoverageReason: every answer that lists a
// person carries them.
schema::Definitions person_output_definitions();
// The members every answer ends with, after `withheld`.
std::vector<schema::Property> query_metadata_properties();

// --- The flat answer ---------------------------------------------------------

// The answer record of a finished query: the body's members, then
// `schema_version`, `snapshot_token`, `as_of`, `coverage` and `warnings` of
// the query metadata (the body writes `withheld` itself).
nlohmann::ordered_json flat_answer(const QueryOutput& output);

}  // namespace velk::agent::people
