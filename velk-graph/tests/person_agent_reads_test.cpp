// Person reads for agents against the current schema: a small fixture per
// case inside a transaction that is rolled back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/agent_reads/person_agent_reads.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

// Person 2 is a contact known through Telegram identity 20; Gmail account 3
// and Apple account 4 exist for the admission cases.
constexpr const char* kBase = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'telegram','tg-main','Main phone',1),(2,'whatsapp','wa','WA',1),(3,'gmail','me@example.org','Mail',1),
  (4,'apple','ap','Apple',1),(5,'manual','m','Manual',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (2,'p-two','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) VALUES (20,'i-20',1,'tg-2',0,2);
)SQL";

class PersonAgentReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(test::make_current_workspace(dir_));
    auto conn = store_->open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    conn_ = std::move(*conn);
    ASSERT_TRUE(conn_.exec(kBase));
  }

  TempDir dir_;
  std::optional<Store> store_;
  Connection conn_;
};

TEST_F(PersonAgentReadsTest, PersonInAgentView) {
  const ContactScopeConditions everyone;
  const ContactScopeConditions contacts{{"person.kind=?"}, {std::string("contact")}};
  const ContactScopeConditions owners{{"person.kind=?"}, {std::string("owner")}};
  const ContactScopeConditions two_values{{"person.kind=?", "person.created_at<?"}, {std::string("contact"), 5}};
  const ContactScopeConditions unreadable{{"0"}, {}};
  const std::string company_card =
      "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) "
      "VALUES (21,'i-21',5,'m-21',0,3);"
      "INSERT INTO address_book_card(id,account_id,stable_key,identity_id,is_company,observation_state) "
      "VALUES (1,5,'card-1',21,1,'current');";
  // Person 3 behind an Apple business sender (identity 23) and, optionally,
  // a manual identity (24) whose label decides whether the person stays.
  const std::string business_sender =
      "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (3,'p-three','contact',1,1);"
      "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) "
      "VALUES (23,'i-23',4,'biz:shop',0,3);";
  const std::string business_sender_upper =
      "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (3,'p-three','contact',1,1);"
      "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) "
      "VALUES (23,'i-23',4,'BIZ:shop',0,3);";
  const auto manual_identity = [](const std::string& label) {
    return "INSERT INTO source_identity(id,public_id,account_id,external_id,label,is_owner,person_id) "
           "VALUES (24,'i-24',5,'m-24'," + label + ",0,3);";
  };
  struct Case {
    const char* name;
    std::string fixture;
    std::int64_t person;
    ContactScopeConditions scope;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"plain Telegram contact", "", 2, everyone, true},
      {"scope value matches", "", 2, contacts, true},
      {"scope values bound in order", "", 2, two_values, true},
      {"scope value excludes", "", 2, owners, false},
      {"unreadable scope", "", 2, unreadable, false},
      {"unknown person", "", 99, everyone, false},
      {"merged person",
       "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (3,'p-three','contact',1,1);"
       "UPDATE person SET status='merged', merged_into=3 WHERE id=2;",
       2, everyone, false},
      {"hidden by the owner",
       "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,"
       "note_count,caution_count,revision) VALUES (2,0,1,'other',1,0,0,0,1);",
       2, everyone, false},
      {"known only from a company card",
       "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (3,'p-three','contact',1,1);" +
           company_card,
       3, everyone, false},
      {"company card beside a Telegram identity",
       "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (3,'p-three','contact',1,1);" +
           company_card +
           "INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) "
           "VALUES (22,'i-22',1,'tg-22',0,3);",
       3, everyone, true},
      {"business sender beside a blank manual identity", business_sender + manual_identity("NULL"), 3, everyone,
       false},
      {"business sender beside a label of spaces", business_sender + manual_identity("'  '"), 3, everyone, false},
      {"business sender beside a labelled manual identity", business_sender + manual_identity("'Neighbour'"), 3,
       everyone, true},
      {"business prefix in capitals", business_sender_upper + manual_identity("NULL"), 3, everyone, false},
      {"only a blank manual identity",
       "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (3,'p-three','contact',1,1);" +
           manual_identity("NULL"),
       3, everyone, true},
      {"technical Apple handle",
       business_sender +
           "UPDATE source_identity SET external_id='+15550100' WHERE id=23;"
           "INSERT INTO apple_handle_class(account_id,identity_id,classifier_version,class,technical_count) "
           "VALUES (4,23,1,'personal',2);",
       3, everyone, false},
      {"technical Apple handle seen in calls",
       business_sender +
           "UPDATE source_identity SET external_id='+15550100' WHERE id=23;"
           "INSERT INTO apple_handle_class(account_id,identity_id,classifier_version,class,technical_count) "
           "VALUES (4,23,1,'technical',0);"
           "INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES (1,'phone','+15550100',1);"
           "INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
           "VALUES (23,1,'archive','+1 555 0100','APPLE:address:calls:1');",
       3, everyone, true},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(conn_.exec("SAVEPOINT c"));
    auto seeded = conn_.exec(c.fixture);
    ASSERT_TRUE(seeded) << c.name << ": " << seeded.error().describe();
    auto inside = person_in_agent_view(conn_, c.person, c.scope);
    ASSERT_TRUE(inside) << c.name << ": " << inside.error().describe();
    EXPECT_EQ(*inside, c.inside) << c.name;
    ASSERT_TRUE(conn_.exec("ROLLBACK TO c; RELEASE c"));
  }
}

TEST_F(PersonAgentReadsTest, ScopeValueCountMismatchIsAnError) {
  // A scope whose values do not fill its placeholders must not silently
  // leave one NULL.
  const ContactScopeConditions too_many{{"person.kind=?"}, {std::string("contact"), std::string("extra")}};
  const ContactScopeConditions too_few{{"person.kind=?", "person.kind IS NOT ?"}, {std::string("contact")}};
  EXPECT_FALSE(person_in_agent_view(conn_, 2, too_many));
  EXPECT_FALSE(person_in_agent_view(conn_, 2, too_few));
}

TEST_F(PersonAgentReadsTest, TelegramOwnerLabel) {
  auto linked = telegram_account_owner_label(*store_, "tg-main");
  ASSERT_TRUE(linked) << linked.error().describe();
  EXPECT_EQ(*linked, std::optional<std::string>("Main phone"));
  for (const char* absent : {"tg-other", "wa", "TG-MAIN"}) {
    auto label = telegram_account_owner_label(*store_, absent);
    ASSERT_TRUE(label) << label.error().describe();
    EXPECT_FALSE(label->has_value()) << absent;
  }
}

TEST_F(PersonAgentReadsTest, BriefAccountAdmission) {
  using A = BriefAccountAdmission;
  struct Case {
    const char* accounts;
    bool mail_shared;
    A expected;
  };
  const std::vector<Case> cases = {
      {"[]", false, A::admitted},
      {"[1,2]", false, A::admitted},
      {"[1,3]", false, A::refused},
      {"[1,3]", true, A::admitted_check_letters},
      {"[3,1]", true, A::admitted_check_letters},
      {"[1,4]", true, A::refused},  // Apple is never admitted
      {"[5]", true, A::refused},    // nor a manual account
      {"[1,77]", true, A::refused},  // an unknown account
      {"[\"x\"]", true, A::refused},
  };
  for (const auto& c : cases) {
    auto admission = admit_brief_accounts(conn_, c.accounts, true, c.mail_shared);
    ASSERT_TRUE(admission) << c.accounts << ": " << admission.error().describe();
    EXPECT_EQ(*admission, c.expected) << c.accounts << " mail shared " << c.mail_shared;
  }
  EXPECT_FALSE(admit_brief_accounts(conn_, "not json", true, true));
}

}  // namespace
}  // namespace velk::graph
