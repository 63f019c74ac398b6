#pragma once
// The single gate in front of the application's own commands and the lookup
// that starts them. `InvokeGuard::invoke` is the shell's one invoke handler:
// it refuses everything while the application closes, lets only the lock
// commands through while the workspace is locked, counts lock requests
// before any body can run, reports the invocation to product analytics, and
// then hands it to `Dispatcher`, which answers "bootstrap_status" and
// "analytics_screen" itself and runs every other catalogue name through the
// registry of bodies: synchronous commands on the delivering thread, all
// others as tasks of the shared asynchronous runtime.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/analytics_port.h"
#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/dispatch/workspace_fence.h"
#include "apps/desktop/src/runtime/progress_channel.h"
#include "apps/desktop/src/security/security_state.h"

namespace velk::desktop {

// Fixed when the application is built; only the version moves with releases.
inline constexpr std::string_view kAppVersion = "0.5.4";
inline constexpr int kCommandContractVersion = 1;

// Commands whose bodies report their own analytics events; the guard stays
// silent for them so that nothing is counted twice.
bool records_own_analytics_event(std::string_view command);

// The list's own copy of a screen name "analytics_screen" accepts (exact match).
std::optional<std::string_view> find_analytics_screen(std::string_view screen);

// The five commands that pass while the workspace is locked.
bool passes_while_locked(std::string_view command);

// The reply of "bootstrap_status", members in their fixed order.
nlohmann::ordered_json bootstrap_status_reply();

// The reply of an invocation, or the name was not a command (the shell then
// answers with its own not-found error; nothing ran, nothing was counted).
using InvocationResult = std::expected<CommandReply, UnknownCommand>;

// What the dispatcher hands to the commands it starts. Each may be null:
// without managed states every fenced command answers
// "workspace_unavailable"; without a runtime every command runs on the
// delivering thread.
struct DispatchServices {
  const StateRegistry* states = nullptr;
  AsyncRuntime* runtime = nullptr;
  AnalyticsPort* analytics = nullptr;  // the recorder is an optional state of the shell
};

class Dispatcher {
 public:
  Dispatcher(const CommandRegistry& registry, DispatchServices services);
  // No managed states and no runtime.
  Dispatcher(const CommandRegistry& registry, AnalyticsPort* analytics);

  // The shell's managed states, or null when none were given.
  const StateRegistry* managed_states() const { return services_.states; }

  // Exact lookup in the catalogue. An unknown name returns false and leaves
  // `reply` unanswered (the shell answers with its own not-found error). A
  // known name returns true: a synchronous command has been answered by
  // then; any other runs as a task of the runtime and answers from there.
  // Each command runs its prologue (the fence unless it is unfenced), its
  // body, and the fence's end check, then answers once and closes its
  // channels.
  bool dispatch(std::string_view name, nlohmann::json payload, Responder reply,
                InvocationChannels channels = {}) const;

  // The same, waiting for the answer. Never call it on a runtime thread.
  InvocationResult dispatch_command(std::string_view name, const nlohmann::json& payload) const;

  const DispatchServices& services() const { return services_; }

 private:
  CommandReply analytics_screen(const nlohmann::json& payload) const;
  void run_handler(const CatalogueEntry& entry, nlohmann::json payload, InvocationChannels channels,
                   Responder reply) const;

  const CommandRegistry& registry_;
  DispatchServices services_;
};

class InvokeGuard {
 public:
  // Holds its own reference to the security record so that it works before
  // any state is registered. `analytics` may be null.
  InvokeGuard(std::shared_ptr<SecurityRuntime> security, const Dispatcher& dispatcher, AnalyticsPort* analytics);

  // The shell's one invoke handler. False only for an unknown command, whose
  // reply is left to the caller; otherwise the invocation has been refused,
  // answered, or handed to its task, and `reply` is answered exactly once.
  bool invoke(std::string_view name, nlohmann::json payload, Responder reply, InvocationChannels channels = {});

  // The same, waiting for the answer (tools and tests). Never call it on a
  // runtime thread.
  InvocationResult invoke(std::string_view name, const nlohmann::json& payload);

 private:
  void report_invocation(std::string_view name) const;

  std::shared_ptr<SecurityRuntime> security_;
  const Dispatcher& dispatcher_;
  AnalyticsPort* analytics_;
};

// Waits for the answer of an invocation started with `start`, which is given
// the reply to answer and returns whether the name was a command.
InvocationResult wait_for_reply(std::string_view name, const std::function<bool(Responder)>& start);

}  // namespace velk::desktop
