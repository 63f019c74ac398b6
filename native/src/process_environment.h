#pragma once
// The process environment as a value, so that everything that reads it can be
// handed a different one in tests.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velk::native {

class ProcessEnvironment {
 public:
  ProcessEnvironment() = default;
  explicit ProcessEnvironment(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}

  // The environment of the running process.
  static ProcessEnvironment current();

  // The value when the variable is set (possibly empty).
  std::optional<std::string> get(std::string_view name) const;
  // The value when the variable is set and not empty.
  std::optional<std::string> non_empty(std::string_view name) const;

  void set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void unset(std::string_view name);

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace velk::native
