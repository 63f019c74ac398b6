#include <gtest/gtest.h>

#include "velk-graph/src/passage/evidence_passage.h"
#include "velk-graph/src/passage/hybrid_evidence_search.h"
#include "velk-graph/tests/support/message_search_graph.h"

namespace velk::graph::passage {
namespace {

TEST(EvidenceKeys, RevisionKeySyntax) {
  struct Case {
    const char* key;
    bool revision;
    std::optional<std::int64_t> id;
  };
  const Case cases[] = {
      {"evidence-revision:42", true, 42},
      {"evidence-revision:+42", true, 42},
      {"evidence-revision:-7", true, -7},
      {"evidence-revision:-9223372036854775808", true, INT64_MIN},
      {"evidence-revision:9223372036854775808", true, std::nullopt},
      {"evidence-revision:4x2", true, std::nullopt},
      {"evidence-revision:", true, std::nullopt},
      {"evidence-revision:+", true, std::nullopt},
      {"unit:chat:1", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_revision_key(c.key);
    EXPECT_EQ(parsed.has_value(), c.revision) << c.key;
    if (parsed) {
      EXPECT_EQ(parsed->revision_id, c.id) << c.key;
    }
  }
  EXPECT_EQ(chunk_body("hdr:body", 4), "body");
  EXPECT_EQ(chunk_body("hdr", 10), "");
  EXPECT_EQ(chunk_body("\u00E9x", 1), "");  // inside a character
  EXPECT_EQ(chunk_body("abc", 0), "abc");
}

struct PassageFixture {
  test::MessageSearchGraph g;
  std::int64_t tg = g.telegram();
  std::int64_t group = g.chat(tg, "chat-g", "private_group", "group");

  void chunk(const std::string& id, std::int64_t revision, const std::string& text) {
    g.exec("INSERT INTO evidence_embedding_chunk(id,revision_id,ordinal,content_hash,chunk_text,created_at) "
           "VALUES(?1,?2,0,'h',?3,1)",
           id, revision, text);
  }
};

TEST(EvidencePassage, RevisionAndUnitPassages) {
  PassageFixture f;
  const auto first = f.g.message(f.group, 0, "morning hello", 1);
  const auto second = f.g.message(f.group, 0, "the invoice and the deadline", 2);
  const auto lone = f.g.message(f.group, 0, "lone text", 3);
  f.g.unit("unit-pair", {first, second});
  f.chunk("unit-pair", first, "header|morning hello the invoice");
  f.g.unit("unit-lone", {lone});
  f.g.exec("UPDATE context_unit SET header_bytes=7 WHERE unit_key='unit-lone'");
  f.chunk("unit-lone", lone, "HEADER:chunk body of the lone unit");

  auto reader = PassageReader::open(f.g.conn());
  ASSERT_TRUE(reader) << reader.error().describe();
  const auto terms = passage_terms_for_query("invoice deadline");

  auto by_revision = reader->load("evidence-revision:+" + std::to_string(second), nullptr, terms);
  ASSERT_TRUE(by_revision) << by_revision.error().describe();
  ASSERT_TRUE(*by_revision);
  EXPECT_EQ((*by_revision)->excerpt, "the invoice and the deadline");
  EXPECT_FALSE((*by_revision)->unit_id);

  // Several members: the member matching most terms is shown.
  auto pair = reader->load("unit-pair", nullptr, terms);
  ASSERT_TRUE(pair && *pair);
  EXPECT_EQ((*pair)->revision.revision_id, second);
  // Without terms: the chunk's revision.
  pair = reader->load("unit-pair", nullptr, {});
  ASSERT_TRUE(pair && *pair);
  EXPECT_EQ((*pair)->revision.revision_id, first);
  // One member: the chunk text after its header.
  auto single = reader->load("unit-lone", nullptr, terms);
  ASSERT_TRUE(single && *single);
  EXPECT_EQ((*single)->excerpt, "chunk body of the lone unit");
  // The caller's passage wins.
  const PrecomputedPassage given{first, "given text"};
  pair = reader->load("unit-pair", &given, terms);
  ASSERT_TRUE(pair && *pair);
  EXPECT_EQ((*pair)->excerpt, "given text");

  EXPECT_FALSE(*reader->load("unit-missing", nullptr, terms));
  EXPECT_FALSE(*reader->load("evidence-revision:999999", nullptr, terms));
  EXPECT_EQ(reader->load("evidence-revision:4x2", nullptr, terms).error().kind, StoreErrorKind::invalid_embedding);
  f.g.exec("UPDATE context_unit SET stale=1 WHERE unit_key='unit-lone'");
  EXPECT_FALSE(*reader->load("unit-lone", nullptr, terms));
  f.g.exec("UPDATE message_revision SET evidence_status='rebuild_required' WHERE id=?1", second);
  EXPECT_FALSE(*reader->load("evidence-revision:" + std::to_string(second), nullptr, terms));
}

TEST(HybridEvidenceSearch, LexicalOnlyWithCoverageAndRelaxedFallback) {
  PassageFixture f;
  std::atomic<bool> cancel{false};
  // "common" is in more messages than the limit; "rare" in one; "alpha"
  // and "rare" never together with "common".
  for (int i = 0; i < 5; ++i) f.g.message(f.group, 0, "common word " + std::to_string(i), 10 + i);
  const auto rare = f.g.message(f.group, 0, "a rare find", 100);
  const auto alpha = f.g.message(f.group, 0, "alpha beta", 101);

  HybridEvidenceRequest request;
  request.query = "common rare alpha";
  request.lexical_limit = 3;
  auto strict = hybrid_evidence_search(f.g.conn(), request, 10, false, cancel);
  ASSERT_TRUE(strict) << strict.error().describe();
  EXPECT_TRUE(strict->hits.empty());
  EXPECT_EQ(strict->coverage_code, std::optional<std::string>("embeddings_unavailable"));
  EXPECT_EQ(strict->mode, 0);

  request.allow_relaxed = true;
  auto relaxed = hybrid_evidence_search(f.g.conn(), request, 10, false, cancel);
  ASSERT_TRUE(relaxed);
  std::vector<std::string> keys;
  for (const auto& h : relaxed->hits) keys.push_back(h.evidence_key);
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> expected{"evidence-revision:" + std::to_string(rare),
                                    "evidence-revision:" + std::to_string(alpha)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(keys, expected);
  EXPECT_FALSE(hybrid_evidence_search(f.g.conn(), request, 10, /*forbid_relaxed=*/true, cancel)->hits.size());

  // Fused scores fall with the lexical rank; every hit keeps its record.
  request = {};
  request.query = "common";
  request.lexical_limit = 5;
  auto fused = hybrid_evidence_search(f.g.conn(), request, 10, false, cancel);
  ASSERT_TRUE(fused);
  ASSERT_EQ(fused->hits.size(), 5U);
  EXPECT_TRUE(fused->lexical_limit_reached);
  for (std::size_t i = 0; i < fused->hits.size(); ++i) {
    EXPECT_EQ(fused->hits[i].lexical_rank, std::optional<std::uint32_t>(i + 1));
    EXPECT_DOUBLE_EQ(fused->hits[i].fused_score, 1.0 / (61.0 + static_cast<double>(i)));
    ASSERT_TRUE(fused->hits[i].lexical);
  }

  // A vector without any generation, and a generation without a vector.
  request.query_vector = std::vector<float>{0.5f};
  EXPECT_EQ(hybrid_evidence_search(f.g.conn(), request, 10, false, cancel)->coverage_code,
            std::optional<std::string>("no_active_embedding_generation"));
  request.query_generation = "gen-old";
  auto fallback = hybrid_evidence_search(f.g.conn(), request, 10, false, cancel);
  EXPECT_TRUE(fallback->fallback_generation);
  EXPECT_EQ(fallback->coverage_code, std::optional<std::string>("semantic_pending"));

  request.search_scope = "person_all";
  EXPECT_EQ(hybrid_evidence_search(f.g.conn(), request, 10, false, cancel).error().kind,
            StoreErrorKind::invalid_selection);
  request.search_scope.clear();
  request.occurred_at_or_after = 5;
  request.occurred_at_or_before = 4;
  EXPECT_EQ(hybrid_evidence_search(f.g.conn(), request, 10, false, cancel).error().kind,
            StoreErrorKind::invalid_embedding);
}

}  // namespace
}  // namespace velk::graph::passage
