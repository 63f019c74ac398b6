#include <gtest/gtest.h>

#include "velk-graph/src/people_search/claim_candidates.h"
#include "velk-graph/src/people_search/knowledge_filters.h"
#include "velk-graph/tests/support/message_search_graph.h"

namespace velk::graph::people_search {
namespace {

TEST(KnowledgeFilters, SpecificationBounds) {
  test::MessageSearchGraph g;
  auto open = [&](KnowledgeRequest r) { return open_context_specification(g.conn(), std::move(r), 1, {}, {}); };
  KnowledgeRequest r;
  r.items.assign(32, KnowledgeItem{"term", 3});
  EXPECT_TRUE(open(r));
  r.items.push_back(KnowledgeItem{"term", 3});
  EXPECT_EQ(open(r).error().kind, StoreErrorKind::invalid_selection);
  r.items = {KnowledgeItem{std::string(512, 'a'), 0}};
  EXPECT_TRUE(open(r));
  r.items = {KnowledgeItem{std::string(513, 'a'), 0}};
  EXPECT_EQ(open(r).error().kind, StoreErrorKind::invalid_selection);
  r.items = {KnowledgeItem{"   ", 0}};
  EXPECT_EQ(open(r).error().kind, StoreErrorKind::invalid_selection);
  r.items.clear();
  r.entries.assign(33, "e");
  EXPECT_EQ(open(r).error().kind, StoreErrorKind::invalid_selection);
}

TEST(KnowledgeFilters, ClaimMatching) {
  struct Case {
    const char* name;
    const char* facet;
    const char* json;
    const char* label;
    std::uint8_t kind;
    std::vector<std::string> requested;
    bool match;
  };
  const Case cases[] = {
      {"path", "offers", R"({"terms":{"request_type":"intro"}})", "x", 5, {"intro"}, true},
      {"path not a string", "offers", R"({"terms":{"request_type":1}})", "x", 5, {"1"}, false},
      {"label fallback", "offers", R"({})", "Some  offer", 5, {"Some offer"}, true},
      {"facet outside kind", "seeks", R"({})", "x", 3, {"x"}, false},
      {"collapsed spaces", "company", R"({"stage":"series a"})", "Acme", 4, {"series  a"}, true},
      {"case differs", "company", R"({"stage":"series a"})", "Acme", 4, {"Series A"}, false},
      {"stored value not normalised", "company", R"({"stage":"series  a"})", "Acme", 4, {"series a"}, false},
      {"preference language", "communication_preference", R"({"preference":"language"})", "German", 9,
       {"German"}, true},
      {"preference other", "communication_preference", R"({"preference":"channel"})", "German", 9, {"German"},
       false},
      {"bad json", "role", "{", "CTO", 0, {"CTO"}, true},
      {"nothing requested", "role", "{}", "CTO", 0, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(claim_matches_facet(c.facet, c.json, c.label, c.kind, c.requested), c.match) << c.name;
  }
}

struct ClaimFixture {
  test::MessageSearchGraph g;
  std::int64_t tg = g.telegram();

  std::string claim(std::int64_t subject_identity, const std::string& facet, const std::string& label,
                    const std::string& modality = "asserted_fact", const std::string& origin = "platform",
                    std::int64_t speaker_identity = 0, const std::string& source = "telegram") {
    return g.claim(subject_identity, facet, label, modality, origin, speaker_identity, source);
  }
  std::vector<std::int64_t> candidates(std::vector<KnowledgeItem> items, std::optional<std::string> platform = {}) {
    auto spec = open_context_specification(g.conn(), KnowledgeRequest{std::move(items), {}}, 1, platform, {});
    EXPECT_TRUE(spec);
    auto read = read_professional_claim_candidates(g.conn(), *spec);
    EXPECT_TRUE(read) << read.error().describe();
    std::vector<std::int64_t> out;
    if (read && *read) {
      for (const auto& c : **read) out.push_back(c.person_id);
    }
    return out;
  }
};

TEST(ClaimCandidates, OnlyFittingVisibleClaims) {
  ClaimFixture f;
  const auto ann = f.g.person();
  const auto bob = f.g.person();
  const auto cat = f.g.person();
  const auto ann_id = f.g.identity(ann, f.tg, "ann");
  const auto bob_id = f.g.identity(bob, f.tg, "bob");
  const auto cat_id = f.g.identity(cat, f.tg, "cat");
  f.claim(ann_id, "company", "Acme");
  f.claim(bob_id, "company", "Acme", "quoted_third_party");
  f.claim(cat_id, "company", "Acme", "asserted_fact", "speaker", ann_id);  // said by someone else
  const std::vector<KnowledgeItem> acme{{"Acme", 4}};
  EXPECT_EQ(f.candidates(acme), std::vector<std::int64_t>{ann});
  f.claim(cat_id, "company", "Acme", "asserted_fact", "speaker", cat_id);  // said by the subject
  EXPECT_EQ(f.candidates(acme), (std::vector<std::int64_t>{ann, cat}));
  // Kinds 0-2 are not claim-backed.
  auto spec = open_context_specification(f.g.conn(), KnowledgeRequest{{{"Acme", 2}}, {}}, 1, {}, {});
  EXPECT_FALSE(*read_professional_claim_candidates(f.g.conn(), *spec));
  // A platform restricts the source; requests name X "twitter".
  f.claim(bob_id, "company", "Acme", "asserted_fact", "platform", 0, "linkedin");
  EXPECT_EQ(f.candidates(acme, "telegram"), (std::vector<std::int64_t>{ann, cat}));
  EXPECT_EQ(f.candidates(acme, "linkedin"), std::vector<std::int64_t>{bob});
  f.claim(bob_id, "company", "Xco", "asserted_fact", "platform", 0, "x");
  EXPECT_EQ(f.candidates({{"Xco", 4}}, "twitter"), std::vector<std::int64_t>{bob});
  // Hidden people are never candidates.
  f.g.hide(ann);
  EXPECT_EQ(f.candidates(acme, "telegram"), std::vector<std::int64_t>{cat});
  EXPECT_NE(owner_visibility_predicate().find("{person}"), std::string::npos);
}

}  // namespace
}  // namespace velk::graph::people_search
