#pragma once
// "get_person": one person's shared dossier. The body reads the card and the
// selected sections the owner's consent allows inside one agent query;
// sections whose readers are not built yet (behaviour, topics, brief,
// expertise) stay absent with their freshness saying why.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/people/people_records.h"
#include "agent-mcp/src/people/people_tool_frame.h"

namespace velk::agent::people {

struct GetPersonInput {
  std::string person_id;
  std::optional<std::uint32_t> recent_messages;
  std::optional<std::vector<std::string>> sections;
  std::optional<std::string> facts_cursor;
  std::optional<std::string> recent_cursor;
};

// Nothing when the arguments do not fit the published input schema.
std::optional<GetPersonInput> read_get_person_input(const ToolArguments& args);

struct PersonSectionPlan {
  std::array<bool, 8> selected{};
  bool brief_allowed = false;
  bool expertise_allowed = false;
  bool read_relationship_metrics = false;
  bool read_recent = false;
  bool read_topics = false;
  bool read_profile = false;
  bool read_relationship_context = false;
  bool read_brief = false;
  bool read_expertise = false;
  bool is_selected(PersonSection s) const { return selected[static_cast<std::size_t>(s)]; }
};

// Pure: which sections are read under this consent.
PersonSectionPlan plan_person_sections(const AgentQuery& query, const std::optional<std::vector<PersonSection>>& sections);

// What the freshness table needs besides the plan.
struct SectionStates {
  bool relationship_layer_pending = false;
  std::optional<std::string> profile_freshness;  // "current", "stale" or "unavailable"
  bool brief_exists = false;
  bool expertise_exists = false;
};
nlohmann::ordered_json person_section_freshness(const PersonSectionPlan& plan, const SectionStates& states);
std::vector<std::string> person_withheld(const AgentQuery& query, const PersonSectionPlan& plan);

// The app link of a person: "<scheme>://v1/person/<id>" for a canonical
// lowercase UUID under the "velk" or "velk-dev" scheme; nothing otherwise.
std::optional<std::string> person_app_link(DeepLinkScheme scheme, std::string_view person_id);

// Whether free message text may leave under the owner's agent redaction set:
// only when every category the set asks for can be enforced without
// private-value detection, or detection exists.
bool free_message_text_allowed(std::uint8_t agent_category_mask, bool private_value_detection);

nlohmann::json get_person_definition();

// The body: the finished answer and its query.
ToolResult<PeopleAnswer> get_person_body(PeopleCall& call, const GetPersonInput& input);

ToolAnswer call_get_person(const PeopleToolDeps& deps, const ToolArguments& args, const ToolCallScope& scope);

}  // namespace velk::agent::people
