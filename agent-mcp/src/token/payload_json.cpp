#include "agent-mcp/src/token/payload_json.h"

#include <set>
#include <vector>

#include "velk-graph/src/mesh/untrusted_json.h"

namespace velk::agent {

using nlohmann::json;

std::optional<json> parse_payload_json(std::string_view text) {
  if (!graph::json_nesting_within(text, graph::kUntrustedJsonMaxDepth)) return std::nullopt;
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded() || duplicate) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

ToolResult<std::string> write_payload_json(const nlohmann::ordered_json& payload) {
  try {
    return payload.dump();
  } catch (...) {
    return tool_fail(internal_tool_error());
  }
}

ToolResult<std::string> seal_payload(const NavigationKey& key, std::string_view prefix,
                                     const nlohmann::ordered_json& payload) {
  auto text = write_payload_json(payload);
  if (!text) return tool_fail(text.error());
  return seal_agent_token(key, prefix, *text);
}

ToolResult<json> open_payload(const NavigationKey& key, std::string_view prefix, std::string_view token) {
  auto plain = open_agent_token(key, prefix, token);
  if (!plain) return tool_fail(plain.error());
  auto value = parse_payload_json(*plain);
  if (!value) return tool_fail(stale_token_error(prefix));
  return std::move(*value);
}

ToolResult<json> decode_cursor_value(const NavigationKey& key, std::string_view token) {
  return open_payload(key, kCursorPrefix, token);
}

std::optional<PayloadMembers> PayloadMembers::of(const json& value, std::span<const std::string_view> names,
                                                 bool strict) {
  if (value.is_array()) {
    if (value.size() > names.size()) return std::nullopt;
  } else if (value.is_object()) {
    if (strict) {
      for (const auto& [name, member] : value.items()) {
        if (std::find(names.begin(), names.end(), name) == names.end()) return std::nullopt;
      }
    }
  } else {
    return std::nullopt;
  }
  PayloadMembers members;
  members.value_ = &value;
  members.names_ = names;
  return members;
}

const json* PayloadMembers::at(std::size_t index) const {
  if (index >= names_.size()) return nullptr;
  if (value_->is_array()) return index < value_->size() ? &(*value_)[index] : nullptr;
  auto it = value_->find(std::string(names_[index]));
  return it == value_->end() ? nullptr : &*it;
}

std::optional<std::string> required_text(const json* member) {
  if (!member || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

std::optional<std::int64_t> required_i64(const json* member) {
  if (!member) return std::nullopt;
  if (member->is_number_integer()) {
    if (member->is_number_unsigned()) {
      const auto u = member->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    return member->get<std::int64_t>();
  }
  return std::nullopt;
}

std::optional<std::uint64_t> required_u64(const json* member) {
  if (!member || !member->is_number_integer()) return std::nullopt;
  if (member->is_number_unsigned()) return member->get<std::uint64_t>();
  const auto v = member->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint32_t> required_u32(const json* member) {
  auto v = required_u64(member);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<bool> required_bool(const json* member) {
  if (!member || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

std::optional<std::optional<std::string>> optional_text(const json* member) {
  if (!member || member->is_null()) return std::optional<std::string>{};
  auto v = required_text(member);
  if (!v) return std::nullopt;
  return std::optional<std::string>(std::move(*v));
}

std::optional<std::optional<std::int64_t>> optional_i64(const json* member) {
  if (!member || member->is_null()) return std::optional<std::int64_t>{};
  auto v = required_i64(member);
  if (!v) return std::nullopt;
  return std::optional<std::int64_t>(*v);
}

}  // namespace velk::agent
