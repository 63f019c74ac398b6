#include "agent-mcp/src/people/people_tool_routes.h"

#include "agent-mcp/src/people/get_person_tool.h"
#include "agent-mcp/src/people/search_people_tool.h"

namespace velk::agent::people {

void add_people_tool_routes(ToolCatalogue& catalogue, PeopleToolDeps deps, AgentQueryQueue& queue,
                            asio::thread_pool& blocking) {
  deps.queue = &queue;
  deps.blocking = &blocking;
  // App links stay off until the desktop registers its scheme.
  deps.deep_links = catalogue.deep_link_scheme;
  catalogue.routes.insert_or_assign(
      "search_people", ToolRoute{search_people_definition(), [deps](const ToolArguments& a, const ToolCallScope& s) {
                                   return call_search_people(deps, a, s);
                                 }});
  catalogue.routes.insert_or_assign(
      "get_person", ToolRoute{get_person_definition(), [deps](const ToolArguments& a, const ToolCallScope& s) {
                                return call_get_person(deps, a, s);
                              }});
}

}  // namespace velk::agent::people
