#include "apps/desktop/src/dispatch/command_registry.h"

#include <exception>
#include <future>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/responder.h"

namespace velk::desktop {

namespace {

CommandReply internal_error() { return CommandReply(std::unexpect, CommandError{std::string(kInternalErrorCode)}); }

}  // namespace

CommandRegistry::CommandRegistry() = default;
CommandRegistry::~CommandRegistry() = default;

std::expected<void, RegistrationError> CommandRegistry::insert(std::string_view name, CommandBody body, bool empty) {
  auto refuse = [&](RegistrationError error) -> std::expected<void, RegistrationError> {
    refused_.push_back({std::string(name), error});
    return std::unexpected(error);
  };
  const CatalogueEntry* entry = find_catalogue_entry(name);
  if (entry == nullptr) return refuse(RegistrationError::unknown_command);
  if (empty) return refuse(RegistrationError::empty_handler);
  // Keyed by the catalogue's own text so the key outlives the caller's string.
  if (!handlers_.try_emplace(entry->name, std::move(body)).second) {
    return refuse(RegistrationError::duplicate_handler);
  }
  return {};
}

std::expected<void, RegistrationError> CommandRegistry::add(std::string_view name, CommandHandler handler) {
  const bool empty = !handler;
  CommandBody body;
  if (!empty) {
    body = [handler = std::move(handler)](CommandCall call, Responder reply) {
      reply.answer(handler(call.arguments));
    };
  }
  return insert(name, std::move(body), empty);
}

std::expected<void, RegistrationError> CommandRegistry::add_body(std::string_view name, CommandBody body) {
  const bool empty = !body;
  return insert(name, std::move(body), empty);
}

void CommandRegistry::run(CommandCall call, Responder reply) const {
  const auto it = call.entry != nullptr ? handlers_.find(call.entry->name) : handlers_.end();
  if (it == handlers_.end()) {
    reply.answer(CommandReply(std::unexpect, CommandError{std::string(kNotImplementedCode)}));
    return;
  }
  try {
    it->second(std::move(call), reply);
  } catch (...) {
    // Exceptions never cross the dispatch border; the message may hold
    // argument values, so only the closed code leaves. A body that answered
    // before it threw keeps its answer.
    reply.answer(internal_error());
  }
}

std::expected<CommandReply, UnknownCommand> CommandRegistry::invoke(std::string_view name,
                                                                    const nlohmann::json& arguments) const {
  const CatalogueEntry* entry = find_catalogue_entry(name);
  if (entry == nullptr) return std::unexpected(UnknownCommand{std::string(name)});
  std::promise<CommandReply> promise;
  auto answered = promise.get_future();
  {
    Responder reply([promise = std::move(promise)](CommandReply outcome) mutable {
      promise.set_value(std::move(outcome));
    });
    CommandCall call;
    call.entry = entry;
    call.arguments = arguments;
    run(std::move(call), std::move(reply));
  }  // our copy of the reply is gone: an unanswered body now answers "internal_error"
  return answered.get();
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
