#pragma once
// One invocation as a command body sees it: its catalogue entry, its named
// arguments, the shell's managed states, the runtime and the channels the
// interface opened for it. Bodies registered with `CommandRegistry::add_body`
// get a `CommandCall` and a `Responder` they answer exactly once, from any
// thread; `run_blocking` (command_run.h) runs their store step on the pool.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/runtime/progress_channel.h"
#include "apps/desktop/src/state_registry.h"

namespace velk::desktop {

class AsyncRuntime;

// A managed state a handler needs has not been registered; the body did not run.
inline constexpr std::string_view kStateNotRegisteredCode = "state_not_registered";

// The shell's argument error: names the command and the key, never the value.
CommandError argument_error(std::string_view command, std::string_view key, std::string_view message);

struct CommandCall {
  const CatalogueEntry* entry = nullptr;
  nlohmann::json arguments;
  const StateRegistry* states = nullptr;  // null: nothing is registered
  AsyncRuntime* runtime = nullptr;        // null: work runs on the calling thread
  InvocationChannels channels;

  std::string_view name() const { return entry != nullptr ? entry->name : std::string_view(); }

  // The state step: the managed state of type T, or the state-not-registered error.
  template <class T>
  std::expected<std::shared_ptr<T>, CommandError> state() const {
    std::shared_ptr<T> found = states != nullptr ? states->find<T>() : nullptr;
    if (!found) return std::unexpected(CommandError{std::string(kStateNotRegisteredCode)});
    return found;
  }

  // The channel argument under `key` ("onProgress", "onFrame"); a missing
  // one is the argument error.
  std::expected<std::shared_ptr<ProgressChannel>, CommandError> channel(std::string_view key) const;
};

}  // namespace velk::desktop
