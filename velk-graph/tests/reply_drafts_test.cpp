// The rules behind answers to a trusted contact: card field limits, the
// owner's field choice, the pristine draft, and the reads of contact cards,
// reply intents and received answers on the current schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/mesh/reply_drafts.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ReplyDraftRulesTest, ContactFieldFits) {
  struct Case {
    std::string field;
    std::string value;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"email", repeat("a", 254), true},
      {"email", repeat("a", 255), false},
      {"phone", "      ", false},
      // Blank in the Unicode sense: no-break, ideographic and line-separator spaces.
      {"phone", "\xC2\xA0\xE3\x80\x80\xE2\x80\xA8", false},
      {"name", "\xE3\x80\x80Pat\xE3\x80\x80", true},
      {"phone", "", false},
      {"phone", " +1 555 0100 ", true},
      // Limits count characters, not bytes.
      {"name", repeat("\xD0\x96", 120), true},
      {"name", repeat("\xD0\x96", 121), false},
      // The untrimmed length counts.
      {"telegram", " " + repeat("a", 64), false},
      {"profile_url", repeat("u", 300), true},
      {"nickname", "Pat", false},
      {"Name", "Pat", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_field_fits(c.field, c.value), c.fits) << c.field << " " << c.value.size();
}

TEST(ReplyDraftRulesTest, SelectedFieldMask) {
  struct Case {
    const char* text;
    std::optional<StoreErrorKind> error;
  };
  const std::vector<Case> cases = {
      {R"(["name"])", std::nullopt},
      {R"(["email","name","phone"])", std::nullopt},
      {R"(["name","role","organization","telegram","phone","email","profile_url"])", std::nullopt},
      {R"(["role"])", StoreErrorKind::merge_conflict},
      {R"(["name","name"])", StoreErrorKind::merge_conflict},
      {R"([])", StoreErrorKind::merge_conflict},
      {R"(["name","nickname"])", StoreErrorKind::merge_conflict},
      {R"(["name","role","organization","telegram","phone","email","profile_url","name"])",
       StoreErrorKind::merge_conflict},
      {"name", StoreErrorKind::invalid_selection},
      {R"({"name":1})", StoreErrorKind::invalid_selection},
      {R"(["name",1])", StoreErrorKind::invalid_selection},
  };
  for (const auto& c : cases) {
    auto parsed = parse_selected_field_mask(c.text);
    if (c.error) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error().kind, *c.error) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text;
      EXPECT_EQ(parsed->front().empty(), false);
    }
  }
  EXPECT_EQ(parse_selected_field_mask(R"(["email","name"])").value(), (std::vector<std::string>{"email", "name"}));
}

TEST(ReplyDraftRulesTest, PristinePreparedDraft) {
  const std::optional<std::string> prepared("circle_prepared_v1");
  const std::optional<std::string> none;
  EXPECT_TRUE(is_pristine_prepared_draft("text", "search", prepared, none, "[]"));
  EXPECT_FALSE(is_pristine_prepared_draft("contact", "search", prepared, none, "[]"));
  EXPECT_FALSE(is_pristine_prepared_draft("text", "manual", prepared, none, "[]"));
  EXPECT_FALSE(is_pristine_prepared_draft("text", "search", none, none, "[]"));
  EXPECT_FALSE(is_pristine_prepared_draft("text", "search", std::string("other"), none, "[]"));
  EXPECT_FALSE(is_pristine_prepared_draft("text", "search", prepared, std::string("p-1"), "[]"));
  EXPECT_FALSE(is_pristine_prepared_draft("text", "search", prepared, none, R"(["name"])"));
}

TEST(ReplyDraftRulesTest, CandidateByPersonRef) {
  const auto candidates = nlohmann::json::parse(
      R"([7,{"person_ref":1},{"person_ref":"p-1","n":1},{"person_ref":"p-2"},{"person_ref":"p-1","n":2}])");
  auto found = find_candidate_by_person_ref(candidates, "p-1");
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["n"], 1);
  EXPECT_FALSE(find_candidate_by_person_ref(candidates, "p-3"));
  EXPECT_FALSE(find_candidate_by_person_ref(candidates, "1"));
  EXPECT_FALSE(find_candidate_by_person_ref(nlohmann::json::object({{"person_ref", "p-1"}}), "p-1"));
}

// Person 2 has a profile and Telegram identity 20 (and an owner identity 10
// of person 1 for the owner-side rows).
constexpr const char* kPeople = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'telegram','tg-main','Main',1),(2,'manual','m','M',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p-owner','owner',1,1),(2,'p-two','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) VALUES
  (10,'i-10',1,'tg-me',1,1),(20,'i-20',1,'tg-2',0,2);
INSERT INTO person_profile_feature(person_id,tier,card_version) VALUES (2,'close',1);
INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES
  (100,'phone','+15550100',1),(101,'phone','+15550101',1),(102,'email','pat@example.org',1),
  (103,'telegram_username','pat',1),(104,'email','me@example.org',1),(105,'twitter_user_url','x/pat',1);
)SQL";

class ReplyDraftStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(test::make_current_workspace(dir_));
    auto conn = store_->open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    conn_ = std::move(*conn);
    ASSERT_TRUE(conn_.exec(kPeople));
  }

  TempDir dir_;
  std::optional<Store> store_;
  Connection conn_;
};

TEST_F(ReplyDraftStoreTest, ContactCardGathersQualifiedValues) {
  auto seeded = conn_.exec(R"SQL(
INSERT INTO identity_identifier(id,identity_id,identifier_id,provenance,display_value,valid_to,observation_key) VALUES
  (1,20,100,'archive','+1 555 0100',NULL,'k1'),      -- archive rows are not shared
  (2,20,101,'live','+1 555 0101',NULL,'k2'),         -- the oldest qualified phone wins
  (3,20,100,'owner','+1 555 0100',NULL,'k3'),
  (4,20,102,'live','old@example.org',5,'k4'),        -- no longer current
  (5,20,102,'owner','pat@example.org',NULL,'k5'),
  (6,20,103,'live','@pat',NULL,'k6'),
  (7,20,105,'live','x.com/pat',NULL,'k7'),           -- not a card field
  (8,10,104,'live','me@example.org',NULL,'k8');      -- the owner's own identity
INSERT INTO identity_attribute_observation(id,identity_id,field,value,provenance,recorded_at,observation_key) VALUES
  (1,20,'display_name','Pat Display','live',100,'a'),
  (2,20,'given_name','Pat','live',200,'b'),
  (3,20,'family_name','Newest Archive','archive',300,'c'),
  (4,20,'job_title','   ','live',400,'d'),
  (5,20,'headline','Engineer','live',150,'e'),
  (6,20,'organization',')SQL" + repeat("o", 121) + R"SQL(','live',500,'f'),
  (7,20,'organization','Acme','live',50,'g'),
  (8,20,'connected_on','2020','live',600,'h');
)SQL");
  ASSERT_TRUE(seeded) << seeded.error().describe();
  auto card = load_reply_contact_card(conn_, "p-two");
  ASSERT_TRUE(card) << card.error().describe();
  ASSERT_TRUE(card->has_value());
  const ReplyContactCard expected{"close",
                                  {{"name", "Pat"},
                                   {"role", "Engineer"},
                                   {"organization", "Acme"},
                                   {"phone", "+1 555 0101"},
                                   {"email", "pat@example.org"},
                                   {"telegram", "@pat"}}};
  EXPECT_EQ(**card, expected);
}

TEST_F(ReplyDraftStoreTest, ContactCardGates) {
  const std::string attribute =
      "INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,observation_key) "
      "VALUES (20,'display_name','Pat','live',1,'a');";
  struct Case {
    const char* name;
    std::string fixture;
    const char* public_id;
    std::optional<ReplyContactCard> expected;
  };
  const std::vector<Case> cases = {
      {"visible contact", attribute, "p-two", ReplyContactCard{"close", {{"name", "Pat"}}}},
      {"unknown person", attribute, "p-none", std::nullopt},
      {"the owner", "INSERT INTO person_profile_feature(person_id,tier,card_version) VALUES (1,'close',1);",
       "p-owner", std::nullopt},
      {"no profile", attribute + "DELETE FROM person_profile_feature;", "p-two", std::nullopt},
      {"hidden by the owner",
       attribute +
           "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,"
           "note_count,caution_count,revision) VALUES (2,0,1,'other',1,0,0,0,1);",
       "p-two", std::nullopt},
      {"owner state not hidden",
       attribute +
           "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,"
           "note_count,caution_count,revision) VALUES (2,0,0,NULL,NULL,0,0,0,1);",
       "p-two", ReplyContactCard{"close", {{"name", "Pat"}}}},
      {"not eligible: only a company card",
       attribute + "UPDATE source_identity SET account_id=2, label=NULL WHERE id=20;"
                   "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_company,"
                   "observation_state) VALUES (1,2,'card-1',20,1,'current');",
       "p-two", ReplyContactCard{"close", {}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn_.exec("SAVEPOINT c"));
    auto seeded = conn_.exec(c.fixture);
    ASSERT_TRUE(seeded) << c.name << ": " << seeded.error().describe();
    auto card = load_reply_contact_card(conn_, c.public_id);
    ASSERT_TRUE(card) << c.name << ": " << card.error().describe();
    EXPECT_EQ(*card, c.expected) << c.name;
    ASSERT_TRUE(conn_.exec("ROLLBACK TO c; RELEASE c"));
  }
}

const MeshScope kScope{"acct", "dev", "gen-1"};

TEST_F(ReplyDraftStoreTest, ActiveReplyIntent) {
  ASSERT_TRUE(conn_.exec(R"SQL(
INSERT INTO mesh_reply_intent(account_id,device_id,workspace_generation,intent_id,ticket_id,draft_revision,
  message_id,reply_origin,source_revision,field_mask,approved_at,state,first_attempt_at,approved_answer_json) VALUES
  ('acct','dev','gen-1','in-old','t-1',1,'m-old','search',NULL,'[]',10,'cancelled',NULL,NULL),
  ('acct','dev','gen-1','in-new','t-1',2,'m-new','manual','rev-9','["name"]',20,'queued',21,'{"outcome":"declined"}'),
  ('acct','dev','gen-2','in-other','t-1',3,'m-x','manual',NULL,'[]',30,'queued',NULL,NULL),
  ('acct','dev','gen-1','in-gone','t-2',1,'m-g','manual',NULL,'[]',30,'cancelled',NULL,NULL);
INSERT INTO mesh_outbox(account_id,device_id,workspace_generation,ticket_id,kind,message_id,expires_at,enc,ct,digest,
  state,updated_at) VALUES
  ('acct','dev','gen-1','t-1','reply','m-new',100,x'00',x'00','d','queued',1),
  ('acct','dev','gen-1','t-1','question','m-q',100,x'00',x'00','d','queued',1);
)SQL"));
  auto intent = load_active_reply_intent(*store_, kScope, "t-1");
  ASSERT_TRUE(intent) << intent.error().describe();
  const ReplyIntentRow expected{"in-new", "t-1", 2,  "m-new",  "manual", "rev-9", R"(["name"])",
                                20,       "queued", 21, "m-new", R"({"outcome":"declined"})"};
  ASSERT_TRUE(intent->has_value());
  EXPECT_EQ(**intent, expected);

  auto cancelled_only = load_active_reply_intent(*store_, kScope, "t-2");
  ASSERT_TRUE(cancelled_only);
  EXPECT_FALSE(cancelled_only->has_value());

  for (const auto& [scope, ticket] : std::vector<std::pair<MeshScope, std::string>>{
           {MeshScope{"", "dev", "gen-1"}, "t-1"},
           {MeshScope{"acct", "dev\n", "gen-1"}, "t-1"},
           {MeshScope{"acct", "dev", std::string(129, 'g')}, "t-1"},
           {kScope, ""},
           {kScope, std::string(257, 't')},
           {kScope, "t\x7f"}}) {
    auto refused = load_active_reply_intent(*store_, scope, ticket);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  }
}

TEST_F(ReplyDraftStoreTest, ReceivedAnswers) {
  // Answers for tickets t-00000 (in scope), t-00500 (the 501st id in byte
  // order, so the second chunk) and t-09999, plus one in another scope.
  ASSERT_TRUE(conn_.exec(R"SQL(
INSERT INTO mesh_received_answer(account_id,device_id,workspace_generation,ticket_id,outcome,fields_json,received_at,
  viewed_at,helpful_at) VALUES
  ('acct','dev','gen-1','t-00000','declined','{}',5,NULL,NULL),
  ('acct','dev','gen-1','t-00500','answer_contact','{"name":"Pat"}',6,7,8),
  ('acct','dev','gen-1','t-09999','no_match','{}',9,NULL,NULL),
  ('acct','dev','gen-2','t-00001','declined','{}',5,NULL,NULL);
)SQL"));
  auto id = [](int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "t-%05d", n);
    return std::string(buf);
  };
  std::vector<std::string> all;
  for (int n = 9999; n >= 0; --n) all.push_back(id(n));
  auto answers = load_received_answers(*store_, kScope, all);
  ASSERT_TRUE(answers) << answers.error().describe();
  ASSERT_EQ(answers->size(), 3u);
  EXPECT_EQ(answers->at("t-00500"),
            (ReceivedAnswerRow{"t-00500", "answer_contact", R"({"name":"Pat"})", 6, 7, 8}));
  EXPECT_EQ(answers->at("t-09999").outcome, "no_match");

  // 501 distinct ids (with duplicates that collapse): the last one falls in
  // the second chunk of one.
  std::vector<std::string> some;
  for (int n = 0; n <= 500; ++n) some.push_back(id(n));
  some.push_back(id(500));
  some.push_back(id(1));
  auto second_chunk = load_received_answers(*store_, kScope, some);
  ASSERT_TRUE(second_chunk) << second_chunk.error().describe();
  EXPECT_EQ(second_chunk->size(), 2u);
  EXPECT_TRUE(second_chunk->contains("t-00500"));

  auto none = load_received_answers(*store_, kScope, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  all.push_back("t-extra");
  for (const auto& bad : {all, std::vector<std::string>{"t-1", ""}, std::vector<std::string>{"t\x01"}}) {
    auto refused = load_received_answers(*store_, kScope, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  }
  auto bad_scope = load_received_answers(*store_, MeshScope{"acct", "", "gen-1"}, {"t-1"});
  ASSERT_FALSE(bad_scope);
  EXPECT_EQ(bad_scope.error().kind, StoreErrorKind::invalid_selection);
}

TEST(ReplyDraftRulesTest, SearchRevision) {
  const std::string full =
      R"({"workspace_generation":"gen-1","source_change_seq":4,"profile_source_seq":5,"card_version":6,)"
      R"("identity_revision":7,"profile_revision":8})";
  EXPECT_EQ(decode_search_revision(full), (MeshSearchRevisionV1{"gen-1", 4, 5, 6, 7, 8}));
  for (const std::optional<std::string>& absent : std::vector<std::optional<std::string>>{
           std::nullopt, "", "not json", "[]",
           R"({"workspace_generation":"gen-1","source_change_seq":4,"profile_source_seq":5,"card_version":6,)"
           R"("identity_revision":7})",
           R"({"workspace_generation":1,"source_change_seq":4,"profile_source_seq":5,"card_version":6,)"
           R"("identity_revision":7,"profile_revision":8})",
           R"({"workspace_generation":"g","source_change_seq":"4","profile_source_seq":5,"card_version":6,)"
           R"("identity_revision":7,"profile_revision":8})",
           R"({"workspace_generation":"g","source_change_seq":4.5,"profile_source_seq":5,"card_version":6,)"
           R"("identity_revision":7,"profile_revision":8})"}) {
    EXPECT_FALSE(decode_search_revision(absent)) << absent.value_or("(none)");
  }
}

TEST(ReplyDraftRulesTest, ReceivedAnswersChunkStatement) {
  EXPECT_EQ(received_answers_chunk_sql(1),
            "SELECT ticket_id,outcome,fields_json,received_at,viewed_at,helpful_at FROM mesh_received_answer "
            "WHERE account_id=?1 AND device_id=?2 AND workspace_generation=?3 AND ticket_id IN (?4)");
  const auto full = received_answers_chunk_sql(kReceivedAnswerChunk);
  EXPECT_NE(full.find("IN (?4,?5,"), std::string::npos);
  EXPECT_TRUE(full.ends_with(",?503)"));
}

}  // namespace
}  // namespace velk::graph
