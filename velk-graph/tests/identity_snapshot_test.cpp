#include "velk-graph/src/identity_store/identity_snapshot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk-graph/src/identity_journal/identity_journal.h"
#include "velk-graph/src/identity_store/identity_display_name.h"
#include "velk-graph/src/merge_candidate/stored_reasons.h"
#include "identity-resolution/src/resolver/ladder_driver.h"
#include "velk-graph/tests/support/person_graph.h"
#include "velk-graph/tests/support/stored_identity_snapshot.h"

namespace velk::graph {
namespace {

std::int64_t journal_rows(test::PersonGraph& g) { return g.query("SELECT COUNT(*) FROM identity_change_journal"); }

TEST(IdentityJournal, ArmDisarmAndWhatTheTriggersAppend) {
  test::PersonGraph g;
  const std::int64_t p = g.contact("1");
  const std::int64_t identity = g.query("SELECT id FROM source_identity WHERE person_id=?1", p);
  auto unarmed = read_identity_journal_mark(g.conn());
  ASSERT_TRUE(unarmed);
  EXPECT_FALSE(unarmed->has_value());

  auto first = arm_identity_journal(g.store());
  ASSERT_TRUE(first) << first.error().describe();
  g.exec("UPDATE source_identity SET label='Anna' WHERE id=?1", identity);
  EXPECT_EQ(journal_rows(g), 2);  // the old row, then the new one
  auto second = arm_identity_journal(g.store());
  ASSERT_TRUE(second);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_change_watch WHERE token=?1", *second), 1);
  EXPECT_EQ(journal_rows(g), 0);
  auto empty_mark = read_identity_journal_mark(g.conn());
  ASSERT_TRUE(empty_mark && *empty_mark);
  EXPECT_EQ(**empty_mark, (IdentityJournalMark{*second, 0}));

  g.exec("UPDATE source_identity SET public_id='other' WHERE id=?1", identity);  // not a watched column
  EXPECT_EQ(journal_rows(g), 0);
  g.exec("UPDATE source_account SET owner_label='x'");
  EXPECT_EQ(journal_rows(g), 0);
  g.exec("UPDATE source_account SET platform='manual'");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_change_journal WHERE identity_id IS NULL AND person_id IS NULL "
                    "AND identifier_id IS NULL"),
            1);
  EXPECT_EQ(journal_rows(g), 1);

  // A stale token leaves the watch and its rows alone; the current one clears both.
  if (*second != *first) {
    disarm_identity_journal(g.store(), *first);
    EXPECT_EQ(journal_rows(g), 1);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_change_watch"), 1);
  }
  disarm_identity_journal(g.store(), *second);
  EXPECT_EQ(journal_rows(g), 0);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_change_watch"), 0);
  auto revision = read_identity_revision(g.conn());
  ASSERT_TRUE(revision);
  EXPECT_GE(*revision, 0);
}

TEST(StoredReasons, WrittenTextReadsBackAndWritesAgainIdentically) {
  StoredReasons reasons;
  reasons.reasons = {identity::ReasonCode::translit_name};
  reasons.evidence_ids = {7};
  reasons.name_witness = WitnessPair{3, 4};
  reasons.identifier_witness = WitnessPair{3, 4};
  reasons.score_json = R"({"score":1.0,"version":"score_v1"})";
  reasons.base_rank_bps = 6500;
  const std::string text = write_stored_reasons(reasons);
  EXPECT_EQ(text,
            R"({"baseRankBps":6500,"evidenceIds":[7],"identifierWitnessV1":[3,4],"nameWitnessV1":[3,4],)"
            R"("reasons":["translit_name"],"scoreV1":{"score":1.0,"version":"score_v1"}})");
  auto back = parse_stored_reasons(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, reasons);
  EXPECT_EQ(write_stored_reasons(*back), text);
  for (const std::string minimal : {R"({"reasons":[]})", R"({"evidenceIds":[],"reasons":[]})"}) {
    auto read = parse_stored_reasons(minimal);
    ASSERT_TRUE(read) << minimal;
    EXPECT_EQ(write_stored_reasons(*read), minimal);
  }
}

TEST(StoredReasons, StrictReaderTable) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"evidenceIds":[1]})", false},                                 // reasons missing
      {R"({"reasons":[],"baseRankBps":10000})", true},
      {R"({"reasons":[],"baseRankBps":10001})", false},
      {R"({"reasons":[],"baseRankBps":70000})", false},
      {R"({"reasons":[],"baseRankBps":null,"scoreV1":null})", true},
      {R"({"reasons":[],"identifierWitnessV1":[5,5]})", false},         // equal witnesses
      {R"({"reasons":[],"nameWitnessV1":[0,5]})", false},
      {R"({"reasons":[],"evidenceIds":[0]})", false},
      {R"({"reasons":["no_such_reason"]})", false},
      {R"({"reasons":[],"scoreV2":{}})", false},                        // unknown member
      {R"({"reasons":[],"reasons":[]})", false},                        // repeated member
      {R"({"reasons":[],"scoreV1":3})", true},                          // any score value is kept
      {R"([["exact_name"],[4]])", true},                                // positional form
      {R"({"reasons":[]} x)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stored_reasons(c.text).has_value(), c.accepted) << c.text;
}

// A small sound graph, loaded and then damaged one way at a time.
struct SnapshotGraph {
  test::PersonGraph g;
  std::int64_t anna = 0;
  std::int64_t anna_identity = 0;
  std::int64_t boris = 0;
  std::int64_t boris_identity = 0;

  SnapshotGraph() {
    anna = g.contact("101");
    boris = g.contact("202");
    anna_identity = g.query("SELECT id FROM source_identity WHERE person_id=?1", anna);
    boris_identity = g.query("SELECT id FROM source_identity WHERE person_id=?1", boris);
  }

  void name(std::int64_t identity, const std::string& value, const std::string& provenance, int serial) {
    g.exec("INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,"
           "observation_key) VALUES(?1,'display_name',?2,?3,1,?4)",
           identity, value, provenance, "k" + std::to_string(serial));
  }

  SnapshotResult load(std::optional<SnapshotPin> pin = std::nullopt) { return load_identity_snapshot(g.conn(), pin); }
};

const identity::SnapshotIdentity& identity_of(const identity::IdentitySnapshot& s, std::int64_t id) {
  for (const auto& identity : s.identities) {
    if (identity.id == id) return identity;
  }
  static const identity::SnapshotIdentity none;
  return none;
}

TEST(IdentitySnapshot, SoundGraphLoadsWithNamesCandidatesAndMark) {
  SnapshotGraph f;
  f.g.exec("UPDATE source_identity SET label='Anna K' WHERE id=?1", f.anna_identity);
  f.name(f.anna_identity, "Anna Karenina", "owner", 1);
  f.name(f.anna_identity, "anna karenina", "archive", 2);
  f.name(f.boris_identity, "Boris", "live", 3);  // not current: no account event behind it
  f.g.exec("INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,state,"
           "resolver_version,created_at) VALUES(?1,?2,?3,?4,'R8.name_only.v2',0.12345,'{\"reasons\":[\"exact_name\"]}',"
           "'pending',?5,1)",
           f.anna, f.boris, f.anna_identity, f.boris_identity, static_cast<std::int64_t>(identity::kResolverVersion));
  auto loaded = f.load();
  ASSERT_TRUE(loaded) << loaded.error().detail;
  const auto& s = loaded->snapshot;
  EXPECT_FALSE(loaded->journal_mark.has_value());
  ASSERT_EQ(s.identities.size(), 2u);
  const auto& anna = identity_of(s, f.anna_identity);
  EXPECT_EQ(anna.label, "Anna Karenina");
  EXPECT_EQ(anna.display_names, (std::vector<std::string>{"Anna K", "Anna Karenina", "anna karenina"}));
  const auto& boris = identity_of(s, f.boris_identity);
  EXPECT_EQ(boris.label, std::nullopt);
  EXPECT_EQ(boris.display_names, (std::vector<std::string>{"Boris"}));
  ASSERT_EQ(s.existing_candidates.pending.size(), 1u);
  EXPECT_EQ(s.existing_candidates.pending[0].review_rank, 1235);
  EXPECT_EQ(s.current_links.size(), 2u);

  auto token = arm_identity_journal(f.g.store());
  ASSERT_TRUE(token);
  auto marked = f.load();
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->journal_mark, (IdentityJournalMark{*token, 0}));

  auto stale = f.load(SnapshotPin{100, s.revision + 1});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, SnapshotFailure::Kind::stale_snapshot);
  auto pinned = f.load(SnapshotPin{100, s.revision});
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->snapshot.now, 100);
}

TEST(IdentitySnapshot, DamagedStoredValuesFailTheLoad) {
  struct Case {
    const char* what;
    std::function<void(SnapshotGraph&)> damage;
    bool loads;
  };
  const Case cases[] = {
      {"blank live name", [](SnapshotGraph& f) { f.name(f.anna_identity, "  ", "live", 1); }, false},
      {"blank owner name", [](SnapshotGraph& f) { f.name(f.anna_identity, "  ", "owner", 1); }, true},
      {"person status",
       [](SnapshotGraph& f) {
         f.g.exec("PRAGMA ignore_check_constraints=1");
         f.g.exec("UPDATE person SET status='hidden' WHERE id=?1", f.anna);
       },
       false},
      {"account platform",
       [](SnapshotGraph& f) {
         f.g.exec("PRAGMA ignore_check_constraints=1");
         f.g.exec("UPDATE source_account SET platform='myspace'");
       },
       false},
      {"cannot-link order",
       [](SnapshotGraph& f) {
         f.g.exec("PRAGMA ignore_check_constraints=1");
         f.g.exec("INSERT INTO cannot_link(identity_a,identity_b,created_at) VALUES(?1,?2,1)", f.boris_identity,
                  f.anna_identity);
       },
       false},
      {"cannot-link in order",
       [](SnapshotGraph& f) {
         f.g.exec("INSERT INTO cannot_link(identity_a,identity_b,created_at) VALUES(?1,?2,1)", f.anna_identity,
                  f.boris_identity);
       },
       true},
      {"closed link without a new one",
       [](SnapshotGraph& f) { f.g.exec("UPDATE person_identity_link SET valid_to=5 WHERE identity_id=?1", f.anna_identity); },
       false},
      {"open link on another person",
       [](SnapshotGraph& f) {
         f.g.exec("UPDATE person_identity_link SET valid_to=5 WHERE identity_id=?1", f.anna_identity);
         f.g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
                  "VALUES(?1,?2,'manual',1.0,'owner',5)",
                  f.anna_identity, f.boris);
       },
       false},
      {"evidence object",
       [](SnapshotGraph& f) {
         f.g.exec("UPDATE person_identity_link SET valid_to=5 WHERE identity_id=?1", f.anna_identity);
         f.g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from,"
                  "evidence_json) VALUES(?1,?2,'identifier',1.0,'system',5,'{\"evidenceIds\":[3,5],\"x\":1}')",
                  f.anna_identity, f.anna);
       },
       true},
      {"evidence id 0",
       [](SnapshotGraph& f) {
         f.g.exec("UPDATE person_identity_link SET valid_to=5 WHERE identity_id=?1", f.anna_identity);
         f.g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from,"
                  "evidence_json) VALUES(?1,?2,'identifier',1.0,'system',5,'[0]')",
                  f.anna_identity, f.anna);
       },
       false},
      {"evidence string",
       [](SnapshotGraph& f) {
         f.g.exec("UPDATE person_identity_link SET valid_to=5 WHERE identity_id=?1", f.anna_identity);
         f.g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from,"
                  "evidence_json) VALUES(?1,?2,'identifier',1.0,'system',5,'\"3\"')",
                  f.anna_identity, f.anna);
       },
       false},
      {"unknown system rule",
       [](SnapshotGraph& f) {
         f.g.exec("UPDATE person_identity_link SET valid_to=5 WHERE identity_id=?1", f.anna_identity);
         f.g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,rule_id,evidence_strength,actor,"
                  "valid_from) VALUES(?1,?2,'identifier','R99.made_up.v1',1.0,'system',5)",
                  f.anna_identity, f.anna);
       },
       false},
      {"phone not canonical",
       [](SnapshotGraph& f) {
         f.g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('phone','+7 999 123 45 67',2)");
       },
       false},
      {"old norm version",
       [](SnapshotGraph& f) { f.g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('email','a@b.c',1)"); },
       false},
  };
  for (const auto& c : cases) {
    SnapshotGraph f;
    c.damage(f);
    auto loaded = f.load();
    EXPECT_EQ(loaded.has_value(), c.loads) << c.what << (loaded ? "" : ": " + loaded.error().detail);
    if (!loaded) {
      EXPECT_EQ(loaded.error().kind, SnapshotFailure::Kind::value_out_of_range) << c.what;
    }
    if (loaded && std::string_view(c.what) == "evidence object") {
      ASSERT_EQ(loaded->snapshot.current_links.size(), 2u);
      bool found = false;
      for (const auto& link : loaded->snapshot.current_links) {
        if (link.identity_id == f.anna_identity) {
          found = true;
          EXPECT_EQ(link.evidence_ids, (std::vector<std::int64_t>{3, 5}));
        }
      }
      EXPECT_TRUE(found);
    }
  }
}

// An address-book identity on its own person with one current phone
// observation, and its card with a current revision.
struct CardGraph {
  SnapshotGraph f;
  std::int64_t card_identity = 0;
  std::int64_t observation = 0;
  std::int64_t account = 0;

  CardGraph() {
    account = f.g.account("address_book", "address_book:tg-owner");
    card_identity = f.g.identity(f.g.person(), account, "ab:1");
    f.g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('phone','+79161234567',2)");
    const auto phone = f.g.conn().last_insert_rowid();
    f.g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
             "VALUES(?1,?2,'archive','+7 916 123-45-67','card:c1:phone:0')",
             card_identity, phone);
    observation = f.g.conn().last_insert_rowid();
  }
  void card(std::int64_t id, std::string_view stable_key, std::optional<std::string> dedup, bool is_me, bool is_company,
            const std::string& fields) {
    f.g.exec("INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_me,is_company,dedup_key,"
             "observation_state) VALUES(?1,?2,?3,?4,?5,?6,?7,'current')",
             id, account, stable_key, card_identity, is_me, is_company, dedup);
    f.g.exec("INSERT INTO address_book_card_revision(id,card_id,raw_digest,fields_json,observed_at) "
             "VALUES(?1,?1,?2,?3,1)",
             id, std::string(64, 'a' + static_cast<char>(id)), fields);
    f.g.exec("UPDATE address_book_card SET current_revision_id=?1 WHERE id=?1", id);
  }
};

std::string projection(int version, bool is_me, const std::string& name, const std::string& organizations) {
  return "{\"version\":" + std::to_string(version) + ",\"fields\":{\"display_name\":\"" + name +
         "\",\"attributes\":{\"organization\":" + organizations +
         "},\"phones\":[],\"emails\":[],\"urls\":[],\"social_profiles\":[],\"messaging_addresses\":[],\"groups\":[],"
         "\"owner_note\":null,\"is_company\":false},\"groups\":[],\"is_me\":" + (is_me ? "true" : "false") + "}";
}

TEST(IdentitySnapshot, AddressBookCardsLoadWithTheirObservations) {
  CardGraph c;
  c.card(1, "c1", "k-anna", false, false, projection(1, false, "Anna Petrova", "[\"Acme\"]"));
  c.card(2, "c2", std::nullopt, false, false, projection(1, false, "No Key", "[]"));
  c.card(3, "c3", "k-acme", false, true, projection(1, false, "Acme", "[]"));
  auto loaded = c.f.load();
  ASSERT_TRUE(loaded) << loaded.error().detail;
  const auto& cards = loaded->snapshot.address_book_cards;
  ASSERT_EQ(cards.size(), 2u);  // the card without a dedup key matches nothing
  EXPECT_EQ(cards[0].card_id, 1);
  EXPECT_EQ(cards[0].identity_id, c.card_identity);
  EXPECT_EQ(cards[0].dedup_key, "k-anna");
  EXPECT_EQ(cards[0].display_name, "Anna Petrova");
  EXPECT_EQ(cards[0].organizations, std::vector<std::string>{"Acme"});
  EXPECT_EQ(cards[0].observation_ids, std::vector<std::int64_t>{c.observation});
  EXPECT_FALSE(cards[0].is_company);
  EXPECT_EQ(cards[1].card_id, 3);
  EXPECT_TRUE(cards[1].is_company);

  // Damaged records stop the load.
  const std::pair<const char*, std::string> damaged[] = {
      {"version 2", projection(2, false, "A", "[]")},
      {"owner flag disagrees", projection(1, true, "A", "[]")},
      {"not JSON", "{\"version\":1,"},
      {"organisation not text", projection(1, false, "A", "[1]")},
  };
  for (const auto& [what, fields] : damaged) {
    SCOPED_TRACE(what);
    CardGraph d;
    d.card(1, "c1", "k", false, false, fields);
    auto failed = d.f.load();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, SnapshotFailure::Kind::store);
    EXPECT_EQ(failed.error().error.kind, StoreErrorKind::artifact_integrity_error);
  }
}

TEST(IdentitySnapshot, AnOwnerCohortNeedsTwoLiveMembers) {
  SnapshotGraph f;
  auto public_id = [&](std::int64_t identity) {
    return f.g.text("SELECT public_id FROM source_identity WHERE id=?1", identity);
  };
  f.g.exec("INSERT INTO owner_join_subject(id,key_kind,identity_public_id) VALUES(1,'incarnation',?1),"
           "(2,'incarnation',?2),(3,'incarnation','gone')",
           public_id(f.anna_identity), public_id(f.boris_identity));
  f.g.exec("INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) VALUES"
           "(1,'00000000-0000-4000-8000-000000000001',1,'legacy','active'),"
           "(2,'00000000-0000-4000-8000-000000000002',1,'legacy','active')");
  f.g.exec("INSERT INTO owner_join_member(cohort_id,subject_id,active) VALUES(1,1,1),(1,2,1),(2,1,1),(2,3,1)");
  auto loaded = f.load();
  ASSERT_TRUE(loaded) << loaded.error().detail;
  ASSERT_EQ(loaded->snapshot.owner_cohorts.size(), 1u);
  EXPECT_EQ(loaded->snapshot.owner_cohorts[0].id, 1);
  EXPECT_EQ(loaded->snapshot.owner_cohorts[0].member_identity_ids,
            (std::vector<std::int64_t>{f.anna_identity, f.boris_identity}));
  EXPECT_EQ(loaded->snapshot.owner_cohorts[0].merge_event_id, 0);
}

TEST(IdentityDisplayName, OwnerBeforeLiveBeforeArchiveAndTheLabelLast) {
  SnapshotGraph f;
  f.g.exec("UPDATE source_identity SET label='Label Name' WHERE id=?1", f.anna_identity);
  auto label = preferred_display_name(f.g.conn(), f.anna_identity);
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, "Label Name");
  f.name(f.anna_identity, "Older Archive", "archive", 1);
  f.name(f.anna_identity, "Newer Archive", "archive", 2);
  EXPECT_EQ(*preferred_display_name(f.g.conn(), f.anna_identity), "Newer Archive");
  f.name(f.anna_identity, "Owner Typed", "owner", 3);
  f.name(f.anna_identity, "12345", "archive", 4);  // the newest archive name has no letter
  EXPECT_EQ(*preferred_display_name(f.g.conn(), f.anna_identity), "Owner Typed");
  auto full = identity_full_name(f.g.conn(), f.anna_identity);
  ASSERT_TRUE(full && *full);
  f.name(f.boris_identity, "Boris", "owner", 5);
  auto one_word = identity_full_name(f.g.conn(), f.boris_identity);
  ASSERT_TRUE(one_word);
  EXPECT_FALSE(one_word->has_value());
  // A name too short for a name key still names the identity.
  f.name(f.boris_identity, "Al", "owner", 6);
  EXPECT_EQ(*preferred_display_name(f.g.conn(), f.boris_identity), "Al");
}

TEST(IdentitySnapshot, GeneratedGraphLoadsBackFieldEqualAndPlansAlike) {
  test::PersonGraph g;
  ASSERT_EQ(g.query("SELECT COUNT(*) FROM person"), 0);
  const identity::IdentitySnapshot expected = test::generate_stored_snapshot(2000);
  ASSERT_EQ(expected.identities.size(), 2000u);
  auto written = test::write_identity_snapshot(g.conn(), expected);
  ASSERT_TRUE(written) << written.error().describe();
  auto loaded = load_identity_snapshot(g.conn(), SnapshotPin{expected.now, expected.revision});
  ASSERT_TRUE(loaded) << loaded.error().detail;
  const auto& got = loaded->snapshot;
  // Field by field first, so a difference names its collection.
  EXPECT_EQ(got.persons, expected.persons);
  EXPECT_EQ(got.identities, expected.identities);
  EXPECT_EQ(got.identifiers, expected.identifiers);
  EXPECT_EQ(got.observations, expected.observations);
  EXPECT_EQ(got.current_links, expected.current_links);
  EXPECT_EQ(got.closed_links, expected.closed_links);
  EXPECT_EQ(got.owner_pinned_identities, expected.owner_pinned_identities);
  EXPECT_EQ(got.owner_person_facts, expected.owner_person_facts);
  EXPECT_EQ(got.cannot_link, expected.cannot_link);
  EXPECT_EQ(got.existing_candidates, expected.existing_candidates);
  EXPECT_EQ(got.policy, expected.policy);
  EXPECT_TRUE(got == expected);
  auto plan_of_loaded = identity::run_identity_resolution(got, std::nullopt, 1);
  auto plan_of_expected = identity::run_identity_resolution(expected, std::nullopt, 1);
  ASSERT_TRUE(plan_of_loaded && plan_of_expected);
  EXPECT_EQ(identity::plan_to_text(*plan_of_loaded), identity::plan_to_text(*plan_of_expected));
  EXPECT_FALSE(plan_of_loaded->components.empty());
}

}  // namespace
}  // namespace velk::graph
