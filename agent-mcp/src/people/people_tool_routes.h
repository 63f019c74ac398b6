#pragma once
// Routes "search_people" and "get_person" in a catalogue, with the frame's
// shared queue and pool, the session's workspace and the gate hooks.
#include "agent-mcp/src/people/people_tool_frame.h"

namespace velk::agent::people {

// `deps` carries the store source, the hooks and the principal; its queue
// and pool are set here. Both must outlive the catalogue.
void add_people_tool_routes(ToolCatalogue& catalogue, PeopleToolDeps deps, AgentQueryQueue& queue,
                            asio::thread_pool& blocking);

}  // namespace velk::agent::people
