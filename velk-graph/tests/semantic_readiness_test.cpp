#include <gtest/gtest.h>

#include <cmath>

#include "velk-graph/src/semantic/deferred_vectors.h"
#include "velk-graph/src/semantic/semantic_readiness.h"
#include "velk-graph/tests/support/message_search_graph.h"

namespace velk::graph::semantic {
namespace {

struct ReadinessFixture {
  test::MessageSearchGraph g;
  QueryEmbeddingIdentity identity{"manifest-1", "cpu", "contract-1", std::string(kChunkerContract)};

  ReadinessFixture() {
    g.exec("INSERT INTO embedding_model_manifest(id,model_id,revision,dimension,max_tokens,query_prefix,"
           "passage_prefix,artifacts_hash,contract_hash,created_at) VALUES('manifest-1','m','r',4,512,'q','p','a',"
           "'contract-1',1)");
  }
  void generation(const std::string& id, const std::string& state, std::int64_t created_at,
                  std::string chunker = std::string(kChunkerContract)) {
    g.exec("INSERT INTO embedding_generation(id,manifest_id,backend,state,created_at,chunker) "
           "VALUES(?1,'manifest-1','cpu',?2,?3,?4)",
           id, state, created_at, chunker);
  }
  void job(const std::string& generation, const std::string& chunk, const std::string& state) {
    g.exec("INSERT INTO embedding_generation_job(generation_id,chunk_id,state,updated_at) VALUES(?1,?2,?3,1)",
           generation, chunk, state);
  }
  StoreResult<SemanticStatus> resolve(std::optional<std::vector<float>>& vector, bool keep = true,
                                      const SemanticRuntimeSnapshot* snapshot = nullptr) {
    return resolve_semantic_side(g.conn(), vector, identity, keep, snapshot);
  }
};

TEST(SemanticReadiness, GenerationsAndIdentity) {
  ReadinessFixture f;
  std::optional<std::vector<float>> vector = std::vector<float>{1, 0, 0, 0};
  auto status = f.resolve(vector);
  ASSERT_TRUE(status) << status.error().describe();
  EXPECT_EQ(status->kind, SemanticStatusKind::no_generation);
  EXPECT_FALSE(vector);

  // Building generations: the newest with jobs is reported.
  const auto tg = f.g.telegram();
  const auto chat = f.g.chat(tg, "c", "private_group", "group");
  const auto r = f.g.message(chat, 0, "text", 1);
  f.g.exec("INSERT INTO evidence_embedding_chunk(id,revision_id,ordinal,content_hash,chunk_text,created_at) "
           "VALUES('chunk-1',?1,0,'h','text',1)",
           r);
  f.generation("gen-a", "building", 5);
  f.generation("gen-b", "building", 9);
  vector = std::vector<float>{1, 0, 0, 0};
  status = f.resolve(vector);
  EXPECT_EQ(status->kind, SemanticStatusKind::no_generation);  // no jobs yet
  f.job("gen-a", "chunk-1", "complete");
  f.job("gen-b", "chunk-1", "pending");
  vector = std::vector<float>{1, 0, 0, 0};
  status = f.resolve(vector);
  ASSERT_EQ(status->kind, SemanticStatusKind::building);
  EXPECT_EQ(status->building->id, "gen-b");
  EXPECT_EQ(status->building->total_jobs, 1);
  EXPECT_EQ(status->building->completed_jobs, 0);
  EXPECT_TRUE(vector);

  // An active generation whose chunker differs in its last item.
  std::string old_chunker(kChunkerContract);
  old_chunker.replace(old_chunker.size() - 3, 3, ";v2");
  f.generation("gen-old", "active", 3, old_chunker);
  vector = std::vector<float>{1, 0, 0, 0};
  status = f.resolve(vector);
  EXPECT_EQ(status->kind, SemanticStatusKind::identity_mismatch);
  EXPECT_FALSE(vector);

  f.identity.chunker.clear();
  EXPECT_EQ(f.resolve(vector).error().kind, StoreErrorKind::invalid_embedding);
}

TEST(SemanticReadiness, CoverageVerdictAndItsCache) {
  ReadinessFixture f;
  f.generation("gen-1", "active", 1);
  const auto tg = f.g.telegram();
  const auto chat = f.g.chat(tg, "c", "private_group", "group");
  // A blank message outside every unit leaves the index complete.
  f.g.message(chat, 0, " \u00A0 \u3000", 1);
  EXPECT_FALSE(*compute_index_incomplete(f.g.conn(), "gen-1"));
  const auto r = f.g.message(chat, 0, "real words", 2);
  EXPECT_TRUE(*compute_index_incomplete(f.g.conn(), "gen-1"));

  auto state = std::make_shared<SemanticRuntimeState>();
  SemanticRuntimeSnapshot snapshot;
  snapshot.state = state;
  snapshot.change_reading = 7;
  std::optional<std::vector<float>> vector = std::vector<float>{1, 0, 0, 0};
  auto status = f.resolve(vector, false, &snapshot);
  ASSERT_TRUE(status) << status.error().describe();
  EXPECT_EQ(status->kind, SemanticStatusKind::incomplete);
  EXPECT_FALSE(vector);  // dropped: the switch is off
  ASSERT_TRUE(state->last_verdict);
  EXPECT_EQ(state->last_verdict->verdict, kVerdictIncomplete);
  EXPECT_EQ(state->last_verdict->change_reading, 7);

  // Complete the coverage: a unit with a stored vector.
  f.g.unit("unit-1", {r});
  f.g.exec("INSERT INTO evidence_embedding_chunk(id,revision_id,ordinal,content_hash,chunk_text,created_at) "
           "VALUES('unit-1',?1,0,?2,'real words',1)",
           r, std::string(64, 'a'));
  f.job("gen-1", "unit-1", "complete");
  f.g.exec("INSERT INTO embedding_vector(generation_id,chunk_id,dimension,vector_hash,vector_blob,created_at) "
           "VALUES('gen-1','unit-1',4,'vh',x'00000000',1)");
  EXPECT_FALSE(*compute_index_incomplete(f.g.conn(), "gen-1"));
  // An unchanged reading still answers from the record.
  snapshot.last_verdict = state->last_verdict;
  vector = std::vector<float>{1, 0, 0, 0};
  EXPECT_EQ(f.resolve(vector, true, &snapshot)->kind, SemanticStatusKind::incomplete);
  EXPECT_TRUE(vector);  // kept: the switch is on
  snapshot.last_verdict.reset();
  snapshot.semantic_backend = false;
  EXPECT_EQ(f.resolve(vector, true, &snapshot)->kind, SemanticStatusKind::ready);
  EXPECT_TRUE(state->verdict_published);

  // The candidate load prepares with its two parameters.
  auto stmt = f.g.conn().prepare(resident_vector_candidate_sql());
  ASSERT_TRUE(stmt) << stmt.error().describe();
  ASSERT_TRUE(stmt->bind_text(1, "gen-1"));
  ASSERT_TRUE(stmt->bind_text(15, "[\"unit-1\"]"));
  auto row = stmt->step();
  ASSERT_TRUE(row) << row.error().describe();
}

TEST(DeferredVectors, ProbeCodesAndDigests) {
  DeferredVectorsState state;
  EXPECT_EQ(probe_deferred_vectors(state, "g1"), 0U);
  state.in_flight_key = "g1";
  EXPECT_EQ(probe_deferred_vectors(state, "g1"), 1U);
  state.in_flight_key.reset();
  state.has_resident = true;
  EXPECT_EQ(probe_deferred_vectors(state, "g1"), 2U);  // no key recorded
  state.recorded_key = "g1";
  state.resident_identity = 4;
  state.recorded_for_identity = 3;
  EXPECT_EQ(probe_deferred_vectors(state, "g1"), 2U);  // recorded for another copy
  state.recorded_for_identity = 4;
  state.resident_count = 5;
  EXPECT_EQ(probe_deferred_vectors(state, "g1"), 8U);
  EXPECT_EQ(probe_deferred_vectors(state, "g2"), 2U);
  request_deferred_vectors_refresh(state);
  EXPECT_TRUE(state.refresh_requested);

  DeferredEvidenceFilter filter;
  EXPECT_EQ(deferred_filter_json(filter), "{}");
  filter.occurred_at_or_before = 9;
  filter.person_all = true;
  filter.chat_id = "c";
  EXPECT_EQ(deferred_filter_json(filter), R"({"chatId":"c","searchScope":"person_all","occurredAtOrBefore":9})");

  const std::vector<float> zero{0.0f, 1.0f};
  const std::vector<float> negative_zero{-0.0f, 1.0f};
  DeferredSearchRequest base;
  base.generation_key = "g1";
  base.query_vector = zero;
  base.requested = 20;
  base.scope.accounts_json = "[1,2]";
  auto digest = [](const DeferredSearchRequest& r) { return *deferred_search_digest(r); };
  const auto d0 = digest(base);
  EXPECT_EQ(d0, digest(base));
  auto other = base;
  other.query_vector = negative_zero;
  EXPECT_NE(d0, digest(other));
  other = base;
  other.scope.accounts_json = "[2,1]";
  EXPECT_NE(d0, digest(other));
  // With a seed the rest of the scope does not count.
  other = base;
  other.scope.deferral_seed = "seed-1";
  auto seeded = other;
  seeded.scope.accounts_json = "[9]";
  EXPECT_EQ(digest(other), digest(seeded));
  EXPECT_NE(digest(other), d0);
  other = base;
  other.option_bytes = {1, 0};
  EXPECT_NE(d0, digest(other));
}

}  // namespace
}  // namespace velk::graph::semantic
