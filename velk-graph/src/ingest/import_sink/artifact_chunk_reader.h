#pragma once
// The byte stream of a stored export: the artifact's chunks in ordinal
// order, fetched one at a time from an injected chunk source, watching the
// run's cancellation flags before every read.
#include <atomic>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/ingest/import_sink/byte_input.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::import_sink {

// The run's stop flags: its own and its parents'.
using CancelFlags = std::vector<std::shared_ptr<const std::atomic<bool>>>;
bool any_cancelled(const CancelFlags& flags);

// Where the chunks of an artifact come from. `fetch` answers the chunk's
// bytes, none when no chunk has that ordinal, or the store's failure.
class ArtifactChunkSource {
 public:
  virtual ~ArtifactChunkSource() = default;
  virtual StoreResult<std::optional<std::string>> fetch(std::string_view artifact_id, std::uint64_t ordinal) = 0;
};

// Chunks held in memory (tests, benchmarks, the fuzz target).
class MemoryChunkSource final : public ArtifactChunkSource {
 public:
  explicit MemoryChunkSource(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  // Splits `bytes` into chunks of `chunk_size` bytes.
  static std::shared_ptr<MemoryChunkSource> split(std::string_view bytes, std::size_t chunk_size);
  StoreResult<std::optional<std::string>> fetch(std::string_view artifact_id, std::uint64_t ordinal) override;
  // Makes every fetch from `ordinal` on fail with `error`.
  void fail_from(std::uint64_t ordinal, StoreError error);
  std::uint64_t fetches() const { return fetches_; }

 private:
  std::vector<std::string> chunks_;
  std::optional<std::uint64_t> fail_from_;
  StoreError failure_;
  std::uint64_t fetches_ = 0;
};

class ArtifactChunkReader final : public ByteStream {
 public:
  ArtifactChunkReader(std::shared_ptr<ArtifactChunkSource> source, std::string artifact_id, CancelFlags flags);

  // Copies from the current chunk; fetches the next when it is used up.
  // The stream ends at the first missing ordinal or the first empty chunk.
  std::expected<std::size_t, ByteReadError> read(std::span<std::uint8_t> out) override;
  // The unread rest of the current chunk, fetching the next when it is used up.
  std::expected<std::span<const std::uint8_t>, ByteReadError> next_block(std::span<std::uint8_t> scratch) override;
  std::optional<StoreError> recorded_failure() const override { return recorded_; }

 private:
  // Makes sure the current chunk has unread bytes unless the stream ended.
  std::expected<void, ByteReadError> fill();

  std::shared_ptr<ArtifactChunkSource> source_;
  std::string artifact_id_;
  CancelFlags flags_;
  std::string chunk_;
  std::size_t position_ = 0;
  std::uint64_t next_ordinal_ = 0;
  bool at_end_ = false;
  std::optional<StoreError> recorded_;
};

std::unique_ptr<ArtifactChunkReader> new_artifact_chunk_reader(std::shared_ptr<ArtifactChunkSource> source,
                                                               std::string artifact_id, CancelFlags flags);

// The scan pass's byte stream: reports the bytes read so far (with the
// job's total) before a read once the count reaches the next mark, then
// moves the mark 262,144 bytes past the count. A report that answers false
// fails the read with "import checkpoint stopped".
class ProgressByteStream final : public ByteStream {
 public:
  static constexpr std::uint64_t kReportEvery = 262'144;
  using Report = std::function<bool(std::uint64_t bytes_read, std::uint64_t total_bytes)>;

  ProgressByteStream(ByteStream& inner, std::uint64_t total_bytes, std::uint64_t first_mark, Report report)
      : inner_(inner), total_(total_bytes), mark_(first_mark), report_(std::move(report)) {}
  std::expected<std::size_t, ByteReadError> read(std::span<std::uint8_t> out) override;
  std::optional<StoreError> recorded_failure() const override { return inner_.recorded_failure(); }
  std::uint64_t bytes_read() const { return read_; }

 private:
  ByteStream& inner_;
  std::uint64_t total_;
  std::uint64_t mark_;
  Report report_;
  std::uint64_t read_ = 0;

  // Reports when the count has reached the mark; false when the job refused.
  bool report_due();
};

}  // namespace velk::graph::import_sink
