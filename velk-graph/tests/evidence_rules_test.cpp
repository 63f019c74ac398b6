// The shared evidence rules against the real schema: each case seeds a small
// fixture inside a transaction that is rolled back, so one workspace serves
// every table of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/evidence/evidence_availability.h"
#include "velk-graph/src/evidence/evidence_rules.h"
#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/people_search/contact_list_conditions.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

// Owner person 1 (Gmail identity 10 in account 1, Telegram identity 11 in
// account 2); contact person 2 with Gmail identity 20 ("p@example.org") and
// Telegram identity 21; contact person 3 with Telegram identity 31 in a
// second Telegram account 3.
constexpr const char* kBase = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'gmail','me@example.org','Mail',1),(2,'telegram','tg-1','Telegram',1),(3,'telegram','tg-2','Telegram 2',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES
  (1,'p-owner','owner',1,1),(2,'p-two','contact',1,1),(3,'p-three','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) VALUES
  (10,'i-10',1,'me@example.org',1,1),(11,'i-11',2,'tg-me',1,1),(20,'i-20',1,'p@example.org',0,2),
  (21,'i-21',2,'tg-2',0,2),(31,'i-31',3,'tg-3',0,3);
INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES (200,'email','p@example.org',1);
INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key)
  VALUES (20,200,'archive','p@example.org','k-20');
INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id) VALUES ('a1',0,'ready',1,2),('a2',0,'ready',1,3);
)SQL";

std::string hex(char c) { return std::string(64, c); }

// A Telegram message `id` (revision `id`, external id `external`) in chat
// `chat` of account `account`, written by identity `author`.
std::string message(int id, int account, int chat, const std::string& external, int author) {
  const std::string n = std::to_string(id);
  return "INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at,"
         "current_revision_id) VALUES (" +
         n + "," + std::to_string(account) + "," + std::to_string(chat) + ",'" + external + "','message'," +
         std::to_string(author) + ",1," + n + ");" +
         "INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,"
         "evidence_status) VALUES (" +
         n + "," + n + ",1,'h','a" + std::to_string(account - 1) + "',1,'complete');";
}

std::string chat(int id, int account, const std::string& external, const std::string& kind, int peer = 0) {
  return "INSERT INTO chat(id,public_id,account_id,external_id,kind,direct_peer_identity_id) VALUES (" +
         std::to_string(id) + ",'c-" + std::to_string(id) + "'," + std::to_string(account) + ",'" + external + "','" +
         kind + "'," + (peer == 0 ? std::string("NULL") : std::to_string(peer)) + ");";
}

std::string deletion(int message_id, bool restored) {
  return "INSERT INTO message_deletion_observation(message_id,artifact_id,observed_at,restored_at) VALUES (" +
         std::to_string(message_id) + ",'a1',5," + (restored ? "6" : "NULL") + ");";
}

std::string mark_deleted(int message_id) {
  return "UPDATE message SET deleted_observed_at=5 WHERE id=" + std::to_string(message_id) + ";";
}

std::string channel(int person, const std::string& name, int owner_sent, int peer_sent, int interactions = 0) {
  return "INSERT INTO person_channel_aggregate(person_id,channel,conversation,message_count,owner_sent_count,"
         "peer_sent_count,interaction_count,account_keys) VALUES (" +
         std::to_string(person) + ",'" + name + "','c'," + std::to_string(owner_sent + peer_sent) + "," +
         std::to_string(owner_sent) + "," + std::to_string(peer_sent) + "," + std::to_string(interactions) + ",'');";
}

// Mail `id` from identity `from` to identity `to` in account 1.
std::string mail(int id, int from, int to) {
  const std::string n = std::to_string(id);
  return "INSERT INTO gmail_mail(id,account_id,stable_key,body_digest,from_identity_id,occurred_at,"
         "current_revision_id,created_at) VALUES (" +
         n + ",1,'" + hex(static_cast<char>('a' + id)) + "','" + hex('0') + "'," + std::to_string(from) + ",100," + n +
         ",1);INSERT INTO gmail_mail_revision(id,mail_id,raw_digest,body_text,headers_json,labels_json,"
         "review_reasons_json,attachment_parts,classifier_version,recorded_at) VALUES (" +
         n + "," + n + ",'" + hex('1') + "','','[]','[]','[]',0,1,1);" +
         "INSERT INTO gmail_mail_party(revision_id,position,identity_id,role,address_raw) VALUES (" + n + ",0," +
         std::to_string(from) + ",'from','x'),(" + n + ",1," + std::to_string(to) + ",'to','y');";
}

// Mail 1 sits in thread 1 (sphere `sphere`), member of topic 1 (sphere `topic_sphere`).
std::string mail_in_topic(const std::string& sphere, const std::string& topic_sphere) {
  return "INSERT INTO mail_thread(id,account_id,thread_key,revision_hash,first_at,last_at,last_from,"
         "owner_sent_count,counterpart_reply,sphere) VALUES (1,1,'t1','" +
         hex('2') + "',1,1,'owner',1,0,'" + sphere +
         "');INSERT INTO mail_thread_member(thread_id,mail_revision_id,position,from_role) VALUES (1,1,0,'owner');"
         "INSERT INTO mail_topic(id,sphere,name,name_source,created_at,last_activity_at,member_fingerprint) "
         "VALUES (1,'" +
         topic_sphere + "','Topic','owner',1,1,'" + hex('3') +
         "');INSERT INTO mail_topic_member(topic_id,thread_id,distance) VALUES (1,1,0.1);";
}

std::string grant(bool revoked) {
  return "INSERT INTO mail_topic_access(topic_key,thread_keys,granted_at,revoked_at,state) VALUES ('" + hex('3') +
         "','[]',1," + (revoked ? "2" : "NULL") + ",'active');";
}

constexpr const char* kHidePersonTwo =
    "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,"
    "caution_count,revision) VALUES (2,0,1,'other',1,0,0,0,1);";

class EvidenceRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(test::make_current_workspace(dir_));
    auto conn = store_->open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    conn_ = std::move(*conn);
  }

  template <class Check>
  auto with_fixture(const std::string& fixture, Check&& check) {
    EXPECT_TRUE(conn_.exec("BEGIN"));
    auto seeded = conn_.exec(std::string(kBase) + fixture);
    EXPECT_TRUE(seeded) << (seeded ? "" : seeded.error().describe()) << "\n" << fixture;
    auto result = check();
    EXPECT_TRUE(conn_.exec("ROLLBACK"));
    return result;
  }

  std::int64_t evaluate(const std::string& fixture, const std::string& sql) {
    return with_fixture(fixture, [&] {
      auto value = conn_.query_int64(sql);
      EXPECT_TRUE(value) << (value ? "" : value.error().describe()) << "\n" << sql;
      return value.value_or(-1);
    });
  }

  TempDir dir_;
  std::optional<Store> store_;
  Connection conn_;
};

TEST_F(EvidenceRulesTest, DeletedMessageAcrossAccountCopies) {
  const std::string deleted =
      "SELECT " + deleted_message_fragment("m", kGroupChatKinds) + " FROM message m WHERE m.id=1";
  // Message 1 in account 2's copy of supergroup "-100"; message 2 is the same
  // message in account 3's copy.
  const std::string both_copies =
      chat(1, 2, "-100", "private_supergroup") + chat(2, 3, "-100", "private_supergroup") +
      message(1, 2, 1, "77", 31) + message(2, 3, 2, "77", 31);
  const std::string private_copies =
      chat(1, 2, "-100", "private_group") + chat(2, 3, "-100", "private_group") + message(1, 2, 1, "77", 31) +
      message(2, 3, 2, "77", 31);
  struct Case {
    const char* name;
    std::string fixture;
    std::int64_t deleted;
  };
  const std::vector<Case> cases = {
      {"untouched", both_copies, 0},
      {"deletion time on the message itself", both_copies + mark_deleted(1), 1},
      {"unrestored observation on the message itself", both_copies + deletion(1, false), 1},
      {"restored observation on the message itself", both_copies + deletion(1, true), 0},
      {"deleted only in the other account's copy", both_copies + mark_deleted(2) + deletion(2, false), 1},
      {"other copy restored", both_copies + mark_deleted(2) + deletion(2, true), 0},
      {"other copy observed but without a deletion time", both_copies + deletion(2, false), 0},
      {"other copy deleted, chats not of a shared kind", private_copies + mark_deleted(2) + deletion(2, false), 0},
      {"other copy deleted, message id not numeric",
       chat(1, 2, "-100", "private_supergroup") + chat(2, 3, "-100", "private_supergroup") +
           message(1, 2, 1, "7a", 31) + message(2, 3, 2, "7a", 31) + mark_deleted(2) + deletion(2, false),
       0},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c.fixture, deleted), c.deleted) << c.name;
  EXPECT_DEATH((void)deleted_message_fragment("m", "('x'); DROP TABLE person; --"), "");
}

TEST_F(EvidenceRulesTest, DirectRelationshipAndInteraction) {
  const std::string sql = "SELECT " + person_has_direct_relationship_sql("p.id") + "*100+" +
                          direct_interaction_sql("p.id") + "*10+" + owner_authored_group_sql("p.id") +
                          " FROM person p WHERE p.id=2";
  struct Case {
    const char* name;
    std::string fixture;
    std::int64_t expected;  // relationship, interaction, group-only as digits
  };
  const std::vector<Case> cases = {
      {"nothing", "", 0},
      {"WhatsApp direct chat where only the owner wrote", channel(2, "whatsapp_direct", 3, 0), 110},
      {"Gmail thread where only the owner wrote", channel(2, "gmail_direct", 3, 0), 10},
      {"Gmail both ways", channel(2, "gmail_direct", 3, 1), 110},
      {"two-way spread over two channels", channel(2, "gmail_direct", 3, 0) + channel(2, "linkedin_direct", 0, 2),
       110},
      {"calendar meeting both ways", channel(2, "calendar_meeting", 1, 1, 1), 110},
      {"seen only in a group", channel(2, "whatsapp_group", 0, 4), 1},
      {"group message count only",
       "INSERT INTO person_group_aggregate(person_id,platform,chat_external_id,message_count) "
       "VALUES (2,'telegram','g',2);",
       1},
      {"group plus a direct chat", channel(2, "whatsapp_group", 0, 4) + channel(2, "telegram_direct", 0, 1), 110},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c.fixture, sql), c.expected) << c.name;
  EXPECT_TRUE(is_instant_direct_channel("telegram_direct"));
  EXPECT_TRUE(is_instant_direct_channel("whatsapp_direct"));
  EXPECT_FALSE(is_instant_direct_channel("gmail_direct"));
}

TEST_F(EvidenceRulesTest, DirectPeopleForIds) {
  const std::vector<std::int64_t> ids{1, 2, 3};
  const std::string fixture = channel(1, "telegram_direct", 1, 0) + channel(2, "telegram_direct", 1, 0) +
                              channel(3, "gmail_direct", 1, 0);
  with_fixture(fixture, [&] {
    auto statement = conn_.prepare(direct_people_for_ids(ids));
    EXPECT_TRUE(statement) << (statement ? "" : statement.error().describe());
    std::vector<std::string> rows;
    while (statement && statement->step().value_or(false)) {
      rows.push_back(std::to_string(statement->column_int64(0)) + "/" + statement->column_text_or_empty(1) + "/" +
                     std::to_string(statement->column_int64(2)) + "/" + std::to_string(statement->column_int64(3)));
    }
    // The owner and the one-sided Gmail contact are left out.
    EXPECT_EQ(rows, (std::vector<std::string>{"20/i-20/20/2", "20/i-20/21/2"}));
    return 0;
  });
}

TEST_F(EvidenceRulesTest, ServiceOnlyPersons) {
  const std::string sql = "SELECT " + service_only_sql("p.id") + " FROM person p WHERE p.id=2";
  const std::string gmail_only = "DELETE FROM source_identity WHERE id=21;";
  const std::string service_class =
      "INSERT INTO gmail_correspondent_class(account_id,identifier_id,class,reasons_json,signals_json,"
      "classifier_version,computed_at) VALUES (1,200,'service','[]','[]',1,1);";
  auto override_for = [](const std::string& account, const std::string& verdict) {
    return "INSERT INTO gmail_correspondent_override(account_external_id,normalized_address,verdict,decided_at) "
           "VALUES ('" +
           account + "','p@example.org','" + verdict + "',1);";
  };
  struct Case {
    const char* name;
    std::string fixture;
    std::int64_t service;
  };
  const std::vector<Case> cases = {
      {"Gmail only, nothing decided", gmail_only, 0},
      {"Gmail only, classed as service", gmail_only + service_class, 1},
      {"classed as service but also on Telegram", service_class, 0},
      {"owner says person over the class", gmail_only + service_class + override_for("*", "person"), 0},
      {"owner says service for every account", gmail_only + override_for("*", "service"), 1},
      {"the account's own verdict wins over every account's",
       gmail_only + override_for("*", "service") + override_for("me@example.org", "personal"), 0},
      {"not personal falls back to the class", gmail_only + service_class + override_for("*", "not_personal"), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluate(c.fixture, sql), c.service) << c.name;
  // A person without identities is not a service, and not eligible either way.
  EXPECT_EQ(evaluate("DELETE FROM source_identity WHERE person_id=2;", sql), 0);
  EXPECT_EQ(evaluate(gmail_only + service_class, "SELECT " + eligible_person_sql("p") + " FROM person p WHERE p.id=2"),
            0);
  EXPECT_EQ(evaluate("", "SELECT " + eligible_person_sql("p") + " FROM person p WHERE p.id=2"), 1);
  EXPECT_EQ(evaluate(kHidePersonTwo, "SELECT " + eligible_person_sql("p") + " FROM person p WHERE p.id=2"), 0);
}

TEST_F(EvidenceRulesTest, VisibleMailFilter) {
  EvidenceSourceScope all;
  EvidenceSourceScope work = all;
  work.include_work_topics = true;
  EvidenceSourceScope none = all;
  none.mailbox = {MailboxScopeKind::none, 0};
  EvidenceSourceScope this_account = all;
  this_account.mailbox = {MailboxScopeKind::one_account, 1};
  EvidenceSourceScope other_account = all;
  other_account.mailbox = {MailboxScopeKind::one_account, 9};
  const std::string base = mail(1, 20, 10);
  const std::string owner_marked_personal =
      "INSERT INTO gmail_mail_owner_override(account_external_id,stable_key,verdict,decided_at) VALUES "
      "('me@example.org','" +
      hex('b') + "','personal',1);";
  const std::string address_personal =
      "INSERT INTO gmail_correspondent_override(account_external_id,normalized_address,verdict,decided_at) "
      "VALUES ('*','p@example.org','personal',1);";
  const std::string classified_personal =
      "INSERT INTO gmail_mail_classification(revision_id,classifier_version,basis,category,retained_class,"
      "reasons_json,signals_json,computed_at) VALUES (1,5,'parsed','personal','personal','[]','[]',1);";
  struct Case {
    const char* name;
    EvidenceSourceScope scope;
    std::string fixture;
    std::int64_t visible;
  };
  const std::vector<Case> cases = {
      {"plain mail", all, base, 1},
      {"a party is hidden", all, base + kHidePersonTwo, 0},
      {"mailbox scope none", none, base, 0},
      {"mailbox scope of its account", this_account, base, 1},
      {"mailbox scope of another account", other_account, base, 0},
      {"owner marked it personal", all, base + owner_marked_personal, 0},
      {"sender's address marked personal", all, base + address_personal, 0},
      {"marked personal, in a granted topic", all,
       base + owner_marked_personal + mail_in_topic("work", "work") + grant(false), 1},
      {"marked personal, grant revoked", all,
       base + owner_marked_personal + mail_in_topic("work", "work") + grant(true), 0},
      {"classified personal", all, base + classified_personal, 0},
      {"classified personal, in a granted topic", all,
       base + classified_personal + mail_in_topic("work", "work") + grant(false), 1},
      {"personal thread, no grant", all, base + mail_in_topic("personal", "work"), 0},
      {"personal thread in a work topic, work topics open", work, base + mail_in_topic("personal", "work"), 1},
      {"work topics open but the owner marked it personal", work,
       base + owner_marked_personal + mail_in_topic("personal", "work"), 0},
  };
  for (const auto& c : cases) {
    const std::string sql = "SELECT " + build_visible_mail_filter_sql(c.scope, "?1");
    const std::int64_t visible = with_fixture(c.fixture, [&] {
      auto value = conn_.query_int64(sql, std::int64_t{1});
      EXPECT_TRUE(value) << (value ? "" : value.error().describe());
      return value.value_or(-1);
    });
    EXPECT_EQ(visible, c.visible) << c.name;
  }
}

TEST_F(EvidenceRulesTest, EvidenceAvailability) {
  EvidenceSourceScope scope;
  EvidenceSourceScope no_messages = scope;
  no_messages.message_content = false;
  EvidenceSourceScope no_mail = scope;
  no_mail.mail_content = false;
  // Message 1: person 2 wrote it in a direct chat; mail 1 from person 2.
  const std::string fixture = chat(1, 2, "555", "personal_chat", 21) + message(1, 2, 1, "77", 21) + mail(1, 20, 10);
  const std::string locator =
      R"({"sourceRevisionId":1,"messageId":1,"artifactId":"a1","chatExternalId":"555","messageExternalId":"77",)"
      R"("revisionNo":1})";
  const std::string wrong_chat =
      R"({"sourceRevisionId":1,"messageId":1,"artifactId":"a1","chatExternalId":"556","messageExternalId":"77",)"
      R"("revisionNo":1})";
  struct Case {
    const char* name;
    TypedEvidenceItem item;
    EvidenceSourceScope scope;
    std::string person;
    std::string extra;
    bool strict;
    std::string code;  // "" when available
  };
  const std::vector<Case> cases = {
      {"bare revision id", {1, "1"}, scope, "p-two", "", false, ""},
      {"signed revision id", {1, "+1"}, scope, "p-two", "", false, ""},
      {"prefixed revision id", {1, "message_revision:1"}, scope, "p-two", "", false, ""},
      {"full locator", {1, locator}, scope, "p-two", "", false, ""},
      {"locator naming another chat", {1, wrong_chat}, scope, "p-two", "", false, "unverified_source"},
      {"locator missing a field", {1, R"({"sourceRevisionId":1})"}, scope, "p-two", "", false, "unverified_source"},
      {"overflowing id", {1, "99999999999999999999"}, scope, "p-two", "", false, "unverified_source"},
      {"prefix without digits", {1, "message_revision:"}, scope, "p-two", "", false, "unverified_source"},
      {"empty id", {1, ""}, scope, "p-two", "", false, "unverified_source"},
      {"another person", {1, "1"}, scope, "p-three", "", false, "unverified_source"},
      {"person hidden", {1, "1"}, scope, "p-two", kHidePersonTwo, false, "unverified_source"},
      {"message deleted", {1, "1"}, scope, "p-two", deletion(1, false), false, "unverified_source"},
      {"message content withheld though visible", {1, "1"}, no_messages, "p-two", "", false,
       "message_content_withheld"},
      {"mail", {2, "1"}, scope, "p-two", "", false, ""},
      {"prefixed mail", {2, "gmail_revision:1"}, scope, "p-two", "", false, ""},
      {"mail of a hidden party", {2, "1"}, scope, "p-two", kHidePersonTwo, false, "unverified_source"},
      {"mail content withheld", {2, "1"}, no_mail, "p-two", "", false, "mail_content_withheld"},
      {"unchecked kind", {6, "anything"}, scope, "p-two", "", true, ""},
      {"other kind, lenient", {4, "x"}, scope, "p-two", "", false, ""},
      {"other kind, strict", {4, "x"}, scope, "p-two", "", true, "unverified_source"},
  };
  for (const auto& c : cases) {
    const std::string code = with_fixture(fixture + c.extra, [&] {
      auto result = evidence_availability_code(c.item, c.scope, conn_, c.strict, c.person);
      return result ? std::string(*result) : std::string();
    });
    EXPECT_EQ(code, c.code) << c.name;
  }
  const std::vector<TypedEvidenceItem> unchecked{{6, "a"}, {6, "b"}};
  const std::vector<TypedEvidenceItem> mixed{{6, "a"}, {1, "1"}, {2, "1"}};
  EXPECT_EQ(with_fixture(fixture, [&] { return first_unavailable_evidence(unchecked, scope, conn_, "p-two"); }),
            "available");
  EXPECT_EQ(with_fixture(fixture, [&] { return first_unavailable_evidence(mixed, no_messages, conn_, "p-two"); }),
            "message_content_withheld");
}

// Person 4 and its identities, one fixture per case; the list, the person
// pool and the agent predicates must all judge it alike.
TEST_F(EvidenceRulesTest, OnePersonTableJudgedAlikeByListPoolAndAgents) {
  const std::string person =
      "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES "
      "(4,'address_book','ab','Book',1),(5,'manual','m','Manual',1),(6,'apple','ap','Apple',1);"
      "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (4,'p-four','contact',1,1);"
      "INSERT INTO contact_projection(person_id,public_id,external_id,label,tier,direct_count,group_count,"
      "shared_group_count,owner_active_group_count,contactability,strength,is_service) "
      "VALUES (4,'p-four','x','Four','observed',0,0,0,0,0,0,0);";
  auto identity = [](int id, int account, const std::string& external, const std::string& label = "NULL") {
    return "INSERT INTO source_identity(id,public_id,account_id,external_id,label,is_owner,person_id) VALUES (" +
           std::to_string(id) + ",'i-" + std::to_string(id) + "'," + std::to_string(account) + ",'" + external +
           "'," + label + ",0,4);";
  };
  auto card = [](int id, int identity_id, bool company) {
    return "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_company,observation_state) VALUES (" +
           std::to_string(id) + ",4,'k" + std::to_string(id) + "'," + std::to_string(identity_id) + "," +
           (company ? "1" : "0") + ",'current');";
  };
  const std::string technical =
      identity(40, 6, "+15550001") +
      "INSERT INTO apple_handle_class(account_id,identity_id,classifier_version,class) VALUES (6,40,1,'technical');";
  const std::string call_proof =
      "INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES (400,'phone','+15550001',1);"
      "INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
      "VALUES (40,400,'archive','+15550001','apple:address:calls:1');";
  const std::string hidden =
      "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,"
      "caution_count,revision) VALUES (4,0,1,'other',1,0,0,0,1);";
  const std::string gmail_only =
      identity(41, 1, "four@example.org") +
      "INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES (401,'email','four@example.org',1);"
      "INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
      "VALUES (41,401,'archive','four@example.org','k-41');";
  const std::string verified = "INSERT INTO mail_cold_candidate(person_id,refreshed_at,verified) VALUES (4,1,1);";
  const std::string candidate = "INSERT INTO mail_cold_candidate(person_id,refreshed_at,verified) VALUES (4,1,0);";
  const std::string verdicts_valid = "INSERT OR REPLACE INTO mail_cold_verdict_state(id,valid_version) VALUES (1,1);";
  const std::string verdicts_stale = "INSERT OR REPLACE INTO mail_cold_verdict_state(id,valid_version) VALUES (1,NULL);";
  const std::string personal_reply =
      mail(6, 41, 10) +
      "INSERT INTO gmail_correspondent_override(account_external_id,normalized_address,verdict,decided_at) "
      "VALUES ('*','four@example.org','person',1);";
  struct Case {
    const char* name;
    std::string fixture;
    std::int64_t shown;
  };
  const std::vector<Case> cases = {
      {"company-only card", identity(42, 4, "c1") + card(1, 42, true), 0},
      {"company and human card on one identity", identity(42, 4, "c1") + card(1, 42, true) + card(2, 42, false), 1},
      {"unlabelled manual entry beside a company card",
       identity(42, 4, "c1") + card(1, 42, true) + identity(43, 5, "m1"), 0},
      {"labelled manual entry beside a company card",
       identity(42, 4, "c1") + card(1, 42, true) + identity(43, 5, "m1", "'Four'"), 1},
      {"unlabelled manual entry alone", identity(43, 5, "m1"), 1},
      {"Apple sender handle", identity(44, 6, "sender:shop"), 0},
      {"technical handle without call proof", technical, 0},
      {"technical handle with call proof", technical + call_proof, 1},
      {"hidden", identity(45, 2, "tg-4") + hidden, 0},
      {"verified cold while the verdicts hold", gmail_only + verified + verdicts_valid, 0},
      {"verified cold, verdicts stale", gmail_only + verified + verdicts_stale, 1},
      {"cold only: the owner wrote, no answer", gmail_only + mail(5, 10, 41) + candidate, 0},
      {"cold only with one personal mail", gmail_only + mail(5, 10, 41) + personal_reply + candidate, 1},
  };
  ContactListQuery list_query;
  const auto conditions = build_contact_list_conditions(list_query, {ContactListMode::owner, 0, true});
  const JoinedConditions joined = join_contact_conditions(conditions.list);
  ASSERT_TRUE(joined.params.empty());
  const std::string list = "SELECT COUNT(*) FROM contact_projection WHERE person_id=4 AND " + joined.sql;
  const std::string pool = "SELECT " + eligible_person_sql("p") + " FROM person p WHERE p.id=4";
  const std::string agent = "SELECT " + person_eligibility_predicate("p") + " AND " +
                            person_visibility_filter("p.id") + " FROM person p WHERE p.id=4";
  for (const auto& c : cases) {
    EXPECT_EQ(evaluate(person + c.fixture, list), c.shown) << "list: " << c.name;
    EXPECT_EQ(evaluate(person + c.fixture, pool), c.shown) << "pool: " << c.name;
    EXPECT_EQ(evaluate(person + c.fixture, agent), c.shown) << "agent: " << c.name;
  }
}

TEST(SourcePlatformFilterTest, ParsingAndSql) {
  auto parse = [](std::vector<std::string> names) { return parse_platform_filter(names); };
  auto only_calls = parse({"apple_calls"});
  ASSERT_TRUE(only_calls);
  EXPECT_EQ(platform_filter_sql(*only_calls), " AND 0");
  EXPECT_FALSE(platform_filter_allows(*only_calls, ""));
  auto two = parse({"apple_messages", "gmail"});
  ASSERT_TRUE(two);
  EXPECT_EQ(platform_filter_sql(*two), " AND account.platform IN('gmail','apple')");
  EXPECT_TRUE(platform_filter_allows(*two, "apple"));
  EXPECT_FALSE(platform_filter_allows(*two, "apple_messages"));
  EXPECT_FALSE(parse({"myspace"}));
  EXPECT_FALSE(parse({"telegram", "whatsapp", "linkedin", "facebook", "twitter", "gmail", "apple_messages",
                      "apple_calls", "apple_contacts", "telegram"}));
  SourcePlatformFilter all;
  all.all = true;
  EXPECT_TRUE(platform_filter_allows(all, "no such platform"));
  EXPECT_EQ(platform_filter_sql(all), "");
  EXPECT_EQ(source_platform_name(8), "address_book");
  EXPECT_EQ(source_platform_name(7), "");
  EXPECT_EQ(source_platform_name(9), "");
}

}  // namespace
}  // namespace velk::graph
