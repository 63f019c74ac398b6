#include "velk-graph/src/storage/migration/agent_proposal_steps.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/mail_work_steps.h"
#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/creation_through_touch_steps.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;
using test::SchemaCase;

constexpr const char* kKeyA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// Rows in the older forms of `commitment` and `mail_task`, stored before the
// steps rebuild them.
constexpr const char* kRowsBefore = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','acc','me',0);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES(1,'i1',1,'u1'),(2,'i2',1,'u2');
INSERT INTO commitment(id,commitment_key,subject_identity_id,direction,text,due_at,source_kind,locator_kind,locator,occurred_at,created_at,last_seen_at,status) VALUES
  (4,'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',1,'owner_owes','send the deck',100,'t5_brief','message_revision',7,90,91,92,'open'),
  (9,'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb',2,'contact_owes','intro to Ana',NULL,'mail_thread','gmail_revision',3,NULL,93,94,'done');
INSERT INTO commitment_owner_decision(commitment_key,decision,decided_at) VALUES
  ('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb','done',95);
INSERT INTO mail_task(id,source_key,kind,topic_id,case_id,person_id,due_date,order_key,why,created_at) VALUES
  (3,'thread:1','reply',NULL,NULL,NULL,'2030-01-02',x'01','["asked"]',10),
  (7,'thread:2','pay',NULL,NULL,NULL,NULL,x'0203','[]',11);
)SQL";

constexpr const char* kCommitmentColumns =
    "SELECT id,commitment_key,subject_identity_id,direction,text,due_at,source_kind,locator_kind,locator,"
    "occurred_at,created_at,last_seen_at,status FROM commitment ORDER BY id";
constexpr const char* kMailTaskColumns =
    "SELECT id,source_key,kind,topic_id,case_id,person_id,due_date,hex(order_key),why,created_at FROM mail_task "
    "ORDER BY id";

// The schema as creation has it when these steps run: every piece before
// them, the mail work tables included. Foreign keys are off.
Connection open_before_agent_proposals() {
  Connection db = test::open_through_backup_and_touch_steps();
  auto mail = schema::run_mail_work_steps(db);
  EXPECT_TRUE(mail.has_value()) << mail.error().describe();
  return db;
}

std::string stored_sql(Connection& db, const std::string& name) {
  return query_rows(db, "SELECT sql FROM sqlite_master WHERE name='" + name + "'");
}

TEST(AgentProposalSteps, RebuildsKeepEveryRowAndIdAndLeaveNoCopies) {
  Connection db = open_before_agent_proposals();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec(kRowsBefore)) << db.last_error().describe();
  const std::string commitments = query_rows(db, kCommitmentColumns);
  const std::string tasks = query_rows(db, kMailTaskColumns);
  constexpr const char* kDecisionColumns = "SELECT commitment_key,decision,decided_at FROM commitment_owner_decision";
  const std::string decisions = query_rows(db, kDecisionColumns);

  auto ran = schema::run_agent_proposal_steps(db);
  ASSERT_TRUE(ran.has_value()) << ran.error().describe();

  EXPECT_EQ(query_rows(db, kCommitmentColumns), commitments);
  EXPECT_EQ(query_rows(db, kMailTaskColumns), tasks);
  // Copied rows get no span and no group digest; the decision keeps its row.
  EXPECT_EQ(query_rows(db, "SELECT id,source_byte_start,source_byte_end,source_group_sha256 FROM commitment"),
            "4|<null>|<null>|<null>;9|<null>|<null>|<null>;");
  EXPECT_EQ(query_rows(db, kDecisionColumns), decisions);
  EXPECT_EQ(query_rows(db, "SELECT source_group_sha256 FROM commitment_owner_decision"), "<null>;");

  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE name LIKE '%rebuilt%'"), "");
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name IN ('commitment','mail_task') "
                           "AND sql IS NOT NULL ORDER BY name"),
            "commitment_by_subject;commitment_context_source;commitment_exact_group;commitment_open_by_due;"
            "mail_task_by_case;mail_task_by_order;mail_task_by_person;mail_task_by_topic;");
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE tbl_name LIKE 'agent%proposal%' OR "
                           "tbl_name='agent_write_policy' ORDER BY type,name"),
            "agent_proposal_by_created;agent_proposal_by_status;agent_proposal_by_subject;agent_proposal_by_target;"
            "agent_proposal_pending_dedupe;sqlite_autoindex_agent_proposal_1;sqlite_autoindex_agent_proposal_2;"
            "sqlite_autoindex_agent_proposal_event_1;"
            "agent_proposal;agent_proposal_event;agent_write_policy;"
            "immutable_agent_proposal_event_delete;immutable_agent_proposal_event_update;");
  EXPECT_EQ(db.query_int64("PRAGMA legacy_alter_table").value_or(-1), 0);
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check").value_or(-1), 0);
}

// The rename that sets `commitment` aside must not redirect what other
// objects say about it to the copy that is dropped right after (a later
// version step adds a table whose key references commitments).
TEST(AgentProposalSteps, ReferencesToCommitmentStayOnCommitment) {
  Connection db = open_before_agent_proposals();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db.exec(R"SQL(
    CREATE TABLE commitment_reference_probe (commitment_key TEXT PRIMARY KEY REFERENCES commitment(commitment_key) ON DELETE CASCADE);
    CREATE TRIGGER commitment_reference_probe_touch AFTER INSERT ON commitment_reference_probe
    BEGIN
      UPDATE commitment SET last_seen_at=last_seen_at WHERE commitment_key=NEW.commitment_key;
    END;
  )SQL"));
  const std::string table = stored_sql(db, "commitment_reference_probe");
  const std::string trigger = stored_sql(db, "commitment_reference_probe_touch");

  auto ran = schema::run_agent_proposal_steps(db);
  ASSERT_TRUE(ran.has_value()) << ran.error().describe();

  EXPECT_EQ(stored_sql(db, "commitment_reference_probe"), table);
  EXPECT_EQ(stored_sql(db, "commitment_reference_probe_touch"), trigger);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  ASSERT_TRUE(db.exec("INSERT INTO source_account(id,platform,external_id,owner_label,created_at) "
                      "VALUES(1,'telegram','acc','me',0); "
                      "INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES(1,'i1',1,'u1');"));
  ASSERT_TRUE(db.exec(std::string("INSERT INTO commitment(commitment_key,subject_identity_id,direction,text,"
                                  "source_kind,locator_kind,locator,created_at,last_seen_at,status) VALUES('") +
                      kKeyA + "',1,'owner_owes','t','context_memory','message_revision',1,1,1,'open')"))
      << db.last_error().describe();
  EXPECT_TRUE(db.exec(std::string("INSERT INTO commitment_reference_probe VALUES('") + kKeyA + "')"))
      << db.last_error().describe();
}

class AgentProposalConstraints : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_before_agent_proposals();
    ASSERT_TRUE(db);
    auto ran = schema::run_agent_proposal_steps(db);
    ASSERT_TRUE(ran.has_value()) << ran.error().describe();
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
    ASSERT_TRUE(db.exec(R"SQL(
      INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','acc','me',0);
      INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES(1,'i1',1,'u1');
      INSERT INTO agent_proposal(id,revision,client_label,client_key,kind,payload_json,evidence_json,status,level_at_ingest,created_at,ingested_at)
        VALUES('p1',1,'desk','k1','goal.create','{}','[]','pending','confirm',1,1);
      INSERT INTO agent_proposal_event(id,proposal_id,revision,status,actor,code,at) VALUES(1,'p1',1,'pending','ingest',NULL,1);
    )SQL")) << db.last_error().describe();
  }

  void run_cases(std::span<const SchemaCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(db.exec("SAVEPOINT step_case"));
      auto done = db.exec(c.sql);
      if (c.error == nullptr) {
        EXPECT_TRUE(done.has_value()) << c.sql << "\n  -> " << done.error().describe();
      } else if (done.has_value()) {
        ADD_FAILURE() << c.sql << "\n  succeeded; expected an error containing: " << c.error;
      } else {
        const std::string message = done.error().source ? done.error().source->message : "";
        EXPECT_NE(message.find(c.error), std::string::npos) << c.sql << "\n  error: " << message;
      }
      if (c.check != nullptr) {
        EXPECT_EQ(query_rows(db, c.check), c.rows) << c.check;
      }
      ASSERT_TRUE(db.exec("ROLLBACK TO step_case; RELEASE step_case"));
    }
  }

  Connection db;
};

#define COMMITMENT_INSERT                                                                                  \
  "INSERT INTO commitment(commitment_key,subject_identity_id,direction,text,source_kind,locator_kind,locator," \
  "created_at,last_seen_at,status,source_byte_start,source_byte_end,source_group_sha256) VALUES("           \
  "'cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc',1,'owner_owes','t',"

#define PROPOSAL_INSERT                                                                                     \
  "INSERT INTO agent_proposal(id,revision,client_label,client_key,kind,payload_json,evidence_json,status," \
  "level_at_ingest,created_at,ingested_at,decided_at,decided_by,target_kind,target_key,applied_at,reverted_at) VALUES"

TEST_F(AgentProposalConstraints, CommitmentSourcesAndSpans) {
  const SchemaCase cases[] = {
      {"context memory is a source kind", COMMITMENT_INSERT "'context_memory','message_revision',1,1,1,'open',NULL,NULL,NULL)"},
      {"agents are a source kind", COMMITMENT_INSERT "'agent','gmail_revision',1,1,1,'open',NULL,NULL,NULL)"},
      {"any other source kind is refused", COMMITMENT_INSERT "'other','message_revision',1,1,1,'open',NULL,NULL,NULL)",
       "CHECK constraint failed"},
      {"a span from 0", COMMITMENT_INSERT "'t5_brief','message_revision',1,1,1,'open',0,1,NULL)"},
      {"an end without a start", COMMITMENT_INSERT "'t5_brief','message_revision',1,1,1,'open',NULL,5,NULL)",
       "CHECK constraint failed"},
      {"an end equal to the start", COMMITMENT_INSERT "'t5_brief','message_revision',1,1,1,'open',3,3,NULL)",
       "CHECK constraint failed"},
      {"an end before the start", COMMITMENT_INSERT "'t5_brief','message_revision',1,1,1,'open',3,2,NULL)",
       "CHECK constraint failed"},
      {"a negative start", COMMITMENT_INSERT "'t5_brief','message_revision',1,1,1,'open',-1,2,NULL)",
       "CHECK constraint failed"},
      {"a group digest of 64 characters",
       COMMITMENT_INSERT "'t5_brief','message_revision',1,1,1,'open',NULL,NULL,"
                         "'dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd')"},
      {"a shorter group digest", COMMITMENT_INSERT "'t5_brief','message_revision',1,1,1,'open',NULL,NULL,'dd')",
       "CHECK constraint failed"},
      {"a decision's group digest is checked too",
       "INSERT INTO commitment_owner_decision(commitment_key,decision,decided_at,source_group_sha256) "
       "VALUES('cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc','done',1,'short')",
       "CHECK constraint failed"},
      {"commitments still need a known subject", 
       "INSERT INTO commitment(commitment_key,subject_identity_id,direction,text,source_kind,locator_kind,locator,"
       "created_at,last_seen_at,status) VALUES('cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc',"
       "99,'owner_owes','t','agent','message_revision',1,1,1,'open')",
       "FOREIGN KEY constraint failed"},
  };
  run_cases(cases);
}

TEST_F(AgentProposalConstraints, MailTasksOfAgents) {
  const SchemaCase cases[] = {
      {"an agent task", "INSERT INTO mail_task(source_key,kind,order_key,why,created_at) VALUES('agent:x','agent',x'01','[]',1)"},
      {"an unknown kind", "INSERT INTO mail_task(source_key,kind,order_key,why,created_at) VALUES('agent:x','call',x'01','[]',1)",
       "CHECK constraint failed"},
      {"the reason list stays an array",
       "INSERT INTO mail_task(source_key,kind,order_key,why,created_at) VALUES('agent:x','agent',x'01','{}',1)",
       "CHECK constraint failed"},
  };
  run_cases(cases);
}

TEST_F(AgentProposalConstraints, ProposalsAndTheirHistory) {
  // A pending proposal of `kind` whose payload is a JSON string of `body`.
  auto with_payload = [](std::string_view kind, const std::string& body) {
    std::string sql = PROPOSAL_INSERT "('p2',1,'desk','k2','";
    sql.append(kind).append("','\"").append(body).append("\"','[]','pending','auto',1,1,NULL,NULL,NULL,NULL,NULL,NULL)");
    return sql;
  };
  // 16384 characters of two bytes each: the limit counts characters.
  std::string wide;
  for (int i = 0; i < 16382; ++i) wide.append("\xc3\xa9");
  const std::string limit_at = with_payload("mail.task", std::string(16382, 'a'));
  const std::string limit_over = with_payload("mail.task", std::string(16383, 'a'));
  const std::string limit_wide = with_payload("work.request", wide);
  const SchemaCase cases[] = {
      {"a payload of 16384 characters", limit_at.c_str()},
      {"a payload one character longer", limit_over.c_str(), "CHECK constraint failed"},
      {"16384 two-byte characters", limit_wide.c_str()},
      {"an unknown kind", PROPOSAL_INSERT "('p2',1,'desk','k2','circle.request','{}','[]','pending','auto',1,1,NULL,NULL,NULL,NULL,NULL,NULL)",
       "CHECK constraint failed"},
      {"evidence must be an array", PROPOSAL_INSERT "('p2',1,'desk','k2','commitment','{}','{}','pending','auto',1,1,NULL,NULL,NULL,NULL,NULL,NULL)",
       "CHECK constraint failed"},
      {"a client key with a slash", PROPOSAL_INSERT "('p2',1,'desk','a/b','commitment','{}','[]','pending','auto',1,1,NULL,NULL,NULL,NULL,NULL,NULL)",
       "CHECK constraint failed"},
      {"one proposal per client key", PROPOSAL_INSERT "('p2',1,'desk','k1','commitment','{}','[]','pending','auto',1,1,NULL,NULL,NULL,NULL,NULL,NULL)",
       "UNIQUE constraint failed"},
      {"the same key from another client", PROPOSAL_INSERT "('p2',1,'phone','k1','commitment','{}','[]','pending','auto',1,1,NULL,NULL,NULL,NULL,NULL,NULL)"},
      {"applied with its time and target", PROPOSAL_INSERT "('p2',1,'desk','k2','goal.create','{}','[]','applied','auto',1,1,2,'auto','goal','g1',3,NULL)"},
      {"applied without a target", PROPOSAL_INSERT "('p2',1,'desk','k2','goal.create','{}','[]','applied','auto',1,1,2,'auto',NULL,NULL,3,NULL)",
       "CHECK constraint failed"},
      {"applied without a time", PROPOSAL_INSERT "('p2',1,'desk','k2','goal.create','{}','[]','applied','auto',1,1,2,'auto','goal','g1',NULL,NULL)",
       "CHECK constraint failed"},
      {"a target kind without a key", PROPOSAL_INSERT "('p2',1,'desk','k2','goal.create','{}','[]','pending','auto',1,1,NULL,NULL,'goal',NULL,NULL,NULL)",
       "CHECK constraint failed"},
      {"a decision time without a decider", PROPOSAL_INSERT "('p2',1,'desk','k2','goal.create','{}','[]','rejected','auto',1,1,2,NULL,NULL,NULL,NULL,NULL)",
       "CHECK constraint failed"},
      {"reverted without a time", PROPOSAL_INSERT "('p2',1,'desk','k2','goal.create','{}','[]','reverted','auto',1,1,2,'owner','goal','g1',3,NULL)",
       "CHECK constraint failed"},
      {"an apply claim without its time", "UPDATE agent_proposal SET apply_claim='c1' WHERE id='p1'",
       "CHECK constraint failed"},
      {"events are append-only", "UPDATE agent_proposal_event SET code='late' WHERE id=1",
       "agent_proposal_event is immutable"},
      {"events stay", "DELETE FROM agent_proposal_event WHERE id=1", "agent_proposal_event is immutable"},
      {"one event per revision",
       "INSERT INTO agent_proposal_event(proposal_id,revision,status,actor,at) VALUES('p1',1,'applied','owner',2)",
       "UNIQUE constraint failed"},
      {"an event code in lower case", "INSERT INTO agent_proposal_event(proposal_id,revision,status,actor,code,at) "
                                      "VALUES('p1',2,'failed','auto','Bad',2)",
       "CHECK constraint failed"},
      {"an event of an unknown proposal",
       "INSERT INTO agent_proposal_event(proposal_id,revision,status,actor,at) VALUES('p9',1,'pending','ingest',2)",
       "FOREIGN KEY constraint failed"},
      {"a policy per known kind", "INSERT INTO agent_write_policy VALUES('person.fact','auto',1)"},
      {"no policy for other kinds", "INSERT INTO agent_write_policy VALUES('person.delete','auto',1)",
       "CHECK constraint failed"},
  };
  run_cases(cases);
}

// A later version step rebuilds the proposal tables from this text with the
// circle kinds, by replacing the ends of its value lists and its payload
// limits: each anchor must be found, and the rebuilt limits differ by kind.
TEST(AgentProposalSteps, CircleRebuildFindsEveryAnchor) {
  Connection db = open_before_agent_proposals();
  ASSERT_TRUE(db);
  auto ran = schema::run_agent_proposal_steps(db);
  ASSERT_TRUE(ran.has_value()) << ran.error().describe();
  ASSERT_TRUE(db.exec("INSERT INTO agent_proposal(id,revision,client_label,client_key,kind,payload_json,evidence_json,"
                      "status,level_at_ingest,created_at,ingested_at) VALUES('p1',1,'desk','k1','goal.create','{}',"
                      "'[]','pending','confirm',1,1)"));

  const std::string circle = schema::circle_proposal_schema_text(schema::kAgentProposalTables);
  auto count = [&](std::string_view needle) {
    int n = 0;
    for (auto at = circle.find(needle); at != std::string::npos; at = circle.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("'work.request','circle.request','circle.clarify','circle.cancel')"), 2);  // proposals, policy
  EXPECT_EQ(count("'mail_topic','work','circle_task')"), 1);
  EXPECT_EQ(count("length(CAST(payload_json AS BLOB)) <= CASE"), 1);
  EXPECT_EQ(count("length(CAST(final_payload_json AS BLOB)) <= CASE"), 1);

  auto rebuilt = schema::replace_proposal_tables(db, circle);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().describe();
  EXPECT_EQ(query_rows(db, "SELECT id,kind FROM agent_proposal"), "p1|goal.create;");

  const std::string payload = "'\"" + std::string(19998, 'a') + "\"'";  // 20000 bytes
  auto insert = [&](const char* id, const char* kind) {
    return db.exec(std::string("INSERT INTO agent_proposal(id,revision,client_label,client_key,kind,payload_json,"
                               "evidence_json,status,level_at_ingest,created_at,ingested_at) VALUES('") +
                   id + "',1,'desk','" + id + "','" + kind + "'," + payload + ",'[]','pending','confirm',1,1)");
  };
  EXPECT_TRUE(insert("p2", "circle.request"));
  EXPECT_FALSE(insert("p3", "goal.create"));
  EXPECT_TRUE(db.exec("INSERT INTO agent_write_policy VALUES('circle.cancel','off',1)"));
}

}  // namespace
}  // namespace velk::graph
