#include "velk-graph/src/ingest/artifacts/artifact_capture.h"

#include <gtest/gtest.h>

#include "velk-graph/src/ingest/artifacts/import_attempts.h"
#include "velk-graph/src/storage/content_digest.h"
#include "velk-graph/src/storage/uuid_v7.h"
#include "velk-graph/src/writer_gate/import_gate.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

// A memory source that counts what was taken from it.
class CountingStream final : public import_sink::ByteStream {
 public:
  explicit CountingStream(std::string bytes) : bytes_(std::move(bytes)) {}
  std::expected<std::size_t, import_sink::ByteReadError> read(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min(out.size(), bytes_.size() - offset_);
    std::memcpy(out.data(), bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  std::size_t taken() const { return offset_; }

 private:
  std::string bytes_;
  std::size_t offset_ = 0;
};

struct Capture {
  explicit Capture(test::PersonGraph& graph) : g(graph) {}
  test::PersonGraph& g;
  std::vector<ImportProgress> reports;
  ActivityProgressTarget target{[this](const ImportProgress& p) { reports.push_back(p); }, nullptr};

  std::string new_artifact() {
    auto id = new_uuid_v7();
    EXPECT_TRUE(id);
    g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'capturing',1)", *id);
    return *id;
  }

  StoreResult<CaptureOutcome> run(import_sink::ByteStream& source, std::uint64_t declared, const std::string& artifact,
                                  CancelFlags flags = {}, std::optional<std::string> expected = std::nullopt) {
    auto attempt = new_uuid_v7();
    EXPECT_TRUE(attempt);
    return capture_artifact(CaptureRequest{*attempt, std::move(flags), declared, source, g.store(), artifact, target,
                                           std::move(expected), 1000});
  }
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xff);
  return bytes;
}

TEST(ArtifactCapture, ChunksDigestAndAttemptBySize) {
  test::PersonGraph g;
  Capture capture{g};
  struct Case {
    std::size_t size;
    std::int64_t chunks;
    std::int64_t last_chunk;
  };
  for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{1'048'576, 1, 1'048'576}, Case{1'048'577, 2, 1}}) {
    SCOPED_TRACE(c.size);
    const std::string bytes = pattern(c.size);
    CountingStream source(bytes);
    const std::string artifact = capture.new_artifact();
    auto out = capture.run(source, c.size, artifact);
    ASSERT_TRUE(out) << out.error().describe();
    EXPECT_EQ(out->artifact_id, artifact);
    EXPECT_FALSE(out->duplicate);
    EXPECT_FALSE(out->already_complete);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob_chunk WHERE artifact_id=?1", artifact), c.chunks);
    if (c.chunks > 0) {
      EXPECT_EQ(g.query("SELECT length(data) FROM artifact_blob_chunk WHERE artifact_id=?1 AND ordinal=?2", artifact,
                        c.chunks - 1),
                c.last_chunk);
    }
    EXPECT_EQ(g.text("SELECT content_hash||'|'||state FROM artifact_blob WHERE id=?1", artifact),
              blake3_hex(std::string_view(bytes)) + "|ready");
    EXPECT_EQ(g.text("SELECT state||'|'||duplicate||'|'||ifnull(completed_at,'-') FROM artifact_import_attempt "
                     "WHERE id=?1",
                     out->attempt_id),
              "captured|0|-");
    // The stored bytes read back through the store's chunk source.
    auto reader = new_artifact_chunk_reader(g.store(), artifact, {});
    std::string back(c.size + 1, '\0');
    std::size_t got = 0;
    for (;;) {
      auto n = reader->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(back.data()) + got,
                                                    back.size() - got));
      ASSERT_TRUE(n);
      if (*n == 0) break;
      got += *n;
    }
    EXPECT_EQ(got, c.size);
    EXPECT_TRUE(back.substr(0, got) == bytes);
    EXPECT_EQ(capture.reports.size(), static_cast<std::size_t>(c.chunks));
    if (!capture.reports.empty()) {
      EXPECT_EQ(capture.reports.back().bytes_processed, c.size);
    }
    capture.reports.clear();
  }
  EXPECT_EQ(blake3_hex(std::string_view()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(ArtifactCapture, SourceOtherThanDeclaredIsRefused) {
  test::PersonGraph g;
  Capture capture{g};
  struct Case {
    std::size_t actual;
    std::uint64_t declared;
    std::size_t taken;           // bytes read from the source
    std::int64_t stored_chunks;  // left for the caller to delete
  };
  for (const Case& c : {Case{20, 10, 11, 0}, Case{10, 20, 10, 1}, Case{1'048'577, 1'048'576, 1'048'577, 1},
                        Case{5'000'000, 1'048'576, 1'048'577, 1}, Case{1, 0, 1, 0}}) {
    SCOPED_TRACE(c.actual);
    CountingStream source(pattern(c.actual));
    const std::string artifact = capture.new_artifact();
    auto out = capture.run(source, c.declared, artifact);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, StoreErrorKind::artifact_integrity_error);
    EXPECT_EQ(source.taken(), c.taken);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob_chunk WHERE artifact_id=?1", artifact), c.stored_chunks);
    EXPECT_EQ(g.text("SELECT state FROM artifact_blob WHERE id=?1", artifact), "capturing");
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_import_attempt WHERE artifact_id=?1", artifact), 0);
  }
  CountingStream source("abc");
  auto wrong = capture.run(source, 3, capture.new_artifact(), {}, std::string(64, '0'));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, StoreErrorKind::artifact_integrity_error);
}

TEST(ArtifactCapture, SameBytesAgainReuseTheStoredArtifact) {
  test::PersonGraph g;
  Capture capture{g};
  const std::string bytes = pattern(3000);
  auto capture_once = [&]() {
    CountingStream source(bytes);
    const std::string artifact = capture.new_artifact();
    auto out = capture.run(source, bytes.size(), artifact);
    EXPECT_TRUE(out) << out.error().describe();
    return std::pair(artifact, out.value_or(CaptureOutcome{}));
  };
  const auto [first, first_out] = capture_once();

  // Never imported to the end: a new 'captured' attempt on the old artifact.
  const auto [second, second_out] = capture_once();
  EXPECT_EQ(second_out.artifact_id, first);
  EXPECT_FALSE(second_out.duplicate);
  EXPECT_FALSE(second_out.already_complete);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob WHERE id=?1", second), 0);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob_chunk WHERE artifact_id=?1", second), 0);

  // Completed but its evidence is not whole (address-book rows never counted).
  g.exec("UPDATE artifact_import_attempt SET state='completed', completed_at=5 WHERE id=?1", first_out.attempt_id);
  const auto [third, third_out] = capture_once();
  EXPECT_TRUE(third_out.duplicate);
  EXPECT_FALSE(third_out.already_complete);
  EXPECT_EQ(g.text("SELECT state||'|'||duplicate FROM artifact_import_attempt WHERE id=?1", third_out.attempt_id),
            "captured|1");

  // Completed and intact: the attempt is a finished duplicate.
  g.exec("UPDATE artifact_blob SET address_book_observation_count=0 WHERE id=?1", first);
  const auto [fourth, fourth_out] = capture_once();
  EXPECT_EQ(fourth_out.artifact_id, first);
  EXPECT_TRUE(fourth_out.duplicate);
  EXPECT_TRUE(fourth_out.already_complete);
  EXPECT_EQ(g.text("SELECT state||'|'||duplicate||'|'||completed_at FROM artifact_import_attempt WHERE id=?1",
                   fourth_out.attempt_id),
            "duplicate|1|1000");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob"), 1);
  auto summary = duplicate_import_summary(g.store(), fourth_out.artifact_id, fourth_out.attempt_id);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->warnings, std::vector<std::string>{"exact_duplicate_reused"});
}

TEST(ArtifactCapture, HeldImportFlagAndStopFlag) {
  test::PersonGraph g;
  Capture capture{g};
  {
    g.store().import_gate().import_active.store(true);
    CountingStream source("hello");
    const std::string artifact = capture.new_artifact();
    auto out = capture.run(source, 5, artifact);
    g.store().import_gate().import_active.store(false);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, StoreErrorKind::busy);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM artifact_blob_chunk WHERE artifact_id=?1", artifact), 0);
  }
  {
    auto stop = std::make_shared<std::atomic<bool>>(true);
    CountingStream source("hello");
    auto out = capture.run(source, 5, capture.new_artifact(), {stop});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, StoreErrorKind::cancelled);
    EXPECT_EQ(source.taken(), 0u);
  }
  // The flag is free again after a capture.
  CountingStream source("hello");
  ASSERT_TRUE(capture.run(source, 5, capture.new_artifact()));
  EXPECT_FALSE(g.store().import_gate().import_active.load());
}

TEST(ArtifactCapture, QueueFormReportsToTheJobAndStopsWhenItIsCancelled) {
  test::PersonGraph g;
  Capture capture(g);
  auto table = std::make_shared<SourceImportJobTable>();
  JobProgressTarget job(table, "job", nullptr);
  auto run = [&](const std::string& bytes) {
    CountingStream source(bytes);
    auto attempt = new_uuid_v7();
    auto out = capture_artifact(CaptureRequest{*attempt, {}, bytes.size(), source, g.store(), capture.new_artifact(),
                                               job, std::nullopt, 1});
    return std::pair(std::move(out), source.taken());
  };
  // A job the runtime no longer knows: cancelled before anything is read.
  auto [refused, taken] = run(pattern(10));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(taken, 0u);

  table->register_job("job");
  auto [done, all] = run(pattern(1'048'577));
  ASSERT_TRUE(done) << done.error().describe();
  auto entry = table->entry("job");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->stage, 2);
  EXPECT_EQ(entry->unit, "bytes");
  EXPECT_EQ(entry->processed, 1'048'577u);
  EXPECT_EQ(entry->total, 1'048'577u);
}

TEST(ArtifactCapture, StoredBytesAndDigestCannotChange) {
  test::PersonGraph g;
  Capture capture{g};
  CountingStream source("hello");
  const std::string artifact = capture.new_artifact();
  ASSERT_TRUE(capture.run(source, 5, artifact));
  auto chunk = g.conn().execute("UPDATE artifact_blob_chunk SET data=x'00' WHERE artifact_id=?1", artifact);
  ASSERT_FALSE(chunk);
  EXPECT_NE(chunk.error().describe().find("artifact_blob_chunk data is immutable"), std::string::npos);
  auto hash = g.conn().execute("UPDATE artifact_blob SET content_hash='x' WHERE id=?1", artifact);
  ASSERT_FALSE(hash);
  EXPECT_NE(hash.error().describe().find("artifact_blob content_hash is immutable"), std::string::npos);
}

}  // namespace
}  // namespace velk::graph
