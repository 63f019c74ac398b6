#pragma once
// "search_people": a page of the people an agent may see, by name, tier,
// profile or direct activity, with sealed cursors for the pages after it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/people/people_records.h"
#include "agent-mcp/src/people/people_tool_frame.h"
#include "agent-mcp/src/token/people_cursors.h"

namespace velk::agent::people {

struct SearchPeopleInput {
  std::optional<std::string> query;
  std::optional<std::string> expected_snapshot;
  std::optional<std::string> tier;
  std::optional<std::string> sort;
  std::optional<std::uint32_t> limit;
  std::optional<std::uint32_t> page;
  std::optional<std::string> cursor;
  std::optional<std::string> role;
  std::optional<std::string> organization;
  std::optional<std::string> facet;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::int64_t> last_contact_from_at;
  std::optional<std::int64_t> last_contact_to_at;
  std::optional<std::uint32_t> quiet_for_days;
  std::optional<std::uint32_t> contacted_within_days;
  std::optional<std::uint32_t> min_direct_messages;
  std::optional<std::uint32_t> window_days;
  std::optional<std::uint32_t> min_window_messages_each_way;
  bool compact = false;
};

// Nothing when the arguments do not fit the published input schema.
std::optional<SearchPeopleInput> read_search_people_input(const ToolArguments& args);

// The validated direct-activity window.
struct ActivityWindow {
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
  std::optional<std::uint32_t> min_direct_messages;
  std::optional<std::uint32_t> min_window_messages_each_way;
  std::int64_t window_start = 0;
  std::optional<ContactActivitySort> activity_sort;
  bool operator==(const ActivityWindow&) const = default;
};

// Nothing when no activity is needed; the window; or invalid_argument.
ToolResult<std::optional<ActivityWindow>> validate_activity_window(const SearchPeopleInput& input,
                                                                   std::optional<ContactActivitySort> activity_sort,
                                                                   std::int64_t now);

nlohmann::json search_people_definition();

ToolResult<PeopleAnswer> search_people_body(PeopleCall& call, const SearchPeopleInput& input);

// The output budget: an answer that fits is kept; a compact one that does
// not keeps as many people whole from the front as fit and loses the
// headlines of the rest; anything else is invalid_argument.
ToolResult<nlohmann::json> fit_search_people_answer(const nlohmann::ordered_json& answer, bool compact);

ToolAnswer call_search_people(const PeopleToolDeps& deps, const ToolArguments& args, const ToolCallScope& scope);

}  // namespace velk::agent::people
