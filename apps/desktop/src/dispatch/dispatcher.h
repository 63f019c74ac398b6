#pragma once
// The single gate in front of the application's own commands and the lookup
// that starts them. `InvokeGuard::invoke` is the shell's one invoke handler:
// it refuses everything while the application closes, lets only the lock
// commands through while the workspace is locked, counts lock requests
// before any body can run, reports the invocation to product analytics, and
// then hands it to `Dispatcher`, which answers "bootstrap_status" and
// "analytics_screen" itself and runs every other catalogue name through the
// registry of bodies.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/security/security_state.h"

namespace velk::desktop {

// Error values of the guard, sent to the interface as plain JSON strings.
inline constexpr std::string_view kWorkspaceUnavailableCode = "workspace_unavailable";
inline constexpr std::string_view kWorkspaceLockedCode = "workspace_locked";
// A managed state a handler needs has not been registered; the body did not run.
inline constexpr std::string_view kStateNotRegisteredCode = "state_not_registered";

// Fixed when the application is built; only the version moves with releases.
inline constexpr std::string_view kAppVersion = "0.5.4";
inline constexpr int kCommandContractVersion = 1;

// Kinds of analytics event the guard and the dispatcher queue.
inline constexpr std::uint8_t kAnalyticsCommandInvoked = 0;
inline constexpr std::uint8_t kAnalyticsScreenViewed = 5;

struct AnalyticsEvent {
  std::uint8_t kind = 0;
  std::string_view name;  // a static name: the table's or the screen list's own copy
  bool operator==(const AnalyticsEvent&) const = default;
};

// What the guard and "analytics_screen" need of the product-analytics
// recorder. Queueing never reports back: a closed queue drops the event.
class AnalyticsPort {
 public:
  virtual ~AnalyticsPort() = default;
  // False while analytics is off.
  virtual bool has_event_queue() const = 0;
  // The analytics command table's own copy of `name`, when it has a row for it.
  virtual std::optional<std::string_view> analytics_command_name(std::string_view name) const = 0;
  virtual void queue_analytics_event(const AnalyticsEvent& event) = 0;
};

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

class Dispatcher {
 public:
  // `analytics` may be null: the recorder is an optional state of the shell.
  Dispatcher(const CommandRegistry& registry, AnalyticsPort* analytics);

  // Exact lookup in the catalogue; a known name runs to its reply.
  InvocationResult dispatch_command(std::string_view name, const nlohmann::json& payload) const;

 private:
  CommandReply analytics_screen(const nlohmann::json& payload) const;

  const CommandRegistry& registry_;
  AnalyticsPort* analytics_;
};

class InvokeGuard {
 public:
  // Holds its own reference to the security record so that it works before
  // any state is registered. `analytics` may be null.
  InvokeGuard(std::shared_ptr<SecurityRuntime> security, const Dispatcher& dispatcher, AnalyticsPort* analytics);

  // Registered by the shell once the workspace is open; until then the
  // lifecycle test passes.
  void register_app_state(std::shared_ptr<const AppState> state);

  InvocationResult invoke(std::string_view name, const nlohmann::json& payload);

 private:
  void report_invocation(std::string_view name) const;

  std::shared_ptr<SecurityRuntime> security_;
  const Dispatcher& dispatcher_;
  AnalyticsPort* analytics_;
  std::atomic<std::shared_ptr<const AppState>> app_state_;
};

}  // namespace velk::desktop
