#include "velk-graph/src/storage/migration/version_steps_255_269.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/tests/support/query_rows.h"
#include "velk-graph/tests/support/schema_before_255.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::query_rows;
using Step = StoreStatus (*)(Connection&);

// The steps as a build runs them, by the version they reach.
const std::map<int, Step> kBuildSteps = {
    {255, &schema::step_to_255}, {256, &schema::step_to_256}, {257, &schema::step_to_257},
    {258, &schema::step_to_258}, {259, &schema::step_to_259}, {260, &schema::step_to_260},
    {261, &schema::step_to_261}, {262, &schema::step_to_262}, {263, &schema::step_to_263},
    {264, &schema::step_to_264}, {265, &schema::step_to_265}, {266, &schema::step_to_266},
    {267, &schema::step_to_267}, {268, &schema::step_to_268}, {269, &schema::step_to_269},
};

Connection open_memory() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  return opened ? std::move(*opened) : Connection();
}

Connection copy_of(Connection& source) {
  Connection copy = open_memory();
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  EXPECT_NE(backup, nullptr);
  if (backup) {
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    sqlite3_backup_finish(backup);
  }
  EXPECT_TRUE(copy.exec("PRAGMA foreign_keys=OFF"));
  return copy;
}

// Schemas built once per test process: 254 from the fixture, every later
// version from the one before it and its build step.
Connection& snapshot(int version) {
  static std::map<int, Connection> built;
  if (auto found = built.find(version); found != built.end()) return found->second;
  Connection db = version == 254 ? test::open_before_255() : copy_of(snapshot(version - 1));
  if (version > 254) {
    auto stepped = kBuildSteps.at(version)(db);
    EXPECT_TRUE(stepped.has_value()) << "step to " << version << ": " << error_message(stepped);
  }
  return built.emplace(version, std::move(db)).first->second;
}

// A fresh database with the schema of `version`; foreign keys off.
Connection at(int version) { return copy_of(snapshot(version)); }

std::string table_sql(Connection& db, const std::string& table) {
  return query_rows(db, "SELECT sql FROM sqlite_master WHERE type='table' AND name='" + table + "'");
}

std::size_t occurrences(std::string_view text, std::string_view fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string_view::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// An owner, a contact with a person and one without, a ready Telegram
// archive, and two personal chats (peers: the contact, the lone identity).
constexpr const char* kPeople = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','acc','Me',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(1,'p1','owner',1,1),(2,'p2','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,label,is_owner,person_id)
  VALUES(1,'i1',1,'u1','Me',1,1),(2,'i2',1,'u2','Peer',0,2),(3,'i3',1,'u3','Lone',0,NULL);
INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id) VALUES('a1',1,'ready',1,1);
INSERT INTO chat(id,public_id,account_id,external_id,kind,container_kind,direct_peer_identity_id)
  VALUES(1,'c1',1,'chat1','personal_chat','dm',2),(2,'c2',1,'chat2','personal_chat','dm',3);
)SQL";

// ---- fragments ----

struct Rebuild {
  int version;
  const char* table;
  std::string_view before;
  std::string_view after;
};

TEST(VersionSteps255To269, EachReplacedFragmentOccursOnceInTheTextTheStepFinds) {
  const Rebuild rebuilds[] = {
      {255, "person_channel_aggregate", schema::kChannelKindsBeforeTelegramCall,
       schema::kChannelKindsWithTelegramCall},
      {255, "relationship_thread_episode", schema::kEpisodeKindsBeforeTelegramCall,
       schema::kEpisodeKindsWithTelegramCall},
      {258, "identity_attribute_observation", schema::kAttributeFieldsBeforeAddedOn,
       schema::kAttributeFieldsWithAddedOn},
      {262, "person_identity_link", schema::kLinkMethodsBeforeCohortReplay, schema::kLinkMethodsWithCohortReplay},
      {263, "owner_join_cohort", schema::kCohortOriginsBeforeModelAuto, schema::kCohortOriginsWithModelAuto},
      {263, "backup_import_history", schema::kHistoryTablesBeforeModelMerge, schema::kHistoryTablesWithModelMerge},
      {266, "owner_join_cohort", schema::kCohortOriginsWithModelAuto, schema::kCohortOriginsWithRuleAuto},
      {266, "model_merge_run", schema::kRunKindsBeforeRuleAuto, schema::kRunKindsWithRuleAuto},
  };
  for (const auto& r : rebuilds) {
    SCOPED_TRACE(std::to_string(r.version) + " " + r.table);
    const std::string found = table_sql(snapshot(r.version - 1), r.table);
    EXPECT_EQ(occurrences(found, r.before), 1u) << found;
    EXPECT_EQ(occurrences(found, r.after), 0u) << found;
    const std::string left = table_sql(snapshot(r.version), r.table);
    EXPECT_EQ(occurrences(left, r.after), 1u) << left;
  }

  // The payload table text gains the owner join tables right after the last
  // goal table, and only there.
  EXPECT_EQ(occurrences(schema::backup_payload_create_text(), "'goal_member_decision'"), 1u);
  const std::string payload = table_sql(snapshot(262), "backup_import_payload");
  for (const auto table : schema::kOwnerJoinPayloadTables) {
    EXPECT_EQ(occurrences(payload, "'" + std::string(table) + "'"), 1u) << table;
  }
  EXPECT_EQ(occurrences(table_sql(snapshot(261), "backup_import_payload"), "'owner_join_subject'"), 0u);
}

// ---- Telegram calls ----

// Five call service messages of the contact in chat 1 (the first without
// any call metadata), their current revisions, in both insertion orders a
// projection must handle.
constexpr const char* kCalls = R"SQL(
INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at,current_revision_id)
  VALUES(11,1,1,'m11','service',2,110,111),(12,1,1,'m12','service',2,120,112),(13,1,1,'m13','service',2,130,113);
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,payload_metadata_json,evidence_status)
  VALUES(111,11,1,'h11','a1',1,'{"action":"phone_call"}','complete'),
        (112,12,1,'h12','a1',1,'{"action":"phone_call","duration_seconds":0,"discard_reason":"busy"}','complete'),
        (113,13,1,'h13','a1',1,'{"action":"phone_call","duration_seconds":0,"discard_reason":"missed"}','complete'),
        (114,14,1,'h14','a1',1,'{"action":"phone_call","duration_seconds":0,"discard_reason":"disconnect"}','complete'),
        (115,15,1,'h15','a1',1,'{"action":"phone_call","duration_seconds":30,"video":true}','complete');
INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at)
  VALUES(14,1,1,'m14','service',2,140),(15,1,1,'m15','service',2,150);
UPDATE message SET current_revision_id=id+100 WHERE id IN (14,15);
)SQL";

constexpr const char* kProjectedCalls =
    "SELECT message_id,direction,state,medium,duration_seconds,discard_reason FROM telegram_call ORDER BY 1";

TEST(VersionSteps255To269, CallsAreProjectedFirstWithAndThenOnlyWithMetadata) {
  // From 254 the first fill of the step projects stored calls; at 255 the
  // projection triggers do. Either way the step to 256 narrows the same set.
  for (int start : {254, 255}) {
    SCOPED_TRACE(start);
    Connection db = at(start);
    ASSERT_TRUE(db.exec(kPeople));
    ASSERT_TRUE(db.exec(kCalls)) << db.last_error().describe();
    if (start == 254) {
      ASSERT_TRUE(schema::step_to_255(db));
    }

    EXPECT_EQ(query_rows(db, kProjectedCalls),
              "11|incoming|other|telegram_audio|<null>|<null>;"
              "12|incoming|other|telegram_audio|0|busy;"
              "13|incoming|missed|telegram_audio|0|missed;"
              "14|incoming|other|telegram_audio|0|disconnect;"
              "15|incoming|completed|telegram_video|30|<null>;");

    auto stepped = schema::step_to_256(db);
    ASSERT_TRUE(stepped) << error_message(stepped);
    EXPECT_EQ(query_rows(db, kProjectedCalls),
              "12|incoming|not_connected|telegram_audio|0|busy;"
              "13|incoming|missed|telegram_audio|0|missed;"
              "14|incoming|not_connected|telegram_audio|0|disconnect;"
              "15|incoming|completed|telegram_video|30|<null>;");

    // A call without metadata is no longer projected; a video flag alone is
    // metadata; a change of the author's ownership flips the direction.
    ASSERT_TRUE(db.exec(R"SQL(
INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at,current_revision_id)
  VALUES(16,1,1,'m16','service',2,160,116),(17,1,1,'m17','service',2,170,117);
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,payload_metadata_json,evidence_status)
  VALUES(116,16,1,'h16','a1',1,'{"action":"phone_call"}','complete'),
        (117,17,1,'h17','a1',1,'{"action":"phone_call","video":false}','complete');
)SQL"));
    EXPECT_EQ(query_rows(db, "SELECT message_id,state FROM telegram_call WHERE message_id>15"), "17|other;");
    ASSERT_TRUE(db.exec("UPDATE source_identity SET is_owner=1 WHERE id=2"));
    EXPECT_EQ(query_rows(db, "SELECT DISTINCT direction FROM telegram_call"), "outgoing;");
  }
}

TEST(VersionSteps255To269, ProjectedCallsMarkThePeersGroupLayerOnce) {
  Connection db = at(255);
  ASSERT_TRUE(db.exec(kPeople));
  const std::string call =
      "INSERT INTO telegram_call(account_id,external_id,chat_id,message_id,revision_id,peer_identity_id,direction,"
      "state,medium) VALUES(1,'x";
  struct Change {
    std::string sql;
    const char* marks;
  };
  const Change changes[] = {
      {call + "1',1,21,121,2,'incoming','other','telegram_audio')", "2|group;"},
      {call + "2',1,22,122,2,'incoming','other','telegram_audio')", "2|group;"},  // second mark ignored
      {"DELETE FROM person_dirty_layer; DELETE FROM telegram_call WHERE message_id=21", "2|group;"},
      {"DELETE FROM person_dirty_layer; " + call + "3',2,23,123,3,'incoming','other','telegram_audio')", ""},
      {"DELETE FROM telegram_call WHERE message_id=23", ""},  // a peer without a person marks nothing
  };
  ASSERT_TRUE(db.exec("DELETE FROM person_dirty_layer"));
  for (const auto& change : changes) {
    SCOPED_TRACE(change.sql);
    auto ran = db.exec(change.sql);
    ASSERT_TRUE(ran) << error_message(ran);
    EXPECT_EQ(query_rows(db, "SELECT person_id,layer FROM person_dirty_layer"), change.marks);
  }
}

// ---- constraints and triggers ----

struct Case {
  int version;
  const char* name;
  const char* setup;  // foreign keys off
  const char* sql;    // foreign keys on
  const char* error;  // "" when the statement succeeds, else part of the engine message
  const char* check = nullptr;
  const char* rows = nullptr;
};

constexpr const char* kCheckFailed = "CHECK constraint failed";
constexpr const char* kUniqueFailed = "UNIQUE constraint failed";

constexpr const char* kJoinEvent = R"SQL(
INSERT INTO merge_event(id,kind,actor,survivor_person_id,payload_json,created_at) VALUES(1,'merge','owner',2,'{}',1);
INSERT INTO owner_join_event(event_id,status) VALUES(1,'recorded');
INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) VALUES(1,'00000000-0000-0000-0000-000000000001',1,'selected','active');
)SQL";
constexpr const char* kRunningModelRun =
    "INSERT INTO model_merge_run(id,public_id,kind,started_at,state) "
    "VALUES(1,'00000000-0000-0000-0000-000000000001','model_auto',1,'running');"
    "INSERT INTO merge_event(id,kind,actor,payload_json,created_at) VALUES(1,'merge','system','{}',1);";
constexpr const char* kBinding =
    "INSERT INTO owner_cannot_link_binding(id,a_platform,a_account_external_id,a_identity_external_id,"
    "b_platform,b_account_external_id,b_identity_external_id,created_at) VALUES(1,'telegram','acc','u2','telegram',"
    "'acc','u3',1);";
constexpr const char* kCorridorState = R"SQL(
INSERT INTO context_memory_projection_state(id,revision,priority_revision) VALUES('default',0,5);
INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at,current_revision_id)
  VALUES(10,1,1,'m10','message',2,100,101);
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current)
  VALUES(100,10,1,'h1','a1',0),(101,10,2,'h2','a1',1),(102,10,3,'h3','a1',0);
)SQL";
constexpr const char* kCommitment =
    "INSERT INTO commitment(id,commitment_key,subject_identity_id,direction,text,source_kind,locator_kind,locator,"
    "created_at,last_seen_at,status) VALUES(1,'"
    "0000000000000000000000000000000000000000000000000000000000000001',2,'owner_owes','Send it','mail_thread',"
    "'gmail_revision',1,1,1,'open');";

const Case kCases[] = {
    // 257: the replay failure comes with its version.
    {257, "replay failure with version", "",
     "UPDATE artifact_blob SET telegram_call_replay_failure='record_limit',telegram_call_replay_failure_version=1", ""},
    {257, "replay failure alone", "", "UPDATE artifact_blob SET telegram_call_replay_failure='record_limit'",
     kCheckFailed},
    {257, "replay version alone", "", "UPDATE artifact_blob SET telegram_call_replay_failure_version=1",
     kCheckFailed},
    {257, "replay version 0", "",
     "UPDATE artifact_blob SET telegram_call_replay_failure='record_limit',telegram_call_replay_failure_version=0",
     kCheckFailed},
    {257, "unknown replay failure", "",
     "UPDATE artifact_blob SET telegram_call_replay_failure='timeout',telegram_call_replay_failure_version=1",
     kCheckFailed},
    // 258, 260.
    {258, "address book added-on field", "",
     "INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,observation_key) "
     "VALUES(2,'address_book_added_on','2020-01-01','archive',1,'k1')",
     ""},
    {260, "frequent contacts flag is 0 or 1", "", "UPDATE artifact_blob SET telegram_has_frequent_contacts=2",
     kCheckFailed},
    {260, "frequent contact label is gone", "",
     "INSERT INTO telegram_top_peer(artifact_id,category,rank,external_id,peer_type,label,rating) "
     "VALUES('a1','users',1,'42','user','Peer',1.0)",
     "has no column named label"},
    // 261: the frequent-contacts index holds a flagless archive only while
    // its calls are unchecked.
    {261, "frequent-contacts index",
     "INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id,telegram_call_metadata_checked,"
     "telegram_has_frequent_contacts) VALUES('a2',1,'ready',1,1,1,NULL),('a3',1,'ready',1,1,1,1),"
     "('a4',1,'capturing',1,1,0,NULL)",
     "", "",
     "SELECT id FROM artifact_blob INDEXED BY artifact_telegram_frequent_contacts WHERE state='ready' AND "
     "source_family='archive' AND (telegram_has_frequent_contacts=1 OR (telegram_has_frequent_contacts IS NULL AND "
     "telegram_call_metadata_checked=0)) ORDER BY id",
     "a1;a3;"},
    // 262: owner join subjects, events and deltas.
    {262, "external subject", "",
     "INSERT INTO owner_join_subject(id,key_kind,platform,account_external_id,identity_external_id) "
     "VALUES(1,'external','telegram','acc','u2')",
     ""},
    {262, "external subject with public id", "",
     "INSERT INTO owner_join_subject VALUES(1,'external','telegram','acc','u2','i2')", kCheckFailed},
    {262, "external subject with empty account id", "",
     "INSERT INTO owner_join_subject VALUES(1,'external','telegram','','u2',NULL)", kCheckFailed},
    {262, "external subject without identity id", "",
     "INSERT INTO owner_join_subject VALUES(1,'external','telegram','acc',NULL,NULL)", kCheckFailed},
    {262, "incarnation subject", "",
     "INSERT INTO owner_join_subject(id,key_kind,identity_public_id) VALUES(1,'incarnation','i2')", ""},
    {262, "incarnation subject with platform", "",
     "INSERT INTO owner_join_subject VALUES(1,'incarnation','telegram',NULL,NULL,'i2')", kCheckFailed},
    {262, "incarnation subject with empty public id", "",
     "INSERT INTO owner_join_subject(id,key_kind,identity_public_id) VALUES(1,'incarnation','')", kCheckFailed},
    {262, "second external subject with the same ids",
     "INSERT INTO owner_join_subject VALUES(1,'external','telegram','acc','u2',NULL)",
     "INSERT INTO owner_join_subject VALUES(2,'external','telegram','acc','u2',NULL)", kUniqueFailed},
    {262, "delta that changes nothing", kJoinEvent,
     "INSERT INTO owner_join_delta VALUES(1,1,'active','active')", kCheckFailed},
    {262, "recorded event with an issue", kJoinEvent,
     "UPDATE owner_join_event SET issue_code='boundary_tie'", kCheckFailed},
    // The base schema keeps merge events; the cascade is what is tested.
    {262, "merge event deletion cascades",
     "INSERT INTO merge_event(id,kind,actor,survivor_person_id,payload_json,created_at) "
     "VALUES(1,'merge','owner',2,'{}',1);"
     "INSERT INTO owner_join_event(event_id,status) VALUES(1,'recorded');"
     "INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) "
     "VALUES(1,'00000000-0000-0000-0000-000000000001',1,'selected','active');"
     "INSERT INTO owner_join_delta VALUES(1,1,'active','retired');"
     "DROP TRIGGER immutable_merge_event_delete;",
     "DELETE FROM merge_event WHERE id=1", "",
     "SELECT (SELECT COUNT(*) FROM owner_join_event),(SELECT COUNT(*) FROM owner_join_delta)", "0|0;"},
    {262, "cohort replay link", "",
     "INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from,cohort_managed) "
     "VALUES(2,2,'cohort_replay',1,'system',1,1)",
     ""},
    {262, "joined member is journaled while watched",
     "INSERT INTO identity_change_watch VALUES('default',1);"
     "INSERT INTO owner_join_subject VALUES(1,'external','telegram','acc','u2',NULL);"
     "INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) "
     "VALUES(1,'00000000-0000-0000-0000-000000000001',1,'selected','active');",
     "INSERT INTO owner_join_member VALUES(1,1,1)", "", "SELECT identity_id,person_id FROM identity_change_journal",
     "2|2;"},
    // 263: model merge runs and items, cannot-link bindings.
    {263, "second running model run", kRunningModelRun,
     "INSERT INTO model_merge_run(id,public_id,kind,started_at,state) "
     "VALUES(2,'00000000-0000-0000-0000-000000000002','model_auto',1,'running')",
     kUniqueFailed},
    {263, "running owner run beside a model run", kRunningModelRun,
     "INSERT INTO model_merge_run(id,public_id,kind,started_at,state) "
     "VALUES(2,'00000000-0000-0000-0000-000000000002','owner_selected',1,'running')",
     ""},
    {263, "model item with probability", kRunningModelRun,
     "INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id,probability_bps) "
     "VALUES(1,'model_auto',5,1,9000)",
     ""},
    {263, "model item without probability", kRunningModelRun,
     "INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id) VALUES(1,'model_auto',5,1)", kCheckFailed},
    {263, "model item below 9000 basis points", kRunningModelRun,
     "INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id,probability_bps) "
     "VALUES(1,'model_auto',5,1,8999)",
     kCheckFailed},
    {263, "owner item with probability",
     "INSERT INTO model_merge_run(id,public_id,kind,started_at,state) "
     "VALUES(1,'00000000-0000-0000-0000-000000000001','owner_selected',1,'running');"
     "INSERT INTO merge_event(id,kind,actor,payload_json,created_at) VALUES(1,'merge','owner','{}',1);",
     "INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id,probability_bps) "
     "VALUES(1,'owner_selected',5,1,9500)",
     kCheckFailed},
    {263, "item kind other than its run's", kRunningModelRun,
     "INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id) VALUES(1,'owner_selected',5,1)",
     "FOREIGN KEY constraint failed"},
    {263, "binding undone by a model merge", kBinding,
     "UPDATE owner_cannot_link_binding SET owner_denied=0,model_merge_undo=1", ""},
    {263, "binding not denied and not undone", kBinding, "UPDATE owner_cannot_link_binding SET owner_denied=0",
     kCheckFailed},
    {263, "binding keeps its sides", kBinding, "UPDATE owner_cannot_link_binding SET created_at=2",
     "owner_cannot_link_binding is immutable"},
    {263, "model cohort origin", "",
     "INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) "
     "VALUES(1,'00000000-0000-0000-0000-000000000001',1,'model_auto','active')",
     ""},
    {263, "rule cohort origin before 266", "",
     "INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) "
     "VALUES(1,'00000000-0000-0000-0000-000000000001',1,'rule_auto','active')",
     kCheckFailed},
    // 264: band consent scopes and corridor reactivation.
    {264, "preset band 1 with a corridor scope", "",
     "INSERT INTO settings_context_memory_band_consent "
     "VALUES('default',1,'velk_cloud_preset',1,'personal_with_corridors')",
     ""},
    {264, "preset band 1 without a corridor scope", "",
     "INSERT INTO settings_context_memory_band_consent VALUES('default',1,'velk_cloud_preset',1,'personal')",
     kCheckFailed},
    {264, "data settings with a corridor scope", "",
     "INSERT INTO settings_context_memory_band_consent "
     "VALUES('default',2,'data_settings',1,'participating_with_all_corridors')",
     kCheckFailed},
    {264, "data settings with a plain scope", "",
     "INSERT INTO settings_context_memory_band_consent VALUES('default',2,'data_settings',1,'participating_groups')",
     ""},
    {264, "current revision moved back", kCorridorState, "UPDATE message SET current_revision_id=100 WHERE id=10", "",
     "SELECT corridor_reactivation_revision,priority_revision FROM context_memory_projection_state", "6|6;"},
    {264, "current revision moved on", kCorridorState, "UPDATE message SET current_revision_id=102 WHERE id=10", "",
     "SELECT corridor_reactivation_revision,priority_revision FROM context_memory_projection_state", "0|5;"},
    // 266: rule merge runs and name keys.
    {266, "running rule run beside a model run", kRunningModelRun,
     "INSERT INTO model_merge_run(id,public_id,kind,started_at,state) "
     "VALUES(2,'00000000-0000-0000-0000-000000000002','rule_auto',1,'running')",
     kUniqueFailed},
    {266, "rule review revision on a model run", kRunningModelRun,
     "UPDATE model_merge_run SET rule_review_revision=1", kCheckFailed},
    {266, "rule cohort origin", "",
     "INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) "
     "VALUES(1,'00000000-0000-0000-0000-000000000001',1,'rule_auto','active')",
     ""},
    {266, "new identities are dirty", "", "", "",
     "SELECT identity_id,dirty,length(revision),name_key IS NULL FROM rule_merge_name ORDER BY 1",
     "1|1|16|1;2|1|16|1;3|1|16|1;"},
    {266, "label change renews the name key",
     "UPDATE rule_merge_name SET dirty=0,name_key='peer' WHERE identity_id=2;"
     "CREATE TEMP TABLE before_change AS SELECT revision FROM rule_merge_name WHERE identity_id=2;",
     "UPDATE source_identity SET label='Renamed' WHERE id=2", "",
     "SELECT dirty,name_key IS NULL,revision<>(SELECT revision FROM before_change),length(revision) "
     "FROM rule_merge_name WHERE identity_id=2",
     "1|1|1|16;"},
    {266, "clean name with a key", "", "UPDATE rule_merge_name SET dirty=0,name_key='peer' WHERE identity_id=2", ""},
    {266, "dirty name with a key", "", "UPDATE rule_merge_name SET name_key='peer' WHERE identity_id=2",
     kCheckFailed},
    // 268: summary digests of mail-thread commitments.
    {268, "mail thread digest", kCommitment,
     "UPDATE commitment SET source_summary_sha256='0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'",
     ""},
    {268, "upper-case digest", kCommitment,
     "UPDATE commitment SET source_summary_sha256='0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF'",
     kCheckFailed},
    {268, "digest of another source kind", kCommitment,
     "UPDATE commitment SET source_kind='t5_brief',"
     "source_summary_sha256='0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef'",
     kCheckFailed},
};

TEST(VersionSteps255To269, ConstraintsAndTriggersOfTheNewSchema) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.version) + ": " + c.name);
    Connection db = at(c.version);
    auto seeded = db.exec(kPeople);
    ASSERT_TRUE(seeded) << error_message(seeded);
    auto set_up = db.exec(c.setup);
    ASSERT_TRUE(set_up) << error_message(set_up);
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
    auto ran = db.exec(c.sql);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(ran) << error_message(ran);
    } else {
      ASSERT_FALSE(ran);
      EXPECT_NE(error_message(ran).find(c.error), std::string::npos) << error_message(ran);
    }
    if (c.check) {
      EXPECT_EQ(query_rows(db, c.check), c.rows);
    }
  }
}

// A strategy run waits on its goal when its request is a JSON object of at
// most 16 MiB without an owner goal feedback revision or private owner plan
// sources, and its key is not a goal plan key in any letter case.
TEST(VersionSteps255To269, WaitingEligibilityOfStrategyRuns) {
  struct Run {
    const char* key;
    const char* request;
    bool waits;
  };
  const Run runs[] = {
      {"plain", R"({"goal":"x"})", true},
      {"plan-source-object", R"({"plan_source":{"kind":"owner"}})", true},
      {"feedback", R"({"owner_goal_feedback_revision":3})", false},
      {"feedback-null", R"({"owner_goal_feedback_revision":null})", false},
      {"private-shared", R"({"plan_source":{"private_owner_shared":true}})", false},
      {"private-selection", R"({"plan_source":{"private_owner_selection":[]}})", false},
      {"plan-source-text", R"({"plan_source":"owner"})", false},
      {"array", "[1,2]", false},
      {"not-json", "{goal", false},
      {"GOAL-PLAN.v1:abc", R"({"goal":"x"})", false},
      {"goal-plan.v2:abc", R"({"goal":"x"})", true},
  };
  Connection db = at(265);
  std::string expected;
  int n = 0;
  for (const auto& run : runs) {
    ++n;
    ASSERT_TRUE(db.execute("INSERT INTO strategy_run(id,goal_version_id,request_key,run_version,request_json,"
                           "response_json,created_at) VALUES(?1,'g',?2,?3,?4,'{}',1)",
                           std::to_string(n), std::string(run.key), n, std::string(run.request)));
    if (run.waits) expected += std::string(run.key) + ";";
  }
  // The index's own condition, as stored, decides.
  const std::string index =
      query_rows(db, "SELECT sql FROM sqlite_master WHERE name='strategy_run_waiting_eligible'");
  const auto where = index.find(" WHERE ");
  ASSERT_NE(where, std::string::npos) << index;
  const std::string condition = index.substr(where + 7, index.size() - where - 8);  // without the row's ";"
  EXPECT_EQ(query_rows(db, "SELECT request_key FROM strategy_run INDEXED BY strategy_run_waiting_eligible WHERE " +
                               condition + " ORDER BY CAST(id AS INTEGER)"),
            expected);
}

// ---- files of the previous version ----

// A step run on a file of the version before it, holding rows.
struct Upgrade {
  int version;  // reached by the step
  const char* name;
  Step step;
  const char* seed;   // at the version before, after kPeople
  const char* after;  // after the step
  const char* check;
  const char* rows;
};

const Upgrade kUpgrades[] = {
    {255, "channel aggregates keep their rows", &schema::step_to_255,
     "INSERT INTO person_channel_aggregate(person_id,channel,conversation,message_count,owner_sent_count,"
     "peer_sent_count,interaction_count,account_keys) VALUES(2,'telegram_direct','c1',3,1,2,3,'[]')",
     "INSERT INTO person_channel_aggregate(person_id,channel,conversation,message_count,owner_sent_count,"
     "peer_sent_count,interaction_count,account_keys) VALUES(2,'telegram_call','c1',1,0,1,1,'[]')",
     "SELECT channel,message_count FROM person_channel_aggregate ORDER BY 1", "telegram_call|1;telegram_direct|3;"},
    {255, "thread episodes keep their rows", &schema::step_to_255,
     "INSERT INTO relationship_thread_episode(person_id,ordinal,channel,started_at,ended_at,contact_messages,"
     "owner_messages) VALUES(2,0,'apple_call',1,2,1,0)",
     "INSERT INTO relationship_thread_episode(person_id,ordinal,channel,started_at,ended_at,contact_messages,"
     "owner_messages) VALUES(2,1,'telegram_call',3,4,1,0)",
     "SELECT ordinal,channel FROM relationship_thread_episode ORDER BY 1", "0|apple_call;1|telegram_call;"},
    {258, "attribute observations keep their rows; Telegram archives are checked again", &schema::step_to_258,
     "INSERT INTO identity_attribute_observation(id,identity_id,field,value,provenance,recorded_at,observation_key) "
     "VALUES(5,2,'bio','Hello','archive',1,'k5');"
     "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(2,'gmail','g','Me',1);"
     "UPDATE artifact_blob SET telegram_call_metadata_checked=1;"
     "INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id,telegram_call_metadata_checked,source_family) "
     "VALUES('a2',1,'ready',1,2,1,'archive'),('a3',1,'ready',1,1,1,'live'),('a4',1,'capturing',1,1,1,'archive')",
     "",
     "SELECT (SELECT group_concat(id||':'||field) FROM identity_attribute_observation),"
     "(SELECT group_concat(id||':'||telegram_call_metadata_checked) FROM artifact_blob)",
     "5:bio|a1:0,a2:1,a3:1,a4:1;"},
    {259, "Telegram archives are checked again", &schema::step_to_259,
     "UPDATE artifact_blob SET telegram_call_metadata_checked=1", "",
     "SELECT telegram_call_metadata_checked FROM artifact_blob", "0;"},
    {260, "artifacts with frequent contacts are flagged", &schema::step_to_260,
     "INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id) VALUES('a2',1,'ready',1,1);"
     "INSERT INTO telegram_top_peer VALUES('a1','users',1,'42','user','Peer',0.5),('a1','users',2,'43','user','',0.25);"
     "UPDATE artifact_blob SET telegram_call_metadata_checked=1",
     "",
     "SELECT (SELECT group_concat(id||':'||ifnull(telegram_has_frequent_contacts,'null')||':'||"
     "telegram_call_metadata_checked) FROM artifact_blob),"
     "(SELECT group_concat(rank||':'||external_id||':'||rating) FROM telegram_top_peer)",
     "a1:1:0,a2:null:0|1:42:0.5,2:43:0.25;"},
    {262, "identity links keep their rows and journal triggers", &schema::step_to_262,
     "INSERT INTO person_identity_link(id,identity_id,person_id,method,evidence_strength,actor,valid_from) "
     "VALUES(1,2,2,'manual',1,'owner',1)",
     "INSERT INTO identity_change_watch VALUES('default',1);"
     "INSERT INTO person_identity_link(id,identity_id,person_id,method,evidence_strength,actor,valid_from) "
     "VALUES(2,3,2,'cohort_replay',1,'system',2)",
     "SELECT (SELECT group_concat(id||':'||method||':'||cohort_managed) FROM person_identity_link),"
     "(SELECT group_concat(identity_id||':'||person_id) FROM identity_change_journal)",
     "1:manual:0,2:cohort_replay:0|3:2;"},
    {262, "payload rows are kept and may come from the owner join tables", &schema::step_to_262,
     "INSERT INTO backup_import_payload(id,provenance_id,source_table,source_key,codec_version,payload_state,"
     "original_row_json,remapped_references_json,recorded_at_ms) VALUES(7,'prov','goal_event','k7',1,"
     "'historical_stale','{}','[]',1)",
     "INSERT INTO backup_import_payload(id,provenance_id,source_table,source_key,codec_version,payload_state,"
     "original_row_json,remapped_references_json,recorded_at_ms) VALUES(8,'prov','owner_join_delta','k8',1,"
     "'historical_stale','{}','[]',1)",
     "SELECT id,source_table FROM backup_import_payload ORDER BY 1", "7|goal_event;8|owner_join_delta;"},
    {262, "a build records the resolver version", &schema::step_to_262, "", "",
     "SELECT applied_resolver_version FROM identity_resolution_state", "8728265377765388036;"},
    {262, "an upgrade leaves the resolver version at 0", &schema::upgrade_step_261_schema, "", "",
     "SELECT applied_resolver_version FROM identity_resolution_state", "0;"},
    {263, "cohorts and import history keep their rows", &schema::step_to_263,
     "INSERT INTO owner_join_cohort(id,public_id,created_at,origin,state) "
     "VALUES(4,'00000000-0000-0000-0000-000000000004',1,'binding','held');"
     "INSERT INTO backup_import_history(id,provenance_id,source_table,source_key,source_row_json,"
     "remapped_references_json,reference_codec_version,recorded_at_ms) "
     "VALUES(9,'prov','cannot_link','k9','{}','[]',1,1)",
     "INSERT INTO backup_import_history(id,provenance_id,source_table,source_key,source_row_json,"
     "remapped_references_json,reference_codec_version,recorded_at_ms) VALUES(10,'prov','model_merge_run','k10','{}',"
     "'[]',1,1)",
     "SELECT (SELECT group_concat(id||':'||origin||':'||state) FROM owner_join_cohort),"
     "(SELECT group_concat(id||':'||source_table) FROM backup_import_history)",
     "4:binding:held|9:cannot_link,10:model_merge_run;"},
    {264, "band consent keeps its row", &schema::step_to_264,
     "INSERT INTO settings_context_memory_band_consent VALUES('default',0,'velk_cloud_preset',3,'personal')", "",
     "SELECT id,band,origin,revision,scope FROM settings_context_memory_band_consent",
     "default|0|velk_cloud_preset|3|personal;"},
    {266, "merge runs keep their rows; every identity gets a dirty name key", &schema::step_to_266,
     "INSERT INTO model_merge_run(id,public_id,kind,started_at,finished_at,state,merged) "
     "VALUES(1,'00000000-0000-0000-0000-000000000001','model_auto',1,2,'finished',4)",
     "",
     "SELECT (SELECT group_concat(id||':'||kind||':'||merged||':'||rule_review_revision||':'||rule_candidate_after) "
     "FROM model_merge_run),(SELECT group_concat(identity_id||':'||dirty||':'||length(revision)||':'||"
     "ifnull(name_key,'null')) FROM rule_merge_name)",
     "1:model_auto:4:0:0|1:1:16:null,2:1:16:null,3:1:16:null;"},
};

TEST(VersionSteps255To269, StepsKeepTheRowsOfTheVersionBefore) {
  for (const auto& u : kUpgrades) {
    SCOPED_TRACE(std::to_string(u.version) + ": " + u.name);
    Connection db = at(u.version - 1);
    ASSERT_TRUE(db.exec(kPeople));
    auto seeded = db.exec(u.seed);
    ASSERT_TRUE(seeded) << error_message(seeded);
    auto stepped = u.step(db);
    ASSERT_TRUE(stepped) << error_message(stepped);
    auto after = db.exec(u.after);
    ASSERT_TRUE(after) << error_message(after);
    EXPECT_EQ(query_rows(db, u.check), u.rows);
  }
}

// ---- failures ----

StoreStatus drop_bio_attribute(Connection& db) {
  return rebuild_table_definition(db, "identity_attribute_observation", "'is_company','bio'", "'is_company'");
}

struct Failure {
  int version;  // reached by the step
  const char* name;
  Step step;
  StoreStatus (*damage)(Connection&);  // run on the file before the step
  std::int64_t legacy_alter_table;     // the pragma's value before the step
  StoreErrorKind kind;
  const char* message;    // part of the engine message, or ""
  const char* untouched;  // a table the step must not have created
};

StoreStatus drop_chat_peer_trigger(Connection& db) { return db.exec("DROP TRIGGER telegram_call_chat_peer"); }
StoreStatus loosen_link_methods(Connection& db) {
  return rebuild_table_definition(db, "person_identity_link", "'split','undo'))", "'split','undo','other'))");
}

TEST(VersionSteps255To269, FailuresStopTheStepAndRestoreTheRenameRule) {
  const Failure failures[] = {
      {256, "a projection trigger is missing", &schema::step_to_256, &drop_chat_peer_trigger, 0,
       StoreErrorKind::database_error, "no such trigger", nullptr},
      {258, "the attribute list has no bio field", &schema::step_to_258, &drop_bio_attribute, 0,
       StoreErrorKind::schema_error, "", nullptr},
      {258, "the same, with the legacy rule on before", &schema::step_to_258, &drop_bio_attribute, 1,
       StoreErrorKind::schema_error, "", nullptr},
      {262, "the link kinds are not the expected ones", &schema::step_to_262, &loosen_link_methods, 0,
       StoreErrorKind::schema_error, "", "owner_join_subject"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(std::to_string(f.version) + ": " + f.name);
    Connection db = at(f.version - 1);
    auto damaged = f.damage(db);
    ASSERT_TRUE(damaged) << error_message(damaged);
    ASSERT_TRUE(db.exec("PRAGMA legacy_alter_table=" + std::to_string(f.legacy_alter_table)));
    auto stepped = f.step(db);
    ASSERT_FALSE(stepped);
    EXPECT_EQ(stepped.error().kind, f.kind);
    EXPECT_NE(error_message(stepped).find(f.message), std::string::npos) << error_message(stepped);
    EXPECT_EQ(db.query_int64("PRAGMA legacy_alter_table").value_or(-1), f.legacy_alter_table);
    if (f.untouched) {
      EXPECT_FALSE(table_exists(db, f.untouched).value_or(true));
    }
  }
}

// 269→270 changes no schema; its data rewrite is tested with the ladder.
TEST(VersionSteps255To269, UpgradeFrom269ChangesNoSchema) {
  Connection db = at(269);
  ASSERT_TRUE(db.exec(kPeople));
  const std::string before = test::schema_objects(db) + query_rows(db, "SELECT * FROM source_identity");
  ASSERT_TRUE(schema::upgrade_step_269_schema(db));
  EXPECT_EQ(test::schema_objects(db) + query_rows(db, "SELECT * FROM source_identity"), before);
}

}  // namespace
}  // namespace velk::graph
