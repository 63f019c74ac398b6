#include "velk-graph/src/ingest/import_sink/archive_follow_ups.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "velk-graph/src/identity/attribute_observation.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/ingest/import_sink/call_metadata.h"
#include "velk-graph/src/ingest/import_sink/message_batch_writer.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph::import_sink {

namespace {

constexpr std::uint64_t kMaxCount = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

StoreStatus check_tokens(const CancelFlags& tokens) {
  if (any_cancelled(tokens)) return fail(StoreErrorKind::cancelled);
  return {};
}

struct BodyResult {
  std::uint64_t changes = 0;
};

// One attempt: writer lock, BEGIN IMMEDIATE, the body, the committed-count
// rule, the token check, COMMIT; anything else rolls back.
template <class Body>
StoreResult<std::uint64_t> attempt_follow_up(const Store& store, const FollowUpRun& run, std::uint64_t start,
                                             Body& body) {
  auto guard = lock_store_writer(store);
  if (!guard) return fail(guard.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  Connection& c = **conn;
  auto outcome = [&]() -> StoreResult<std::uint64_t> {
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
    auto changes = body(c);
    if (!changes) return fail(changes.error());
    std::uint64_t count = start;
    if (*changes > 0) {
      if (start > kMaxCount || *changes > kMaxCount - start) return fail(StoreErrorKind::record_limit);
      count = start + *changes;
      if (auto s = bump_source_change_seq(c); !s) return fail(s.error());
      if (run.attempt_id) {
        if (auto s = c.execute("UPDATE artifact_import_attempt SET committed_records = ?2 WHERE id = ?1",
                               *run.attempt_id, static_cast<std::int64_t>(count));
            !s) {
          return fail(s.error());
        }
      }
    }
    if (auto s = check_tokens(run.tokens); !s) return fail(s.error());
    if (auto s = c.exec("COMMIT"); !s) return fail(s.error());
    return count;
  }();
  if (!c.autocommit()) (void)c.exec("ROLLBACK");
  return outcome;
}

// The slot, the busy retries and the progress update shared by both
// follow-ups. `body(Connection&) -> StoreResult<std::uint64_t>` (changes).
template <class Body>
StoreResult<std::uint64_t> run_follow_up(const Store& store, const FollowUpRun& run, Body body) {
  RetryClock& clock = run.clock ? *run.clock : system_retry_clock();
  if (auto s = check_tokens(run.tokens); !s) return fail(s.error());
  auto snapshot = run.progress.snapshot();
  if (!snapshot) return fail(snapshot.error());
  const std::uint64_t start = snapshot->committed_records;
  auto slot = acquire_import_slot(store.import_gate().import_active, run.tokens, !run.attempt_id, clock);
  if (!slot) return fail(slot.error());
  std::uint64_t count = start;
  auto status = retry_busy_write(
      [&]() -> StoreStatus {
        auto attempt = attempt_follow_up(store, run, start, body);
        if (!attempt) {
          StoreError error = attempt.error();
          // A constraint violation means the artifact's rows disagree with
          // what the archive says: no retry can mend that.
          if (error.source && error.source->type == ErrorSource::Type::engine &&
              error.source->primary_code == SQLITE_CONSTRAINT) {
            return fail(StoreErrorKind::artifact_integrity_error);
          }
          return fail(std::move(error));
        }
        count = *attempt;
        return {};
      },
      run.tokens, clock);
  if (!status) return fail(report_import_sqlite_failure(status.error()));
  if (count > start) {
    if (auto s = run.progress.set_committed_records(count); !s) return fail(s.error());
  }
  return count;
}

bool valid_timing_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
}

}  // namespace

StoreResult<ImportSlot> acquire_import_slot(std::atomic<bool>& slot, const CancelFlags& tokens, bool wait,
                                            RetryClock& clock) {
  const auto deadline = clock.now() + kImportSlotWait;
  while (true) {
    if (auto s = check_tokens(tokens); !s) return fail(s.error());
    bool expected = false;
    if (slot.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return ImportSlot(&slot);
    if (!wait || clock.now() >= deadline) return fail(StoreErrorKind::busy);
    clock.sleep_for(kImportSlotPoll);
  }
}

StoreResult<std::optional<std::int64_t>> telegram_archive_needs_call_check(Connection& connection,
                                                                           std::string_view artifact_id) {
  auto stmt = connection.cached(
      "SELECT a.account_id FROM artifact_blob a JOIN source_account s ON s.id = a.account_id "
      "WHERE a.id = ?1 AND a.state = 'ready' AND a.source_family = 'archive' AND s.platform = 'telegram' "
      "AND a.telegram_call_metadata_checked = 0");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(artifact_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{stmt->column_int64(0)};
}

StoreResult<std::uint64_t> replay_telegram_archive_details(const Store& store, std::string_view artifact_id,
                                                           std::int64_t account_id,
                                                           const TelegramArchiveDetails& details,
                                                           const FollowUpRun& run) {
  if (!details.bio && details.contacts.empty() && details.calls.empty()) {
    if (auto s = check_tokens(run.tokens); !s) return fail(s.error());
    auto snapshot = run.progress.snapshot();
    if (!snapshot) return fail(snapshot.error());
    return snapshot->committed_records;
  }
  auto body = [&](Connection& c) -> StoreResult<std::uint64_t> {
    auto account = telegram_archive_needs_call_check(c, artifact_id);
    if (!account) return fail(account.error());
    if (!*account || **account != account_id) return std::uint64_t{0};
    std::uint64_t changes = 0;
    if (details.bio) {
      auto recorded = record_archive_bio(c, account_id, details.bio->first, details.bio->second, artifact_id);
      if (!recorded) return fail(recorded.error());
    }
    for (const ArchiveContact& contact : details.contacts) {
      auto stmt = c.cached(
          "SELECT i.id FROM source_account t "
          "JOIN source_account b ON b.platform = 'address_book' AND b.external_id = 'address_book:' || t.external_id "
          "JOIN source_identity i ON i.account_id = b.id AND i.external_id = ?2 "
          "WHERE t.id = ?1 AND EXISTS(SELECT 1 FROM identity_artifact_observation o "
          "WHERE o.identity_id = i.id AND o.artifact_id = ?3)");
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind_all(account_id, contact.identity_external_id, artifact_id); !b) return fail(b.error());
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) continue;
      const std::int64_t identity_id = stmt->column_int64(0);
      stmt->reset();
      auto added = record_address_book_added_on(c, identity_id, contact.added_at, artifact_id);
      if (!added) return fail(added.error());
      if (*added) ++changes;
    }
    for (const ArchiveCall& call : details.calls) {
      std::vector<std::int64_t> revisions;
      {
        auto stmt = c.cached(
            "SELECT r.id FROM chat ch JOIN message m ON m.chat_id = ch.id AND m.account_id = ch.account_id "
            "JOIN message_revision r ON r.message_id = m.id "
            "WHERE ch.account_id = ?1 AND ch.external_id = ?2 AND m.external_id = ?3 "
            "AND (r.content_hash = ?4 OR r.cross_source_hash = ?4) ORDER BY r.id");
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind_all(account_id, call.chat_external_id, call.message_external_id, call.content_hash);
            !b) {
          return fail(b.error());
        }
        while (true) {
          auto row = stmt->step();
          if (!row) return fail(row.error());
          if (!*row) break;
          revisions.push_back(stmt->column_int64(0));
        }
      }
      for (std::int64_t revision : revisions) {
        auto changed = enrich_phone_call_metadata(c, revision, "service", call.payload_metadata_json);
        if (!changed) return fail(changed.error());
        if (*changed) ++changes;
      }
    }
    return changes;
  };
  return run_follow_up(store, run, body);
}

StoreResult<std::uint64_t> finish_telegram_archive_metadata(const Store& store, std::string_view artifact_id,
                                                            const std::optional<std::vector<TopPeerEntry>>& top_peers,
                                                            const FollowUpRun& run) {
  bool flag_changed = false;
  auto body = [&](Connection& c) -> StoreResult<std::uint64_t> {
    flag_changed = false;
    auto account = telegram_archive_needs_call_check(c, artifact_id);
    if (!account) return fail(account.error());
    if (!*account) return std::uint64_t{0};
    const char* read_flag = "SELECT telegram_call_metadata_checked FROM artifact_blob WHERE id = ?1";
    auto before = c.query_int64(read_flag, artifact_id);
    if (!before) return fail(before.error());
    static const std::vector<TopPeerEntry> kNone;
    auto stored = store_telegram_top_peers(c, artifact_id, top_peers ? *top_peers : kNone);
    if (!stored) return fail(stored.error());
    if (auto s = c.execute(
            "UPDATE artifact_blob SET telegram_call_metadata_checked = 1, telegram_has_frequent_contacts = ?2, "
            "telegram_call_replay_failure = NULL, telegram_call_replay_failure_version = NULL WHERE id = ?1",
            artifact_id, top_peers.has_value());
        !s) {
      return fail(s.error());
    }
    if (c.changes() != 1) return fail(StoreErrorKind::artifact_integrity_error);
    auto after = c.query_int64(read_flag, artifact_id);
    if (!after) return fail(after.error());
    flag_changed = *before != *after;
    return static_cast<std::uint64_t>(*stored);
  };
  auto count = run_follow_up(store, run, body);
  if (!count) return count;
  if (flag_changed) {
    if (const auto& tracker = store.pool().change_tracker()) tracker->publish(kArchiveMetadataChange, false);
  }
  return count;
}

StoreResult<std::optional<StageTiming>> read_stage_timing(Connection& connection, std::string_view kind,
                                                          std::string_view stage) {
  auto stmt = connection.cached("SELECT mean_ms, samples FROM work_stage_timing WHERE kind = ?1 AND stage = ?2");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(kind, stage); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StageTiming>{};
  return std::optional<StageTiming>{StageTiming{stmt->column_int64(0), stmt->column_int64(1)}};
}

StoreStatus record_stage_timing(const Store& store, std::string_view kind, std::string_view stage,
                                std::uint64_t elapsed_ms, std::uint64_t rows, std::int64_t updated_at) {
  if (!valid_timing_name(kind) || !valid_timing_name(stage)) return fail(StoreErrorKind::invalid_selection);
  auto guard = lock_store_writer(store);
  if (!guard) return fail(guard.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  Connection& c = **conn;
  auto status = [&]() -> StoreStatus {
    if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
    auto existing = read_stage_timing(c, kind, stage);
    if (!existing) return fail(existing.error());
    std::uint64_t mean = elapsed_ms;
    std::uint64_t samples = 1;
    if (*existing) {
      const std::uint64_t s = (*existing)->samples < 0 ? 1 : static_cast<std::uint64_t>((*existing)->samples);
      const std::uint64_t m = (*existing)->mean_ms < 0 ? 0 : static_cast<std::uint64_t>((*existing)->mean_ms);
      const std::uint64_t w = std::min<std::uint64_t>(s, 4);
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      std::uint64_t weighted = (w != 0 && m > kMax / w) ? kMax : m * w;
      std::uint64_t numerator = weighted > kMax - elapsed_ms ? kMax : weighted + elapsed_ms;
      mean = numerator / (w + 1);
      samples = s == kMax ? kMax : s + 1;
    }
    if (elapsed_ms > kMaxCount || mean > kMaxCount || samples > kMaxCount || rows > kMaxCount) {
      return fail(StoreErrorKind::invalid_selection);
    }
    if (auto s = c.execute(
            "INSERT INTO work_stage_timing(kind, stage, last_ms, mean_ms, samples, rows, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(kind, stage) DO UPDATE SET last_ms = excluded.last_ms, "
            "mean_ms = excluded.mean_ms, samples = excluded.samples, rows = excluded.rows, "
            "updated_at = excluded.updated_at",
            kind, stage, static_cast<std::int64_t>(elapsed_ms), static_cast<std::int64_t>(mean),
            static_cast<std::int64_t>(samples), static_cast<std::int64_t>(rows), std::max<std::int64_t>(updated_at, 0));
        !s) {
      return s;
    }
    return c.exec("COMMIT");
  }();
  if (!c.autocommit()) (void)c.exec("ROLLBACK");
  return status;
}

}  // namespace velk::graph::import_sink
