#pragma once
// The published definition of "preview_goal". Its body belongs to the goal
// tools; until it lands the tool is defined but not routed.
#include <nlohmann/json.hpp>

namespace velk::agent {

nlohmann::json preview_goal_definition();

}  // namespace velk::agent
