#include "apps/desktop/src/dispatch/command_call.h"

namespace velk::desktop {

CommandError argument_error(std::string_view command, std::string_view key, std::string_view message) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(message);
  return CommandError{std::move(text)};
}

std::expected<std::shared_ptr<ProgressChannel>, CommandError> CommandCall::channel(std::string_view key) const {
  auto found = channels.find(key);
  if (!found) return std::unexpected(argument_error(name(), key, "missing channel"));
  return found;
}

}  // namespace velk::desktop
