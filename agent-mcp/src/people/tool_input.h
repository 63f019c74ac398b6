#pragma once
// The strict reading of a tool's arguments by its published input schema:
// an object (or nothing), only the listed members, each of its type. Any
// misfit marks the whole reading failed; the caller then answers the one
// "Invalid tool arguments." result. Bounds are the bodies' to check, with
// their own messages.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-mcp/src/server/tool_catalogue.h"

namespace velk::agent::people {

class ToolInput {
 public:
  ToolInput(const ToolArguments& args, std::initializer_list<std::string_view> members);

  // Null or absent reads as nothing.
  std::optional<std::string> text(std::string_view name);
  std::optional<std::uint32_t> uint32(std::string_view name);
  std::optional<std::int64_t> int64(std::string_view name);
  std::optional<bool> boolean(std::string_view name);
  // A string member whose value must be one of `names`.
  template <class Names>
  std::optional<std::string> one_of(std::string_view name, const Names& names) {
    auto value = text(name);
    if (value && !contains(names, *value)) fits_ = false;
    return value;
  }
  // An array of strings, each one of `names`.
  template <class Names>
  std::optional<std::vector<std::string>> list_of(std::string_view name, const Names& names) {
    auto values = text_list(name);
    if (values) {
      for (const auto& v : *values) {
        if (!contains(names, v)) fits_ = false;
      }
    }
    return values;
  }

  bool fits() const { return fits_; }

 private:
  template <class Names>
  static bool contains(const Names& names, std::string_view value) {
    for (const auto& n : names) {
      if (std::string_view(n) == value) return true;
    }
    return false;
  }
  const nlohmann::json* member(std::string_view name);
  std::optional<std::vector<std::string>> text_list(std::string_view name);

  const nlohmann::json* object_ = nullptr;
  bool fits_ = true;
};

}  // namespace velk::agent::people
