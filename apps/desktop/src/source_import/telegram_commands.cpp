#include "apps/desktop/src/source_import/telegram_commands.h"

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/command_run.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/run/clock_and_switch.h"
#include "apps/desktop/src/source_import/source_import_state.h"
#include "apps/desktop/src/telegram_archive/export_import.h"
#include "apps/desktop/src/workspace/workspace_lease.h"
#include "apps/desktop/src/workspace/workspace_operations.h"
#include "apps/desktop/src/workspace/workspace_slot.h"

namespace velk::desktop::source_import {
namespace {

using telegram_archive::ExportLocationKind;

constexpr std::uint16_t kPickerLease = 0x00FF;
constexpr std::uint16_t kTelegramImportLease = 0x0002;

using Outcome = std::expected<ReplyJson, CommandError>;

std::unexpected<CommandError> error(std::string_view code) { return std::unexpected(CommandError{std::string(code)}); }

// The picker of a kind argument: null stands for `null_kind`; an unknown kind is none.
struct PickerKind {
  std::string_view kind;
  PickRequest request;
};

std::optional<PickRequest> picker_for(const std::vector<PickerKind>& kinds, std::string_view kind) {
  for (const auto& k : kinds) {
    if (k.kind == kind) return k.request;
  }
  return std::nullopt;
}

// The optional text argument `key`: none when missing or null; an error for another type.
std::expected<std::optional<std::string>, CommandError> optional_text(const CommandCall& call, std::string_view key) {
  const auto& args = call.arguments;
  const auto found = args.is_object() ? args.find(key) : args.end();
  if (found == args.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return std::unexpected(argument_error(call.name(), key, "expected a text"));
  return std::optional<std::string>(found->get<std::string>());
}

// What a selection command needs from the managed states.
struct Context {
  std::shared_ptr<SourceImportState> imports;
  std::shared_ptr<AppState> app;
};

std::expected<Context, CommandError> context_of(const CommandCall& call) {
  auto imports = call.state<SourceImportState>();
  if (!imports) return std::unexpected(imports.error());
  auto app = call.state<AppState>();
  if (!app) return std::unexpected(app.error());
  return Context{*imports, *app};
}

// The grant and the located export of a new pick, or the reply code. A failed
// check takes the new grant away again.
struct Picked {
  std::string grant_id;
  TelegramSelection selection;
  bool directory = false;
};

std::expected<std::optional<Picked>, CommandError> pick_and_check(SourceImportState& imports, const PickRequest& request) {
  const auto outcome = imports.picker(request);
  if (outcome.kind == PickOutcome::Kind::dismissed) return std::optional<Picked>();
  if (outcome.kind == PickOutcome::Kind::unavailable) return error(kFilePickerUnavailableCode);
  auto id = imports.grants.register_grant(outcome.path, request.folder);
  if (!id) return error(native::file_grant_error_code(id.error()));
  const auto revoke_with = [&](std::string_view code) {
    imports.grants.remove(*id);
    return error(code);
  };
  auto grant = imports.grants.find(*id);
  if (!grant) return revoke_with(native::file_grant_error_code(grant.error()));
  auto verified = native::open_fresh_grant(*grant, imports.grants.now());
  if (!verified) return revoke_with(native::file_grant_error_code(verified.error()));
  const auto no_progress = [](std::uint64_t, std::uint64_t) { return telegram_archive::ExportStatus{}; };
  auto descriptor = telegram_archive::check_telegram_export(*verified, no_progress);
  if (!descriptor) return revoke_with(descriptor.error());
  auto report = telegram_archive::probe_telegram_export(*verified, *descriptor);
  if (!report) return revoke_with(report.error());
  return std::optional<Picked>(Picked{*id, TelegramSelection{std::move(*descriptor), std::move(*report)},
                                      request.folder});
}

// Runs a picker selection under the picker lease; `reply_of` builds the reply.
template <class ReplyOf>
void run_selection(CommandCall call, Responder reply, std::vector<PickerKind> kinds, std::string_view null_kind,
                   ReplyOf reply_of) {
  auto context = context_of(call);
  if (!context) {
    reply.answer(std::unexpected(context.error()));
    return;
  }
  auto kind = optional_text(call, "kind");
  if (!kind) {
    reply.answer(std::unexpected(kind.error()));
    return;
  }
  run_blocking(call,
               [context = std::move(*context), kind = kind->value_or(std::string(null_kind)), kinds = std::move(kinds),
                reply_of]() -> Outcome {
                 auto lease = acquire_exclusive_workspace_lease(context.app->operation_gate, kPickerLease);
                 if (!lease) return std::unexpected(lease.error());
                 const auto request = picker_for(kinds, kind);
                 if (!request) return error(graph::code_text(graph::StoreErrorKind::invalid_selection));
                 auto picked = pick_and_check(*context.imports, *request);
                 if (!picked) return std::unexpected(picked.error());
                 if (!*picked) return ReplyJson(nullptr);
                 auto& p = **picked;
                 auto out = reply_of(p);
                 context.imports->telegram_selections.note(context.imports->grants, p.grant_id, std::move(p.selection));
                 return out;
               },
               std::move(reply));
}

void select_telegram_file(CommandCall call, Responder reply) {
  std::vector<PickerKind> kinds = {
      {"file", PickRequest{false, "picker.telegram.json", {"json"}}},
      {"zip", PickRequest{false, "picker.telegram.zip", {"zip"}}},
      {"directory", PickRequest{true, "picker.telegram.directory", {}}},
  };
  run_selection(std::move(call), std::move(reply), std::move(kinds), "file", [](const Picked& p) {
    ReplyJson out = ReplyJson::object();
    out["grantId"] = p.grant_id;
    out["report"] = telegram_archive::probe_report_json(p.selection.report);
    return out;
  });
}

void select_manual_source(CommandCall call, Responder reply) {
  std::vector<PickerKind> kinds = {
      {"directory", PickRequest{true, "picker.manual.directory", {}}},
      {"file", PickRequest{false, "picker.manual.file", {}}},
  };
  // Detection knows Telegram exports only; anything else is refused by the
  // export check with its own code.
  run_selection(std::move(call), std::move(reply), std::move(kinds), "", [](const Picked& p) {
    ReplyJson out = ReplyJson::object();
    out["grantId"] = p.grant_id;
    out["platform"] = source_kind_text(SourceKind::telegram);
    const auto location = p.selection.descriptor.location.kind;
    out["kind"] = p.directory                                    ? "directory"
                  : location == ExportLocationKind::zip_member ? "zip"
                                                               : "file";
    out["telegramReport"] = telegram_archive::probe_report_json(p.selection.report);
    out["facebookCoverage"] = nullptr;
    out["gmailPreflight"] = nullptr;
    return out;
  });
}

ReplyJson import_report_json(const TelegramImportFigures& figures) {
  ReplyJson out = ReplyJson::object();
  out["attemptId"] = figures.attempt_id;
  out["artifactId"] = figures.artifact_id;
  out["duplicate"] = figures.duplicate;
  out["supportState"] = figures.support_state;
  out["chatsProcessed"] = figures.chats_processed;
  out["messagesProcessed"] = figures.messages_processed;
  out["identitiesFound"] = figures.identities_found;
  out["unknownFields"] = figures.unknown_fields;
  out["unknownChatTypes"] = figures.unknown_chat_types;
  out["warnings"] = figures.warnings;
  return out;
}

void import_telegram_file(CommandCall call, Responder reply) {
  auto context = context_of(call);
  auto grant_id = context ? optional_text(call, "grantId") : std::unexpected(context.error());
  if (grant_id && !*grant_id) grant_id = std::unexpected(argument_error(call.name(), "grantId", "expected a text"));
  auto slot = grant_id ? call.state<WorkspaceSlot>() : std::unexpected(grant_id.error());
  if (!slot) {
    reply.answer(std::unexpected(slot.error()));
    return;
  }
  auto store = (*slot)->current();
  if (!store) {
    reply.answer(std::unexpected(CommandError{"workspace_unavailable"}));
    return;
  }
  // The channel is optional: a caller without one gets no progress.
  auto channel = call.channel("onProgress");
  std::shared_ptr<ProgressChannel> progress_channel = channel ? *channel : nullptr;
  run_blocking(
      call,
      [context = std::move(*context), id = std::move(**grant_id), store = std::move(*store),
       progress_channel]() -> Outcome {
        auto& imports = *context.imports;
        auto lease = acquire_exclusive_workspace_lease(context.app->operation_gate, kTelegramImportLease);
        if (!lease) return std::unexpected(lease.error());
        auto task = imports.slot->begin(id, SourceKind::telegram, 1, new_run_handle());
        if (!task) return std::unexpected(task.error());
        auto hold = imports.live_hold();
        if (!hold) return error(hold.error());
        // The grant is resolved first; only then is the selection taken out,
        // so one selection serves one import.
        auto grant = imports.grants.find(id);
        if (!grant) return error(native::file_grant_error_code(grant.error()));
        auto verified = native::open_fresh_grant(*grant, imports.grants.now());
        if (!verified) return error(native::file_grant_error_code(verified.error()));
        auto selection = imports.telegram_selections.take(id);
        if (!selection) return error(native::file_grant_error_code(native::FileGrantError::invalid_file_grant));

        const telegram_archive::StopFlags stops{{task->run().cancel}};
        const auto progress = [&imports, progress_channel](const telegram_archive::ImportProgress& p) {
          (void)telegram_archive::report_import_progress(&imports.board, progress_channel.get(), p);
        };
        auto figures = telegram_archive::import_telegram_export(store, *verified, selection->descriptor, stops, progress,
                                                                imports.telegram_importer);
        ImportOutcome outcome;
        outcome.kind = SourceKind::telegram;
        outcome.completed_at = now_unix_seconds();
        if (!figures) {
          outcome.code = outcome_code_of_error(figures.error());
          imports.record_outcome(outcome);
          return error(figures.error());
        }
        outcome.code = ImportOutcomeCode::completed;
        outcome.messages_added = figures->messages_processed;
        outcome.people_added = figures->identities_found;
        outcome.duplicate = figures->duplicate;
        imports.record_outcome(outcome);
        // The identity pass and the projection refresh run in the background.
        if (!figures->duplicate && imports.substrate) imports.substrate(store);
        return import_report_json(*figures);
        // Released in reverse order: the hold, the task, then the lease.
      },
      std::move(reply));
}

}  // namespace

void register_commands(CommandRegistry& registry) {
  (void)registry.add_body("select_telegram_file", select_telegram_file);
  (void)registry.add_body("select_manual_source", select_manual_source);
  (void)registry.add_body("import_telegram_file", import_telegram_file);
}

}  // namespace velk::desktop::source_import
