#include <gtest/gtest.h>

#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/src/people_search/evidence_resolution.h"
#include "velk-graph/src/people_search/people_search_engine.h"
#include "velk-graph/tests/support/message_search_graph.h"

namespace velk::graph::people_search {
namespace {

// Ann, Bob and Cat write in a Telegram group; Ann also in her direct chat.
struct PeopleFixture {
  test::MessageSearchGraph g;
  std::int64_t tg = g.telegram();
  std::int64_t ann = g.person();
  std::int64_t bob = g.person();
  std::int64_t cat = g.person();
  std::int64_t ann_id = g.identity(ann, tg, "ann");
  std::int64_t bob_id = g.identity(bob, tg, "bob");
  std::int64_t cat_id = g.identity(cat, tg, "cat");
  std::int64_t group = g.chat(tg, "chat-group", "private_group", "group");
  std::int64_t direct = g.chat(tg, "chat-ann", "personal_chat", "dm", ann_id);
  std::atomic<bool> cancel{false};

  void project() {
    auto refreshed = refresh_contact_projection(g.store(), {});
    ASSERT_TRUE(refreshed) << refreshed.error().describe();
  }
  PeopleSearchRequest request(std::string text) {
    PeopleSearchRequest r;
    r.text = std::move(text);
    r.people_limit = 10;
    r.hits_per_person = 2;
    return r;
  }
  StoreResult<PeopleSearchAnswer> search(const PeopleSearchRequest& r, std::uint8_t mode = 0,
                                         std::optional<ContextRequest> context = std::nullopt) {
    PeopleSearchServices services{g.store()};
    return run_people_search(services, r, mode, cancel, context);
  }
  std::vector<std::string> people(const PeopleSearchAnswer& answer) {
    std::vector<std::string> out;
    for (const auto& p : answer.people) out.push_back(p.contact.public_id);
    return out;
  }
};

TEST(PeopleSearchEngine, RequestBounds) {
  PeopleFixture f;
  f.project();
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t people_limit;
    std::uint32_t hits;
    std::uint8_t mode;
    std::optional<StoreErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"4096 bytes", std::string(4096, 'a'), 10, 2, 0, std::nullopt},
      {"4097 bytes", std::string(4097, 'a'), 10, 2, 0, StoreErrorKind::record_limit},
      {"16385 bytes", std::string(16385, 'a'), 10, 2, 0, StoreErrorKind::record_limit},
      {"blank", " \t\u00A0\u3000", 10, 2, 0, StoreErrorKind::invalid_selection},
      {"people 50", "x", 50, 2, 0, std::nullopt},
      {"people 51", "x", 51, 2, 2, StoreErrorKind::invalid_selection},
      {"people 0", "x", 0, 2, 3, StoreErrorKind::invalid_selection},
      {"wide 300", "x", 300, 2, 3, std::nullopt},
      {"wide 301", "x", 301, 2, 3, StoreErrorKind::invalid_selection},
      {"hits 5", "x", 10, 5, 0, std::nullopt},
      {"hits 6", "x", 10, 6, 0, StoreErrorKind::invalid_selection},
      {"hits 0", "x", 10, 0, 0, StoreErrorKind::invalid_selection},
  };
  for (const Case& c : cases) {
    auto r = f.request(c.text);
    r.people_limit = c.people_limit;
    r.hits_per_person = c.hits;
    auto answer = f.search(r, c.mode);
    if (c.error) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().kind, *c.error) << c.name;
    } else {
      EXPECT_TRUE(answer) << c.name << ": " << answer.error().describe();
    }
  }
  // 16384 bytes pass the entry and fail in the engine, on its own bound.
  auto r = f.request(std::string(16384, 'a'));
  EXPECT_EQ(f.search(r).error().kind, StoreErrorKind::record_limit);
  f.cancel = true;
  EXPECT_EQ(f.search(f.request("x")).error().kind, StoreErrorKind::cancelled);

  EXPECT_EQ(evidence_hit_limit(3, 120), 240U);
  EXPECT_EQ(evidence_hit_limit(3, 40), 100U);
  EXPECT_EQ(evidence_hit_limit(0, 50), 100U);
}

TEST(PeopleSearchEngine, FindsAuthorsWithExactHits) {
  PeopleFixture f;
  f.g.message(f.group, f.bob_id, "we should plan the quarterly offsite soon", 300);
  const auto ann_first = f.g.message(f.direct, f.ann_id, "the quarterly offsite is in Lisbon", 200);
  f.g.message(f.group, f.ann_id, "offsite budget is approved", 100);
  f.g.message(f.group, f.ann_id, "offsite travel booked", 90);
  f.g.message(f.group, f.cat_id, "nothing related", 80);
  f.project();

  auto answer = f.search(f.request("\u00ABquarterly offsite\u00BB"));
  ASSERT_TRUE(answer) << answer.error().describe();
  EXPECT_EQ(answer->people.size(), 2U);
  EXPECT_EQ(answer->total_people, 2U);
  EXPECT_EQ(answer->total_hits, 2U);
  EXPECT_EQ(answer->degraded_reason, std::optional<std::string>("embeddings_unavailable"));
  EXPECT_EQ(answer->retrieval_mode, 0);
  EXPECT_FALSE(answer->reranker);
  for (const auto& person : answer->people) {
    ASSERT_EQ(person.hits.size(), 1U);
    const auto& hit = person.hits[0];
    EXPECT_EQ(hit.match_kind, "exact");
    EXPECT_NE(hit.snippet.find("\u27E6quarterly offsite\u27E7"), std::string::npos) << hit.snippet;
    EXPECT_EQ(hit.platform, "telegram");
  }
  const auto& ann_hit = answer->people[0].contact.public_id == f.g.public_id(f.ann) ? answer->people[0].hits[0]
                                                                                      : answer->people[1].hits[0];
  EXPECT_EQ(ann_hit.chat_kind, "direct");
  EXPECT_EQ(ann_hit.message.occurred_at, std::optional<std::int64_t>(200));
  (void)ann_first;

  // Hits per person and counts: Ann has three offsite messages.
  auto r = f.request("offsite");
  r.hits_per_person = 2;
  answer = f.search(r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->total_hits, 4U);
  for (const auto& person : answer->people) {
    if (person.contact.public_id == f.g.public_id(f.ann)) {
      EXPECT_EQ(person.hit_count, 3U);
      EXPECT_EQ(person.hits.size(), 2U);
    }
  }
  // One people slot.
  r.people_limit = 1;
  answer = f.search(r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->people.size(), 1U);
  EXPECT_EQ(answer->total_people, 2U);

  // Lexical only: nothing is degraded.
  r = f.request("offsite");
  r.lexical_only = true;
  answer = f.search(r);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->degraded_reason);

  // A context request is checked and cannot rank without knowledge.
  answer = f.search(f.request("offsite"), 0, ContextRequest{"experience", "telegram", {}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->context_ranking_unavailable);
  EXPECT_EQ(f.search(f.request("offsite"), 0, ContextRequest{"gossip", std::nullopt, {}}).error().kind,
            StoreErrorKind::invalid_selection);
  // Claim-backed items narrow the pool to the people the claims are about.
  f.g.claim(f.bob_id, "company", "Acme");
  ContextRequest acme{std::nullopt, std::nullopt, KnowledgeRequest{{{"Acme", 4}}, {}}};
  answer = f.search(f.request("offsite"), 0, acme);
  ASSERT_TRUE(answer) << answer.error().describe();
  EXPECT_EQ(f.people(*answer), std::vector<std::string>{f.g.public_id(f.bob)});
}

TEST(PeopleSearchEngine, EarlyAnswersHiddenDeletedAndRepeatedRevisions) {
  PeopleFixture f;
  const auto shared = f.g.message(f.group, f.bob_id, "roadmap review notes", 300);
  f.g.unit("unit-a", {shared}, 0);
  f.g.unit("unit-b", {shared}, 1);
  for (const char* key : {"unit-a", "unit-b"}) {
    f.g.exec("INSERT INTO evidence_embedding_chunk(id,revision_id,ordinal,content_hash,chunk_text,created_at) "
             "VALUES(?1,?2,?3,'h','roadmap review notes',1)",
             key, shared, std::string(key) == "unit-a" ? 0 : 1);
  }
  const auto gone = f.g.message(f.group, f.cat_id, "roadmap secret deleted", 200);
  f.g.exec("UPDATE message SET deleted_observed_at=5 WHERE id=?1", f.g.message_of(gone));
  f.g.message(f.direct, f.ann_id, "roadmap from ann", 100);
  f.project();

  auto answer = f.search(f.request("roadmap"));
  ASSERT_TRUE(answer) << answer.error().describe();
  // Bob's revision came twice (two units) and counts once; Cat's message
  // was deleted.
  std::vector<std::string> expected{f.g.public_id(f.bob), f.g.public_id(f.ann)};
  EXPECT_EQ(f.people(*answer), expected);
  EXPECT_EQ(answer->total_hits, 2U);
  EXPECT_EQ(answer->people[0].hit_count, 1U);
  ASSERT_EQ(answer->people[0].hits.size(), 1U);
  EXPECT_EQ(answer->people[0].hits[0].chunk_id, std::optional<std::string>("unit-a"));

  // Hidden people never appear.
  f.g.hide(f.ann);
  f.project();
  answer = f.search(f.request("roadmap"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(f.people(*answer), std::vector<std::string>{f.g.public_id(f.bob)});

  // Mail platforms and a hidden-only filter answer empty at once.
  auto r = f.request("roadmap");
  r.platform = 5;
  answer = f.search(r);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->people.empty());
  EXPECT_EQ(answer->total_hits, 0U);
  r = f.request("roadmap");
  r.visibility = "hidden";
  answer = f.search(r);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->people.empty());
  r.visibility = "all";
  EXPECT_EQ(f.search(r)->people.size(), 1U);
  // A chat platform restricts the evidence.
  r = f.request("roadmap");
  r.platform = 1;
  EXPECT_TRUE(f.search(r)->people.empty());
}

TEST(PeopleSearchEngine, RerankingMovesOnlyTheTop) {
  PeopleFixture f;
  std::vector<RankedHit> hits;
  for (int i = 0; i < 12; ++i) {
    const auto r = f.g.message(f.group, f.bob_id, "text " + std::to_string(i), i);
    RankedHit hit;
    hit.evidence_key = "evidence-revision:" + std::to_string(r);
    hit.revision_id = r;
    hits.push_back(hit);
  }
  const auto original = hits;
  std::vector<std::string> seen;
  RerankHook hook{[&](std::string_view, const std::vector<std::string>& passages)
                      -> StoreResult<std::optional<std::vector<float>>> {
                    seen = passages;
                    // The third scores highest; the rest tie.
                    std::vector<float> scores(passages.size(), 0.0f);
                    scores[2] = 1.0f;
                    return std::optional<std::vector<float>>(scores);
                  },
                  10};
  auto used = rerank_top_hits(f.g.conn(), "q", hits, hook, f.cancel);
  ASSERT_TRUE(used) << used.error().describe();
  EXPECT_TRUE(*used);
  ASSERT_EQ(seen.size(), 10U);
  EXPECT_EQ(seen[0], "text 0");
  EXPECT_EQ(hits[0].revision_id, original[2].revision_id);
  EXPECT_EQ(hits[1].revision_id, original[0].revision_id);
  EXPECT_EQ(hits[2].revision_id, original[1].revision_id);
  EXPECT_EQ(hits[10].revision_id, original[10].revision_id);

  // A wrong number of scores leaves the order.
  hits = original;
  RerankHook short_hook{[](std::string_view, const std::vector<std::string>& passages)
                            -> StoreResult<std::optional<std::vector<float>>> {
                          return std::optional<std::vector<float>>(std::vector<float>(passages.size() - 1, 1.0f));
                        },
                        10};
  used = rerank_top_hits(f.g.conn(), "q", hits, short_hook, f.cancel);
  ASSERT_TRUE(used);
  EXPECT_FALSE(*used);
  EXPECT_EQ(hits[0].revision_id, original[0].revision_id);
  RankedHit malformed;
  malformed.evidence_key = "evidence-revision:4x2";
  hits.push_back(malformed);
  std::rotate(hits.rbegin(), hits.rbegin() + 1, hits.rend());
  EXPECT_EQ(rerank_top_hits(f.g.conn(), "q", hits, hook, f.cancel).error().kind, StoreErrorKind::invalid_embedding);
}

class FakeEmbedder final : public QueryEmbedder {
 public:
  bool installed() const override { return true; }
  StoreResult<std::vector<float>> embed_query(std::string_view, const std::atomic<bool>&) override {
    return std::vector<float>{1, 0, 0, 0};
  }
  semantic::QueryEmbeddingIdentity identity() const override {
    return {"manifest-1", "cpu", "contract-1", std::string(semantic::kChunkerContract)};
  }
};

class FakeReranker final : public PassageReranker {
 public:
  bool installed() const override { return true; }
  std::string model_label() const override { return "reranker@rev"; }
  StoreResult<std::optional<std::vector<float>>> score(std::string_view, const std::vector<std::string>& passages,
                                                       const std::atomic<bool>&) override {
    return std::optional<std::vector<float>>(std::vector<float>(passages.size(), 1.0f));
  }
};

TEST(PeopleSearchEngine, ModelPortsWhenInstalled) {
  PeopleFixture f;
  f.g.message(f.group, f.bob_id, "harbour festival plans", 10);
  f.project();
  PeopleSearchServices services(f.g.store());
  services.embedder = std::make_shared<FakeEmbedder>();
  services.reranker = std::make_shared<FakeReranker>();
  auto r = f.request("harbour");
  auto answer = run_people_search(services, r, 0, f.cancel, std::nullopt);
  ASSERT_TRUE(answer) << answer.error().describe();
  // No generation: the vector is dropped before the evidence search.
  EXPECT_EQ(answer->degraded_reason, std::optional<std::string>("embeddings_unavailable"));
  EXPECT_FALSE(answer->reranker);  // the switch is off
  r.rerank = true;
  answer = run_people_search(services, r, 0, f.cancel, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->reranker, std::optional<std::string>("reranker@rev"));

  // A matching active generation that does not cover the hit's revision:
  // the hit's evidence is stale in the index.
  f.g.exec("INSERT INTO embedding_model_manifest(id,model_id,revision,dimension,max_tokens,query_prefix,"
           "passage_prefix,artifacts_hash,contract_hash,created_at) VALUES('manifest-1','m','r',4,512,'q','p','a',"
           "'contract-1',1)");
  f.g.exec("INSERT INTO embedding_generation(id,manifest_id,backend,state,created_at,chunker) "
           "VALUES('gen-1','manifest-1','cpu','active',1,?1)",
           std::string(semantic::kChunkerContract));
  answer = run_people_search(services, f.request("harbour"), 0, f.cancel, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->coverage_code, std::optional<std::string>("semantic_pending"));
  EXPECT_EQ(answer->degraded_reason, std::optional<std::string>("stale_embedding_generation"));
  services.semantic_stale = true;
  r = f.request("harbour");
  r.lexical_only = true;
  answer = run_people_search(services, r, 0, f.cancel, std::nullopt);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->degraded_reason);
}

TEST(PeopleSearchEngine, LexicalListingByBestFullTextRank) {
  PeopleFixture f;
  // Hits in search order with their full-text ranks; the semantic-only hit
  // (rank 0, not lexical) never appears.
  struct Seed {
    std::int64_t author;
    std::int64_t identity;
    bool lexical;
    std::int64_t rank;
  };
  const Seed seeds[] = {
      {f.ann, f.ann_id, false, 0}, {f.bob, f.bob_id, true, 3}, {f.ann, f.ann_id, true, 2},
      {f.cat, f.cat_id, true, 1},  {f.cat, f.cat_id, true, 4}, {f.cat, f.cat_id, true, 5},
      {f.bob, f.bob_id, true, 3},
  };
  std::vector<RankedHit> hits;
  for (const Seed& s : seeds) {
    RankedHit hit;
    hit.revision_id = f.g.message(f.group, s.identity, "listing words", 1);
    hit.evidence_key = "evidence-revision:" + std::to_string(hit.revision_id);
    hit.author_person_id = s.author;
    hit.lexical = s.lexical;
    hit.lexical_rank = s.rank;
    hits.push_back(hit);
  }
  auto snippets = semantic::open_revision_snippet_reader(f.g.conn(), "\"listing\"");
  ASSERT_TRUE(snippets);
  // People limit 2: Cat (rank 1), Ann (rank 2); Bob is left out. Two hits each.
  auto listing = list_lexical_people(f.g.conn(), "listing", hits, 2, 2, *snippets, f.cancel);
  ASSERT_TRUE(listing) << listing.error().describe();
  EXPECT_EQ(listing->persons, (std::vector<std::int64_t>{f.cat, f.ann}));
  std::vector<std::int64_t> shown;
  for (const auto& p : listing->passages) shown.push_back(p.revision.revision_id);
  EXPECT_EQ(shown, (std::vector<std::int64_t>{hits[3].revision_id, hits[2].revision_id, hits[4].revision_id}));
  // Equal ranks keep their order.
  listing = list_lexical_people(f.g.conn(), "listing", hits, 3, 1, *snippets, f.cancel);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->persons, (std::vector<std::int64_t>{f.cat, f.ann, f.bob}));
  EXPECT_EQ(listing->passages.back().revision.revision_id, hits[1].revision_id);
}

TEST(EvidenceResolution, KeysToAuthorsAndBatches) {
  PeopleFixture f;
  const auto r1 = f.g.message(f.direct, f.ann_id, "hello", 1);
  const auto r2 = f.g.message(f.group, 0, "anon", 2);
  f.g.unit("unit-live", {r1});
  f.g.exec("INSERT INTO evidence_embedding_chunk(id,revision_id,ordinal,content_hash,chunk_text,created_at) "
           "VALUES('unit-live',?1,0,'h','hello',1)",
           r1);
  const std::vector<std::string> keys{"evidence-revision:+" + std::to_string(r2), "unit-live", "unit-missing"};
  auto resolved = resolve_evidence_keys(f.g.conn(), keys, f.cancel);
  ASSERT_TRUE(resolved) << resolved.error().describe();
  EXPECT_EQ(resolved->size(), 2U);
  const auto& live = resolved->at("unit-live");
  EXPECT_EQ(live.revision_id, r1);
  EXPECT_EQ(live.author_person_id, std::optional<std::int64_t>(f.ann));
  EXPECT_TRUE(live.direct_chat);
  EXPECT_EQ(live.platform, std::optional<std::string>("telegram"));
  const auto& anon = resolved->at("evidence-revision:" + std::to_string(r2));
  EXPECT_FALSE(anon.author_person_id);
  EXPECT_FALSE(anon.direct_chat);
  EXPECT_TRUE(resolve_evidence_keys(f.g.conn(), std::vector<std::string>{}, f.cancel)->empty());
  EXPECT_EQ(resolve_evidence_keys(f.g.conn(), std::vector<std::string>{"evidence-revision:4x2"}, f.cancel)
                .error()
                .kind,
            StoreErrorKind::invalid_selection);

  // Staleness: a revision in no live unit; a chunk without a stored vector.
  EXPECT_TRUE(*probe_evidence_staleness(f.g.conn(), "evidence-revision:" + std::to_string(r2)));
  EXPECT_FALSE(*probe_evidence_staleness(f.g.conn(), "evidence-revision:" + std::to_string(r1)));
  EXPECT_TRUE(*probe_evidence_staleness(f.g.conn(), "unit-live"));
  EXPECT_EQ(probe_evidence_staleness(f.g.conn(), "evidence-revision:x").error().kind, StoreErrorKind::internal_error);

  std::vector<std::int64_t> ids(1001);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i) - 1;
  IdBatches batches(ids, 500);
  std::vector<std::string> out;
  while (auto b = batches.next()) out.push_back(*b);
  ASSERT_EQ(out.size(), 3U);
  EXPECT_TRUE(out[0].starts_with("[-1,0,1,"));
  EXPECT_EQ(out[2], "[999]");
}

}  // namespace
}  // namespace velk::graph::people_search
