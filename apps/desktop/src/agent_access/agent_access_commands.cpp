#include "apps/desktop/src/agent_access/agent_access_commands.h"

#include "apps/desktop/src/app_state.h"

#include "apps/desktop/src/workspace/workspace_slot.h"

#include <array>
#include <filesystem>
#include <string_view>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_run.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/workspace/operation_notifier.h"
#include "apps/desktop/src/workspace/workspace_lease.h"
#include "apps/desktop/src/workspace/workspace_operation_gate.h"
#include "velk-graph/src/agent/agent_consent.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::desktop {
namespace {

constexpr std::uint16_t kAgentAccessLeaseKind = 255;

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c < 0x80) {
      extra = 0;
    } else if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

// The readiness probe: the security state, read on a pooled connection (its
// busy wait is the pool's, so a pooled connection is never left altered).
// Facts this build cannot measure yet stay at "not built".
std::optional<graph::AgentReadinessFacts> probe_readiness(const graph::Store& store) {
  auto connection = store.connection();
  if (!connection) return std::nullopt;
  auto lock = (*connection)->query_int64(
      "SELECT COALESCE((SELECT enhanced_lock_enabled FROM workspace_security WHERE id='default'), 0)");
  if (!lock) return std::nullopt;
  graph::AgentReadinessFacts facts;
  facts.enhanced_lock_enabled = *lock != 0;
  return facts;
}

// One switch of a patch: absent keeps it; anything but a boolean is refused.
std::optional<graph::SwitchPatch> switch_of(const nlohmann::json& patch, const char* key, bool& bad) {
  const auto it = patch.find(key);
  if (it == patch.end() || it->is_null()) return graph::SwitchPatch::keep;
  if (!it->is_boolean()) {
    bad = true;
    return std::nullopt;
  }
  return it->get<bool>() ? graph::SwitchPatch::on : graph::SwitchPatch::off;
}

std::optional<std::uint32_t> version_of(const nlohmann::json& patch, const char* key, bool& bad) {
  const auto it = patch.find(key);
  if (it == patch.end() || it->is_null()) return std::nullopt;
  // Whole numbers from 0 to 2^32 - 1; a JSON parser may give a small one as signed.
  const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (!whole || it->get<std::uint64_t>() > 0xFFFFFFFFULL) {
    bad = true;
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

// An object of exactly the known keys, or the same fields as an array in order.
std::optional<nlohmann::json> strict_object(const nlohmann::json& value, std::span<const char* const> keys) {
  if (value.is_array()) {
    if (value.size() > keys.size()) return std::nullopt;
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t i = 0; i < value.size(); ++i) out[keys[i]] = value[i];
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (const auto& [key, unused] : value.items()) {
    if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; }) == keys.end()) {
      return std::nullopt;
    }
  }
  return value;
}

constexpr std::array<const char*, 2> kEditKeys{"expectedRevision", "patch"};
constexpr std::array<const char*, 5> kPolicyKeys{"enabled", "shareMetrics", "shareTopics", "sharePaths",
                                                 "shareMessageContent"};
constexpr std::array<const char*, 15> kConsentKeys{
    "version",         "shareProfile",          "shareMail",       "shareStrategy",        "shareProvenance",
    "ownerProfile",    "ownerIdentifiers",      "shareConnectionMap", "shareRelationshipBrief", "shareExpertise",
    "shareMessageProfiles", "shareContextMemory", "shareContactsOnGrant", "messageCorpusVersion",
    "topicsCorpusVersion"};

struct Edit {
  std::string expected_revision;
  nlohmann::json patch;
};

std::expected<Edit, CommandError> decode_edit(const CommandCall& call, std::span<const char* const> patch_keys) {
  const auto bad = [&](std::string_view key) { return std::unexpected(argument_error(call.name(), key, "invalid")); };
  const auto request = call.arguments.find("request");
  if (request == call.arguments.end()) return bad("request");
  auto edit = strict_object(*request, kEditKeys);
  if (!edit || !edit->contains("expectedRevision") || !edit->contains("patch") ||
      !(*edit)["expectedRevision"].is_string()) {
    return bad("request");
  }
  auto patch = strict_object((*edit)["patch"], patch_keys);
  if (!patch) return bad("request");
  return Edit{(*edit)["expectedRevision"].get<std::string>(), std::move(*patch)};
}

std::expected<graph::AgentAccessPatch, CommandError> policy_patch_of(const CommandCall& call,
                                                                     const nlohmann::json& p) {
  bool bad = false;
  graph::AgentAccessPatch patch;
  patch.enabled = switch_of(p, "enabled", bad).value_or(graph::SwitchPatch::keep);
  patch.share_metrics = switch_of(p, "shareMetrics", bad).value_or(graph::SwitchPatch::keep);
  patch.share_topics = switch_of(p, "shareTopics", bad).value_or(graph::SwitchPatch::keep);
  patch.share_paths = switch_of(p, "sharePaths", bad).value_or(graph::SwitchPatch::keep);
  patch.share_message_content = switch_of(p, "shareMessageContent", bad).value_or(graph::SwitchPatch::keep);
  if (bad) return std::unexpected(argument_error(call.name(), "request", "invalid"));
  return patch;
}

std::expected<graph::AgentConsentPatch, CommandError> consent_patch_of(const CommandCall& call,
                                                                       const nlohmann::json& p) {
  bool bad = false;
  const auto sw = [&](const char* key) { return switch_of(p, key, bad).value_or(graph::SwitchPatch::keep); };
  graph::AgentConsentPatch patch;
  patch.version = version_of(p, "version", bad);
  patch.share_profile = sw("shareProfile");
  patch.share_mail = sw("shareMail");
  patch.share_strategy = sw("shareStrategy");
  patch.share_provenance = sw("shareProvenance");
  patch.owner_profile = sw("ownerProfile");
  patch.owner_identifiers = sw("ownerIdentifiers");
  patch.share_connection_map = sw("shareConnectionMap");
  patch.share_relationship_brief = sw("shareRelationshipBrief");
  patch.share_expertise = sw("shareExpertise");
  patch.share_message_profiles = sw("shareMessageProfiles");
  patch.share_context_memory = sw("shareContextMemory");
  patch.share_contacts_on_grant = sw("shareContactsOnGrant");
  patch.message_corpus_version = version_of(p, "messageCorpusVersion", bad);
  patch.topics_corpus_version = version_of(p, "topicsCorpusVersion", bad);
  if (bad) return std::unexpected(argument_error(call.name(), "request", "invalid"));
  return patch;
}

// The open workspace, from the slot the set-up fills; a copy of the handle,
// so a replacement meanwhile never leaves the command holding a dangling one.
std::expected<graph::Store, CommandError> open_store(const CommandCall& call) {
  auto workspace = call.state<WorkspaceSlot>();
  if (!workspace) return std::unexpected(workspace.error());
  auto store = (*workspace)->current();
  if (!store) return std::unexpected(CommandError{"workspace_unavailable"});
  return std::move(*store);
}

using ViewResult = std::expected<ReplyJson, CommandError>;

ViewResult view_of(const graph::Store& store, const std::string& command) {
  auto state = read_agent_access_view_state(store);
  if (!state) return std::unexpected(command_error_of(state.error()));
  return graph::build_agent_access_view(state->snapshot, state->readiness, state->preset, command);
}

// The edit on the blocking pool under a workspace write lease, then the view.
template <class Patch>
void run_edit(CommandCall call, Responder reply, std::span<const char* const> patch_keys,
              std::expected<Patch, CommandError> (*decode)(const CommandCall&, const nlohmann::json&),
              graph::AgentAccessUpdateResult (*apply)(const graph::Store&, const Patch&, std::string_view,
                                                       const graph::ExternalAgentHandleRenewal&)) {
  auto edit = decode_edit(call, patch_keys);
  if (!edit) {
    reply.answer(std::unexpected(edit.error()));
    return;
  }
  auto patch = decode(call, edit->patch);
  if (!patch) {
    reply.answer(std::unexpected(patch.error()));
    return;
  }
  auto store = open_store(call);
  if (!store) {
    reply.answer(std::unexpected(store.error()));
    return;
  }
  // The workspace's operation gate and notifier live in the application state.
  auto app = call.state<AppState>();
  if (!app) {
    reply.answer(std::unexpected(app.error()));
    return;
  }
  auto lease = acquire_workspace_lease((*app)->operation_gate, (*app)->operation_notifier, kAgentAccessLeaseKind, false);
  if (!lease) {
    reply.answer(std::unexpected(lease.error()));
    return;
  }
  auto command = running_executable_path();
  if (!command) {
    reply.answer(std::unexpected(CommandError{std::string(kInternalErrorCode)}));
    return;
  }
  auto held = std::make_shared<WorkspaceLease>(std::move(*lease));
  // The handle is captured by value: the work keeps the workspace it started on.
  run_blocking(
      call,
      [s = std::move(*store), held, apply, patch = std::move(*patch), expected = std::move(edit->expected_revision),
       command = std::move(*command)]() -> ViewResult {
        auto edited = apply(s, patch, expected, {});
        if (!edited) return std::unexpected(CommandError{edited.error()});
        return view_of(s, command);
      },
      std::move(reply));
}

void agent_access_get(CommandCall call, Responder reply) {
  auto store = open_store(call);
  if (!store) {
    reply.answer(std::unexpected(store.error()));
    return;
  }
  auto command = running_executable_path();
  if (!command) {
    reply.answer(std::unexpected(CommandError{std::string(kInternalErrorCode)}));
    return;
  }
  run_blocking(
      call, [s = std::move(*store), command = std::move(*command)]() -> ViewResult { return view_of(s, command); },
      std::move(reply));
}

graph::AgentAccessUpdateResult apply_policy(const graph::Store& store, const graph::AgentAccessPatch& patch,
                                            std::string_view expected, const graph::ExternalAgentHandleRenewal& renew) {
  return graph::update_agent_access(store, patch, expected, renew);
}
graph::AgentAccessUpdateResult apply_consent(const graph::Store& store, const graph::AgentConsentPatch& patch,
                                             std::string_view expected,
                                             const graph::ExternalAgentHandleRenewal& renew) {
  return graph::update_agent_consent(store, patch, expected, renew);
}

}  // namespace

graph::StoreResult<AgentAccessViewState> read_agent_access_view_state(const graph::Store& store) {
  auto connection = store.connection();
  if (!connection) return graph::fail(connection.error());
  auto snapshot = graph::load_agent_access_snapshot(**connection);
  if (!snapshot) return graph::fail(snapshot.error());
  AgentAccessViewState state;
  state.readiness = graph::agent_access_readiness(*snapshot, probe_readiness(store));
  if (auto access = graph::read_agent_access_state(store); access) {
    state.preset = graph::match_agent_access_preset(access->snapshot.policy, access->snapshot.consent,
                                                    access->redaction.mcp_mask, access->knowledge_categories_granted);
  }
  state.snapshot = std::move(*snapshot);
  return state;
}

std::optional<std::string> running_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !path.is_absolute()) return std::nullopt;
  std::string text = path.string();
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

void register_agent_access_commands(CommandRegistry& registry) {
  static_cast<void>(registry.add_body("agent_access_get", agent_access_get));
  static_cast<void>(registry.add_body("agent_access_update", [](CommandCall call, Responder reply) {
    run_edit<graph::AgentAccessPatch>(std::move(call), std::move(reply), kPolicyKeys, policy_patch_of,
                                      apply_policy);
  }));
  static_cast<void>(registry.add_body("agent_access_corpus_consent_update", [](CommandCall call, Responder reply) {
    run_edit<graph::AgentConsentPatch>(std::move(call), std::move(reply), kConsentKeys, consent_patch_of,
                                       apply_consent);
  }));
}

}  // namespace velk::desktop
