#pragma once
// The table of command bodies: each catalogue name may be given one handler
// that takes the command's named arguments as JSON and answers with a JSON
// reply or a closed snake_case error code. Each owning module exposes
//
//   void register_commands(CommandRegistry& registry);
//
// which adds the bodies it owns; `register_all_commands` calls them all. A
// catalogue name that has no body yet answers `kNotImplementedCode`, never a
// silent success; a name outside the catalogue is an unknown command.
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "apps/desktop/src/dispatch/command_reply.h"

namespace velk::desktop {

struct CommandCall;
class Responder;

// A plain body: named arguments in, the reply out, on the thread that runs it.
using CommandHandler = std::function<CommandReply(const nlohmann::json& arguments)>;
// A body that sees the whole invocation and answers `reply` exactly once,
// from any thread, possibly after it has returned (see command_call.h).
using CommandBody = std::function<void(CommandCall call, Responder reply)>;

// The name is not a command. The caller answers with its own not-found error
// naming the command; nothing ran.
struct UnknownCommand {
  std::string name;
  bool operator==(const UnknownCommand&) const = default;
};

enum class RegistrationError {
  unknown_command,    // the name is not in the catalogue
  duplicate_handler,  // the name already has a body
  empty_handler,      // the handler holds no callable
};

class CommandRegistry {
 public:
  CommandRegistry();
  ~CommandRegistry();
  CommandRegistry(const CommandRegistry&) = delete;
  CommandRegistry& operator=(const CommandRegistry&) = delete;

  // Gives `name` its body. A refusal leaves the registry as it was and is
  // also remembered (see `refused_registrations`), so that a module whose
  // `register_commands` ignores the result cannot drop a body unnoticed.
  std::expected<void, RegistrationError> add(std::string_view name, CommandHandler handler);
  std::expected<void, RegistrationError> add_body(std::string_view name, CommandBody body);

  // Runs the body of `name` with `arguments`. A catalogue name without a body
  // answers `kNotImplementedCode`; a body that throws answers
  // `kInternalErrorCode`. Only an exact catalogue name is a command.
  // A `CommandBody` runs with no states and no runtime, and this waits for its answer.
  std::expected<CommandReply, UnknownCommand> invoke(std::string_view name, const nlohmann::json& arguments) const;

  // Runs the body of `call`'s command and hands its answer to `reply`: a
  // catalogue name without a body answers `kNotImplementedCode`, a body that
  // throws before answering `kInternalErrorCode`.
  void run(CommandCall call, Responder reply) const;

  bool has_body(std::string_view name) const;
  std::size_t body_count() const;
  // Catalogue names that still have no body, in catalogue order.
  std::vector<std::string_view> names_without_body() const;

  struct RefusedRegistration {
    std::string name;
    RegistrationError error;
  };
  const std::vector<RefusedRegistration>& refused_registrations() const;

 private:
  std::expected<void, RegistrationError> insert(std::string_view name, CommandBody body, bool empty);

  std::map<std::string_view, CommandBody> handlers_;  // keys view the catalogue's names
  std::vector<RefusedRegistration> refused_;
};

std::string_view registration_error_text(RegistrationError error);

}  // namespace velk::desktop
