#include "velk-graph/src/storage/migration/context_memory_triggers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/agent_proposal_steps.h"
#include "velk-graph/src/storage/migration/mail_work_steps.h"
#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/creation_through_touch_steps.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;
using test::SchemaCase;

// The schema as creation builds it through this step: every piece before
// it, then the step. Foreign keys stay off, so that the cases can seed the
// few rows each trigger looks at.
Connection open_through_catalog_triggers() {
  Connection db = test::open_through_backup_and_touch_steps();
  if (!db) return db;
  auto mail = schema::run_mail_work_steps(db);
  EXPECT_TRUE(mail.has_value()) << mail.error().describe();
  auto proposals = schema::run_agent_proposal_steps(db);
  EXPECT_TRUE(proposals.has_value()) << proposals.error().describe();
  auto catalog = schema::create_context_memory_catalog(db);
  EXPECT_TRUE(catalog.has_value()) << catalog.error().describe();
  return db;
}

std::int64_t count_of(Connection& db, const std::string& sql) {
  auto value = db.query_int64(sql);
  EXPECT_TRUE(value.has_value()) << sql;
  return value.value_or(-1);
}

std::int64_t triggers_like(Connection& db, const std::string& pattern) {
  return count_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE '" + pattern +
                          "' ESCAPE '\\'");
}

TEST(ContextMemoryTriggers, CreatesEachTriggerFamilyInFull) {
  Connection db = open_through_catalog_triggers();
  ASSERT_TRUE(db);

  // One trigger reacts to the invalidation itself, 46 to the inputs.
  EXPECT_EQ(triggers_like(db, "context\\_aggregate\\_%"), 47);
  EXPECT_EQ(triggers_like(db, "context\\_aggregate\\_all\\_%"), 8);
  EXPECT_EQ(triggers_like(db, "context\\_aggregate\\_party\\_%"), 3);
  EXPECT_EQ(triggers_like(db, "context\\_aggregate\\_hidden\\_%"), 9);
  EXPECT_EQ(triggers_like(db, "context\\_aggregate\\_relation\\_%"), 3);
  EXPECT_EQ(count_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'context\\_aggregate\\_%' "
                         "ESCAPE '\\' AND sql NOT LIKE '%UPDATE context\\_memory\\_analytics\\_build SET invalidated=1 "
                         "WHERE invalidated=0%' ESCAPE '\\'"),
            0);

  // Eligibility pairs over 37 tables: 25 insert, 35 update and 37 delete
  // pairs, one trigger per consumer each; the insert pair of message
  // revisions is left to a later version step.
  for (const char* consumer : {"embedding", "resolution"}) {
    SCOPED_TRACE(consumer);
    const std::string prefix = std::string("context\\_definition\\_eligibility\\_") + consumer + "\\_%";
    EXPECT_EQ(triggers_like(db, prefix), 97);
    EXPECT_EQ(triggers_like(db, prefix + "\\_INSERT"), 25);
    EXPECT_EQ(triggers_like(db, prefix + "\\_UPDATE"), 35);
    EXPECT_EQ(triggers_like(db, prefix + "\\_DELETE"), 37);
    EXPECT_EQ(triggers_like(db, prefix + "message\\_revision\\_INSERT"), 0);
  }
  // Each consumer reads and raises only its own row.
  EXPECT_EQ(count_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'context\\_definition\\_eligibility\\_%' "
                         "ESCAPE '\\' AND (instr(sql,'definition-eligibility:v1')>0 OR "
                         "(instr(sql,':embedding:')>0) = (instr(sql,':resolution:')>0))"),
            0);
  // The two consumers watch the same tables and events.
  EXPECT_EQ(query_rows(db, "SELECT substr(name,length('context_definition_eligibility_embedding_')+1) AS rest FROM "
                           "sqlite_master WHERE name LIKE 'context\\_definition\\_eligibility\\_embedding\\_%' ESCAPE '\\' "
                           "EXCEPT SELECT substr(name,length('context_definition_eligibility_resolution_')+1) FROM "
                           "sqlite_master WHERE name LIKE 'context\\_definition\\_eligibility\\_resolution\\_%' ESCAPE '\\'"),
            "");

  EXPECT_EQ(triggers_like(db, "context\\_memory\\_unit\\_revision\\_%"), 3);
  EXPECT_EQ(triggers_like(db, "context\\_memory\\_member\\_revision\\_%"), 3);
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE name IN ('context_memory_retained_message_withdrawal',"
                           "'context_memory_retained_observation_withdrawal','context_definition_sweep_message_delete',"
                           "'context_definition_sweep_mail_delete') ORDER BY name"),
            "context_definition_sweep_mail_delete;context_definition_sweep_message_delete;"
            "context_memory_retained_message_withdrawal;context_memory_retained_observation_withdrawal;");
  EXPECT_EQ(query_rows(db, "SELECT name, tbl_name FROM sqlite_master WHERE type='index' AND name IN "
                           "('context_memory_priority_units','context_memory_actor_units','context_memory_withdrawn_messages',"
                           "'context_memory_source_unit_scan','context_memory_resolution_ready_dirty') ORDER BY name"),
            "context_memory_actor_units|context_unit;context_memory_priority_units|context_unit;"
            "context_memory_resolution_ready_dirty|intelligence_analysis_dirty;"
            "context_memory_source_unit_scan|context_unit;context_memory_withdrawn_messages|message;");
}

// Preparing a write compiles every trigger it would fire, so a trigger that
// names a missing table or column fails here rather than in the field.
TEST(ContextMemoryTriggers, EveryTriggerCompilesAgainstTheSchema) {
  Connection db = open_through_catalog_triggers();
  ASSERT_TRUE(db);
  const std::string tables = query_rows(
      db, "SELECT DISTINCT tbl_name FROM sqlite_master WHERE type='trigger' AND (name LIKE 'context\\_aggregate\\_%' "
          "ESCAPE '\\' OR name LIKE 'context\\_definition\\_%' ESCAPE '\\' OR name LIKE 'context\\_memory\\_retained\\_%' "
          "ESCAPE '\\') ORDER BY 1");
  std::vector<std::string> names;
  for (std::size_t start = 0, end; (end = tables.find(';', start)) != std::string::npos; start = end + 1) {
    names.push_back(tables.substr(start, end - start));
  }
  // The 37 tables with eligibility pairs and the builds, persons, redirects
  // and visibility events.
  EXPECT_GE(names.size(), 41u);
  for (const auto& table : names) {
    SCOPED_TRACE(table);
    const std::string columns =
        query_rows(db, "SELECT group_concat(name || '=' || name, ',') FROM pragma_table_xinfo('" + table +
                           "') WHERE hidden=0");
    const std::string assignments = columns.substr(0, columns.size() - 1);
    for (const std::string& sql : {"INSERT INTO " + table + " DEFAULT VALUES", "UPDATE " + table + " SET " + assignments,
                                   "DELETE FROM " + table}) {
      auto prepared = db.prepare(sql);
      EXPECT_TRUE(prepared.has_value()) << sql << "\n  -> " << db.last_error().describe();
    }
  }
}

// Rows the cases rely on: three valid builds (b2 is an append build rooted in
// b1, which the owner state publishes) and one invalid build with a valid
// child; a message with two revisions and a mail revision; one identity of a
// hidden person and one of a visible person; an observation, a retained
// meaning bound to revision 11, and the two resolution caches.
constexpr const char* kSeed = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','acc','me',0);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(1,'p1','contact',0,0),(2,'p2','contact',0,0),(3,'p3','contact',0,0);
INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,rated_mask,note_count,caution_count,revision)
  VALUES(1,0,1,'other',0,0,0,1),(2,0,0,NULL,0,0,0,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,label,person_id) VALUES(1,'i1',1,'u1','Hidden',1),(2,'i2',1,'u2','Visible',2);
INSERT INTO person_redirect(from_person_id,to_person_id,created_at) VALUES(3,2,0);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES(1,'c1',1,'chat1','personal_chat');
INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at,current_revision_id) VALUES(5,1,1,'m5','text',2,10,11);
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,content_text) VALUES
  (11,5,1,'h11','a',1,'hello'),(12,5,2,'h12','a',0,'hello again');
INSERT INTO context_memory_analytics_build(job_id,snapshot,root_job_id,watermark,invalidated) VALUES
  ('b1','1111111111111111111111111111111111111111111111111111111111111111',NULL,5,0),
  ('b2','2222222222222222222222222222222222222222222222222222222222222222','b1',5,0),
  ('b3','3333333333333333333333333333333333333333333333333333333333333333',NULL,1,0),
  ('b4','4444444444444444444444444444444444444444444444444444444444444444',NULL,0,1),
  ('b5','5555555555555555555555555555555555555555555555555555555555555555','b4',0,0);
INSERT INTO context_memory_analytics_state(id,job_id,snapshot,computed_at) VALUES
  ('default','b1','1111111111111111111111111111111111111111111111111111111111111111',1);
INSERT INTO context_memory_analytics_dependency(job_id,source_kind,source_row_id,actor_identity_id) VALUES('b1','message',11,NULL);
INSERT INTO context_memory_observation(rowid,claim_id,logical_id,verification_run_id,kind,act) VALUES
  (3,'claim3','aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa','run1','interest','statement');
INSERT INTO context_memory_retained_meaning(id,decision_id,object_id,descriptor_json,descriptor_sha256,created_at) VALUES
  ('1111111111111111111111111111111111111111111111111111111111111111','d1','o1','{"bound":true}','ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff',0),
  ('2222222222222222222222222222222222222222222222222222222222222222','d2','o2','{"bound":false}','ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff',0);
INSERT INTO context_memory_retained_basis(snapshot_id,ordinal,record_hash,source_sha256,fragment_sha256,actor_hash,byte_start,byte_end,role,account_hash) VALUES
  ('1111111111111111111111111111111111111111111111111111111111111111',0,'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee','dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd','cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc','',0,5,'supports','bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb');
INSERT INTO context_memory_source_binding(record_hash,source_sha256,actor_hash,source_kind,source_row_id) VALUES
  ('eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee','dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd','','message',11);
INSERT INTO profile_decision_cache(cache_key,entry_json,stored_at) VALUES
  ('context-memory-resolution-sweep:v1','{}',0),('context-memory-resolution-lexical:v1','{}',0),('other-cache','{}',0);
)SQL";

constexpr const char* kBuilds =
    "SELECT job_id || ':' || invalidated FROM context_memory_analytics_build ORDER BY job_id";
constexpr const char* kAllValid = "b1:0;b2:0;b3:0;b4:1;b5:0;";
constexpr const char* kAllInvalid = "b1:1;b2:1;b3:1;b4:1;b5:1;";

class ContextMemoryTriggerCases : public ::testing::Test {
 protected:
  void SetUp() override {
    db = open_through_catalog_triggers();
    ASSERT_TRUE(db);
    auto seeded = db.exec(kSeed);
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
    // Seeding raised the eligibility consumers; the cases start from none.
    ASSERT_TRUE(db.exec("DELETE FROM profile_decision_cache WHERE cache_key LIKE 'context-memory-definition-%'"));
    ASSERT_EQ(query_rows(db, kBuilds), kAllValid);
  }

  void run_cases(std::span<const SchemaCase> cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_TRUE(db.exec("SAVEPOINT trigger_case"));
      auto done = db.exec(c.sql);
      EXPECT_TRUE(done.has_value()) << c.sql << "\n  -> " << done.error().describe();
      EXPECT_EQ(query_rows(db, c.check), c.rows) << c.check;
      ASSERT_TRUE(db.exec("ROLLBACK TO trigger_case; RELEASE trigger_case"));
    }
  }

  Connection db;
};

TEST_F(ContextMemoryTriggerCases, InvalidatesTheBuildsThatLostAnInput) {
  const SchemaCase cases[] = {
      {"a revision a build read changes its text", "UPDATE message_revision SET content_text='edited' WHERE id=11",
       nullptr, kBuilds, "b1:1;b2:1;b3:0;b4:1;b5:0;"},
      {"a revision no build read changes", "UPDATE message_revision SET content_text='edited' WHERE id=12", nullptr,
       kBuilds, kAllValid},
      {"a change a build does not depend on", "UPDATE message_revision SET search_text='x' WHERE id=11", nullptr,
       kBuilds, kAllValid},
      {"the message of a read revision is withdrawn", "UPDATE message SET deleted_observed_at=20 WHERE id=5", nullptr,
       kBuilds, "b1:1;b2:1;b3:0;b4:1;b5:0;"},
      {"invalidating a build drops its publication and its append builds",
       "UPDATE context_memory_analytics_build SET invalidated=1 WHERE job_id='b1'", nullptr,
       "SELECT (SELECT COUNT(*) FROM context_memory_analytics_state), (SELECT group_concat(job_id || ':' || "
       "invalidated, ',') FROM context_memory_analytics_build)",
       "0|b1:1,b2:1,b3:0,b4:1,b5:0;"},
      {"invalidating an invalid build again does nothing",
       "UPDATE context_memory_analytics_build SET invalidated=1 WHERE job_id='b4'", nullptr, kBuilds, kAllValid},
      {"an owner decision", "INSERT INTO context_memory_decision(id,target_id,sequence,operation,payload_json,"
                            "previous_revision,created_at) VALUES('00000000-0000-0000-0000-000000000001','o1',1,'hide','{}','r',1)",
       nullptr, kBuilds, kAllInvalid},
      {"a visibility event", "INSERT INTO person_visibility_event(public_id,card_identity_id,state,created_at) "
                             "VALUES('v1',2,'visible',1)",
       nullptr, kBuilds, kAllInvalid},
      {"a person redirect changes", "UPDATE person_redirect SET to_person_id=1 WHERE from_person_id=3", nullptr, kBuilds,
       kAllInvalid},
      {"a person redirect goes", "DELETE FROM person_redirect", nullptr, kBuilds, kAllInvalid},
      {"the name of a hidden person's identity", "UPDATE source_identity SET label='Renamed' WHERE id=1", nullptr,
       kBuilds, kAllInvalid},
      {"the name of a visible person's identity", "UPDATE source_identity SET label='Renamed' WHERE id=2", nullptr,
       kBuilds, kAllValid},
      {"a removed observation invalidates builds whose watermark reaches it",
       "DELETE FROM context_memory_observation WHERE claim_id='claim3'", nullptr, kBuilds,
       "b1:1;b2:1;b3:0;b4:1;b5:0;"},
  };
  run_cases(cases);
}

constexpr const char* kRetained =
    "SELECT (SELECT group_concat(coalesce(descriptor_json,'-'),',') FROM (SELECT descriptor_json FROM "
    "context_memory_retained_meaning ORDER BY id)), (SELECT group_concat(cache_key,',') FROM (SELECT cache_key FROM "
    "profile_decision_cache WHERE cache_key NOT LIKE 'context-memory-definition-%' ORDER BY cache_key))";

TEST_F(ContextMemoryTriggerCases, WithdrawnMessagesForgetRetainedMeaningsAndSweeps) {
  const SchemaCase cases[] = {
      {"a message is marked deleted", "UPDATE message SET deleted_observed_at=20 WHERE id=5", nullptr, kRetained,
       "-,{\"bound\":false}|other-cache;"},
      {"a deletion is observed", "INSERT INTO message_deletion_observation(message_id,artifact_id,observed_at) "
                                 "VALUES(5,'a',20)",
       nullptr, kRetained, "-,{\"bound\":false}|other-cache;"},
      {"another message is marked deleted",
       "INSERT INTO message(id,account_id,chat_id,external_id,message_type) VALUES(6,1,1,'m6','text'); "
       "UPDATE message SET deleted_observed_at=20 WHERE id=6",
       nullptr, kRetained, "{\"bound\":true},{\"bound\":false}|other-cache;"},
      {"other changes of a message", "UPDATE message SET occurred_at=11 WHERE id=5", nullptr, kRetained,
       "{\"bound\":true},{\"bound\":false}|context-memory-resolution-lexical:v1,context-memory-resolution-sweep:v1,"
       "other-cache;"},
      {"a revision goes", "DELETE FROM message_revision WHERE id=12", nullptr, kRetained,
       "{\"bound\":true},{\"bound\":false}|other-cache;"},
  };
  run_cases(cases);
}

constexpr const char* kConsumers =
    "SELECT group_concat(cache_key || '=' || json_extract(entry_json,'$.revision'), ',') FROM (SELECT * FROM "
    "profile_decision_cache WHERE cache_key LIKE 'context-memory-definition-eligibility:%' ORDER BY cache_key)";
constexpr const char* kBothRaisedOnce =
    "context-memory-definition-eligibility:embedding:v2=1,context-memory-definition-eligibility:resolution:v2=1;";

TEST_F(ContextMemoryTriggerCases, EligibilityFollowsTheSnapshotBounds) {
  // A snapshot that covers persons up to 2 and messages up to 5: the
  // consumer rows start from it.
  const char* snapshot =
      "INSERT INTO profile_decision_cache(cache_key,entry_json,stored_at) VALUES"
      "('context-memory-definition-eligibility:embedding:v2','{\"revision\":4,\"person_upper\":2,\"message_upper\":5}',0),"
      "('context-memory-definition-eligibility:resolution:v2','{\"revision\":4,\"person_upper\":2,\"message_upper\":5}',0);";
  const std::string raised_both =
      "context-memory-definition-eligibility:embedding:v2=5,context-memory-definition-eligibility:resolution:v2=5;";
  const std::string untouched =
      "context-memory-definition-eligibility:embedding:v2=4,context-memory-definition-eligibility:resolution:v2=4;";
  auto after_snapshot = [&](std::string_view sql) {
    std::string batch(snapshot);
    batch.append(sql);
    return batch;
  };
  const std::string cold_inside = after_snapshot("INSERT INTO mail_cold_candidate(person_id,refreshed_at) VALUES(2,0)");
  const std::string cold_outside = after_snapshot("INSERT INTO mail_cold_candidate(person_id,refreshed_at) VALUES(3,0)");
  const std::string message_inside = after_snapshot("UPDATE message SET occurred_at=11 WHERE id=5");
  const std::string message_outside =
      after_snapshot("INSERT INTO message(id,account_id,chat_id,external_id,message_type) VALUES(6,1,1,'m6','text');"
                     "UPDATE message SET occurred_at=11 WHERE id=6");
  const SchemaCase cases[] = {
      {"without a snapshot every watched change counts", "UPDATE chat SET kind='group_chat' WHERE id=1", nullptr,
       kConsumers, kBothRaisedOnce},
      {"an unwatched column", "UPDATE chat SET label='x' WHERE id=1", nullptr, kConsumers, "<null>;"},
      {"a cold candidate within the person bound", cold_inside.c_str(), nullptr, kConsumers, raised_both.c_str()},
      {"a cold candidate above the person bound", cold_outside.c_str(), nullptr, kConsumers, untouched.c_str()},
      {"a message within the message bound", message_inside.c_str(), nullptr, kConsumers, raised_both.c_str()},
      {"a message above the message bound", message_outside.c_str(), nullptr, kConsumers, untouched.c_str()},
      {"the owner hides a person", "UPDATE person_owner_state SET hidden=1,hidden_reason='other' WHERE person_id=2",
       nullptr, kConsumers, kBothRaisedOnce},
      {"the owner edits a visible person", "UPDATE person_owner_state SET closeness='inner' WHERE person_id=2", nullptr,
       kConsumers, "<null>;"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
