#include "velk-graph/src/person_profile/person_facts.h"

#include <gtest/gtest.h>

#include "velk-graph/tests/support/person_graph.h"

// GCC 12 reports copies of the string literals and evidence tables below as
// out of bounds (known false -Warray-bounds and -Wstringop-overflow reports
// after inlining std::string).
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"

namespace velk::graph {
namespace {

TEST(PersonFacts, NormalisedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"  ACME   Corp ", "acme corp"},
      {"Ёлка", "елка"},
      {"ёлка", "елка"},
      {"ＡＣＭＥ\u3000Ｃｏｒｐ", "acme corp"},  // full-width letters and space
      {"Straße", "straße"},
      {" \t\n ", ""},
      {std::string(511, 'a') + "я", std::string(511, 'a')},  // "я" would end at byte 513
      {std::string(510, 'a') + "я", std::string(510, 'a') + "я"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_fact_text(input), expected) << input;
}

TEST(PersonFacts, KeyIsTheSha256OfTheUnitSeparatedFields) {
  EXPECT_EQ(compute_fact_key(FactFacet::identity, "organization", "acme corp", "k0.org@1"),
            "31850e90e9a87d4213452160cb1a779cd1942f1ccd487229e4b9f67675effadc");
  EXPECT_NE(compute_fact_key(FactFacet::identity, "organization", "acme corp", "k0.other@1"),
            compute_fact_key(FactFacet::identity, "organization", "acme corp", "k0.org@1"));
  EXPECT_EQ(person_facts_digest({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

FactEvidence evidence(int n) { return FactEvidence{FactLocatorKind::message_revision, "rev:" + std::to_string(n), {}, {}, {}}; }

TEST(PersonFacts, WriterMergesByKeyAndReaderReadsBack) {
  test::PersonGraph g;
  const std::int64_t person = g.contact("1");
  FactDraft first{FactFacet::identity, "organization", "ACME  Corp", FactOrigin::derived, FactStatus::inferred,
                  "k0.org@1", 0.4, 10, 10, 10, {evidence(0), evidence(1)}};
  FactDraft second = first;
  second.value = "acme corp";
  second.status = FactStatus::confirmed;
  second.confidence = 0.9;
  second.first_seen = 5;
  second.last_seen = 20;
  for (int i = 1; i < 11; ++i) second.evidence.push_back(evidence(i));
  FactDraft other_extractor = first;
  other_extractor.extractor = "k0.other@1";
  FactDraft blank = first;
  blank.value = "   ";
  const FactDraft drafts[] = {first, second, other_extractor, blank};
  auto written = write_person_facts(g.conn(), person, drafts, 100);
  ASSERT_TRUE(written) << written.error().describe();
  EXPECT_EQ(*written, 2);

  auto facts = load_person_facts_with_evidence(g.conn(), person);
  ASSERT_TRUE(facts) << facts.error().describe();
  ASSERT_EQ(facts->size(), 2u);
  const PersonFact& merged =
      (*facts)[0].extractor == "k0.org@1" ? (*facts)[0] : (*facts)[1];
  EXPECT_EQ(merged.value, "ACME  Corp");
  EXPECT_EQ(merged.normalized, "acme corp");
  EXPECT_EQ(merged.status, FactStatus::confirmed);
  EXPECT_EQ(merged.confidence, 0.9);
  EXPECT_EQ(merged.first_seen, 5);
  EXPECT_EQ(merged.last_seen, 20);
  ASSERT_EQ(merged.evidence.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(merged.evidence[i], evidence(i));
  EXPECT_EQ(merged.fact_key, compute_fact_key(FactFacet::identity, "organization", "acme corp", "k0.org@1"));
  // Rows are inserted in key order.
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_fact a JOIN person_fact b ON a.id < b.id AND a.fact_key > b.fact_key"),
            0);

  // Only key and status enter the digest.
  auto changed = *facts;
  changed[0].value = "else";
  EXPECT_EQ(person_facts_digest(changed), person_facts_digest(*facts));
  changed[0].status = FactStatus::rejected;
  EXPECT_NE(person_facts_digest(changed), person_facts_digest(*facts));
}

TEST(PersonFacts, ReaderAcceptsEveryAdmittedLocatorKindAndCutsLongLocators) {
  test::PersonGraph g;
  const std::int64_t person = g.contact("1");
  FactDraft draft{FactFacet::context, "city", "Paris", FactOrigin::derived, FactStatus::inferred, "k0.city@1",
                  {}, {}, {}, {}, {FactEvidence{FactLocatorKind::source_row, std::string(500, 'x') + "ёёёёёёё", 3, 7,
                                                std::string(64, 'a')}}};
  ASSERT_TRUE(write_person_facts(g.conn(), person, std::span(&draft, 1), 1));
  EXPECT_EQ(g.query("SELECT length(CAST(locator AS BLOB)) FROM person_fact_evidence"), 512);
  for (const char* kind : {"apple_message", "apple_call", "calendar_event"}) {
    g.exec("UPDATE person_fact_evidence SET locator_kind=?1", kind);
    auto facts = load_person_facts_with_evidence(g.conn(), person);
    ASSERT_TRUE(facts) << kind << ": " << facts.error().describe();
    EXPECT_EQ(fact_locator_kind_text((*facts)[0].evidence[0].locator_kind), kind);
  }
}

}  // namespace
}  // namespace velk::graph
