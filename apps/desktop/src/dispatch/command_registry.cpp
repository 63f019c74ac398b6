#include "apps/desktop/src/dispatch/command_registry.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_catalogue.h"

namespace velk::desktop {

CommandRegistry::CommandRegistry() = default;
CommandRegistry::~CommandRegistry() = default;

std::expected<void, RegistrationError> CommandRegistry::add(std::string_view name, CommandHandler handler) {
  auto refuse = [&](RegistrationError error) -> std::expected<void, RegistrationError> {
    refused_.push_back({std::string(name), error});
    return std::unexpected(error);
  };
  const CatalogueEntry* entry = find_catalogue_entry(name);
  if (entry == nullptr) return refuse(RegistrationError::unknown_command);
  if (!handler) return refuse(RegistrationError::empty_handler);
  // Keyed by the catalogue's own text so the key outlives the caller's string.
  if (!handlers_.try_emplace(entry->name, std::move(handler)).second) {
    return refuse(RegistrationError::duplicate_handler);
  }
  return {};
}

std::expected<CommandReply, UnknownCommand> CommandRegistry::invoke(std::string_view name,
                                                                    const nlohmann::json& arguments) const {
  const CatalogueEntry* entry = find_catalogue_entry(name);
  if (entry == nullptr) return std::unexpected(UnknownCommand{std::string(name)});
  const auto it = handlers_.find(entry->name);
  if (it == handlers_.end()) return CommandReply(std::unexpect, CommandError{std::string(kNotImplementedCode)});
  try {
    return it->second(arguments);
  } catch (const std::exception&) {
    // Exceptions never cross the dispatch border; the message may hold
    // argument values, so only the closed code leaves.
    return CommandReply(std::unexpect, CommandError{std::string(kInternalErrorCode)});
  } catch (...) {
    return CommandReply(std::unexpect, CommandError{std::string(kInternalErrorCode)});
  }
}

bool CommandRegistry::has_body(std::string_view name) const { return handlers_.contains(name); }

std::size_t CommandRegistry::body_count() const { return handlers_.size(); }

std::vector<std::string_view> CommandRegistry::names_without_body() const {
  std::vector<std::string_view> names;
  for (const CatalogueEntry& entry : command_catalogue()) {
    if (!handlers_.contains(entry.name)) names.push_back(entry.name);
  }
  return names;
}

const std::vector<CommandRegistry::RefusedRegistration>& CommandRegistry::refused_registrations() const {
  return refused_;
}

std::string_view registration_error_text(RegistrationError error) {
  switch (error) {
    case RegistrationError::unknown_command:
      return "unknown_command";
    case RegistrationError::duplicate_handler:
      return "duplicate_handler";
    case RegistrationError::empty_handler:
      return "empty_handler";
  }
  return "unknown_command";
}

}  // namespace velk::desktop
