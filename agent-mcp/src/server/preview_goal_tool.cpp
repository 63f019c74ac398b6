#include "agent-mcp/src/server/preview_goal_tool.h"

#include "agent-mcp/src/server/schema_builder.h"
#include "agent-mcp/src/server/tool_catalogue.h"

namespace velk::agent {
namespace {

nlohmann::json bare_enum(std::initializer_list<std::string_view> names) {
  auto schema = schema::string_enum(names);
  schema.erase("type");
  return schema;
}

}  // namespace

nlohmann::json preview_goal_definition() {
  auto criterion = schema::record(
      {{"facet", bare_enum({"role", "organization", "place", "topic", "person", "group", "expertise"})},
       {"value", {{"type", "string"}, {"maxLength", 256}}},
       {"mode", bare_enum({"must", "prefer", "exclude"})}},
      true);
  auto criteria = schema::array_of(std::move(criterion));
  criteria["maxItems"] = 6;
  auto input = schema::record(
      {{"kind", bare_enum({"person", "fundraising", "hiring", "partnership", "sales", "community", "advice", "other"})},
       {"criteria", std::move(criteria)}},
      true);
  // The goal answer envelope: any object with "data" and "meta".
  const nlohmann::json output = {{"type", "object"}, {"required", {"data", "meta"}}};
  return tool_definition("preview_goal", "Preview goal",
                         "Who a goal kind and criteria would reach: counts, gap codes and variants A/B/C (people, "
                         "days, touches, expected); nothing is saved.",
                         *schema::finish_input_schema(std::move(input)), schema::finish_output_schema(output));
}

}  // namespace velk::agent
