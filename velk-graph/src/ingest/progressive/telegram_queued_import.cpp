#include "velk-graph/src/ingest/progressive/telegram_queued_import.h"

#include <nlohmann/json.hpp>

#include "velk-graph/src/ingest/artifacts/artifact_capture.h"
#include "velk-graph/src/ingest/artifacts/import_write_hold.h"
#include "velk-graph/src/ingest/progressive/import_followups.h"
#include "velk-graph/src/ingest/progressive/telegram_archive_import.h"
#include "velk-graph/src/ingest/progressive/telegram_archive_replay.h"
#include "velk-graph/src/sources/queued_source_account.h"
#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph {
namespace {

class SilentProgress final : public ImportProgressTarget {
 public:
  StoreStatus before_capture_chunk(const ImportProgress&) override { return {}; }
  void after_capture_chunk(const ImportProgress&) override {}
  StoreStatus checkpoint_report(const ImportProgress&) override { return {}; }
};

StoreStatus register_capturing_artifact(const Store& store, std::string_view artifact_id, std::uint64_t declared_size,
                                        std::int64_t now) {
  if (declared_size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(StoreErrorKind::record_limit);
  }
  auto session = ImportWriteSession::open(store);
  if (!session) return fail(session.error());
  return session->conn().execute("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,?2,'capturing',?3)",
                          artifact_id, static_cast<std::int64_t>(declared_size), now);
}

std::string_view final_attempt_state(const StoreError& error, const CancelFlags& stop_chain) {
  if (import_sink::any_cancelled(stop_chain) || error.kind == StoreErrorKind::cancelled) return "cancelled";
  if (error.kind == StoreErrorKind::busy) return "interrupted";
  return "failed";
}

const std::atomic<bool>& paused(const TelegramFileImportOptions& options) {
  static const std::atomic<bool> kNeverPaused{false};
  return options.pause_requested ? *options.pause_requested : kNeverPaused;
}

std::uint64_t counted_records(const TelegramExportSummary& summary) {
  // Owner, contacts, two records per chat and one per message.
  return 1 + summary.contacts + 2 * summary.chats + summary.messages;
}

struct ValidatedImport {
  const Store& store;
  const CaptureOutcome& captured;
  std::uint64_t size;
  const TelegramFileImportOptions& options;
  ImportProgressTarget& progress;
  RunProgressState& state;
  RetryClock& clock;
};

StoreResult<ImportSummary> validate_and_import(const ValidatedImport& in) {
  const CancelFlags& stop = in.options.stop_chain;
  in.progress.after_capture_chunk(ImportProgress{0, in.size, 0, 0, 0, ImportPhase::validating});
  auto summary = summarize_telegram_artifact(in.store, in.captured.artifact_id, stop);
  if (!summary) return fail(summary.error());
  if (import_sink::any_cancelled(stop)) return fail(StoreErrorKind::cancelled);
  if (auto s = in.state.set_account_key(queued_source_account_key("telegram", summary->owner_external_id)); !s) {
    return fail(s.error());
  }
  if (auto s = in.state.set_record_total(counted_records(*summary) + 1); !s) return fail(s.error());
  in.progress.after_capture_chunk(ImportProgress{in.size, in.size, 0, 0, 0, ImportPhase::validating});

  SlicedImportRun run{in.store, in.captured.artifact_id, in.captured.attempt_id, in.size,
                      stop,     paused(in.options),      in.state,               in.progress,
                      in.options.slice_size, in.clock};
  auto account = import_telegram_archive_chats(run, *summary);
  if (!account) return fail(account.error());
  auto identities = count_account_identities(in.store, *account);
  if (!identities) return fail(identities.error());
  auto completed = retry_busy_write(
      [&]() -> StoreStatus {
        auto session = ImportWriteSession::open(in.store);
        if (!session) return fail(session.error());
        return complete_telegram_artifact(session->conn(), in.captured.artifact_id, in.captured.attempt_id, *account, *summary,
                                          *identities, unix_now_secs());
      },
      {}, in.clock);
  if (!completed) return fail(completed.error());

  ImportSummary result;
  result.attempt_id = in.captured.attempt_id;
  result.artifact_id = in.captured.artifact_id;
  result.duplicate = in.captured.duplicate;
  result.chats_processed = summary->chats;
  result.messages_processed = summary->messages;
  result.identities_found = *identities;
  result.unknown_fields = summary->unknown_fields;
  result.unknown_chat_types = summary->unknown_chat_types;
  result.unknown_present = result.unknown_fields > 0 || result.unknown_chat_types > 0;
  result.warnings =
      import_warnings(summary->unknown_fields > 0, summary->unknown_chat_types > 0, summary->contacts_without_phone > 0);
  return result;
}

}  // namespace

StoreResult<ImportSummary> run_telegram_file_import(const Store& store, OpenedByteSource source,
                                                    const TelegramFileImportOptions& options) {
  SilentProgress silent;
  ImportProgressTarget& progress = options.progress != nullptr ? *options.progress : silent;
  RetryClock& clock = options.clock != nullptr ? *options.clock : system_retry_clock();
  std::shared_ptr<RunProgressState> state =
      options.progress_state ? options.progress_state : std::make_shared<RunProgressState>();
  if (!source.stream) return fail(StoreErrorKind::invalid_selection);

  auto artifact_id = new_uuid_v7();
  if (!artifact_id) return fail(artifact_id.error());
  auto attempt_id = new_uuid_v7();
  if (!attempt_id) return fail(attempt_id.error());
  const std::int64_t now = unix_now_secs();
  if (auto s = register_capturing_artifact(store, *artifact_id, source.declared_size, now); !s) return fail(s.error());

  auto captured = capture_artifact(CaptureRequest{*attempt_id, options.stop_chain, source.declared_size,
                                                  *source.stream, store, *artifact_id, progress,
                                                  options.expected_hash, now});
  source.stream.reset();
  if (!captured) {
    if (auto removed = delete_artifact(store, *artifact_id); !removed) return fail(removed.error());
    return fail(captured.error());
  }
  auto imported = [&]() -> StoreResult<ImportSummary> {
    if (!captured->already_complete) {
      return validate_and_import(
          ValidatedImport{store, *captured, source.declared_size, options, progress, *state, clock});
    }
    auto summary = duplicate_import_summary(store, captured->artifact_id, captured->attempt_id);
    if (!summary) return summary;
    auto done = complete_duplicate_telegram_archive(
        DuplicateCompletion{store, captured->artifact_id, captured->attempt_id, source.declared_size,
                            summary->messages_processed, *state, options.stop_chain, paused(options), progress,
                            clock});
    if (!done) return fail(done.error());
    return summary;
  }();
  if (imported && captured->already_complete) return imported;
  if (imported) {
    // The import is committed; a failing layer refresh is answered without
    // touching the completed attempt.
    auto guard = lock_store_writer(store);
    if (!guard) return fail(guard.error());
    if (auto s = ensure_group_layers_current(store, unix_now_secs(), {}); !s) return fail(s.error());
    return imported;
  }
  const std::string_view final_state = final_attempt_state(imported.error(), options.stop_chain);
  (void)set_import_attempt_state(store, captured->attempt_id, final_state, unix_now_secs(), {}, clock);
  return fail(imported.error());
}

std::string telegram_import_result_json(const ImportSummary& summary) {
  nlohmann::ordered_json out;
  out["attemptId"] = summary.attempt_id;
  out["artifactId"] = summary.artifact_id;
  out["duplicate"] = summary.duplicate;
  out["chatsProcessed"] = summary.chats_processed;
  out["messagesProcessed"] = summary.messages_processed;
  out["identitiesFound"] = summary.identities_found;
  out["unknownFields"] = summary.unknown_fields;
  out["unknownChatTypes"] = summary.unknown_chat_types;
  out["warnings"] = summary.warnings;
  return out.dump();
}

}  // namespace velk::graph
