#include "velk-graph/src/ingest/artifacts/artifact_capture.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/ingest/artifacts/import_write_hold.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/content_digest.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/writer_gate/import_gate.h"

namespace velk::graph {
namespace {

StoreStatus store_chunk(const Store& store, std::string_view artifact_id, std::int64_t ordinal,
                        std::span<const std::uint8_t> bytes) {
  auto session = ImportWriteSession::open(store);
  if (!session) return fail(session.error());
  return session->conn().execute("INSERT INTO artifact_blob_chunk(artifact_id,ordinal,data) VALUES(?1,?2,?3)", artifact_id,
                          ordinal, BlobView(bytes));
}

struct Finished {
  std::string target;
  bool finished = false;
  bool complete = false;
  bool reused = false;
};

StoreResult<Finished> finish_in_transaction(Connection& c, const CaptureRequest& request,
                                            const std::string& content_hash) {
  Finished out;
  {
    auto stmt = c.prepare("SELECT id FROM artifact_blob WHERE content_hash=?1 AND state='ready'");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(content_hash); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    out.reused = *row;
    out.target = out.reused ? stmt->column_text_or_empty(0) : request.artifact_id;
  }
  auto finished = c.query_bool(
      "SELECT EXISTS(SELECT 1 FROM artifact_import_attempt WHERE artifact_id=?1 AND state IN "
      "('completed','duplicate'))",
      out.target);
  if (!finished) return fail(finished.error());
  out.finished = *finished;
  if (out.finished) {
    auto complete = evaluate_artifact_evidence_completeness(c, out.target);
    if (!complete) return fail(complete.error());
    out.complete = *complete;
  }
  if (!out.reused) {
    if (auto s = c.execute("UPDATE artifact_blob SET content_hash=?1,state='ready' WHERE id=?2", content_hash,
                           request.artifact_id);
        !s) {
      return fail(s.error());
    }
  }
  if (auto s = c.execute(
          "INSERT INTO artifact_import_attempt(id,artifact_id,selected_at,state,duplicate,completed_at) "
          "VALUES(?1,?2,?3,?4,?5,?6)",
          request.attempt_id, out.target, request.selected_at, out.complete ? "duplicate" : "captured",
          out.finished ? 1 : 0,
          out.complete ? std::optional<std::int64_t>(request.selected_at) : std::nullopt);
      !s) {
    return fail(s.error());
  }
  if (auto s = c.exec("COMMIT"); !s) return fail(s.error());
  return out;
}

}  // namespace

StoreResult<CaptureOutcome> capture_artifact(const CaptureRequest& request) {
  Blake3Digest digest;
  std::vector<std::uint8_t> buffer(kArtifactChunkBytes, 0);
  std::int64_t ordinal = 0;
  std::uint64_t stored = 0;
  ImportProgress progress;
  progress.total_bytes = request.declared_size;
  for (;;) {
    if (import_sink::any_cancelled(request.stop_chain)) return fail(StoreErrorKind::cancelled);
    progress.bytes_processed = stored;
    if (auto s = request.progress.before_capture_chunk(progress); !s) return fail(s.error());
    // Never read more than one byte past the declared size: a growing file
    // or an inflating archive member must not fill the disk.
    const std::uint64_t room = request.declared_size - stored;
    const std::size_t want = room >= buffer.size() ? buffer.size() : static_cast<std::size_t>(room) + 1;
    std::size_t filled = 0;
    while (filled < want) {
      auto got = request.source.read(std::span<std::uint8_t>(buffer.data() + filled, want - filled));
      if (!got) return fail(StoreErrorKind::io_error);
      if (*got == 0) break;
      filled += *got;
    }
    if (filled == 0) break;
    if (filled > room) return fail(StoreErrorKind::artifact_integrity_error);
    const std::span<const std::uint8_t> bytes(buffer.data(), filled);
    digest.update(bytes);
    if (auto s = store_chunk(request.store, request.artifact_id, ordinal, bytes); !s) return fail(s.error());
    stored += filled;
    ++ordinal;
    progress.bytes_processed = stored;
    request.progress.after_capture_chunk(progress);
  }
  if (stored != request.declared_size) return fail(StoreErrorKind::artifact_integrity_error);
  const std::string content_hash = digest.finish_hex();
  if (request.expected_hash && *request.expected_hash != content_hash) {
    return fail(StoreErrorKind::artifact_integrity_error);
  }

  auto session = ImportWriteSession::open(request.store);
  if (!session) return fail(session.error());
  Connection& c = session->conn();
  if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
  auto finished = finish_in_transaction(c, request, content_hash);
  if (!finished) {
    if (!c.autocommit()) (void)c.exec("ROLLBACK");
    return fail(finished.error());
  }
  if (finished->reused) {
    if (auto s = delete_artifact_on_connection(c, request.artifact_id); !s) return fail(s.error());
  }
  return CaptureOutcome{finished->target, request.attempt_id, finished->finished, finished->complete};
}

StoreResult<FileByteStream> FileByteStream::open(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return fail(StoreError::io(errno, "open import source"));
  return FileByteStream(file);
}

FileByteStream::~FileByteStream() {
  if (file_ != nullptr) std::fclose(file_);
}

std::expected<std::size_t, import_sink::ByteReadError> FileByteStream::read(std::span<std::uint8_t> out) {
  const std::size_t got = std::fread(out.data(), 1, out.size(), file_);
  if (got == 0 && std::ferror(file_) != 0) return std::unexpected(import_sink::ByteReadError{"file read failed"});
  return got;
}

StoreStatus checkpoint_archive_import(const Store& store, std::string_view attempt_id, const CancelFlags& stop_chain,
                                      const std::atomic<bool>& pause_requested, const ImportProgress& report,
                                      ImportProgressTarget& target) {
  if (pause_requested.load(std::memory_order_acquire)) {
    if (auto s = set_import_attempt_state(store, attempt_id, "paused", std::nullopt, stop_chain); !s) return s;
  }
  if (auto s = target.checkpoint_report(report); !s) return s;
  if (import_sink::any_cancelled(stop_chain)) return fail(StoreErrorKind::cancelled);
  return set_import_attempt_state(store, attempt_id, "partial", std::nullopt, stop_chain);
}

}  // namespace velk::graph
