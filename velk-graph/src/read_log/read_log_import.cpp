#include "velk-graph/src/read_log/read_log_import.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include <openssl/crypto.h>

#include "velk-graph/src/agent/mail_handoff_settlement.h"
#include "velk-graph/src/ai_execution/agent_state_epoch.h"
#include "velk-graph/src/read_log/read_receipt.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::size_t kHandoffsPerState = 200;
constexpr std::int64_t kThreadKeysPerHandoff = 2000;

void add(std::uint64_t& total, std::uint64_t more) {
  total = std::numeric_limits<std::uint64_t>::max() - total < more ? std::numeric_limits<std::uint64_t>::max()
                                                                    : total + more;
}

std::unexpected<ReadLogImportError> import_failed(std::string code, std::optional<StoreErrorKind> kind = {}) {
  return std::unexpected(ReadLogImportError{std::move(code), kind});
}

ReadLogCursor read_cursor(const ReadLogPaths& paths) {
  auto file = open_read_log_file(paths.cursor, O_RDONLY);
  if (!file) return {};
  std::array<char, kReadLogCursorReadBytes> buffer{};
  const auto got = ::read(file->get(), buffer.data(), buffer.size());
  if (got <= 0) return {};
  return parse_read_log_cursor(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
}

struct OpenedLog {
  ReadLogFd fd;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};

// Nothing when the file does not exist; an error for any other failure.
std::expected<std::optional<OpenedLog>, ReadLogFailure> open_log(const std::filesystem::path& path) {
  int open_errno = 0;
  auto fd = open_read_log_file(path, O_RDONLY, &open_errno);
  if (!fd) {
    if (open_errno == ENOENT) return std::optional<OpenedLog>{};
    return std::unexpected(fd.error());
  }
  struct stat info {};
  if (::fstat(fd->get(), &info) != 0) return std::unexpected(ReadLogFailure::system_error);
  return std::optional<OpenedLog>{
      OpenedLog{std::move(*fd), static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size)}};
}

struct Batch {
  std::vector<ReadLogLine> lines;
  std::uint64_t bad = 0;
  ReadLogCursor position;
  bool writer_busy = false;
};

std::expected<Batch, ReadLogFailure> read_batch(const ReadLogPaths& paths, const ReadLogCursor& cursor) {
  Batch batch;
  batch.position = cursor;
  int open_errno = 0;
  auto lock = open_read_log_file(paths.lock, O_RDONLY, &open_errno);
  if (!lock) {
    if (open_errno == ENOENT) return batch;
    return std::unexpected(lock.error());
  }
  if (::flock(lock->get(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      batch.writer_busy = true;
      return batch;
    }
    return std::unexpected(ReadLogFailure::system_error);
  }
  auto current = open_log(paths.log);
  if (!current) return std::unexpected(current.error());
  const auto take = [&](const OpenedLog& log, std::uint64_t start, std::size_t max) -> std::expected<void, ReadLogFailure> {
    auto read = read_log_lines_from(log.fd.get(), start, max);
    if (!read) return std::unexpected(read.error());
    for (auto& line : read->lines) batch.lines.push_back(std::move(line));
    add(batch.bad, read->bad);
    batch.position = {log.inode, read->end_offset};
    return {};
  };
  if (*current && (*current)->inode == cursor.inode) {
    const auto start = (*current)->size < cursor.offset ? 0 : cursor.offset;
    if (auto done = take(**current, start, kReadLogBatchLines); !done) return std::unexpected(done.error());
    return batch;
  }
  auto previous = open_log(paths.previous);
  if (!previous) return std::unexpected(previous.error());
  if (*previous) {
    const auto start = (*previous)->inode == cursor.inode ? cursor.offset : 0;
    if (auto done = take(**previous, start, kReadLogBatchLines); !done) return std::unexpected(done.error());
  }
  if (*current && batch.lines.size() < kReadLogBatchLines) {
    if (auto done = take(**current, 0, kReadLogBatchLines - batch.lines.size()); !done) {
      return std::unexpected(done.error());
    }
  }
  return batch;
}

// Writes the cursor through a temporary file renamed over it. False when the
// writer holds the lock (the batch loop ends quietly).
std::expected<bool, ReadLogFailure> store_cursor(const ReadLogPaths& paths, const ReadLogCursor& cursor) {
  auto suffix = random_hex_id();
  if (!suffix) return std::unexpected(ReadLogFailure::system_error);
  const auto temp = paths.cursor.parent_path() / (".tmp" + *suffix);
  struct TempFile {
    std::filesystem::path path;
    bool keep = false;
    ~TempFile() {
      if (!keep) ::unlink(path.c_str());
    }
  } cleanup{temp};
  auto file = open_read_log_file(temp, O_WRONLY | O_CREAT | O_EXCL);
  if (!file) return std::unexpected(file.error());
  const auto text = read_log_cursor_json(cursor);
  if (::write(file->get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return std::unexpected(ReadLogFailure::system_error);
  }
  auto lock = open_read_log_file(paths.lock, O_RDWR | O_CREAT);
  if (!lock) return std::unexpected(lock.error());
  if (::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(ReadLogFailure::system_error);
  }
  if (::fsync(file->get()) != 0) return std::unexpected(ReadLogFailure::system_error);
  if (::rename(temp.c_str(), paths.cursor.c_str()) != 0) return std::unexpected(ReadLogFailure::system_error);
  cleanup.keep = true;
  if (auto synced = sync_read_log_directory(paths.cursor); !synced) return std::unexpected(synced.error());
  return true;
}

bool usable_release(const ReadLogEntry& entry) {
  return entry.read_id && !entry.grant_ref && (entry.tool == "get_mail_handoff") == entry.handoff_ref.has_value();
}

struct StoredCounts {
  std::uint64_t imported = 0;
  std::uint64_t rejected = 0;
  std::uint64_t handoffs_read = 0;
};

StoreResult<StoredCounts> store_entries(const Store& store, const std::vector<ReadLogEntry>& entries) {
  auto guard = lock_store_writer(store);
  if (!guard) return fail(guard.error());
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  return run_in_write_frame(**conn, [&](Connection& c) -> StoreResult<StoredCounts> {
    StoredCounts counts;
    for (const auto& e : entries) {
      if (!validate_read_log_line(e)) {
        add(counts.rejected, 1);
        continue;
      }
      if (e.outcome == "released") {
        if (!usable_release(e)) {
          add(counts.rejected, 1);
          continue;
        }
        if (auto s = c.execute("UPDATE mcp_read_log SET outcome='ok', object_count=?4\n"
                               "     WHERE read_id=?1 AND handoff_ref IS ?2 AND tool=?3\n"
                               "       AND outcome='prepared' AND grant_ref IS NULL\n"
                               "       AND topic_key IS ?5 AND goal_ref IS ?6 AND session_ref IS ?7",
                               *e.read_id, e.handoff_ref, e.tool, e.object_count, e.topic_key, e.goal_ref,
                               e.session_ref);
            !s) {
          return fail(s.error());
        }
        if (c.changes() > 0 && e.handoff_ref) {
          if (auto s = c.execute("UPDATE mail_handoff SET state='read',read_at=max(?2,created_at)\n"
                                 "                             WHERE id=?1 AND state='offered'",
                                 *e.handoff_ref, e.at);
              !s) {
            return fail(s.error());
          }
          add(counts.handoffs_read, static_cast<std::uint64_t>(c.changes()));
        }
        continue;
      }
      auto duplicate =
          e.read_id ? c.query_int64("SELECT EXISTS(SELECT 1 FROM mcp_read_log INDEXED BY mcp_read_log_by_read_id\n"
                                    "     WHERE read_id=?1)",
                                    *e.read_id)
                    : c.query_int64("SELECT EXISTS(SELECT 1 FROM mcp_read_log INDEXED BY mcp_read_log_by_time\n"
                                    "     WHERE at=?1 AND client_label=?2 AND tool=?3 AND topic_key IS ?4\n"
                                    "       AND handoff_ref IS ?5 AND object_count=?6 AND outcome=?7\n"
                                    "       AND read_id IS NULL AND grant_ref IS NULL AND goal_ref IS ?8 AND "
                                    "session_ref IS ?9)",
                                    e.at, e.client_label, e.tool, e.topic_key, e.handoff_ref, e.object_count,
                                    e.outcome, e.goal_ref, e.session_ref);
      if (!duplicate) return fail(duplicate.error());
      if (*duplicate != 0) continue;
      if (auto s = c.execute("INSERT INTO mcp_read_log(client_label,tool,topic_key,handoff_ref,\n"
                             "                       object_count,outcome,at,grant_ref,read_id,goal_ref,session_ref)\n"
                             "                     VALUES(?2,?3,?4,?5,?6,?7,?1,?8,?9,?10,?11)",
                             e.at, e.client_label, e.tool, e.topic_key, e.handoff_ref, e.object_count, e.outcome,
                             e.grant_ref, e.read_id, e.goal_ref, e.session_ref);
          !s) {
        return fail(s.error());
      }
      add(counts.imported, 1);
    }
    return counts;
  });
}

StoreResult<std::uint64_t> settle_handoffs(const Store& store, StoreGenerations generations) {
  std::vector<HandoffDone> done;
  {
    auto conn = store.connection();
    if (!conn) return fail(conn.error());
    for (const std::string_view state : {"offered", "read"}) {
      auto list = (*conn)->prepare(
          "SELECT id,thread_keys,created_at,topic_key\n"
          "     FROM mail_handoff INDEXED BY mail_handoff_by_state\n"
          "     WHERE state=?1 ORDER BY created_at DESC LIMIT ?2");
      if (!list) return fail(list.error());
      if (auto b = list->bind_text(1, state); !b) return fail(b.error());
      if (auto b = list->bind_int64(2, static_cast<std::int64_t>(kHandoffsPerState)); !b) return fail(b.error());
      struct Handoff {
        std::int64_t id;
        std::string thread_keys;
        std::int64_t created_at;
        std::string topic_key;
      };
      std::vector<Handoff> handoffs;
      for (;;) {
        auto row = list->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        handoffs.push_back({list->column_int64(0), list->column_text_or_empty(1), list->column_int64(2),
                            list->column_text_or_empty(3)});
      }
      for (const auto& h : handoffs) {
        auto answered = (*conn)->prepare(
            "SELECT MIN(mail.occurred_at)\n"
            "     FROM (SELECT value AS thread_key FROM json_each(?1) LIMIT ?3) listed\n"
            "     CROSS JOIN mail_thread thread INDEXED BY mail_thread_by_key\n"
            "       ON thread.thread_key=listed.thread_key\n"
            "     CROSS JOIN mail_thread_member member ON member.thread_id=thread.id\n"
            "     CROSS JOIN gmail_mail_revision revision ON revision.id=member.mail_revision_id\n"
            "     CROSS JOIN gmail_mail mail ON mail.id=revision.mail_id\n"
            "     WHERE thread.last_at>?2 AND member.from_role='owner' AND mail.occurred_at>?2\n"
            "       AND EXISTS(SELECT 1 FROM mail_topic topic INDEXED BY mail_topic_by_fingerprint\n"
            "         CROSS JOIN mail_topic_member topic_member\n"
            "           ON topic_member.topic_id=topic.id AND topic_member.thread_id=thread.id\n"
            "         WHERE topic.member_fingerprint=?4 AND topic.state='active')");
        if (!answered) return fail(answered.error());
        if (auto b = answered->bind_text(1, h.thread_keys); !b) return fail(b.error());
        if (auto b = answered->bind_int64(2, h.created_at); !b) return fail(b.error());
        if (auto b = answered->bind_int64(3, kThreadKeysPerHandoff); !b) return fail(b.error());
        if (auto b = answered->bind_text(4, h.topic_key); !b) return fail(b.error());
        auto row = answered->step();
        if (!row) return fail(row.error());
        if (*row && answered->column_text(0)) done.push_back({h.id, answered->column_int64(0)});
      }
    }
  }
  return settle_mail_handoffs(store, generations, done);
}

}  // namespace

std::expected<ReadLogLines, ReadLogFailure> read_log_lines_from(int fd, std::uint64_t start, std::size_t max_lines) {
  ReadLogLines out;
  out.end_offset = start;
  if (max_lines == 0) return out;
  std::string buffer(kReadLogReadBytes, '\0');
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const auto got = ::pread(fd, buffer.data() + filled, buffer.size() - filled, static_cast<off_t>(start + filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadLogFailure::system_error);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  const std::string_view data(buffer.data(), filled);
  std::size_t pos = 0;
  while (out.lines.size() < max_lines) {
    const auto newline = data.find('\n', pos);
    if (newline == std::string_view::npos) break;
    const auto text = data.substr(pos, newline - pos);
    pos = newline + 1;
    if (text.size() > kReadLogMaxLineBytes) {
      add(out.bad, 1);
      continue;
    }
    auto line = parse_read_log_line(text);
    if (!line || !validate_read_log_line(normalize_read_log_line(*line))) {
      add(out.bad, 1);
      continue;
    }
    out.lines.push_back(std::move(*line));
  }
  out.end_offset = start + pos;
  return out;
}

std::optional<ReadLogEntry> admit_read_log_line(const ReadLogLine& line, ReadLogAdmission& admission) {
  auto entry = normalize_read_log_line(line);
  const auto refuse = [&]() -> std::optional<ReadLogEntry> {
    add(admission.refused, 1);
    return std::nullopt;
  };
  const bool prepare_release = line.outcome == "prepared" || line.outcome == "released";
  if (!prepare_release) {
    if (!entry.grant_ref) return entry;
    // Compared in constant time: the generation is derived from the secret.
    if (line.generation && line.generation->size() == admission.grant_generation.size() &&
        CRYPTO_memcmp(line.generation->data(), admission.grant_generation.data(), line.generation->size()) == 0) {
      return entry;
    }
    return refuse();
  }
  if (line.generation) {
    if (verify_read_receipt(line, admission.receipt_key, admission.epoch)) return entry;
    return refuse();
  }
  if (!line.grant_ref && entry.read_id && (line.outcome == "released" || line.object_count == 0)) {
    entry.read_id.reset();
    if (line.outcome == "released") {
      entry.session_ref.reset();
      entry.outcome = "unverified_released";
    } else {
      entry.outcome = "unverified_prepared";
    }
    return entry;
  }
  return refuse();
}

std::expected<ReadLogImportStats, ReadLogImportError> import_read_log(const std::filesystem::path& directory,
                                                                      const Store& store,
                                                                      StoreGenerations generations) {
  const auto paths = read_log_paths(directory);
  ReadLogCursor cursor = read_cursor(paths);
  ReadLogImportStats stats;
  const auto guard_holds = [&] { return store.generations() == generations; };
  if (!guard_holds()) return stats;

  ReadLogAdmission admission;
  const AgentAuditSecret secret = agent_audit_secret(store);
  admission.receipt_key = secret.bytes;
  {
    auto conn = store.connection();
    if (!conn) return import_failed("read_log_store_failed", conn.error().kind);
    auto epoch = read_agent_state_epoch(**conn);
    if (!epoch) return import_failed("read_log_store_failed", epoch.error().kind);
    admission.epoch = std::move(*epoch);
    admission.grant_generation = contact_grant_generation(secret.bytes, admission.epoch);
  }
  struct EpochWipe {
    std::string& text;
    ~EpochWipe() { OPENSSL_cleanse(text.data(), text.size()); }
  } wipe{admission.epoch};

  for (std::size_t run = 0; run < kReadLogMaxBatches; ++run) {
    if (!guard_holds()) return stats;
    auto batch = read_batch(paths, cursor);
    if (!batch) return import_failed("read_log_unreadable");
    if (batch->writer_busy) break;
    const auto refused_before = admission.refused;
    std::vector<ReadLogEntry> entries;
    for (const auto& line : batch->lines) {
      if (auto entry = admit_read_log_line(line, admission)) entries.push_back(std::move(*entry));
    }
    StoredCounts stored;
    if (!entries.empty()) {
      auto written = store_entries(store, entries);
      if (!written) return import_failed("read_log_store_failed", written.error().kind);
      stored = *written;
    }
    add(stats.imported, stored.imported);
    add(stats.rejected, batch->bad);
    add(stats.rejected, admission.refused - refused_before);
    add(stats.rejected, stored.rejected);
    add(stats.handoffs_read, stored.handoffs_read);
    if (!(batch->position == cursor)) {
      auto moved = store_cursor(paths, batch->position);
      if (!moved) return import_failed("read_log_cursor_failed");
      if (!*moved) break;
      cursor = batch->position;
    }
    if (batch->lines.size() != kReadLogBatchLines) break;
  }

  if (!guard_holds()) return stats;
  auto settled = settle_handoffs(store, generations);
  if (!settled) return import_failed("handoff_settle_failed", settled.error().kind);
  add(stats.handoffs_done, *settled);
  return stats;
}

}  // namespace velk::graph
