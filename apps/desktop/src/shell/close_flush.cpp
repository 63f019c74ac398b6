#include "apps/desktop/src/shell/close_flush.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/responder.h"

namespace velk::desktop {
namespace {

using namespace std::string_view_literals;

constexpr std::array kSections = {"overview"sv, "circle"sv,      "communities"sv, "ask"sv,
                                  "people"sv,   "mail"sv,        "review"sv,      "labeling"sv,
                                  "claims"sv,   "connections"sv, "analytics"sv,   "agents"sv,
                                  "agent-proposals"sv, "data"sv, "live"sv,        "settings"sv};
constexpr std::array kReviewTabs = {"duplicates"sv, "claims"sv, "agent"sv};
constexpr std::array kAgentsTabs = {"overview"sv, "brain"sv, "permissions"sv, "data"sv, "connect"sv, "activity"sv};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& values, std::string_view v) {
  return std::ranges::find(values, v) != values.end();
}

CommandError error(std::string_view code) { return CommandError{std::string(code)}; }

// The boolean argument `key`; a missing or mistyped one is answered with the
// shell's argument error (and nothing is returned).
std::optional<bool> bool_argument(const CommandCall& call, std::string_view key, const Responder& reply) {
  const auto& args = call.arguments;
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_boolean()) {
    reply.answer(std::unexpected(argument_error(call.name(), key, "expected a boolean")));
    return std::nullopt;
  }
  return it->get<bool>();
}

void flush_ack(CommandCall call, Responder reply) {
  auto guard = call.state<MeshCloseGuard>();
  if (!guard) {
    reply.answer(std::unexpected(guard.error()));
    return;
  }
  const auto& args = call.arguments;
  const auto id = args.is_object() ? args.find("requestId") : args.end();
  if (!args.is_object() || id == args.end() || !id->is_number_unsigned()) {
    reply.answer(std::unexpected(argument_error(call.name(), "requestId", "expected an unsigned 64-bit integer")));
    return;
  }
  const auto allow = bool_argument(call, "allowClose", reply);
  if (!allow) return;
  auto answered = answer_flush(**guard, id->get<std::uint64_t>(), *allow);
  if (!answered) {
    reply.answer(std::unexpected(answered.error()));
    return;
  }
  if (answered->exit_code) {
    // The exit request goes to the event loop, which handles it after this
    // answer has gone out.
    if (auto port = call.state<ShellExitPort>(); port && (*port)->request_exit) (*port)->request_exit(*answered->exit_code);
  } else if (auto update = call.state<UpdateController>()) {
    (*update)->cancel_pending_auto_restart();
  }
  reply.answer(ReplyJson(nullptr));
}

void note_renderer_state(CommandCall call, Responder reply) {
  if (auto app = call.state<AppState>(); !app) {
    reply.answer(std::unexpected(app.error()));
    return;
  }
  const auto& args = call.arguments;
  const auto has_unsaved = bool_argument(call, "hasUnsaved", reply);
  if (!has_unsaved) return;
  const auto mesh_clean = bool_argument(call, "meshClean", reply);
  if (!mesh_clean) return;
  std::optional<NavState> nav;
  NavCheck check = NavCheck::valid;
  if (const auto it = args.find("nav"); it != args.end() && !it->is_null()) {
    NavState parsed;
    check = check_nav_state(*it, &parsed);
    if (check == NavCheck::argument_error) {
      reply.answer(std::unexpected(argument_error(call.name(), "nav", "expected a navigation object")));
      return;
    }
    if (check == NavCheck::valid) nav = std::move(parsed);
  }
  auto update = call.state<UpdateController>();
  if (!update) {
    reply.answer(std::unexpected(update.error()));
    return;
  }
  if (check == NavCheck::valid) {
    (*update)->set_note_renderer_state(NoteRendererState{*has_unsaved, *mesh_clean, std::move(nav)});
    reply.answer(ReplyJson(nullptr));
  } else {
    (*update)->set_note_renderer_state(std::nullopt);
    reply.answer(std::unexpected(error(kInvalidRequestCode)));
  }
}

void change_cursor(CommandCall call, Responder reply) {
  if (auto app = call.state<AppState>(); !app) {
    reply.answer(std::unexpected(app.error()));
    return;
  }
  // The change feed is not running in this build: both counters are 0. A
  // lock that began meanwhile is caught by the fence's end check.
  ReplyJson cursor = ReplyJson::object();
  cursor["epoch"] = 0;
  cursor["seq"] = 0;
  reply.answer(cursor);
}

void window_mode(CommandCall call, Responder reply) {
  auto mode = call.state<WindowMode>();
  if (!mode) {
    reply.answer(std::unexpected(mode.error()));
    return;
  }
  reply.answer(ReplyJson((*mode)->mode.load(std::memory_order_acquire) == 1 ? "onboarding" : "app"));
}

}  // namespace

void start_flush_timeout(ShellHandle& shell, std::shared_ptr<MeshCloseGuard::Flush> flush, std::uint64_t request_id) {
  auto update = shell.states().find<UpdateController>();
  shell.run_after(kFlushAnswerTimeout, [flush = std::move(flush), update, request_id] {
    bool lapsed = false;
    {
      std::lock_guard lock(flush->mutex);
      if (flush->kind == MeshCloseGuard::Flush::Kind::pending && flush->pending.request_id == request_id) {
        flush->kind = MeshCloseGuard::Flush::Kind::idle;
        lapsed = true;
      }
    }
    if (lapsed && update) update->cancel_pending_auto_restart();
  });
}

std::expected<FlushAnswer, CommandError> answer_flush(MeshCloseGuard& guard, std::uint64_t request_id, bool allow) {
  std::lock_guard lock(guard.flush->mutex);
  auto& flush = *guard.flush;
  if (flush.kind != MeshCloseGuard::Flush::Kind::pending || flush.pending.request_id != request_id) {
    return std::unexpected(error(kCloseAckStaleCode));
  }
  FlushAnswer answer;
  if (allow) {
    flush.kind = MeshCloseGuard::Flush::Kind::allowed;
    answer.exit_code = flush.pending.exit_code.value_or(0);
  } else {
    flush.kind = MeshCloseGuard::Flush::Kind::idle;
  }
  return answer;
}

NavCheck check_nav_state(const nlohmann::json& nav, NavState* out) {
  if (!nav.is_object()) return NavCheck::argument_error;
  for (const auto& [key, value] : nav.items()) {
    if (key != "section" && key != "reviewTab" && key != "agentsTab") return NavCheck::argument_error;
    if (key == "section" ? !value.is_string() : !(value.is_string() || value.is_null())) {
      return NavCheck::argument_error;
    }
  }
  const auto section = nav.find("section");
  if (section == nav.end()) return NavCheck::argument_error;
  NavState parsed;
  parsed.section = section->get<std::string>();
  bool valid = listed(kSections, parsed.section);
  const auto optional_tab = [&](std::string_view key, const auto& values, std::optional<std::string>& into) {
    const auto it = nav.find(key);
    if (it == nav.end() || it->is_null()) return;
    into = it->get<std::string>();
    valid = valid && listed(values, *into);
  };
  optional_tab("reviewTab", kReviewTabs, parsed.review_tab);
  optional_tab("agentsTab", kAgentsTabs, parsed.agents_tab);
  if (!valid) return NavCheck::invalid_value;
  if (out != nullptr) *out = std::move(parsed);
  return NavCheck::valid;
}

void register_shell_commands(CommandRegistry& registry) {
  static_cast<void>(registry.add_body("app_close_flush_ack", flush_ack));
  static_cast<void>(registry.add_body("update_note_renderer_state", note_renderer_state));
  static_cast<void>(registry.add_body("workspace_change_cursor", change_cursor));
  static_cast<void>(registry.add_body("window_mode", window_mode));
}

}  // namespace velk::desktop
