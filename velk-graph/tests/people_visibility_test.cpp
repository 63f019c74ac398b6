// The people visibility predicates against the real schema: a small fixture
// per case inside a transaction that is rolled back, so one workspace serves
// the whole matrix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/people/visibility.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

// Owner person 1 with an owner identity in Gmail account 1; contact person 2
// known through Gmail identity 20 (address "p@example.org"). Person 3 is a
// second owner-side helper: a Telegram contact used for chats.
constexpr const char* kBase = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'gmail','me@example.org','Mail',1),(2,'telegram','tg-1','Telegram',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES
  (1,'p-owner','owner',1,1),(2,'p-two','contact',1,1),(3,'p-three','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) VALUES
  (10,'i-10',1,'me@example.org',1,1),(20,'i-20',1,'p@example.org',0,2),(30,'i-30',2,'tg-3',0,3);
INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES (200,'email','p@example.org',1);
INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key)
  VALUES (20,200,'archive','p@example.org','k-20');
)SQL";

std::string digest(char c) { return std::string(64, c); }

// The owner's state row of a person, hidden or not.
std::string owner_state(int person, bool hidden) {
  return "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,"
         "note_count,caution_count,revision) VALUES (" +
         std::to_string(person) + ",0," + (hidden ? "1,'other',1" : "0,NULL,NULL") + ",0,0,0,1);";
}

// A mail with its current revision: `from` sends to `to`.
std::string mail(int id, int from, int to, const std::string& occurred, const std::string& review = "[]",
                 const std::string& labels = "[]") {
  const std::string n = std::to_string(id);
  return "INSERT INTO gmail_mail(id,account_id,stable_key,body_digest,from_identity_id,occurred_at,"
         "current_revision_id,created_at) VALUES (" +
         n + ",1,'" + digest(static_cast<char>('a' + id % 20)) + "','" + digest('0') + "'," + std::to_string(from) +
         "," + occurred + "," + n + ",1);" +
         "INSERT INTO gmail_mail_revision(id,mail_id,raw_digest,body_text,headers_json,labels_json,"
         "review_reasons_json,attachment_parts,classifier_version,recorded_at) VALUES (" +
         n + "," + n + ",'" + digest('1') + "','','[]','" + labels + "','" + review + "',0,1,1);" +
         "INSERT INTO gmail_mail_party(revision_id,position,identity_id,role,address_raw) VALUES (" + n + ",0," +
         std::to_string(from) + ",'from','x'),(" + n + ",1," + std::to_string(to) + ",'to','y');";
}

// The owner wrote to person 2 (mail 1); the cold-candidate row marks person 2.
const std::string kOwnerWrote = mail(1, 10, 20, "100");
constexpr const char* kCandidate = "INSERT INTO mail_cold_candidate(person_id,refreshed_at,verified) VALUES (2,1,0);";
// Person 2 wrote back (mail 2) with the given review reasons and labels.
std::string replied(const std::string& review = "[]", const std::string& labels = "[]",
                    const std::string& occurred = "200") {
  return mail(2, 20, 10, occurred, review, labels);
}

class PeopleVisibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(test::make_current_workspace(dir_));
    auto conn = store_->open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    conn_ = std::move(*conn);
  }

  // Runs `fixture` on top of the base rows inside a transaction, evaluates
  // `sql` (one integer) and rolls everything back.
  std::int64_t evaluate(const std::string& fixture, const std::string& sql) {
    EXPECT_TRUE(conn_.exec("BEGIN"));
    auto seeded = conn_.exec(std::string(kBase) + fixture);
    EXPECT_TRUE(seeded) << (seeded ? "" : seeded.error().describe()) << "\n" << fixture;
    auto value = conn_.query_int64(sql);
    EXPECT_TRUE(value) << (value ? "" : value.error().describe());
    EXPECT_TRUE(conn_.exec("ROLLBACK"));
    return value.value_or(-1);
  }

  std::int64_t person_two_visible(const std::string& fixture) {
    return evaluate(fixture, "SELECT " + person_visibility_filter("p.person_id") +
                                 " FROM (SELECT 2 AS person_id) p");
  }

  TempDir dir_;
  std::optional<Store> store_;
  Connection conn_;
};

TEST_F(PeopleVisibilityTest, VisibilityMatrix) {
  const std::string verdict_valid =
      "INSERT OR REPLACE INTO mail_cold_verdict_state(id,valid_version) VALUES (1,1);";
  struct Case {
    const char* name;
    std::string fixture;
    std::int64_t visible;
  };
  const std::vector<Case> cases = {
      {"no state and no candidate", "", 1},
      {"owner state not hidden", owner_state(2, false), 1},
      {"hidden by the owner", owner_state(2, true), 0},
      {"verified candidate while verdicts are valid",
       "INSERT INTO mail_cold_candidate(person_id,refreshed_at,verified) VALUES (2,1,1);" + verdict_valid, 0},
      {"verified candidate, verdicts stale, owner never wrote",
       "INSERT INTO mail_cold_candidate(person_id,refreshed_at,verified) VALUES (2,1,1);"
       "INSERT OR REPLACE INTO mail_cold_verdict_state(id,valid_version) VALUES (1,2);",
       1},
      {"candidate the owner wrote to, never answered", kOwnerWrote + kCandidate, 0},
      {"not a candidate although the owner wrote", kOwnerWrote, 1},
      {"candidate who also has a Telegram identity",
       kOwnerWrote + kCandidate +
           "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) "
           "VALUES (21,'i-21',2,'tg-2',0,2);",
       1},
      {"candidate who answered with a personal mail", kOwnerWrote + kCandidate + replied(), 1},
      {"answer without a time does not count", kOwnerWrote + kCandidate + replied("[]", "[]", "NULL"), 0},
      {"answer labelled in lower case with a space is a promotion",
       kOwnerWrote + kCandidate + replied("[]", "[\"category promotions\"]"), 0},
      {"answer with review reasons is not personal", kOwnerWrote + kCandidate + replied("[\"bulk\"]"), 0},
      {"owner verdict not_personal beats the classifier",
       kOwnerWrote + kCandidate + replied() +
           "INSERT INTO gmail_mail_owner_override(account_external_id,stable_key,verdict,decided_at) VALUES "
           "('me@example.org','" + digest('c') + "','not_personal',1);"
           "INSERT INTO gmail_mail_classification(revision_id,classifier_version,basis,category,retained_class,"
           "reasons_json,signals_json,computed_at) VALUES (2,5,'parsed','personal','personal','[]','[]',1);",
       0},
      {"owner verdict personal on a bulk mail",
       kOwnerWrote + kCandidate + replied("[\"bulk\"]") +
           "INSERT INTO gmail_mail_owner_override(account_external_id,stable_key,verdict,decided_at) VALUES "
           "('me@example.org','" + digest('c') + "','personal',1);",
       1},
      {"sender verdict for the account",
       kOwnerWrote + kCandidate + replied("[\"bulk\"]") +
           "INSERT INTO gmail_correspondent_override(account_external_id,normalized_address,verdict,decided_at) "
           "VALUES ('me@example.org','p@example.org','professional',1);",
       1},
      {"sender verdict for all accounts",
       kOwnerWrote + kCandidate + replied("[\"bulk\"]") +
           "INSERT INTO gmail_correspondent_override(account_external_id,normalized_address,verdict,decided_at) "
           "VALUES ('*','p@example.org','person',1);",
       1},
      {"account sender verdict comes before the all-accounts one",
       kOwnerWrote + kCandidate + replied() +
           "INSERT INTO gmail_correspondent_override(account_external_id,normalized_address,verdict,decided_at) "
           "VALUES ('me@example.org','p@example.org','service',1),('*','p@example.org','person',1);",
       0},
      {"classifier version 5 personal decides over review reasons",
       kOwnerWrote + kCandidate + replied("[\"bulk\"]") +
           "INSERT INTO gmail_mail_classification(revision_id,classifier_version,basis,category,retained_class,"
           "reasons_json,signals_json,computed_at) VALUES (2,5,'parsed','personal','personal','[]','[]',1);",
       1},
      {"classifier version 7 yields false, labels are not consulted",
       kOwnerWrote + kCandidate + replied() +
           "INSERT INTO gmail_mail_classification(revision_id,classifier_version,basis,category,retained_class,"
           "reasons_json,signals_json,computed_at) VALUES (2,7,'parsed','personal','personal','[]','[]',1);",
       0},
      {"classifier below version 5 gives no value",
       kOwnerWrote + kCandidate + replied() +
           "INSERT INTO gmail_mail_classification(revision_id,classifier_version,basis,category,retained_class,"
           "reasons_json,signals_json,computed_at) VALUES (2,4,'parsed','newsletter','technical','[]','[]',1);",
       1},
      {"technical retained class is not personal",
       kOwnerWrote + kCandidate + replied() +
           "INSERT INTO gmail_mail_classification(revision_id,classifier_version,basis,category,retained_class,"
           "reasons_json,signals_json,computed_at) VALUES (2,6,'parsed','personal','technical','[]','[]',1);",
       0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(person_two_visible(c.fixture), c.visible) << c.name;
  }
}

TEST_F(PeopleVisibilityTest, NullPersonAndAliasFormAgree) {
  const std::string hidden = owner_state(2, true);
  EXPECT_EQ(evaluate(hidden, "SELECT " + person_visibility_filter("x.pid") + " FROM (SELECT NULL AS pid) x"), 1);
  // The alias form: every person except the hidden one passes.
  EXPECT_EQ(evaluate(hidden, "SELECT CAST(group_concat(person.id,'') AS INTEGER) FROM (SELECT id FROM person ORDER BY id) person "
                             "WHERE " + person_visibility_filter_for_alias("person")),
            13);
  EXPECT_EQ(substitute_alias(person_visibility_filter_template(), "peer"),
            person_visibility_filter("peer.id"));
}

TEST_F(PeopleVisibilityTest, HiddenDirectChatFilterDropsOnlyDirectChatsWithHiddenPeople) {
  const std::string fixture =
      owner_state(3, true) +
      "INSERT INTO mail_cold_candidate(person_id,refreshed_at,verified) VALUES (2,1,1);"
      "INSERT INTO chat(id,public_id,account_id,external_id,kind,container_kind,direct_peer_identity_id) VALUES "
      "(1,'c1',2,'e1','personal_chat','dm',30),(2,'c2',2,'e2','private_group','group',NULL),"
      "(3,'c3',1,'e3','personal_chat','dm',20);";
  // Chat 1 is direct with hidden person 3; the group and the chat with the
  // cold candidate stay.
  const auto kept = evaluate(fixture, "SELECT CAST(group_concat(chat.id,'') AS INTEGER) FROM "
                                      "(SELECT id FROM chat ORDER BY id) chat WHERE " +
                                          hidden_direct_chat_filter("chat.id"));
  EXPECT_EQ(kept, 23);
}

TEST_F(PeopleVisibilityTest, EligibilityPredicate) {
  const std::string sql = "SELECT " + person_eligibility_predicate("person") + " FROM person WHERE person.id=2";
  struct Case {
    const char* name;
    std::string fixture;
    std::int64_t eligible;
  };
  const std::string manual_company =
      "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (3,'manual','m','M',1);"
      "UPDATE source_identity SET account_id=3, label=' ' WHERE id=20;"
      "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_company,observation_state) "
      "VALUES (1,3,'card-1',20,1,'current');";
  // A second identity of person 2 on a manual card with the given label.
  const auto manual_identity = [](const std::string& label) {
    return "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (4,'manual','m2',"
           "'M',1);INSERT INTO source_identity(id,public_id,account_id,external_id,label,is_owner,person_id) "
           "VALUES (22,'i-22',4,'m-22','" + label + "',0,2);";
  };
  // Identity 20 moved to an Apple account under the given external id.
  const auto apple_identity = [](const std::string& external_id) {
    return "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (5,'apple','ap',"
           "'A',1);UPDATE source_identity SET account_id=5, external_id='" + external_id + "' WHERE id=20;";
  };
  const std::string technical =
      "INSERT INTO apple_handle_class(account_id,identity_id,classifier_version,class,technical_count) "
      "VALUES (5,20,1,'personal',2);";
  const std::vector<Case> cases = {
      {"plain Gmail identity", "", 1},
      {"company-only card on the only identity",
       "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_company,observation_state) "
       "VALUES (1,1,'card-1',20,1,'current');",
       0},
      {"company-only card beside an eligible Telegram identity",
       "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_company,observation_state) "
       "VALUES (1,1,'card-1',20,1,'current');"
       "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) "
       "VALUES (21,'i-21',2,'tg-2',0,2);",
       1},
      {"Apple business sender", apple_identity("BIZ:shop") , 0},
      {"Apple technical handle", apple_identity("+100") + technical, 0},
      {"Apple technical handle seen in calls", apple_identity("+100") + technical +
           "INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES (201,'phone','+100',1);"
           "INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
           "VALUES (20,201,'archive','+100','Apple:Address:Calls:7');",
       1},
      {"company-only card beside a blank manual identity",
       "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_company,observation_state) "
       "VALUES (1,1,'card-1',20,1,'current');" + manual_identity(" "),
       0},
      {"company-only card beside a labelled manual identity",
       "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_company,observation_state) "
       "VALUES (1,1,'card-1',20,1,'current');" + manual_identity("Pat"),
       1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate(c.fixture, sql), c.eligible) << c.name;
  }
}

// Statements that embed the filter name indexes with INDEXED BY: they prepare
// on the real schema and fail to prepare once an index is gone.
TEST_F(PeopleVisibilityTest, NamedIndexesMustExist) {
  const std::string sql = "SELECT " + person_visibility_filter("person.id") + " AND " +
                          person_eligibility_predicate("person") + " FROM person";
  ASSERT_TRUE(conn_.prepare(sql)) << conn_.last_error().describe();
  for (const char* index : {"source_identity_by_person", "gmail_party_identity", "gmail_party_identity_role"}) {
    ASSERT_TRUE(conn_.exec("BEGIN"));
    ASSERT_TRUE(conn_.exec(std::string("DROP INDEX ") + index));
    EXPECT_FALSE(conn_.prepare(sql)) << index;
    ASSERT_TRUE(conn_.exec("ROLLBACK"));
  }
}

TEST(PeopleVisibilityTextTest, ExpressionsAreNamesOnly) {
  EXPECT_DEATH((void)person_visibility_filter("1) OR (1"), "");
  EXPECT_DEATH((void)hidden_direct_chat_filter("chat.id; DROP"), "");
  EXPECT_DEATH((void)person_eligibility_predicate("a.b"), "");
}

}  // namespace
}  // namespace velk::graph
