#include "velk-graph/src/ingest/progressive/telegram_archive_import.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "velk-graph/src/identity/live_identifier_replay.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/ingest/artifacts/artifact_capture.h"
#include "velk-graph/src/ingest/artifacts/artifact_store.h"
#include "velk-graph/src/ingest/artifacts/import_write_hold.h"
#include "velk-graph/src/ingest/import_sink/address_book_rows.h"
#include "velk-graph/src/ingest/import_sink/message_batch_writer.h"
#include "velk-graph/src/ingest/import_sink/telegram_import_context.h"
#include "velk-graph/src/ingest/progressive/export_gap_planning.h"
#include "velk-graph/src/ingest/progressive/import_followups.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_writer.h"

namespace velk::graph {
namespace {

using import_sink::StreamRecord;
using import_sink::TelegramImportContext;
using import_sink::TelegramImportSettings;

std::mutex& claim_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::set<std::string, std::less<>>& claimed_artifacts() {
  static std::set<std::string, std::less<>> claimed;
  return claimed;
}

StoreResult<std::int64_t> find_account_owner_identity(Connection& connection, std::int64_t account_id) {
  return connection.query_int64("SELECT id FROM source_identity WHERE account_id = ?1 AND is_owner = 1", account_id);
}

StoreResult<std::int64_t> load_artifact_created_at(Connection& connection, std::string_view artifact_id) {
  return connection.query_int64("SELECT created_at FROM artifact_blob WHERE id = ?1", artifact_id);
}

struct ImportAccounts {
  std::int64_t account_id = 0;
  std::int64_t owner_identity_id = 0;
  std::optional<std::int64_t> address_book_account_id;
  std::int64_t created_at = 0;
};

// The Telegram account and, with a contact list, the address-book account,
// each with its owner identity recorded as seen in the artifact.
StoreResult<ImportAccounts> prepare_import_accounts(Connection& connection, const TelegramExportSummary& summary,
                                                    std::string_view artifact_id) {
  ImportAccounts accounts;
  auto account = ensure_owner_source_account(connection, "telegram", summary.owner_external_id,
                                             summary.owner_display_name);
  if (!account) return fail(account.error());
  accounts.account_id = *account;
  if (has_contact_list(summary)) {
    auto book = ensure_owner_source_account(connection, "address_book", "address_book:" + summary.owner_external_id,
                                            summary.owner_display_name);
    if (!book) return fail(book.error());
    auto book_owner = find_account_owner_identity(connection, *book);
    if (!book_owner) return fail(book_owner.error());
    if (auto s = record_identity_artifact_seen(connection, *book_owner, artifact_id); !s) return fail(s.error());
    accounts.address_book_account_id = *book;
  }
  auto created_at = load_artifact_created_at(connection, artifact_id);
  if (!created_at) return fail(created_at.error());
  accounts.created_at = *created_at;
  auto owner = find_account_owner_identity(connection, accounts.account_id);
  if (!owner) return fail(owner.error());
  accounts.owner_identity_id = *owner;
  if (auto s = record_identity_artifact_seen(connection, *owner, artifact_id); !s) return fail(s.error());
  return accounts;
}

StoreStatus store_address_book_observation_count(Connection& connection, std::string_view artifact_id,
                                                 const ImportAccounts& accounts) {
  std::int64_t count = 0;
  if (accounts.address_book_account_id) {
    auto counted = connection.query_int64(
        "SELECT COUNT(*) FROM identity_artifact_observation seen\n"
        "                 JOIN source_identity identity ON identity.id = seen.identity_id\n"
        "                 WHERE seen.artifact_id = ?1 AND identity.account_id = ?2",
        artifact_id, *accounts.address_book_account_id);
    if (!counted) return fail(counted.error());
    count = *counted;
  }
  return connection.execute("UPDATE artifact_blob SET address_book_observation_count = ?1 WHERE id = ?2", count,
                            artifact_id);
}

// What every import does before its last commit: the account observations
// projected onto identifiers, the profile requests for the authors whose
// messages changed, the live-export gaps against the new ranges.
StoreStatus import_follow_ups(Connection& connection, const CancelFlags& stop_chain, std::int64_t account_id,
                              std::int64_t watermark) {
  auto applied = apply_all_live_account_observations(connection, stop_chain);
  if (!applied) return fail(applied.error());
  const std::int64_t now = unix_now_secs();
  auto requested = request_profile_recompute_after_import(connection, watermark, now);
  if (!requested) return fail(requested.error());
  return reconcile_live_export_gaps(connection, account_id, now);
}

StoreResult<std::uint64_t> count_identities(Connection& connection, std::int64_t account_id) {
  auto count = connection.query_int64("SELECT COUNT(*) FROM source_identity WHERE account_id = ?1", account_id);
  if (!count) return fail(count.error());
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*count, 0));
}

void roll_back(Connection& connection) {
  if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
}

StoreError stopped_or(StoreError error, const CancelFlags& stop_chain) {
  return cancelled_or(std::move(error), stop_chain);
}

// A channel of capacity 0: `send` returns once the receiver took the value,
// or false when the channel was closed first.
template <class T>
class Rendezvous {
 public:
  bool send(T&& value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    slot_.emplace(std::move(value));
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_ || !slot_; });
    return !slot_;
  }
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || slot_; });
    if (!slot_) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    changed_.notify_all();
    return value;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
  bool closed_ = false;
};

using Slice = std::vector<StreamRecord>;

struct ReaderResult {
  StoreResult<std::vector<import_sink::TopPeerEntry>> value = std::vector<import_sink::TopPeerEntry>{};
};

// One write transaction of the sliced import: the import flag, the writer,
// BEGIN IMMEDIATE retried while the engine is plainly busy (250 ms doubling,
// at most 5 retries), the body, COMMIT; rolled back on any failure.
class SliceTransaction {
 public:
  static StoreResult<SliceTransaction> begin(const Store& store, Connection& connection, const CancelFlags& stop_chain,
                                             RetryClock& clock) {
    std::optional<ImportWriteHold> hold;
    std::optional<WriterLock::Guard> guard;
    auto status = retry_busy_write(
        [&]() -> StoreStatus {
          guard.reset();
          hold.reset();
          if (import_sink::any_cancelled(stop_chain)) return fail(StoreErrorKind::cancelled);
          auto taken = ImportWriteHold::take(store);
          if (!taken) return fail(taken.error());
          hold.emplace(std::move(*taken));
          auto locked = lock_store_writer(store);
          if (!locked) return fail(locked.error());
          guard.emplace(std::move(*locked));
          return connection.exec("BEGIN IMMEDIATE");
        },
        stop_chain, clock);
    if (!status) {
      roll_back(connection);
      StoreError error = status.error();
      if (is_plain_database_busy(error)) error.kind = StoreErrorKind::busy;
      return fail(std::move(error));
    }
    return SliceTransaction(connection, std::move(*hold), std::move(*guard));
  }
  SliceTransaction(SliceTransaction&& other) noexcept
      : connection_(std::exchange(other.connection_, nullptr)),
        hold_(std::move(other.hold_)),
        guard_(std::move(other.guard_)) {}
  SliceTransaction& operator=(SliceTransaction&&) = delete;
  ~SliceTransaction() {
    if (connection_ != nullptr) roll_back(*connection_);
    guard_.reset();
    hold_.reset();
  }
  // Commits and lets go of the writer and the import flag, so the
  // checkpoint after a slice can take them.
  StoreStatus commit() {
    Connection* connection = std::exchange(connection_, nullptr);
    auto status = connection->exec("COMMIT");
    if (!status) roll_back(*connection);
    guard_.reset();
    hold_.reset();
    return status;
  }

 private:
  SliceTransaction(Connection& connection, ImportWriteHold hold, WriterLock::Guard guard)
      : connection_(&connection), hold_(std::move(hold)), guard_(std::move(guard)) {}
  Connection* connection_;
  // Released after the transaction ends: the guard before the flag.
  std::optional<ImportWriteHold> hold_;
  std::optional<WriterLock::Guard> guard_;
};

StoreResult<std::uint64_t> add_committed(std::uint64_t committed, std::uint64_t added) {
  if (committed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - added) {
    return fail(StoreErrorKind::record_limit);
  }
  return committed + added;
}

struct SliceLoopState {
  std::uint64_t committed_records = 1;
};

StoreStatus commit_slice(const SlicedImportRun& run, Connection& connection, TelegramImportContext& context,
                         Slice&& slice, SliceLoopState& state) {
  if (import_sink::any_cancelled(run.stop_chain)) return fail(StoreErrorKind::cancelled);
  auto transaction = SliceTransaction::begin(run.store, connection, run.stop_chain, run.clock);
  if (!transaction) return fail(transaction.error());
  auto watermark = max_message_revision_id(connection);
  if (!watermark) return fail(watermark.error());
  const std::size_t records = slice.size();
  for (StreamRecord& record : slice) {
    if (auto s = context.apply(std::move(record)); !s) return s;
  }
  if (auto s = context.end_slice(); !s) return s;
  if (auto s = bump_source_change_seq(connection); !s) return s;
  auto requested = request_profile_recompute_after_import(connection, *watermark, unix_now_secs());
  if (!requested) return fail(requested.error());
  auto committed = add_committed(state.committed_records, records);
  if (!committed) return fail(committed.error());
  if (auto s = connection.execute("UPDATE artifact_import_attempt SET state='partial',committed_records=?1 WHERE id=?2",
                                  static_cast<std::int64_t>(*committed), run.attempt_id);
      !s) {
    return s;
  }
  if (auto s = transaction->commit(); !s) return s;
  state.committed_records = *committed;
  if (auto s = run.progress_state.set_committed_records(*committed); !s) return s;
  const ImportProgress report{0, run.total_bytes, context.chats_opened(), context.messages_processed(), 0,
                              ImportPhase::importing};
  run.progress.after_capture_chunk(report);
  return checkpoint_archive_import(run.store, run.attempt_id, run.stop_chain, run.pause_requested, report,
                                   run.progress);
}

// The reader thread streams the export into slices; the caller's thread
// commits them. The channel is closed before the join on every path, so a
// reader blocked in `send` always returns.
StoreResult<std::vector<import_sink::TopPeerEntry>> commit_archive_chat_slices(const SlicedImportRun& run,
                                                                             Connection& connection,
                                                                             TelegramImportContext& context,
                                                                             SliceLoopState& state) {
  Rendezvous<Slice> channel;
  ReaderResult reader_result;
  std::thread reader([&] {
    try {
      auto source = new_artifact_chunk_reader(run.store, run.artifact_id, run.stop_chain);
      import_sink::RecordStream stream(
          run.slice_size,
          [&](Slice&& slice) -> StoreStatus {
            if (!channel.send(std::move(slice))) return fail(StoreErrorKind::cancelled);
            return {};
          },
          run.stop_chain);
      auto walked = import_sink::read_telegram_export(*source, stream);
      if (!walked) {
        reader_result.value = fail(walked.error());
      } else if (auto s = stream.finish(); !s) {
        reader_result.value = fail(s.error());
      } else {
        reader_result.value = stream.take_top_peers();
      }
    } catch (...) {
      reader_result.value = fail(StoreErrorKind::internal_error);
    }
    channel.close();
  });
  StoreStatus loop;
  while (auto slice = channel.receive()) {
    loop = commit_slice(run, connection, context, std::move(*slice), state);
    if (!loop) break;
  }
  channel.close();
  reader.join();
  if (!loop) {
    report_import_sqlite_failure(loop.error());
    return fail(loop.error());
  }
  return std::move(reader_result.value);
}

}  // namespace

StoreResult<ArtifactImportClaim> ArtifactImportClaim::take(std::string_view artifact_id) {
  std::lock_guard lock(claim_mutex());
  if (!claimed_artifacts().emplace(artifact_id).second) return fail(StoreErrorKind::busy);
  return ArtifactImportClaim(std::string(artifact_id));
}

ArtifactImportClaim::~ArtifactImportClaim() {
  if (!artifact_id_) return;
  std::lock_guard lock(claim_mutex());
  claimed_artifacts().erase(*artifact_id_);
}

StoreResult<TelegramExportSummary> summarize_telegram_artifact(const Store& store, std::string_view artifact_id,
                                                               const CancelFlags& stop_chain) {
  auto reader = new_artifact_chunk_reader(store, std::string(artifact_id), stop_chain);
  import_sink::CountingSink counting(stop_chain);
  auto summary = import_sink::read_telegram_export(*reader, counting);
  if (!summary) return fail(summary.error());
  if (summary->owner_external_id.empty()) return fail(StoreErrorKind::owner_invariant);
  return summary;
}

StoreStatus complete_telegram_artifact(Connection& connection, std::string_view artifact_id,
                                       std::string_view attempt_id, std::int64_t account_id,
                                       const TelegramExportSummary& summary, std::uint64_t identities,
                                       std::int64_t now) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (std::uint64_t count :
       {summary.chats, summary.messages, identities, summary.unknown_fields, summary.unknown_chat_types}) {
    if (count > kMax) return fail(StoreErrorKind::record_limit);
  }
  if (auto s = connection.exec("BEGIN IMMEDIATE"); !s) {
    roll_back(connection);
    return s;
  }
  auto status = connection.execute(
      "UPDATE artifact_blob SET account_id = ?1, chats_count = ?2, messages_count = ?3, identities_count = ?4, "
      "unknown_fields = ?5, unknown_chat_types = ?6, telegram_call_metadata_checked = 1, "
      "telegram_has_frequent_contacts = ?7, telegram_call_replay_failure = NULL, "
      "telegram_call_replay_failure_version = NULL WHERE id = ?8",
      account_id, static_cast<std::int64_t>(summary.chats), static_cast<std::int64_t>(summary.messages),
      static_cast<std::int64_t>(identities), static_cast<std::int64_t>(summary.unknown_fields),
      static_cast<std::int64_t>(summary.unknown_chat_types), summary.has_frequent_contacts, artifact_id);
  if (status) {
    status = connection.execute("UPDATE artifact_import_attempt SET state='completed',completed_at=?1 WHERE id=?2",
                                now, attempt_id);
  }
  if (status) status = connection.exec("COMMIT");
  roll_back(connection);
  return status;
}

StoreResult<TelegramArtifactImport> import_telegram_artifact(const Store& store, std::string_view artifact_id,
                                                             const CancelFlags& stop_chain,
                                                             const ProgressPublish& publish, std::uint64_t total_bytes,
                                                             std::string_view attempt_id) {
  auto claim = ArtifactImportClaim::take(artifact_id);
  if (!claim) return fail(claim.error());
  auto summary = summarize_telegram_artifact(store, artifact_id, stop_chain);
  if (!summary) return fail(summary.error());
  const auto report = [&](const ImportProgress& progress) {
    if (publish) publish(progress);
  };
  report(ImportProgress{0, total_bytes, 0, 0, 0, ImportPhase::importing});
  if (import_sink::any_cancelled(stop_chain)) return fail(StoreErrorKind::cancelled);
  auto reader = new_artifact_chunk_reader(store, std::string(artifact_id), stop_chain);

  auto session = ImportWriteSession::open(store);
  if (!session) return fail(session.error());
  Connection& connection = session->conn();

  // Everything from here to the commit is one transaction; any failure or
  // stop rolls it all back, the scratch table and the dropped index with it.
  auto body = [&]() -> StoreResult<ImportAccounts> {
    if (auto s = connection.exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
    auto watermark = max_message_revision_id(connection);
    if (!watermark) return fail(watermark.error());
    if (has_contact_list(*summary)) {
      if (auto s = connection.exec(import_sink::kCreateSeenTable); !s) return fail(s.error());
    }
    auto accounts = prepare_import_accounts(connection, *summary, artifact_id);
    if (!accounts) return fail(accounts.error());
    auto empty = connection.query_bool(
        "SELECT NOT EXISTS(SELECT 1 FROM graph_edge_aggregate)\n"
        "                    AND NOT EXISTS(SELECT 1 FROM message)");
    if (!empty) return fail(empty.error());
    if (*empty) {
      if (auto s = connection.exec("DROP INDEX graph_edge_unique"); !s) return fail(s.error());
    }
    TelegramImportSettings settings;
    settings.account_id = accounts->account_id;
    settings.owner_identity_id = accounts->owner_identity_id;
    settings.owner_external_id = summary->owner_external_id;
    settings.address_book_account_id = accounts->address_book_account_id;
    settings.artifact_id = std::string(artifact_id);
    settings.artifact_created_at = accounts->created_at;
    settings.total_bytes = total_bytes;
    settings.stop_chain = stop_chain;
    settings.unique_index = !*empty;
    settings.drop_seen_table = has_contact_list(*summary);
    settings.restore_edge_index = *empty;
    TelegramImportContext context(connection, std::move(settings), report);
    auto walked = import_sink::read_telegram_export(*reader, context);
    if (!walked) return fail(walked.error());
    if (import_sink::any_cancelled(stop_chain)) return fail(StoreErrorKind::cancelled);
    if (auto s = context.finish(); !s) return fail(s.error());
    if (import_sink::any_cancelled(stop_chain)) return fail(StoreErrorKind::cancelled);
    if (auto s = store_address_book_observation_count(connection, artifact_id, *accounts); !s) return fail(s.error());
    if (auto s = import_follow_ups(connection, stop_chain, accounts->account_id, *watermark); !s) {
      return fail(s.error());
    }
    if (auto s = connection.exec("COMMIT"); !s) return fail(s.error());
    return accounts;
  };
  auto accounts = body();
  roll_back(connection);
  if (!accounts) return fail(stopped_or(accounts.error(), stop_chain));

  auto identities = count_identities(connection, accounts->account_id);
  if (!identities) return fail(identities.error());
  report(ImportProgress{total_bytes, total_bytes, summary->chats, summary->messages, *identities,
                        ImportPhase::finalizing});
  if (auto s = complete_telegram_artifact(connection, artifact_id, attempt_id, accounts->account_id, *summary,
                                          *identities, unix_now_secs());
      !s) {
    return fail(s.error());
  }
  return TelegramArtifactImport{std::move(*summary), *identities};
}

StoreResult<std::int64_t> import_telegram_archive_chats(const SlicedImportRun& run,
                                                        const TelegramExportSummary& summary) {
  auto claim = ArtifactImportClaim::take(run.artifact_id);
  if (!claim) return fail(claim.error());
  auto pooled = run.store.connection();
  if (!pooled) return fail(pooled.error());
  Connection& connection = **pooled;

  // Set-up: staging of earlier runs dropped, accounts, the attempt partial.
  std::optional<ImportAccounts> accounts;
  {
    auto transaction = SliceTransaction::begin(run.store, connection, run.stop_chain, run.clock);
    if (!transaction) return fail(transaction.error());
    if (auto s = connection.execute("DELETE FROM import_contact_counter WHERE artifact_id=?1", run.artifact_id); !s) {
      return fail(s.error());
    }
    if (auto s = connection.execute("DELETE FROM import_pending_range WHERE artifact_id=?1", run.artifact_id); !s) {
      return fail(s.error());
    }
    auto prepared = prepare_import_accounts(connection, summary, run.artifact_id);
    if (!prepared) return fail(prepared.error());
    accounts = *prepared;
    if (auto s = connection.execute("UPDATE artifact_blob SET account_id=?1 WHERE id=?2", accounts->account_id,
                                    run.artifact_id);
        !s) {
      return fail(s.error());
    }
    if (auto s = bump_source_change_seq(connection); !s) return fail(s.error());
    if (auto s = connection.execute("UPDATE artifact_import_attempt SET state='partial',committed_records=1 WHERE id=?1",
                                    run.attempt_id);
        !s) {
      return fail(s.error());
    }
    if (auto s = transaction->commit(); !s) return fail(s.error());
  }
  if (auto s = run.progress_state.set_committed_records(1); !s) return fail(s.error());
  if (auto s = checkpoint_archive_import(run.store, run.attempt_id, run.stop_chain, run.pause_requested,
                                         ImportProgress{0, run.total_bytes, 0, 0, 1, ImportPhase::importing},
                                         run.progress);
      !s) {
    return fail(s.error());
  }

  TelegramImportSettings settings;
  settings.account_id = accounts->account_id;
  settings.owner_identity_id = accounts->owner_identity_id;
  settings.owner_external_id = summary.owner_external_id;
  settings.address_book_account_id = accounts->address_book_account_id;
  settings.artifact_id = run.artifact_id;
  settings.artifact_created_at = accounts->created_at;
  settings.total_bytes = run.total_bytes;
  settings.stop_chain = run.stop_chain;
  settings.pending_mode = true;
  TelegramImportContext context(connection, std::move(settings));
  SliceLoopState state;
  auto top_peers = commit_archive_chat_slices(run, connection, context, state);
  if (!top_peers) return fail(top_peers.error());
  if (context.chat_open()) return fail(StoreErrorKind::schema_error);
  if (auto s = checkpoint_archive_import(
          run.store, run.attempt_id, run.stop_chain, run.pause_requested,
          ImportProgress{run.total_bytes, run.total_bytes, context.chats_opened(), context.messages_processed(), 0,
                         ImportPhase::finalizing},
          run.progress);
      !s) {
    return fail(s.error());
  }

  // Final transaction: the frequent contacts, the staged ranges promoted,
  // the counters dropped, the follow-ups.
  auto transaction = SliceTransaction::begin(run.store, connection, run.stop_chain, run.clock);
  if (!transaction) return fail(transaction.error());
  auto watermark = max_message_revision_id(connection);
  if (!watermark) return fail(watermark.error());
  if (auto stored = import_sink::store_telegram_top_peers(connection, run.artifact_id, *top_peers); !stored) {
    return fail(stored.error());
  }
  if (auto s = connection.execute("DELETE FROM import_contact_counter WHERE artifact_id=?1", run.artifact_id); !s) {
    return fail(s.error());
  }
  if (auto s = connection.execute(
          "INSERT INTO archive_chat_range(chat_id,artifact_id,min_message_id,max_message_id,min_occurred_at,"
          "max_occurred_at) SELECT chat_id,artifact_id,min_message_id,max_message_id,min_occurred_at,max_occurred_at "
          "FROM import_pending_range WHERE artifact_id=?1 ON CONFLICT(chat_id,artifact_id) DO UPDATE SET "
          "min_message_id=MIN(archive_chat_range.min_message_id,excluded.min_message_id), "
          "max_message_id=MAX(archive_chat_range.max_message_id,excluded.max_message_id), "
          "min_occurred_at=COALESCE(MIN(archive_chat_range.min_occurred_at,excluded.min_occurred_at),"
          "archive_chat_range.min_occurred_at,excluded.min_occurred_at), "
          "max_occurred_at=COALESCE(MAX(archive_chat_range.max_occurred_at,excluded.max_occurred_at),"
          "archive_chat_range.max_occurred_at,excluded.max_occurred_at)",
          run.artifact_id);
      !s) {
    return fail(s.error());
  }
  if (auto s = connection.execute("DELETE FROM import_pending_range WHERE artifact_id=?1", run.artifact_id); !s) {
    return fail(s.error());
  }
  if (auto s = store_address_book_observation_count(connection, run.artifact_id, *accounts); !s) {
    return fail(s.error());
  }
  if (auto s = import_follow_ups(connection, run.stop_chain, accounts->account_id, *watermark); !s) {
    return fail(s.error());
  }
  if (auto s = bump_source_change_seq(connection); !s) return fail(s.error());
  std::uint64_t committed = state.committed_records;
  if (!top_peers->empty()) {
    auto added = add_committed(committed, top_peers->size());
    if (!added) return fail(added.error());
    committed = *added;
    if (auto s = connection.execute("UPDATE artifact_import_attempt SET committed_records=?1 WHERE id=?2",
                                    static_cast<std::int64_t>(committed), run.attempt_id);
        !s) {
      return fail(s.error());
    }
  }
  if (auto s = transaction->commit(); !s) return fail(s.error());
  if (!top_peers->empty()) {
    if (auto s = run.progress_state.set_committed_records(committed); !s) return fail(s.error());
  }
  return accounts->account_id;
}

}  // namespace velk::graph
