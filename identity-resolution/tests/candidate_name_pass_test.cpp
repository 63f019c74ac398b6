#include "identity-resolution/src/resolver/name_pass.h"

#include "identity-resolution/tests/candidate_test_support.h"

#include <gtest/gtest.h>

namespace velk::identity {
namespace {

using testing::SnapshotBuilder;

using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(CandidateNamePass, WorkerCountAndChunks) {
  struct Case {
    std::size_t identities, workers;
    std::size_t effective;
    Chunks chunks;
  };
  const Case cases[] = {
      {0, 8, 0, {{0, 0}}},
      {8191, 8, 1, {{0, 8191}}},
      {8192, 8, 2, {{0, 4096}, {4096, 8192}}},
      {8192, 1, 1, {{0, 8192}}},
      {10000, 3, 2, {{0, 5000}, {5000, 10000}}},
      {20000, 3, 3, {{0, 6667}, {6667, 13334}, {13334, 20000}}},
      {100000, 8, 8, {{0, 12500}, {12500, 25000}, {25000, 37500}, {37500, 50000},
                      {50000, 62500}, {62500, 75000}, {75000, 87500}, {87500, 100000}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effective_name_workers(c.identities, c.workers), c.effective) << c.identities << "/" << c.workers;
    EXPECT_EQ(name_pass_chunks(c.identities, c.workers), c.chunks) << c.identities << "/" << c.workers;
  }
}

TEST(CandidateNamePass, KeysOfAnIdentityAreItsMultiWordNamesSortedAndDistinct) {
  SnapshotBuilder b;
  const auto p = b.identity("telegram");
  b.at(p).label = "Petrov Ivan";
  b.at(p).display_names = {"Ivan Petrov", "Ivan", "Zoe Adams", "unknown", "Sasha Petrov"};
  const auto exact = compute_exact_name_keys(b.snapshot().identities, 1);
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0], (std::vector<std::string>{"Adams Zoe", "Ivan Petrov", "Petrov Sasha"}));
  const auto variant = compute_variant_name_keys(b.snapshot().identities, 1);
  // "Sasha" is a variant of the same given name as "Alexander".
  EXPECT_EQ(variant[0].size(), 3u);
  EXPECT_TRUE(std::is_sorted(variant[0].begin(), variant[0].end()));
}

// A snapshot of `n` identities in which identities 2k and 2k+1 share a name
// (one in Cyrillic every third pair, so transliteration pairs appear too).
IdentitySnapshot large_snapshot(std::size_t n) {
  SnapshotBuilder b;
  const auto letters = [](std::size_t k) {
    std::string out;
    do {
      out.push_back(static_cast<char>('a' + k % 26));
      k /= 26;
    } while (k != 0);
    return out;
  };
  const char* platforms[] = {"address_book", "telegram", "linkedin", "gmail"};
  for (std::size_t i = 0; i < n; ++i) {
    const auto p = b.identity(platforms[i % 4], "", i % 4 == 1 ? IdentityStrength::stable : IdentityStrength::handle);
    const std::size_t pair = i / 2;
    if (pair % 3 == 0 && i % 2 == 1) {
      b.at(p).label = "иван петров" + std::string(pair % 2 == 0 ? "" : "ич");
    } else {
      b.at(p).label = "Ivan" + letters(pair) + " Petrov";
    }
    b.at(p).display_names = {"Alex " + letters(pair) + "son"};
  }
  return b.snapshot();
}

TEST(CandidateNamePass, EveryWorkerCountGivesTheSameResult) {
  IdentitySnapshot snapshot = large_snapshot(20000);
  const auto context = make_candidate_context(snapshot);
  std::vector<MergeCandidate> first;
  ResolutionCounters first_counters;
  for (std::size_t workers : {1u, 3u, 8u}) {
    const auto exact = compute_exact_name_keys(snapshot.identities, workers);
    const auto variant = compute_variant_name_keys(snapshot.identities, workers);
    EXPECT_EQ(exact, compute_exact_name_keys(snapshot.identities, 1)) << workers;
    EXPECT_EQ(variant, compute_variant_name_keys(snapshot.identities, 1)) << workers;

    CandidateRecorder recorder(snapshot, context);
    ResolutionCounters counters;
    const auto paired = pair_name_groups(snapshot, context, workers, recorder, counters);
    propose_translit_name_candidates(snapshot, context, workers, paired, recorder, counters);
    if (workers == 1) {
      first = recorder.candidates();
      first_counters = counters;
      EXPECT_FALSE(testing::of_rule(first, RuleId::name_only_v2).empty());
      EXPECT_FALSE(testing::of_rule(first, RuleId::name_translit_v2).empty());
    } else {
      EXPECT_EQ(recorder.candidates(), first) << workers;
      EXPECT_EQ(counters, first_counters) << workers;
    }
  }
}

// ---- Name-group pairing -----------------------------------------------------------

struct NameRun {
  ResolutionCounters counters;
  std::vector<MergeCandidate> candidates;
  NamePairedSet paired;
};

template <typename Settle>
NameRun run_names(const IdentitySnapshot& snapshot, Settle settle) {
  NameRun out;
  CandidateContext context = make_candidate_context(snapshot);
  settle(context);
  CandidateRecorder recorder(snapshot, context);
  out.paired = pair_name_groups(snapshot, context, 1, recorder, out.counters);
  propose_translit_name_candidates(snapshot, context, 1, out.paired, recorder, out.counters);
  out.candidates = recorder.candidates();
  return out;
}

NameRun run_names(const IdentitySnapshot& snapshot) {
  return run_names(snapshot, [](CandidateContext&) {});
}

TEST(CandidateNameGroups, EightComponentsArePairedNineAreSkipped) {
  for (std::size_t components : {8u, 9u}) {
    SnapshotBuilder b;
    for (std::size_t k = 0; k < components; ++k) {
      b.at(b.identity("gmail", "", IdentityStrength::handle)).label = "Ivan Petrov";
    }
    const auto out = run_names(b.snapshot());
    const auto name_only = testing::of_rule(out.candidates, RuleId::name_only_v2);
    if (components == 8) {
      EXPECT_EQ(name_only.size(), 28u);
      EXPECT_EQ(testing::proposed(out.counters, RuleId::name_only_v2), 28u);
      EXPECT_EQ(out.paired.size(), 28u);
      EXPECT_EQ(out.counters.run.name_groups_skipped, 0u);
      EXPECT_EQ(name_only[0].review_rank, 4000);
      EXPECT_EQ(name_only[0].reasons, std::vector{ReasonCode::exact_name});
      EXPECT_TRUE(name_only[0].evidence_ids.empty());
    } else {
      EXPECT_TRUE(name_only.empty());
      // The exact group and the variant group of the same name are both
      // too large.
      EXPECT_EQ(out.counters.run.name_groups_skipped, 2u);
      EXPECT_EQ(out.counters.run.name_group_pairs_skipped, 72u);
    }
    // Transliteration never re-pairs what the name groups paired or skipped.
    EXPECT_TRUE(testing::of_rule(out.candidates, RuleId::name_translit_v2).empty());
  }
}

TEST(CandidateNameGroups, AddressBookAndTelegramPairUnderTheirOwnRule) {
  SnapshotBuilder b;
  const auto other = b.identity("gmail", "", IdentityStrength::handle);   // component 0
  const auto card = b.identity("address_book");                           // component 1
  const auto telegram = b.identity("telegram", "user5");                  // component 2
  const auto telegram_handle = b.identity("telegram", "username:x", IdentityStrength::handle);  // joins 0
  for (auto p : {other, card, telegram, telegram_handle}) b.at(p).label = "Ivan Petrov";
  const auto out = run_names(b.snapshot(), [&](CandidateContext& c) {
    testing::join(c, b.snapshot(), {other, telegram_handle});
  });
  const auto r5 = testing::of_rule(out.candidates, RuleId::address_book_name_v2);
  ASSERT_EQ(r5.size(), 1u);
  EXPECT_EQ(r5[0].review_rank, 8000);
  EXPECT_EQ(r5[0].reasons, std::vector{ReasonCode::exact_name});
  EXPECT_EQ(r5[0].key.anchor_a, b.snapshot().identities[card].id);
  EXPECT_EQ(r5[0].key.anchor_b, b.snapshot().identities[telegram].id);
  // Neither of the other two pairs holds an address-book and a stable
  // Telegram identity on opposite sides: a handle is not enough.
  EXPECT_EQ(testing::of_rule(out.candidates, RuleId::name_only_v2).size(), 2u);
  EXPECT_EQ(out.paired, (NamePairedSet{{0, 1}, {0, 2}, {1, 2}}));
}

TEST(CandidateNameGroups, IdentitiesOfOneAccountInAGroupAreLeftOut) {
  SnapshotBuilder b;
  const auto a = b.identity("gmail", "", IdentityStrength::handle, 5);
  const auto same_account = b.identity("gmail", "", IdentityStrength::handle, 5);
  const auto other = b.identity("linkedin", "", IdentityStrength::handle, 6);
  for (auto p : {a, same_account, other}) b.at(p).label = "Ivan Petrov";
  const auto out = run_names(b.snapshot());
  EXPECT_TRUE(out.candidates.empty());
  EXPECT_TRUE(out.paired.empty());
}

// ---- Transliteration rule ----------------------------------------------------------

TEST(CandidateTranslit, PairsSpellingsAcrossPlatforms) {
  struct Case {
    const char* name;
    const char* platform_a;
    const char* label_a;
    const char* platform_b;
    const char* label_b;
    std::optional<ReasonCode> reason;  // none: no candidate
  };
  const Case cases[] = {
      {"cyrillic card, latin profile", "address_book", "иван петров", "linkedin", "ivan petrov",
       ReasonCode::translit_name},
      {"spelling variant", "address_book", "Ivanov Sergey", "linkedin", "Ivanov Sergei", ReasonCode::translit_name},
      {"diminutive", "telegram", "Alexander Pushkin", "linkedin", "Alex Pushkin", ReasonCode::diminutive_name},
      {"same platform", "linkedin", "иван петров", "linkedin", "ivan petrov", std::nullopt},
      {"different people", "address_book", "иван петров", "linkedin", "ivan sidorov", std::nullopt},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    b.at(b.identity(c.platform_a, "", IdentityStrength::handle)).label = c.label_a;
    b.at(b.identity(c.platform_b, "", IdentityStrength::handle)).label = c.label_b;
    const auto out = run_names(b.snapshot());
    const auto r9 = testing::of_rule(out.candidates, RuleId::name_translit_v2);
    if (!c.reason) {
      EXPECT_TRUE(r9.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(r9.size(), 1u) << c.name;
    EXPECT_EQ(r9[0].review_rank, 5000) << c.name;
    EXPECT_EQ(r9[0].reasons, std::vector{*c.reason}) << c.name;
    EXPECT_EQ(testing::proposed(out.counters, RuleId::name_translit_v2), 1u) << c.name;
  }
}

TEST(CandidateTranslit, NeverPairsWhatIsAlreadyPairedOrOneComponent) {
  struct Case {
    const char* name;
    bool earlier_candidate;  // another rule already proposed the two persons
    bool one_component;
    bool name_paired;
  };
  const Case cases[] = {
      {"plain", false, false, false},
      {"earlier candidate", true, false, false},
      {"one component", false, true, false},
      {"name-paired roots", false, false, true},
  };
  for (const auto& c : cases) {
    SnapshotBuilder b;
    const auto card = b.identity("address_book", "", IdentityStrength::handle);
    const auto profile = b.identity("linkedin", "", IdentityStrength::handle);
    b.at(card).label = "иван петров";
    b.at(profile).label = "ivan petrov";
    CandidateContext context = make_candidate_context(b.snapshot());
    if (c.one_component) testing::join(context, b.snapshot(), {card, profile});
    CandidateRecorder recorder(b.snapshot(), context);
    if (c.earlier_candidate) recorder.record(card, profile, RuleId::phone_v1, 8500, {}, {});
    NamePairedSet paired;
    if (c.name_paired) paired.insert({0, 1});
    ResolutionCounters counters;
    propose_translit_name_candidates(b.snapshot(), context, 1, paired, recorder, counters);
    const bool expected = !c.earlier_candidate && !c.one_component && !c.name_paired;
    EXPECT_EQ(testing::of_rule(recorder.candidates(), RuleId::name_translit_v2).size(), expected ? 1u : 0u)
        << c.name;
    EXPECT_EQ(testing::proposed(counters, RuleId::name_translit_v2), expected ? 1u : 0u) << c.name;
  }
}

TEST(CandidateTranslit, NineComponentGroupIsSkippedAndCounted) {
  SnapshotBuilder b;
  const char* platforms[] = {"address_book", "linkedin", "gmail"};
  for (int k = 0; k < 9; ++k) {
    // Exact keys differ (Cyrillic, Latin, variant spellings) but the
    // transliteration keys meet, so only this rule's group sees all nine.
    const char* label = k % 3 == 0 ? "иван петров" : (k % 3 == 1 ? "ivan petrov" : "iwan petrow");
    b.at(b.identity(platforms[k % 3], "", IdentityStrength::handle)).label = label;
  }
  const auto out = run_names(b.snapshot());
  EXPECT_TRUE(testing::of_rule(out.candidates, RuleId::name_translit_v2).empty());
  EXPECT_EQ(out.counters.run.name_groups_skipped, 1u);
  EXPECT_EQ(out.counters.run.name_group_pairs_skipped, 36u);
}

}  // namespace
}  // namespace velk::identity
