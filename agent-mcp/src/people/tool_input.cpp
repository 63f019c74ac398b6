#include "agent-mcp/src/people/tool_input.h"

#include <limits>

namespace velk::agent::people {

ToolInput::ToolInput(const ToolArguments& args, std::initializer_list<std::string_view> members) {
  if (args.duplicate_member) fits_ = false;
  if (args.value.is_null()) return;
  if (!args.value.is_object()) {
    fits_ = false;
    return;
  }
  object_ = &args.value;
  for (const auto& [key, value] : args.value.items()) {
    bool known = false;
    for (const auto m : members) known = known || m == key;
    if (!known) fits_ = false;
  }
}

const nlohmann::json* ToolInput::member(std::string_view name) {
  if (!object_) return nullptr;
  const auto it = object_->find(name);
  if (it == object_->end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<std::string> ToolInput::text(std::string_view name) {
  const auto* value = member(name);
  if (!value) return std::nullopt;
  if (!value->is_string()) {
    fits_ = false;
    return std::nullopt;
  }
  return value->get<std::string>();
}

std::optional<std::uint32_t> ToolInput::uint32(std::string_view name) {
  const auto* value = member(name);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
      value->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  }
  fits_ = false;
  return std::nullopt;
}

std::optional<std::int64_t> ToolInput::int64(std::string_view name) {
  const auto* value = member(name);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    if (value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
  } else if (value->is_number_integer()) {
    return value->get<std::int64_t>();
  }
  fits_ = false;
  return std::nullopt;
}

std::optional<bool> ToolInput::boolean(std::string_view name) {
  const auto* value = member(name);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) {
    fits_ = false;
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<std::vector<std::string>> ToolInput::text_list(std::string_view name) {
  const auto* value = member(name);
  if (!value) return std::nullopt;
  if (!value->is_array()) {
    fits_ = false;
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : *value) {
    if (!item.is_string()) {
      fits_ = false;
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace velk::agent::people
