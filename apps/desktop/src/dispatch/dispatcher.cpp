#include "apps/desktop/src/dispatch/dispatcher.h"

#include <algorithm>
#include <array>
#include <future>
#include <string>
#include <utility>

#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/command_run.h"
#include "apps/desktop/src/runtime/async_runtime.h"

namespace velk::desktop {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kBootstrapStatus = "bootstrap_status";
constexpr std::string_view kAnalyticsScreen = "analytics_screen";
constexpr std::string_view kSecurityLock = "security_lock";

constexpr std::array kPassWhileLocked = {
    kSecurityLock, "security_unlock"sv, "security_status"sv, "update_note_renderer_state"sv,
    "security_cancel_authentication"sv,
};

constexpr std::array kSelfRecordingCommands = {
    "mesh_reply"sv, "circle_recommendations_refresh"sv, "circle_recommendations_get"sv,
    "circle_recommendation_dismiss"sv, "agent_proposal_decide"sv, "mesh_request_submit"sv,
    "mesh_invite_create"sv, "mesh_invite_revoke"sv, "mesh_copy_invite"sv, "circle_invite_open_chat"sv,
    "circle_invite_budget_explain"sv, "cg_goal_create"sv, "cg_goal_status"sv, "cg_step_done"sv,
    "cg_chat_open"sv, "cg_outcome_record"sv, "cg_prepare"sv, "cg_handoff_request"sv, "cg_goals_list"sv,
    "cg_goal_map"sv, "community_answer_helpful"sv, "community_ask_submit"sv,
    "community_application_submit"sv, "community_catalog"sv, "community_map_get"sv,
    "community_card_publish"sv, "community_link_reissue"sv, "community_nomination_create"sv,
    "community_vote_cast"sv, "launch_duplicate_cloud_check"sv, "undo_merge_run"sv, "undo_merge_item"sv,
    "set_rule_merge_enabled"sv, "set_model_merge_enabled"sv, "strategy_append_action_outcome"sv,
    "strategy_create_first_goal"sv, "strategy_build_first_plan"sv, "strategy_record_goal_progress"sv,
    "person_view_fact_decide"sv, "mail_work_correct"sv, "agent_plugin_manage"sv,
    "mail_work_task_decide"sv, "mail_work_proposal_decide"sv, "mail_work_draft"sv,
    "mail_work_draft_to_mail_app"sv, "mail_work_handoff_offer"sv, "mail_work_ask"sv,
    "apple_mail_connect"sv,
};
static_assert(kSelfRecordingCommands.size() == 48);

constexpr std::array kAnalyticsScreens = {
    "overview"sv, "ask"sv, "circle"sv, "communities"sv, "people"sv, "mail"sv, "review"sv, "labeling"sv,
    "claims"sv, "explorer"sv, "connections"sv, "analytics"sv, "projects"sv, "plans"sv, "outcomes"sv,
    "agents"sv, "data"sv, "live"sv, "settings_personal"sv, "settings_security"sv, "settings_backups"sv,
    "settings_circle"sv, "settings_accounts"sv, "settings_ai"sv, "settings_usage"sv, "settings_about"sv,
    "welcome"sv, "import_selecting"sv, "import_preflight"sv, "import_running"sv, "linkedin_import"sv,
    "substrate_build"sv, "error"sv, "activity_center"sv, "onboarding_source"sv, "onboarding_models"sv,
    "onboarding_welcome"sv, "onboarding_focus"sv, "onboarding_first_value"sv, "onboarding_intro"sv,
    "onboarding_people"sv, "onboarding_access"sv, "onboarding_setup"sv,
};
static_assert(kAnalyticsScreens.size() == 43);

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

CommandError reject(std::string_view code) { return CommandError{std::string(code)}; }

}  // namespace

bool records_own_analytics_event(std::string_view command) { return contains(kSelfRecordingCommands, command); }

std::optional<std::string_view> find_analytics_screen(std::string_view screen) {
  const auto it = std::ranges::find(kAnalyticsScreens, screen);
  if (it == kAnalyticsScreens.end()) return std::nullopt;
  return *it;
}

bool passes_while_locked(std::string_view command) { return contains(kPassWhileLocked, command); }

nlohmann::ordered_json bootstrap_status_reply() {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["app_version"] = kAppVersion;
  reply["contract_version"] = kCommandContractVersion;
  reply["parser_available"] = true;
  reply["encrypted_storage_available"] = true;
  reply["graph_projection_available"] = true;
  reply["knowledge_v2"] = true;
  return reply;
}

Dispatcher::Dispatcher(const CommandRegistry& registry, DispatchServices services)
    : registry_(registry), services_(services) {}

Dispatcher::Dispatcher(const CommandRegistry& registry, AnalyticsPort* analytics)
    : Dispatcher(registry, DispatchServices{nullptr, nullptr, analytics}) {}

bool Dispatcher::dispatch(std::string_view name, nlohmann::json payload, Responder reply,
                          InvocationChannels channels) const {
  const CatalogueEntry* entry = find_catalogue_entry(name);
  if (entry == nullptr) return false;
  if (entry->name == kBootstrapStatus) {
    reply.answer(bootstrap_status_reply());
    return true;
  }
  if (entry->name == kAnalyticsScreen) {
    reply.answer(analytics_screen(payload));
    return true;
  }
  if (entry->has(kMarkSynchronous) || services_.runtime == nullptr) {
    run_handler(*entry, std::move(payload), std::move(channels), std::move(reply));
    return true;
  }
  Task task = [this, entry, payload = std::move(payload), channels, reply]() mutable {
    run_handler(*entry, std::move(payload), std::move(channels), std::move(reply));
  };
  if (!services_.runtime->post(std::move(task))) {
    // The runtime is shutting down: the application is closing.
    channels.close_all();
    reply.answer(std::unexpected(reject(kWorkspaceUnavailableCode)));
  }
  return true;
}

void Dispatcher::run_handler(const CatalogueEntry& entry, nlohmann::json payload, InvocationChannels channels,
                             Responder reply) const {
  CommandCall call;
  call.entry = &entry;
  call.arguments = std::move(payload);
  call.states = services_.states;
  call.runtime = services_.runtime;
  call.channels = channels;

  if (entry.has(kMarkUnfenced)) {
    // Channels close before the answer: no message arrives after it.
    Responder done([reply, channels](CommandReply outcome) {
      channels.close_all();
      reply.answer(serialisable_reply(std::move(outcome)));
    });
    registry_.run(std::move(call), std::move(done));
    return;
  }
  // The fence is the first parameter: nothing else is decoded when it fails.
  auto fence = require_open_workspace(entry, services_.states, services_.analytics);
  if (!fence) {
    channels.close_all();
    reply.answer(std::unexpected(std::move(fence.error())));
    return;
  }
  Responder done([reply, channels, fence = std::move(*fence)](CommandReply outcome) mutable {
    channels.close_all();
    reply.answer(serialisable_reply(check_workspace_fence(fence, std::move(outcome))));
  });
  registry_.run(std::move(call), std::move(done));
}

InvocationResult wait_for_reply(std::string_view name, const std::function<bool(Responder)>& start) {
  std::promise<CommandReply> promise;
  auto answered = promise.get_future();
  bool known = false;
  {
    Responder reply([promise = std::move(promise)](CommandReply outcome) mutable {
      promise.set_value(std::move(outcome));
    });
    known = start(reply);
    if (!known) return std::unexpected(UnknownCommand{std::string(name)});
  }  // our copy is gone: a reply nobody answers becomes "internal_error"
  return answered.get();
}

InvocationResult Dispatcher::dispatch_command(std::string_view name, const nlohmann::json& payload) const {
  return wait_for_reply(name, [&](Responder reply) { return dispatch(name, payload, std::move(reply)); });
}

CommandReply Dispatcher::analytics_screen(const nlohmann::json& payload) const {
  // The arguments are decoded before the recorder is looked for, in the
  // order of the parameters: "screen" first, then the recorder "runtime".
  if (!payload.is_object()) return std::unexpected(argument_error(kAnalyticsScreen, "screen", "expected an object of named arguments"));
  const auto screen = payload.find("screen");
  if (screen == payload.end()) return std::unexpected(argument_error(kAnalyticsScreen, "screen", "missing"));
  if (!screen->is_string()) return std::unexpected(argument_error(kAnalyticsScreen, "screen", "expected a text"));
  if (services_.analytics == nullptr) return std::unexpected(reject(kStateNotRegisteredCode));
  if (const auto listed = find_analytics_screen(screen->get_ref<const std::string&>())) {
    try {
      if (services_.analytics->has_event_queue()) {
        services_.analytics->queue_analytics_event(AnalyticsEvent{kAnalyticsScreenViewed, *listed});
      }
    } catch (...) {
      // A recorder that fails drops the event; the answer stays null.
    }
  }
  return ReplyJson(nullptr);
}

InvokeGuard::InvokeGuard(std::shared_ptr<SecurityRuntime> security, const Dispatcher& dispatcher,
                         AnalyticsPort* analytics)
    : security_(std::move(security)), dispatcher_(dispatcher), analytics_(analytics) {}

InvocationResult InvokeGuard::invoke(std::string_view name, const nlohmann::json& payload) {
  return wait_for_reply(name, [&](Responder reply) { return invoke(name, payload, std::move(reply)); });
}

bool InvokeGuard::invoke(std::string_view name, nlohmann::json payload, Responder reply, InvocationChannels channels) {
  auto reject_invoke = [&](std::string_view code) {
    channels.close_all();
    reply.answer(std::unexpected(reject(code)));
    return true;
  };
  // While the application closes nothing starts, not even a status read;
  // nothing is decoded or counted.
  // `AppState` is a managed state of the shell, registered once the
  // workspace is open; until then this test passes.
  const StateRegistry* states = dispatcher_.managed_states();
  const auto state = states != nullptr ? states->find<AppState>() : nullptr;
  if (state && lifecycle_refuses_commands(state->lifecycle_stage())) {
    return reject_invoke(kWorkspaceUnavailableCode);
  }
  if (passes_while_locked(name)) {
    // Counted before the body starts and before any later invocation is
    // guarded: every fenced command still running loses its reply, and an
    // authentication about to finish becomes stale.
    if (name == kSecurityLock) security_->count_lock_request();
  } else if (security_snapshot(*security_).locked) {
    return reject_invoke(kWorkspaceLockedCode);
  }
  // Every admitted command is the owner at work: background workers hold
  // back for a while after it.
  if (state && state->owner_interaction) state->owner_interaction->record(std::chrono::steady_clock::now());
  report_invocation(name);
  return dispatcher_.dispatch(name, std::move(payload), std::move(reply), std::move(channels));
}

void InvokeGuard::report_invocation(std::string_view name) const {
  if (analytics_ == nullptr || records_own_analytics_event(name)) return;
  // Reporting is best effort: a recorder that fails must not keep the
  // command from running or from being answered.
  try {
    if (!analytics_->has_event_queue()) return;
    if (const auto table_name = analytics_->analytics_command_name(name)) {
      analytics_->queue_analytics_event(AnalyticsEvent{kAnalyticsCommandInvoked, *table_name});
    }
  } catch (...) {
  }
}

}  // namespace velk::desktop
