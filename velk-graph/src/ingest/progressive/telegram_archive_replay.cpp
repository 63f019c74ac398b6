#include "velk-graph/src/ingest/progressive/telegram_archive_replay.h"

#include "velk-graph/src/ingest/artifacts/artifact_capture.h"
#include "velk-graph/src/ingest/artifacts/artifact_store.h"
#include "velk-graph/src/ingest/import_sink/address_book_rows.h"
#include "velk-graph/src/ingest/import_sink/export_reader.h"
#include "velk-graph/src/ingest/import_sink/message_sink.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

using import_sink::ArchiveCall;
using import_sink::ArchiveContact;
using import_sink::TelegramArchiveDetails;

// Collects what the replay commits; every `batch_records` records it hands
// the batch over. Address-book rows are numbered through a scratch table of
// the pass's own connection, so they name the identities the import made.
class ReplaySink final : public import_sink::ExportSink {
 public:
  using Commit = std::function<StoreStatus(TelegramArchiveDetails&&)>;
  ReplaySink(Connection& scratch, std::size_t batch_records, Commit commit, CancelFlags flags)
      : scratch_(scratch), batch_records_(batch_records), commit_(std::move(commit)), flags_(std::move(flags)) {}

  StoreStatus owner(const import_sink::TelegramOwner& owner) override {
    owner_external_id_ = owner.external_id;
    return counted();
  }
  StoreStatus owner_phone(std::string_view) override { return counted(); }
  StoreStatus owner_bio(std::string_view bio) override {
    pending_.bio.emplace(owner_external_id_, std::string(bio));
    return counted();
  }
  StoreStatus contact(const import_sink::ContactRow& row) override {
    if (auto key = import_sink::address_book_row_key(row)) {
      auto occurrence = import_sink::next_seen_occurrence(scratch_, key->digest);
      if (!occurrence) return fail(occurrence.error());
      if (row.observed_at) {
        pending_.contacts.push_back(
            ArchiveContact{import_sink::address_book_identity_external_id(key->digest, *occurrence), *row.observed_at});
      }
    }
    return counted();
  }
  StoreStatus top_peer(const import_sink::TopPeerEntry& entry) override {
    if (!top_peers_) top_peers_.emplace();
    top_peers_->push_back(entry);
    return check();
  }
  StoreStatus chat_start(const import_sink::TelegramChatHeader& header) override {
    personal_chat_.reset();
    if (header.kind == "personal_chat") personal_chat_ = header.external_id;
    return counted();
  }
  StoreStatus message(import_sink::ExportMessage&& message) override {
    if (personal_chat_ && import_sink::is_phone_call_action(message.payload_metadata_json)) {
      pending_.calls.push_back(ArchiveCall{*personal_chat_, std::move(message.external_id),
                                           std::move(message.content_hash), std::move(message.payload_metadata_json)});
    }
    return counted();
  }
  StoreStatus chat_end() override {
    personal_chat_.reset();
    return counted();
  }

  StoreStatus flush() {
    if (auto s = check(); !s) return s;
    records_ = 0;
    TelegramArchiveDetails batch = std::exchange(pending_, {});
    return commit_(std::move(batch));
  }
  std::optional<std::vector<import_sink::TopPeerEntry>> take_top_peers() { return std::move(top_peers_); }

 private:
  StoreStatus check() const {
    if (import_sink::any_cancelled(flags_)) return fail(StoreErrorKind::cancelled);
    return {};
  }
  StoreStatus counted() {
    if (auto s = check(); !s) return s;
    if (++records_ >= batch_records_) return flush();
    return {};
  }

  Connection& scratch_;
  std::size_t batch_records_;
  Commit commit_;
  CancelFlags flags_;
  std::string owner_external_id_;
  std::optional<std::string> personal_chat_;
  TelegramArchiveDetails pending_;
  std::size_t records_ = 0;
  std::optional<std::vector<import_sink::TopPeerEntry>> top_peers_;
};

}  // namespace

StoreResult<std::optional<std::vector<import_sink::TopPeerEntry>>> replay_telegram_archive(
    const Store& store, std::string_view artifact_id, std::int64_t account_id, const import_sink::FollowUpRun& run,
    std::size_t batch_records) {
  if (import_sink::any_cancelled(run.tokens)) return fail(StoreErrorKind::cancelled);
  auto verified = verify_artifact_chunks(store, artifact_id);
  if (!verified) return fail(verified.error());
  if (verified->corrupt) return fail(StoreErrorKind::artifact_integrity_error);
  auto reader = new_artifact_chunk_reader(store, std::string(artifact_id), run.tokens);
  // The pass's own connection: its scratch table lives in the temporary
  // schema, so a replay never meets another import's table.
  auto scratch = store.open_connection();
  if (!scratch) return fail(scratch.error());
  std::string create(import_sink::kCreateSeenTable);
  create.replace(0, std::string_view("CREATE TABLE").size(), "CREATE TEMP TABLE");
  if (auto s = scratch->exec(create); !s) return fail(s.error());
  std::optional<StoreError> commit_error;
  ReplaySink sink(*scratch, std::max<std::size_t>(batch_records, 1),
                  [&](TelegramArchiveDetails&& details) -> StoreStatus {
                    auto committed = import_sink::replay_telegram_archive_details(store, artifact_id, account_id,
                                                                                  details, run);
                    if (!committed) {
                      commit_error = committed.error();
                      return fail(committed.error());
                    }
                    return {};
                  },
                  run.tokens);
  auto walked = import_sink::read_telegram_export(*reader, sink);
  if (walked) {
    if (auto s = sink.flush(); !s) return fail(s.error());
    return sink.take_top_peers();
  }
  if (commit_error) return fail(*commit_error);
  return fail(cancelled_or(walked.error(), run.tokens));
}

StoreStatus complete_duplicate_telegram_archive(const DuplicateCompletion& run) {
  std::optional<std::int64_t> account;
  {
    auto conn = run.store.connection();
    if (!conn) return fail(conn.error());
    auto unchecked = import_sink::telegram_archive_needs_call_check(**conn, run.artifact_id);
    if (!unchecked) return fail(unchecked.error());
    account = *unchecked;
  }
  if (!account) return {};
  if (auto s = run.progress_state.set_record_total(run.record_total); !s) return s;
  if (auto s = checkpoint_archive_import(run.store, run.attempt_id, run.stop_chain, run.pause_requested,
                                         ImportProgress{0, run.total_bytes, 0, 0, 0, ImportPhase::importing},
                                         run.progress);
      !s) {
    return s;
  }
  const import_sink::FollowUpRun follow_up{run.progress_state, run.stop_chain, std::string(run.attempt_id), &run.clock};
  auto top_peers = replay_telegram_archive(run.store, run.artifact_id, *account, follow_up);
  if (!top_peers) return fail(top_peers.error());
  auto finished = import_sink::finish_telegram_archive_metadata(run.store, run.artifact_id, *top_peers, follow_up);
  if (!finished) return fail(finished.error());
  return set_import_attempt_state(run.store, run.attempt_id, "duplicate", unix_now_secs(), run.stop_chain, run.clock);
}

}  // namespace velk::graph
