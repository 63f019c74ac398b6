#pragma once
// Copying one source stream (an opened file, or one member of an opened ZIP
// archive) into a new artifact's chunks, finishing it under one transaction
// that also opens its import attempt, and the checkpoint an archive import
// passes between its write transactions.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/ingest/artifacts/artifact_store.h"
#include "velk-graph/src/ingest/artifacts/import_progress.h"
#include "velk-graph/src/ingest/import_sink/byte_input.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

inline constexpr std::size_t kArtifactChunkBytes = 1'048'576;

struct CaptureRequest {
  std::string attempt_id;
  CancelFlags stop_chain;
  std::uint64_t declared_size = 0;
  import_sink::ByteStream& source;
  const Store& store;
  std::string artifact_id;  // the row the caller inserted as 'capturing'
  ImportProgressTarget& progress;
  std::optional<std::string> expected_hash;
  std::int64_t selected_at = 0;
};

struct CaptureOutcome {
  std::string artifact_id;  // the new artifact, or the older ready one holding the same bytes
  std::string attempt_id;
  bool duplicate = false;
  bool already_complete = false;
  bool operator==(const CaptureOutcome&) const = default;
};

// Stores the source in chunks of 1 MiB (one short write each, under the
// import flag and the writer), then in one transaction sets the digest or
// reuses an older ready artifact with the same digest, and inserts the
// attempt. A source that yields more bytes than declared fails with
// "artifact_integrity_error" at the first extra byte, before it is stored;
// fewer bytes or another digest than expected fail the same way. The
// partial artifact is left for the caller to delete.
StoreResult<CaptureOutcome> capture_artifact(const CaptureRequest& request);

// A read-only file as a byte stream.
class FileByteStream final : public import_sink::ByteStream {
 public:
  static StoreResult<FileByteStream> open(const std::filesystem::path& path);
  FileByteStream(FileByteStream&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  FileByteStream& operator=(FileByteStream&&) = delete;
  ~FileByteStream() override;
  std::expected<std::size_t, import_sink::ByteReadError> read(std::span<std::uint8_t> out) override;

 private:
  explicit FileByteStream(std::FILE* file) : file_(file) {}
  std::FILE* file_ = nullptr;
};

// Between write transactions: a pause request makes the attempt 'paused';
// the progress goes to the host (the interface form only for validating
// reports); a set stop flag ends the run with "cancelled" (the attempt stays
// as it is); otherwise the attempt is 'partial'.
StoreStatus checkpoint_archive_import(const Store& store, std::string_view attempt_id, const CancelFlags& stop_chain,
                                      const std::atomic<bool>& pause_requested, const ImportProgress& report,
                                      ImportProgressTarget& target);

}  // namespace velk::graph
