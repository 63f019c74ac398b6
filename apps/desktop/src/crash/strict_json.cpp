#include "apps/desktop/src/crash/strict_json.h"

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "velk-graph/src/mesh/untrusted_json.h"

namespace velk::desktop {

std::optional<nlohmann::json> parse_strict_json(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes || !graph::json_nesting_within(text, graph::kUntrustedJsonMaxDepth)) {
    return std::nullopt;
  }
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  const nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event,
                                                      nlohmann::json& parsed) {
    switch (event) {
      case nlohmann::json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case nlohmann::json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case nlohmann::json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };
  auto value = nlohmann::json::parse(text, watch, false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> json_u64(const nlohmann::json& value) {
  if (!value.is_number_unsigned()) return std::nullopt;
  return value.get<std::uint64_t>();
}

std::optional<std::uint32_t> json_u32(const nlohmann::json& value) {
  const auto wide = json_u64(value);
  if (!wide || *wide > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*wide);
}

}  // namespace velk::desktop
