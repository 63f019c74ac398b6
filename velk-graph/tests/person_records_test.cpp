#include "velk-graph/src/person/person_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "velk-graph/src/storage/savepoint.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

TEST(PersonRecords, VisibleAndEligibleReferences) {
  struct Case {
    const char* name;
    std::function<void(test::PersonGraph&, std::int64_t person, std::int64_t identity)> setup;
    bool visible;
    bool eligible;
  };
  const Case cases[] = {
      {"plain contact", [](auto&, auto, auto) {}, true, true},
      {"hidden by the owner",
       [](auto& g, auto person, auto) {
         g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,"
                "note_count,caution_count,revision) VALUES(?1,0,1,'other',5,0,0,0,1)",
                person);
       },
       false, false},
      {"verified cold-mail contact",
       [](auto& g, auto person, auto) {
         g.exec("INSERT INTO mail_cold_candidate(person_id,refreshed_at,verified) VALUES(?1,1,1)", person);
         g.exec("INSERT OR REPLACE INTO mail_cold_verdict_state(id,valid_version) VALUES(1,1)");
       },
       false, false},
      {"company-only address-book card",
       [](auto& g, auto, auto identity) {
         const std::int64_t book = g.account("address_book", "book");
         g.exec("INSERT INTO address_book_card(account_id,stable_key,identity_id,is_company) VALUES(?1,'k',?2,1)",
                book, identity);
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const std::int64_t person = g.contact("100");
    c.setup(g, person, g.query("SELECT id FROM source_identity WHERE person_id=?1", person));
    const std::string ref = "person:" + g.public_id(person);
    auto plain = resolve_person_ref(g.conn(), ref);
    ASSERT_TRUE(plain && *plain);
    auto visible = resolve_visible_person_ref(g.conn(), ref);
    ASSERT_TRUE(visible) << visible.error().describe();
    EXPECT_EQ(visible->has_value(), c.visible);
    auto eligible = resolve_eligible_person_ref(g.conn(), ref);
    ASSERT_TRUE(eligible) << eligible.error().describe();
    EXPECT_EQ(eligible->person.has_value(), c.visible);
    EXPECT_EQ(eligible->eligible, c.eligible);
  }
}

TEST(PersonRecords, ProfileDirtyMarksOnlyContactsOnceProfilesExist) {
  test::PersonGraph g;
  const std::int64_t contact = g.contact("1");
  const std::int64_t owner = g.person("owner");
  ASSERT_TRUE(mark_person_profile_dirty(g.conn(), contact));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_profile_dirty"), 0);
  g.exec("INSERT INTO person_profile(person_id,card_version,built_at,source_change_seq,facts_sha256) "
         "VALUES(?1,17,1,0,?2)",
         contact, std::string(64, '0'));
  ASSERT_TRUE(mark_person_profile_dirty(g.conn(), owner));
  ASSERT_TRUE(mark_person_profile_dirty(g.conn(), contact));
  g.exec("UPDATE person_profile_dirty SET marked_at=3");
  ASSERT_TRUE(mark_person_profile_dirty(g.conn(), contact));
  EXPECT_EQ(g.text("SELECT group_concat(person_id||'@'||marked_at) FROM person_profile_dirty"),
            std::to_string(contact) + "@3");
  // Without layers or a snapshot the person row is left alone.
  g.exec("UPDATE person SET updated_at=1 WHERE id=?1", contact);
  ASSERT_TRUE(mark_person_identity_changed(g.conn(), contact));
  EXPECT_EQ(g.query("SELECT updated_at FROM person WHERE id=?1", contact), 1);
}

TEST(PersonRecords, IdentityChangeRetiresTheProfileSnapshot) {
  test::PersonGraph g;
  const std::int64_t person = g.contact("1");
  g.exec("INSERT INTO profile_snapshot(id,person_id,version,model_id,task_id,task_version,state,is_current,created_at) "
         "VALUES('s1',?1,1,'m','t','v','complete',1,1)",
         person);
  g.exec("INSERT INTO profile_recompute_request(person_id,reason,state,enqueued_at,updated_at) "
         "VALUES(?1,'synchronized_messages','running',7,7)",
         person);
  g.exec("UPDATE person SET updated_at=1 WHERE id=?1", person);
  ASSERT_TRUE(mark_person_identity_changed(g.conn(), person));
  EXPECT_EQ(g.query("SELECT is_current FROM profile_snapshot"), 0);
  // A running request goes back to pending and keeps when it was queued.
  EXPECT_EQ(g.text("SELECT reason||'|'||state||'|'||enqueued_at FROM profile_recompute_request"),
            "identity_changed|pending|7");
  EXPECT_GT(g.query("SELECT updated_at FROM person WHERE id=?1", person), 1);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_dirty_layer"), 0);
}

TEST(Savepoint, DroppedSavepointRollsBackReleasedKeeps) {
  test::PersonGraph g;
  ASSERT_TRUE(g.conn().exec("BEGIN IMMEDIATE"));
  {
    auto kept = Savepoint::begin(g.conn(), "kept");
    ASSERT_TRUE(kept);
    g.person();
    ASSERT_TRUE(kept->release());
  }
  {
    auto dropped = Savepoint::begin(g.conn(), "dropped");
    ASSERT_TRUE(dropped);
    g.person();
  }
  ASSERT_FALSE(g.conn().autocommit());
  ASSERT_TRUE(g.conn().exec("COMMIT"));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person"), 1);
}

}  // namespace
}  // namespace velk::graph
