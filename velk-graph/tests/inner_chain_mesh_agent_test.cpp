#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/tests/support/base_schema_cases.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;
using test::SchemaCase;

using Member = StoreStatus (*)(Connection&);

struct ChainMember {
  int position;
  Member run;
};

// In inner-chain order.
constexpr ChainMember kMembers[] = {
    {6, &schema::create_circle_invite_tables},
    {21, &schema::check_mesh_request_question_id},
    {22, &schema::check_agent_engine_lists},
    {23, &schema::create_mesh_coverage_tables},
    {24, &schema::widen_person_channel_kinds},
    {26, &schema::add_mesh_community_scope},
    {27, &schema::create_owner_verdict_events},
    {28, &schema::add_agent_consent_share_flags},
    {29, &schema::create_person_importance_tables},
    {30, &schema::create_commitment_tables},
    {31, &schema::create_mail_evidence_assessments},
    {32, &schema::create_goal_classifier_requests},
    {33, &schema::create_classifier_checks},
    {34, &schema::create_connection_map_projection_state},
    {35, &schema::create_analytics_activity_slots},
    {36, &schema::create_mesh_search_coverage},
    {37, &schema::create_context_units},
    {38, &schema::create_message_profile_unit_stale_trigger},
    {39, &schema::create_relationship_threads},
};

// Tables that other members of the chain create before these run (owner
// annotations, address-book cards, agent threads), reduced to the columns the
// members here read or trigger on.
constexpr const char* kOtherMembersTables = R"SQL(
CREATE TABLE person_owner_state (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  closeness TEXT,
  hidden INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE address_book_card (
  id INTEGER PRIMARY KEY,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  observation_state TEXT NOT NULL DEFAULT 'present',
  is_me INTEGER NOT NULL DEFAULT 0,
  is_company INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE agent_thread (id TEXT PRIMARY KEY, engine_override TEXT CHECK(engine_override IS NULL OR engine_override IN('local','velk_cloud')));
CREATE TABLE agent_run (id TEXT PRIMARY KEY, engine TEXT NOT NULL CHECK(engine IN('local','velk_cloud')));
CREATE TABLE agent_run_step (id TEXT PRIMARY KEY, where_executed TEXT NOT NULL CHECK(where_executed IN('device','velk_cloud')));
)SQL";

Connection open_memory() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

// The schema as the chain finds it when its first member here runs.
void build_before_chain(Connection& db) {
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
  auto built = test::build_through_search_map(db);
  ASSERT_TRUE(built.has_value()) << built.error().describe();
  auto others = db.exec(kOtherMembersTables);
  ASSERT_TRUE(others.has_value()) << others.error().describe();
}

void run_members(Connection& db, int first_position, int last_position) {
  for (const auto& member : kMembers) {
    if (member.position < first_position || member.position > last_position) continue;
    SCOPED_TRACE("position " + std::to_string(member.position));
    auto ran = member.run(db);
    ASSERT_TRUE(ran.has_value()) << ran.error().describe();
  }
}

std::string schema_text(Connection& db) {
  return query_rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
}

TEST(InnerChainMeshAgent, EachMemberRunTwiceChangesNothing) {
  Connection db = open_memory();
  build_before_chain(db);
  run_members(db, 6, 39);
  // Rows that a second run must neither duplicate nor rewrite.
  ASSERT_TRUE(db.exec(R"SQL(
    INSERT INTO mesh_projection_event(account_id, device_id, workspace_generation, event_seq, event_kind, payload_json, applied_at, community_id, community_change)
      VALUES ('a','d','g',1,'community_changed','{"id":"e1"}',5,'cccccccc-cccc-cccc-cccc-cccccccccccc','member_joined');
    INSERT INTO mesh_projection_connection(account_id, device_id, workspace_generation, connection_id, peer_account_id, connection_epoch, state, snapshot_json, updated_at)
      VALUES ('a','d','g','c1','peer',1,'active','{"connection_id":"c1"}',5);
    INSERT INTO mesh_coverage_sharing(account_id, device_id, workspace_generation, scope_key, enabled, updated_at)
      VALUES ('a','d','g','community:cccccccc-cccc-cccc-cccc-cccccccccccc',1,5);
    UPDATE mesh_search_coverage_state SET revision = 7;
  )SQL"));
  const std::string rows_query =
      "SELECT (SELECT group_concat(payload_json || coalesce(community_id, '-'), ',') FROM mesh_projection_event), "
      "(SELECT group_concat(snapshot_json, ',') FROM mesh_projection_connection), "
      "(SELECT group_concat(scope_key, ',') FROM mesh_coverage_sharing), "
      "(SELECT group_concat(id || ':' || revision, ',') FROM mesh_search_coverage_state)";
  const std::string schema_before = schema_text(db);
  const std::string rows_before = query_rows(db, rows_query);
  EXPECT_EQ(rows_before,
            "{\"id\":\"e1\"}cccccccc-cccc-cccc-cccc-cccccccccccc|{\"connection_id\":\"c1\"}|"
            "community:cccccccc-cccc-cccc-cccc-cccccccccccc|default:7;");

  for (const auto& member : kMembers) {
    SCOPED_TRACE("position " + std::to_string(member.position));
    auto again = member.run(db);
    ASSERT_TRUE(again.has_value()) << again.error().describe();
    EXPECT_EQ(schema_text(db), schema_before);
    EXPECT_EQ(query_rows(db, rows_query), rows_before);
    EXPECT_EQ(db.query_int64("PRAGMA legacy_alter_table").value_or(-1), 0);
  }
}

TEST(InnerChainMeshAgent, CreationLeavesOneCoverageStateRowAndTheCommunityForms) {
  Connection db = open_memory();
  build_before_chain(db);
  run_members(db, 6, 39);
  EXPECT_EQ(query_rows(db, "SELECT id, revision FROM mesh_search_coverage_state"), "default|0;");
  EXPECT_EQ(query_rows(db, "SELECT name FROM pragma_table_info('mesh_projection_event') WHERE cid >= 9"),
            "community_id;community_change;");
  EXPECT_EQ(query_rows(db, "SELECT name FROM pragma_table_info('mesh_coverage_sharing')"),
            "account_id;device_id;workspace_generation;scope_key;enabled;updated_at;");
  EXPECT_EQ(query_rows(db, "SELECT name, dflt_value FROM pragma_table_info('agent_access_consent') WHERE name LIKE "
                           "'share_%' AND cid >= 9"),
            "share_relationship_brief|0;share_expertise|0;share_message_profiles|0;share_context_memory|0;");
  // Rebuilt without leftovers, with the event index back and the pending
  // analysis index of the inbox in place.
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE name LIKE '%\\_v201' ESCAPE '\\'"), "");
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE name IN ('mesh_projection_events_scope', "
                           "'mesh_incoming_analysis_pending', 'mesh_projection_connection_scope') ORDER BY name"),
            "mesh_incoming_analysis_pending;mesh_projection_connection_scope;mesh_projection_events_scope;");
}

// Rows stored before the community scope existed keep their values, gain the
// personal scope and have their JSON marked the way readers now expect.
TEST(InnerChainMeshAgent, CommunityScopeKeepsEarlierRows) {
  Connection db = open_memory();
  build_before_chain(db);
  run_members(db, 6, 24);
  ASSERT_TRUE(db.exec(R"SQL(
    INSERT INTO mesh_projection_event(account_id, device_id, workspace_generation, event_seq, event_kind, connection_id, ticket_id, payload_json, applied_at) VALUES
      ('a','d','g',1,'connection_added','c1',NULL,'{"id":"e1","x":1}',10),
      ('a','d','g',2,'ticket_expired',NULL,'t1','{"id":"e2","community_id":"kept"}',11),
      ('a','d','g',3,'unknown',NULL,NULL,'{"no_id":true}',12),
      ('a','d','g',4,'unknown',NULL,NULL,'not json',13);
    INSERT INTO mesh_projection_connection(account_id, device_id, workspace_generation, connection_id, peer_account_id, connection_epoch, state, pending_snapshot_json, snapshot_json, updated_at) VALUES
      ('a','d','g','c1','p1',1,'active','{"connection_id":"c1"}','{"connection_id":"c1","scope":"personal"}',5),
      ('a','d','g','c2','p2',2,'active',NULL,'[1,2]',6);
    INSERT INTO mesh_coverage_sharing(account_id, device_id, workspace_generation, enabled, updated_at) VALUES ('a','d','g',1,7);
  )SQL"));

  auto ran = schema::add_mesh_community_scope(db);
  ASSERT_TRUE(ran.has_value()) << ran.error().describe();

  EXPECT_EQ(query_rows(db, "SELECT event_seq, event_kind, connection_id, ticket_id, payload_json, applied_at, "
                           "community_id, community_change FROM mesh_projection_event ORDER BY event_seq"),
            "1|connection_added|c1|<null>|{\"id\":\"e1\",\"x\":1,\"community_id\":null,\"community_change\":null}|10|"
            "<null>|<null>;"
            "2|ticket_expired|<null>|t1|{\"id\":\"e2\",\"community_id\":\"kept\"}|11|<null>|<null>;"
            "3|unknown|<null>|<null>|{\"no_id\":true}|12|<null>|<null>;"
            "4|unknown|<null>|<null>|not json|13|<null>|<null>;");
  EXPECT_EQ(query_rows(db, "SELECT connection_id, pending_snapshot_json, snapshot_json, scope, community_id "
                           "FROM mesh_projection_connection ORDER BY connection_id"),
            "c1|{\"connection_id\":\"c1\",\"scope\":\"personal\",\"community_id\":null}|"
            "{\"connection_id\":\"c1\",\"scope\":\"personal\"}|personal|<null>;"
            "c2|<null>|[1,2]|personal|<null>;");
  EXPECT_EQ(query_rows(db, "SELECT account_id, scope_key, enabled, updated_at FROM mesh_coverage_sharing"),
            "a|personal|1|7;");
  EXPECT_EQ(db.query_int64("PRAGMA legacy_alter_table").value_or(-1), 0);
  // The event table comes back with its index and nothing else.
  EXPECT_EQ(query_rows(db, "SELECT type, name FROM sqlite_master WHERE tbl_name = 'mesh_projection_event' "
                           "AND sql IS NOT NULL ORDER BY type, name"),
            "index|mesh_projection_events_scope;table|mesh_projection_event;");
}

// Members that only confirm what earlier creation steps built stop the build
// when they find something else, and the pragma they switch is restored.
TEST(InnerChainMeshAgent, UnexpectedSchemaStopsTheBuild) {
  struct Case {
    const char* what;
    const char* prepare;
    Member run;
  };
  const Case cases[] = {
      {"inbox without analysis columns", "ALTER TABLE mesh_incoming DROP COLUMN analysis_state",
       &schema::create_circle_invite_tables},
      {"request without wire question id",
       "DROP TABLE mesh_request; CREATE TABLE mesh_request (local_request_id TEXT PRIMARY KEY)",
       &schema::check_mesh_request_question_id},
      {"agent run without the hosted engine",
       "DROP TABLE agent_run; CREATE TABLE agent_run (id TEXT PRIMARY KEY, engine TEXT CHECK(engine IN('local')))",
       &schema::check_agent_engine_lists},
      {"agent step table missing", "DROP TABLE agent_run_step", &schema::check_agent_engine_lists},
      {"channel aggregate with neither list",
       "DROP TABLE person_channel_aggregate; CREATE TABLE person_channel_aggregate (person_id INTEGER)",
       &schema::widen_person_channel_kinds},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection db = open_memory();
    build_before_chain(db);
    ASSERT_TRUE(db.exec(c.prepare));
    auto ran = c.run(db);
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().kind, StoreErrorKind::schema_error);
    EXPECT_EQ(db.query_int64("PRAGMA legacy_alter_table").value_or(-1), 0);
  }
}

constexpr const char* kSeed = R"SQL(
INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES
  (1,'manual','manual','Manual',0), (2,'telegram','tg','Telegram',0);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES
  (1,'p-owner','owner',0,0), (2,'p-ann','contact',0,0), (3,'p-bob','contact',0,0);
INSERT INTO source_identity(id, public_id, account_id, external_id, is_owner, person_id) VALUES
  (10,'i-card-ann',1,'card-ann',0,2), (11,'i-tg-ann',2,'tg-ann',0,2), (12,'i-card-owner',1,'card-owner',1,1),
  (13,'i-card-bob',1,'card-bob',0,3);
INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('art',0,'ready',0);
INSERT INTO chat(id, public_id, account_id, external_id, kind) VALUES (50,'c-50',2,'chat-50','personal_chat');
INSERT INTO message(id, account_id, chat_id, external_id, message_type, author_identity_id, occurred_at, current_revision_id)
  VALUES (60,2,50,'m-60','text',11,100,70);
INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current, content_text)
  VALUES (70,60,1,'h70','art',1,'hello');
INSERT INTO context_unit(id, unit_key, source_kind, chat_id, author_identity_id, first_message_id, last_message_id,
  first_at, last_at, representative_message_id, representative_revision_id, member_count, body_bytes, header_bytes,
  text_hash, noise_only, created_at)
  VALUES (1,'unit-1','chat',50,11,60,60,100,100,60,70,1,5,0,printf('%064d',1),0,100);
INSERT INTO context_unit_member(unit_id, ordinal, revision_id) VALUES (1,0,70);
INSERT INTO person_evidence_chunk(chunk_id, person_id) VALUES ('unit-1',3);
DELETE FROM person_importance_dirty;
DELETE FROM person_message_profile_dirty;
UPDATE mesh_search_coverage_state SET revision = 0;
)SQL";

class InnerChainMeshAgentCases : public test::BaseSchemaDatabase {
 protected:
  const char* seed() const override { return kSeed; }

  void SetUp() override {
    db = open_memory();
    build_before_chain(db);
    run_members(db, 6, 39);
    auto seeded = db.exec(seed());
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
    ASSERT_EQ(db.query_int64("PRAGMA foreign_keys").value_or(0), 1);
  }
};

constexpr const char* kVerdict =
    "INSERT INTO owner_verdict_event(public_id, surface, subject_kind, card_identity_id, subject_ref, verdict, "
    "reason_code, created_at) VALUES ";

TEST_F(InnerChainMeshAgentCases, OwnerVerdicts) {
  const std::string ok_fact = std::string(kVerdict) + "('v1','person_card_fact','fact',10,'fact:1','wrong_fact',NULL,1)";
  const std::string wrong_kind = std::string(kVerdict) + "('v1','person_card_fact','person',10,'fact:1','useful',NULL,1)";
  const std::string wrong_fact_search = std::string(kVerdict) + "('v1','people_search','person',10,NULL,'wrong_fact',NULL,1)";
  const std::string useful_reason = std::string(kVerdict) + "('v1','people_search','person',10,NULL,'useful','outdated',1)";
  const std::string non_manual = std::string(kVerdict) + "('v1','people_search','person',11,NULL,'not_relevant',NULL,1)";
  const std::string owner_card = std::string(kVerdict) + "('v1','people_search','person',12,NULL,'not_relevant',NULL,1)";
  const std::string answer = std::string(kVerdict) + "('v1','agent_answer','answer',NULL,'answer:1','useful',NULL,1)";
  const std::string real_time = std::string(kVerdict) + "('v1','agent_answer','answer',NULL,'answer:1','useful',NULL,1.5)";
  const std::string update = ok_fact + "; UPDATE owner_verdict_event SET verdict = 'useful'";
  const std::string remove = ok_fact + "; DELETE FROM owner_verdict_event";
  const std::string remove_answer = answer + "; DELETE FROM owner_verdict_event";
  const std::string card_gone = ok_fact + "; DELETE FROM source_identity WHERE id = 10";
  const SchemaCase cases[] = {
      {"a fact verdict on the card", ok_fact.c_str()},
      {"person card fact must be about a fact", wrong_kind.c_str(), "CHECK constraint failed"},
      {"wrong fact on people search", wrong_fact_search.c_str(), "CHECK constraint failed"},
      {"reason with a useful verdict", useful_reason.c_str(), "CHECK constraint failed"},
      {"card of a non-manual account", non_manual.c_str(), "manual contact card required"},
      {"the owner's own card", owner_card.c_str(), "manual contact card required"},
      {"an answer needs no card", answer.c_str()},
      {"time that is not a whole number", real_time.c_str(), "CHECK constraint failed"},
      {"verdicts are never updated", update.c_str(), "owner verdict is immutable"},
      {"nor deleted while the card exists", remove.c_str(), "owner verdict is immutable"},
      {"nor deleted without a card", remove_answer.c_str(), "owner verdict is immutable"},
      {"deleting the card takes its verdicts", card_gone.c_str(), nullptr, "SELECT count(*) FROM owner_verdict_event",
       "0;"},
  };
  run_cases(cases);
}

constexpr const char* kDirty = "SELECT group_concat(person_id) FROM person_importance_dirty ORDER BY person_id";
TEST_F(InnerChainMeshAgentCases, ImportanceDirtyMarks) {
  const char* team_facts =
      "INSERT INTO person_fact(person_id, facet, kind, value, normalized, origin, extractor, status, fact_key, "
      "created_at) VALUES "
      "(2,'role','team','a','a','derived','k0.owner_team@2','inferred',printf('%064d',1),0), "
      "(2,'role','team','b','b','derived','k0.owner_team@2','inferred',printf('%064d',2),0), "
      "(2,'role','spam','c','c','derived','k0.spam_suspect@1','inferred',printf('%064d',3),0)";
  const char* other_fact =
      "INSERT INTO person_fact(person_id, facet, kind, value, normalized, origin, extractor, status, fact_key, "
      "created_at) VALUES "
      "(2,'role','x','a','a','derived','other@1','inferred',printf('%064d',1),0)";
  const SchemaCase cases[] = {
      {"team and spam facts mark their person once", team_facts, nullptr, kDirty, "2;"},
      {"other extractors mark nothing", other_fact, nullptr, kDirty, "<null>;"},
      {"a new contact is marked", "INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (4,'p4','contact',0,0)",
       nullptr, kDirty, "4;"},
      {"an identity moving marks both persons", "UPDATE source_identity SET person_id = 3 WHERE id = 11", nullptr, kDirty,
       "2,3;"},
      {"closeness set on a new state row",
       "INSERT INTO person_owner_state(person_id, closeness) VALUES (3,'inner'), (2, NULL)", nullptr, kDirty, "3;"},
      {"a card change marks the card's person",
       "INSERT INTO address_book_card(id, identity_id) VALUES (1, 13); DELETE FROM person_importance_dirty; "
       "UPDATE address_book_card SET is_company = 1",
       nullptr, kDirty, "3;"},
      {"an aggregate row marks its person",
       "INSERT INTO person_channel_aggregate(person_id, channel, conversation, message_count, owner_sent_count, "
       "peer_sent_count, interaction_count, account_keys) VALUES (3,'gmail_thread','t',1,0,1,1,'k')",
       nullptr, kDirty, "3;"},
  };
  run_cases(cases);
}

constexpr const char* kEvent =
    "INSERT INTO mesh_projection_event(account_id, device_id, workspace_generation, event_seq, event_kind, "
    "payload_json, applied_at, community_id, community_change) VALUES ('a','d','g',1,";

TEST_F(InnerChainMeshAgentCases, CommunityConstraints) {
  const std::string community = "'cccccccc-cccc-cccc-cccc-cccccccccccc'";
  const std::string changed = std::string(kEvent) + "'community_changed','{}',1," + community + ",'member_joined')";
  const std::string no_change = std::string(kEvent) + "'community_changed','{}',1," + community + ",NULL)";
  const std::string no_community = std::string(kEvent) + "'community_changed','{}',1,NULL,'member_joined')";
  const std::string expired = std::string(kEvent) + "'ticket_expired','{}',1," + community + ",NULL)";
  const std::string added = std::string(kEvent) + "'connection_added','{}',1," + community + ",NULL)";
  const std::string change_elsewhere = std::string(kEvent) + "'connection_added','{}',1,NULL,'member_left')";
  const char* history =
      "INSERT INTO community_map_history(account_id, device_id, workspace_generation, community_id, day, "
      "aggregate_json) VALUES ('a','d','g','cccccccc-cccc-cccc-cccc-cccccccccccc',";
  const std::string leap_day = std::string(history) + "'2024-02-29','{}')";
  const std::string past_month = std::string(history) + "'2023-02-29','{}')";
  const std::string april_31 = std::string(history) + "'2024-04-31','{}')";
  const std::string short_day = std::string(history) + "'2024-2-01','{}')";
  const std::string with_time = std::string(history) + "'2024-02-01 00:00','{}')";
  const char* sharing =
      "INSERT INTO mesh_coverage_sharing(account_id, device_id, workspace_generation, scope_key, enabled, "
      "updated_at) VALUES ('a','d','g',";
  const std::string personal = std::string(sharing) + "'personal',1,0)";
  const std::string scoped = std::string(sharing) + "'community:' || " + community + ",1,0)";
  const std::string scoped_short = std::string(sharing) + "'community:cccccccc-cccc-cccc-cccc-ccccccccccc',1,0)";
  const std::string scoped_long = std::string(sharing) + "'community:' || " + community + " || 'c',1,0)";
  const std::string other_scope = std::string(sharing) + "'Community:' || " + community + ",1,0)";
  const SchemaCase cases[] = {
      {"a community change", changed.c_str()},
      {"community change without its change", no_change.c_str(), "CHECK constraint failed"},
      {"community change without its community", no_community.c_str(), "CHECK constraint failed"},
      {"ticket event naming a community", expired.c_str(), "CHECK constraint failed"},
      {"connection event naming a community", added.c_str()},
      {"change on another kind", change_elsewhere.c_str(), "CHECK constraint failed"},
      {"a leap day", leap_day.c_str()},
      {"a day past the end of its month", past_month.c_str(), "CHECK constraint failed"},
      {"the 31st of April", april_31.c_str(), "CHECK constraint failed"},
      {"a day without padding", short_day.c_str(), "CHECK constraint failed"},
      {"a day with a time", with_time.c_str(), "CHECK constraint failed"},
      {"the personal scope", personal.c_str()},
      {"the default scope is personal",
       "INSERT INTO mesh_coverage_sharing(account_id, device_id, workspace_generation, enabled, updated_at) "
       "VALUES ('a','d','g',1,0)",
       nullptr, "SELECT scope_key FROM mesh_coverage_sharing", "personal;"},
      {"a community scope", scoped.c_str()},
      {"a community id one short", scoped_short.c_str(), "CHECK constraint failed"},
      {"a community id one long", scoped_long.c_str(), "CHECK constraint failed"},
      {"another prefix", other_scope.c_str(), "CHECK constraint failed"},
      {"a connection scoped to a community needs its id",
       "INSERT INTO mesh_projection_connection(account_id, device_id, workspace_generation, connection_id, "
       "peer_account_id, connection_epoch, state, updated_at, scope) VALUES ('a','d','g','c','p',1,'s',0,'community')",
       "CHECK constraint failed"},
  };
  run_cases(cases);
}

constexpr const char* kRevision = "SELECT id || ':' || revision FROM mesh_search_coverage_state";
constexpr const char* kStaleAndProfiles =
    "SELECT (SELECT stale FROM context_unit WHERE id = 1), "
    "(SELECT group_concat(person_id) FROM person_message_profile_dirty)";

TEST_F(InnerChainMeshAgentCases, CoverageRevisionAndUnitStaleness) {
  const SchemaCase cases[] = {
      {"a status change advances the revision by one",
       "UPDATE person SET status = 'merged', merged_into = 2 WHERE id = 3", nullptr, kRevision, "default:1;"},
      {"an update that changes nothing watched does not",
       "UPDATE person SET updated_at = 5 WHERE id = 3", nullptr, kRevision, "default:0;"},
      {"hiding a person advances it",
       "INSERT INTO person_owner_state(person_id, hidden) VALUES (3, 0); UPDATE person_owner_state SET hidden = 1",
       nullptr, kRevision, "default:1;"},
      {"changed member text makes the unit stale and its profile dirty",
       "UPDATE message_revision SET content_text = 'changed' WHERE id = 70", nullptr, kStaleAndProfiles, "1|3;"},
      {"the same text leaves it fresh", "UPDATE message_revision SET content_text = 'hello' WHERE id = 70", nullptr,
       kStaleAndProfiles, "0|<null>;"},
      {"a deleted member message makes it stale", "UPDATE message SET deleted_observed_at = 5 WHERE id = 60", nullptr,
       kStaleAndProfiles, "1|3;"},
      {"an observed deletion makes it stale",
       "INSERT INTO message_deletion_observation(message_id, artifact_id, observed_at) VALUES (60,'art',5)", nullptr,
       kStaleAndProfiles, "1|3;"},
      {"a unit needs exactly one source",
       "INSERT INTO context_unit(unit_key, source_kind, chat_id, mail_revision_id, first_message_id, last_message_id, "
       "first_at, last_at, representative_message_id, representative_revision_id, member_count, body_bytes, "
       "header_bytes, text_hash, noise_only, created_at) VALUES ('u2','chat',50,NULL,60,60,1,1,60,70,1,1,0,"
       "printf('%064d',2),0,1), ('u3','mail',NULL,NULL,60,60,1,1,60,70,1,1,0,printf('%064d',3),0,1)",
       "CHECK constraint failed"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
