#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/tests/support/query_rows.h"
#include "velk-graph/tests/support/step_helpers_fixture.h"

namespace velk::graph {
namespace {

using test::error_message;
using test::int_of;
using test::query_rows;

class StepHelperTriggers : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_step_helper_db();
    ASSERT_TRUE(db_);
  }
  std::string trigger_names(const std::string& pattern) {
    return query_rows(
        db_, "SELECT name FROM sqlite_schema WHERE type='trigger' AND name GLOB '" + pattern + "' ORDER BY name");
  }
  Connection db_;
};

// ---- Telegram call projection ----

// An owner and a peer in a personal Telegram chat, and one call service
// message whose revision is not yet current.
constexpr const char* kCallSeed = R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','owner',0,0),(2,'p2','contact',0,0);
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'telegram','acc','me',0);
INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) VALUES (1,'i1',1,'me',1,1),(2,'i2',1,'peer',0,2);
INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id) VALUES ('a1',0,'ready',0,1);
INSERT INTO chat(id,public_id,account_id,external_id,kind,container_kind,direct_peer_identity_id) VALUES (1,'c1',1,'chat9','personal_chat','dm',2);
INSERT INTO message(id,account_id,chat_id,external_id,message_type,author_identity_id,occurred_at) VALUES (1,1,1,'m1','service',1,50);
)SQL";

TEST_F(StepHelperTriggers, TelegramCallFamilyHasFiveTriggersOrSixWithMetadata) {
  ASSERT_TRUE(schema::create_telegram_call_triggers(db_, false));
  const std::string five =
      "telegram_call_chat_peer;telegram_call_message_insert;telegram_call_message_update;"
      "telegram_call_revision_insert;telegram_call_revision_update;";
  EXPECT_EQ(trigger_names("telegram_call_*"), five);
  const std::string sql = query_rows(db_, "SELECT sql FROM sqlite_schema WHERE name='telegram_call_message_insert'");
  EXPECT_EQ(sql.rfind("CREATE TRIGGER telegram_call_message_insert AFTER INSERT ON message WHEN "
                      "NEW.message_type='service' BEGIN DELETE FROM telegram_call WHERE message_id=NEW.id; "
                      "INSERT INTO telegram_call(",
                      0),
            0u)
      << sql;
  EXPECT_NE(sql.find("AND (m.id=NEW.id)); END;"), std::string::npos) << sql;
  // Created without IF NOT EXISTS: a second run fails on the first trigger.
  EXPECT_FALSE(schema::create_telegram_call_triggers(db_, false));

  Connection other = test::open_step_helper_db();
  ASSERT_TRUE(schema::create_telegram_call_triggers(other, true));
  EXPECT_EQ(query_rows(other,
                       "SELECT name FROM sqlite_schema WHERE type='trigger' AND name GLOB 'telegram_call_*' "
                       "ORDER BY name"),
            "telegram_call_author_owner;" + five);
}

TEST_F(StepHelperTriggers, TelegramCallTriggersProjectCallsAsMetadataAllows) {
  struct Case {
    bool require_metadata;
    const char* payload;
    const char* expected;  // direction|state|duration|medium, or "" when nothing is projected
  };
  const Case cases[] = {
      {false, R"({"action":"phone_call","duration_seconds":30})", "outgoing|completed|30|telegram_audio;"},
      {true, R"({"action":"phone_call","duration_seconds":30,"video":true})", "outgoing|completed|30|telegram_video;"},
      {false, R"({"action":"phone_call"})", "outgoing|other|<null>|telegram_audio;"},
      {true, R"({"action":"phone_call"})", ""},
      {true, R"({"action":"pin_message","duration_seconds":3})", ""},
      {false, "not json", ""},
  };
  for (const auto& c : cases) {
    Connection db = test::open_step_helper_db();
    ASSERT_TRUE(db.exec(kCallSeed));
    ASSERT_TRUE(schema::create_telegram_call_triggers(db, c.require_metadata));
    ASSERT_TRUE(
        db.execute("INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,"
                   "payload_metadata_json,evidence_status) VALUES (10,1,1,'h','a1',1,?1,'complete')",
                   c.payload));
    EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM telegram_call"), "0;") << c.payload;
    ASSERT_TRUE(db.exec("UPDATE message SET current_revision_id=10 WHERE id=1"));
    EXPECT_EQ(query_rows(db, "SELECT direction,state,duration_seconds,medium FROM telegram_call"), c.expected)
        << c.require_metadata << " " << c.payload;
  }
}

TEST_F(StepHelperTriggers, OwnershipChangeFlipsDirectionOnlyWithMetadataRequired) {
  for (bool require_metadata : {false, true}) {
    Connection db = test::open_step_helper_db();
    ASSERT_TRUE(db.exec(kCallSeed));
    ASSERT_TRUE(schema::create_telegram_call_triggers(db, require_metadata));
    ASSERT_TRUE(
        db.exec("INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,"
                "payload_metadata_json,evidence_status) VALUES (10,1,1,'h','a1',1,"
                "'{\"action\":\"phone_call\",\"discard_reason\":\"missed\"}','complete');"
                "UPDATE message SET current_revision_id=10 WHERE id=1;"));
    EXPECT_EQ(query_rows(db, "SELECT message_id,direction,state,peer_identity_id FROM telegram_call"),
              "1|outgoing|missed|2;");
    ASSERT_TRUE(db.exec("UPDATE source_identity SET is_owner=0 WHERE id=1"));
    EXPECT_EQ(query_rows(db, "SELECT direction FROM telegram_call"), require_metadata ? "incoming;" : "outgoing;");
    // A change of the chat's peer projects the call again for the new peer.
    ASSERT_TRUE(
        db.exec("INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (3,'i3',1,'peer3');"
                "UPDATE chat SET direct_peer_identity_id=3 WHERE id=1;"));
    EXPECT_EQ(query_rows(db, "SELECT peer_identity_id FROM telegram_call"), "3;");
    ASSERT_TRUE(db.exec("UPDATE chat SET kind='group' WHERE id=1"));
    EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM telegram_call"), "0;");
  }
}

// ---- agent data revision ----

TEST_F(StepHelperTriggers, AgentDataRevisionFamilyHasThirtyThreeTriggersThatEachBumpOnce) {
  ASSERT_TRUE(schema::create_agent_data_revision_triggers(db_));
  EXPECT_EQ(int_of(db_,
                   "SELECT COUNT(*) FROM sqlite_schema WHERE type='trigger' AND name GLOB "
                   "'agent_data_revision_context_*'"),
            33);
  EXPECT_EQ(query_rows(db_, "SELECT sql FROM sqlite_schema WHERE name='agent_data_revision_context_claim_INSERT'"),
            "CREATE TRIGGER agent_data_revision_context_claim_INSERT AFTER INSERT ON context_claim BEGIN UPDATE "
            "workspace_agent_state SET data_revision = data_revision + 1 WHERE id = 'default'; END;");
  std::int64_t expected = int_of(db_, "SELECT data_revision FROM workspace_agent_state WHERE id='default'");
  for (std::string_view table : schema::kAgentDataRevisionContextTables) {
    EXPECT_EQ(trigger_names("agent_data_revision_" + std::string(table) + "_[IUD]*"),
              "agent_data_revision_" + std::string(table) + "_DELETE;agent_data_revision_" + std::string(table) +
                  "_INSERT;agent_data_revision_" + std::string(table) + "_UPDATE;");
    const std::string t(table);
    ASSERT_TRUE(db_.exec("INSERT INTO " + t + " VALUES (1,'a'); UPDATE " + t + " SET v='b'; DELETE FROM " + t + ";"));
    expected += 3;
    EXPECT_EQ(int_of(db_, "SELECT data_revision FROM workspace_agent_state WHERE id='default'"), expected) << table;
  }
}

// ---- context unit revision ----

TEST_F(StepHelperTriggers, ContextUnitRevisionTriggersCountOnlyChatUnitChanges) {
  ASSERT_TRUE(schema::create_context_unit_revision_triggers(db_));
  EXPECT_EQ(trigger_names("context_memory_[mu]*_revision_*"),
            "context_memory_member_revision_DELETE;context_memory_member_revision_INSERT;"
            "context_memory_member_revision_UPDATE;context_memory_unit_revision_DELETE;"
            "context_memory_unit_revision_INSERT;context_memory_unit_revision_UPDATE;");
  // Every column but created_at is watched.
  const std::string update_sql =
      query_rows(db_, "SELECT sql FROM sqlite_schema WHERE name='context_memory_unit_revision_UPDATE'");
  std::size_t watched = 0;
  for (auto at = update_sql.find(" IS NOT NEW."); at != std::string::npos;
       at = update_sql.find(" IS NOT NEW.", at + 1)) {
    ++watched;
  }
  EXPECT_EQ(watched, 21u);
  EXPECT_EQ(update_sql.find("created_at"), std::string::npos);
  auto seeded = db_.exec(R"SQL(
INSERT INTO context_memory_source_scan(id,snapshot,units_ready,profile_hash,cursor_id,mail_phase,chat_upper,mail_upper,
  eligible,processed,pending,unavailable,complete,updated_at) VALUES ('default',printf('%064d',0),1,printf('%064d',0),0,0,0,0,0,0,0,0,0,0);
INSERT INTO context_unit VALUES (1,'chat-unit','chat',7,NULL,NULL,1,2,10,20,2,2,NULL,2,10,0,printf('%064d',1),0,NULL,NULL,0,100);
INSERT INTO context_unit VALUES (2,'mail-unit','mail',NULL,5,NULL,1,1,10,10,1,1,NULL,1,10,0,printf('%064d',2),0,NULL,NULL,0,100);
)SQL");
  ASSERT_TRUE(seeded) << error_message(seeded);
  // The first chat unit wrote the state row with revision 1 and cleared the flag.
  const char* state = "SELECT unit_revision FROM context_memory_projection_state WHERE id='default'";
  const char* ready = "SELECT units_ready FROM context_memory_source_scan WHERE id='default'";
  EXPECT_EQ(int_of(db_, state), 1);
  EXPECT_EQ(int_of(db_, ready), 0);

  struct Case {
    const char* change;
    bool counts;
  };
  const Case cases[] = {
      {"UPDATE context_unit SET stale=1 WHERE id=2", false},
      {"UPDATE context_unit SET created_at=999 WHERE id=1", false},
      {"UPDATE context_unit SET stale=0 WHERE id=1", false},  // no value changed
      {"UPDATE context_unit SET stale=1 WHERE id=1", true},
      {"UPDATE context_unit SET context_other_revision_id=4 WHERE id=1", true},
      {"UPDATE context_unit SET source_kind='mail',chat_id=NULL,mail_revision_id=6 WHERE id=1", true},
      {"UPDATE context_unit SET source_kind='chat',chat_id=7,mail_revision_id=NULL WHERE id=1", true},
      {"INSERT INTO context_unit_member VALUES (2,0,11)", false},
      {"INSERT INTO context_unit_member VALUES (1,0,12)", true},
      {"UPDATE context_unit_member SET ordinal=1 WHERE unit_id=1", true},
      {"UPDATE context_unit_member SET revision_id=11 WHERE unit_id=2", false},
      {"UPDATE context_unit_member SET unit_id=1,ordinal=5 WHERE unit_id=2", true},
      {"DELETE FROM context_unit_member WHERE unit_id=1 AND ordinal=5", true},
      {"DELETE FROM context_unit WHERE id=2", false},
      {"DELETE FROM context_unit WHERE id=1", true},
  };
  std::int64_t revision = 1;
  for (const auto& c : cases) {
    ASSERT_TRUE(db_.exec("UPDATE context_memory_source_scan SET units_ready=1"));
    ASSERT_TRUE(db_.exec(c.change)) << c.change;
    if (c.counts) ++revision;
    EXPECT_EQ(int_of(db_, state), revision) << c.change;
    EXPECT_EQ(int_of(db_, ready), c.counts ? 0 : 1) << c.change;
  }
}

// ---- definition eligibility ----

std::string consumer_row(Connection& db, std::string_view key) {
  return query_rows(db, "SELECT json_extract(entry_json,'$.revision') FROM profile_decision_cache WHERE cache_key='" +
                            std::string(key) + "'");
}

TEST_F(StepHelperTriggers, EligibilityPairNamesBothConsumersAndReadsTheirOwnRows) {
  ASSERT_TRUE(schema::create_eligibility_trigger_pair(db_, "chat", "DELETE",
                                                      schema::eligibility_bound_test("OLD.id", "chat_upper")));
  EXPECT_EQ(
      trigger_names("context_definition_eligibility_*"),
      "context_definition_eligibility_embedding_chat_DELETE;context_definition_eligibility_resolution_chat_DELETE;");
  for (auto [name, key, other] :
       {std::array<std::string_view, 3>{"context_definition_eligibility_embedding_chat_DELETE",
                                        schema::kEligibilityEmbeddingKey, schema::kEligibilityResolutionKey},
        std::array<std::string_view, 3>{"context_definition_eligibility_resolution_chat_DELETE",
                                        schema::kEligibilityResolutionKey, schema::kEligibilityEmbeddingKey}}) {
    const std::string sql = query_rows(db_, "SELECT sql FROM sqlite_schema WHERE name='" + std::string(name) + "'");
    EXPECT_EQ(sql.find(schema::kEligibilitySnapshotKey), std::string::npos) << name;
    EXPECT_EQ(sql.find(other), std::string::npos) << name;
    EXPECT_NE(sql.find("WHEN OLD.id <= COALESCE((SELECT json_extract(entry_json,'$.chat_upper') FROM "
                       "profile_decision_cache WHERE cache_key='" +
                       std::string(key) + "'),9223372036854775807) BEGIN"),
              std::string::npos)
        << sql;
  }
  // Created only when absent.
  ASSERT_TRUE(schema::create_eligibility_trigger_pair(db_, "chat", "DELETE", "0"));
  EXPECT_EQ(int_of(db_, "SELECT COUNT(*) FROM sqlite_schema WHERE sql LIKE '%WHEN 0 BEGIN%'"), 0);

  struct Refused {
    const char* table;
    const char* event;
    const char* condition;
  };
  for (const auto& r : {Refused{"chat x", "DELETE", "1"}, Refused{"chat", "TRUNCATE", "1"},
                        Refused{"Chat", "DELETE", "1"}, Refused{"chat", "DELETE", ""}}) {
    auto refused = schema::create_eligibility_trigger_pair(db_, r.table, r.event, r.condition);
    ASSERT_FALSE(refused) << r.table << r.event;
    EXPECT_EQ(refused.error().kind, StoreErrorKind::internal_error);
  }
}

TEST_F(StepHelperTriggers, EligibilityUpdatePairFollowsWatchedColumnsSnapshotBoundsAndRevisionLimit) {
  ASSERT_TRUE(db_.exec(R"SQL(
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'e1','personal_chat'),(2,'c2',1,'e2','personal_chat');
INSERT INTO profile_decision_cache VALUES ('context-memory-definition-eligibility:embedding:v2','{"token":"t","revision":5,"chat_upper":1}',0);
)SQL"));
  constexpr std::array<std::string_view, 2> watched = {"kind", "container_kind"};
  ASSERT_TRUE(schema::create_eligibility_update_triggers(db_, "chat", watched));
  EXPECT_EQ(
      trigger_names("context_definition_eligibility_*"),
      "context_definition_eligibility_embedding_chat_UPDATE;context_definition_eligibility_resolution_chat_UPDATE;");

  struct Step {
    const char* change;
    const char* embedding;   // revision after the change
    const char* resolution;  // "" while the consumer has no row
  };
  const Step steps[] = {
      {"UPDATE chat SET label='x' WHERE id=1", "5;", ""},             // not watched
      {"UPDATE chat SET kind='personal_chat' WHERE id=1", "5;", ""},  // no value changed
      {"UPDATE chat SET kind='group' WHERE id=2", "5;", "1;"},        // above the embedding bound
      {"UPDATE chat SET container_kind='group' WHERE id=1", "6;", "2;"},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(db_.exec(step.change)) << step.change;
    EXPECT_EQ(consumer_row(db_, schema::kEligibilityEmbeddingKey), step.embedding) << step.change;
    EXPECT_EQ(consumer_row(db_, schema::kEligibilityResolutionKey), step.resolution) << step.change;
  }
  // The resolution row written above holds the bounds of its first write.
  EXPECT_EQ(query_rows(db_,
                       "SELECT json_extract(entry_json,'$.chat_upper') FROM profile_decision_cache "
                       "WHERE cache_key='context-memory-definition-eligibility:resolution:v2'"),
            "2;");
  ASSERT_TRUE(
      db_.exec("INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (3,'c3',1,'e3','x');"
               "UPDATE chat SET kind='group' WHERE id=3;"));
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityEmbeddingKey), "6;");
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityResolutionKey), "2;");
}

TEST_F(StepHelperTriggers, EligibilityFirstRowCarriesTokenAndCurrentBounds) {
  ASSERT_TRUE(db_.exec(R"SQL(
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (4,'p4','contact',0,0);
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (3,'acc','me',0);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (6,'c6',3,'e6','personal_chat');
INSERT INTO context_memory_object(id,kind,anchor_hash,created_at,first_seen) VALUES (printf('%036d',1),'concept',printf('%064d',1),0,77);
)SQL"));
  ASSERT_TRUE(schema::create_eligibility_trigger_pair(db_, "chat", "DELETE", "1"));
  ASSERT_TRUE(db_.exec("DELETE FROM chat"));
  EXPECT_EQ(query_rows(db_,
                       "SELECT cache_key,json_extract(entry_json,'$.revision'),"
                       "length(json_extract(entry_json,'$.token')),"
                       "json_extract(entry_json,'$.token') GLOB '*[^0-9a-f]*',"
                       "json_extract(entry_json,'$.catalog_upper'),json_extract(entry_json,'$.person_upper'),"
                       "json_extract(entry_json,'$.message_upper'),json_extract(entry_json,'$.mail_upper'),"
                       "json_extract(entry_json,'$.chat_upper'),json_extract(entry_json,'$.identity_upper'),"
                       "json_extract(entry_json,'$.account_upper'),json_extract(entry_json,'$.identifier_upper'),"
                       "stored_at>0 FROM profile_decision_cache ORDER BY cache_key"),
            "context-memory-definition-eligibility:embedding:v2|1|32|0|77|4|0|0|0|0|3|0|1;"
            "context-memory-definition-eligibility:resolution:v2|1|32|0|77|4|0|0|0|0|3|0|1;");
  EXPECT_NE(query_rows(db_,
                       "SELECT json_extract(entry_json,'$.token') FROM profile_decision_cache WHERE "
                       "cache_key LIKE '%embedding%'"),
            query_rows(db_,
                       "SELECT json_extract(entry_json,'$.token') FROM profile_decision_cache WHERE "
                       "cache_key LIKE '%resolution%'"));
}

TEST_F(StepHelperTriggers, EligibilityRevisionThatCannotGrowAbortsTheChange) {
  ASSERT_TRUE(db_.exec(R"SQL(
INSERT INTO source_account(id,external_id,owner_label,created_at) VALUES (1,'acc','me',0);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'e1','personal_chat');
)SQL"));
  constexpr std::array<std::string_view, 1> watched = {"kind"};
  ASSERT_TRUE(schema::create_eligibility_update_triggers(db_, "chat", watched));
  for (const char* entry :
       {R"({"revision":9223372036854775807})", R"({"revision":"7"})", R"({"revision":1.5})", R"({"token":"t"})"}) {
    ASSERT_TRUE(db_.exec("DELETE FROM profile_decision_cache"));
    ASSERT_TRUE(
        db_.execute("INSERT INTO profile_decision_cache VALUES (?1,?2,0)", schema::kEligibilityResolutionKey, entry));
    auto refused = db_.exec("UPDATE chat SET kind='group' WHERE id=1");
    ASSERT_FALSE(refused) << entry;
    EXPECT_EQ(error_message(refused), "context_definition_eligibility_invalid") << entry;
    EXPECT_EQ(query_rows(db_, "SELECT kind FROM chat"), "personal_chat;");
  }
  ASSERT_TRUE(db_.execute("UPDATE profile_decision_cache SET entry_json=?1", R"({"revision":9223372036854775806})"));
  ASSERT_TRUE(db_.exec("UPDATE chat SET kind='group' WHERE id=1"));
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityResolutionKey), "9223372036854775807;");
}

TEST_F(StepHelperTriggers, EligibilityUpdatePairOfAContextTableUsesTheObjectSnapshot) {
  auto seeded = db_.exec(R"SQL(
INSERT INTO context_memory_object(id,kind,anchor_hash,created_at,first_seen) VALUES (printf('in%034d',0),'concept',printf('%064d',1),0,5),(printf('out%033d',0),'concept',printf('%064d',2),0,9);
INSERT INTO context_memory_label(object_id,run_id,name,definition,normalized_name) VALUES (printf('in%034d',0),'r','a','d','a'),(printf('out%033d',0),'r','b','d','b');
INSERT INTO profile_decision_cache VALUES ('context-memory-definition-eligibility:embedding:v2','{"revision":1,"catalog_upper":5}',0);
INSERT INTO profile_decision_cache VALUES ('context-memory-definition-eligibility:resolution:v2','{"revision":1,"catalog_upper":4}',0);
)SQL");
  ASSERT_TRUE(seeded) << error_message(seeded);
  constexpr std::array<std::string_view, 2> watched = {"name", "definition"};
  ASSERT_TRUE(schema::create_eligibility_update_triggers(db_, "context_memory_label", watched));
  ASSERT_TRUE(db_.exec("UPDATE context_memory_label SET name='b2' WHERE object_id GLOB 'out*'"));
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityEmbeddingKey), "1;");
  ASSERT_TRUE(db_.exec("UPDATE context_memory_label SET name='a2' WHERE object_id GLOB 'in*'"));
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityEmbeddingKey), "2;");
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityResolutionKey), "1;");
  // An object whose first sighting moves within the bound brings its labels in.
  ASSERT_TRUE(
      db_.exec("UPDATE context_memory_label SET definition='e' WHERE object_id GLOB 'out*';"
               "UPDATE context_memory_object SET first_seen=1 WHERE id GLOB 'out*';"
               "UPDATE context_memory_label SET name='b3' WHERE object_id GLOB 'out*'"));
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityEmbeddingKey), "3;");
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityResolutionKey), "2;");
}

TEST_F(StepHelperTriggers, EligibilityUpdatePairOfAnUnknownTableFiresOnEveryWatchedChange) {
  ASSERT_TRUE(db_.exec("INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','contact',0,0)"));
  constexpr std::array<std::string_view, 1> watched = {"status"};
  ASSERT_TRUE(schema::create_eligibility_update_triggers(db_, "person", watched));
  EXPECT_NE(query_rows(db_,
                       "SELECT sql FROM sqlite_schema WHERE name='context_definition_eligibility_embedding_"
                       "person_UPDATE'")
                .find("WHEN (NEW.status IS NOT OLD.status) AND (1) BEGIN"),
            std::string::npos);
  ASSERT_TRUE(db_.exec("UPDATE person SET updated_at=5"));
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityEmbeddingKey), "");
  ASSERT_TRUE(db_.exec("UPDATE person SET status='merged',merged_into=1"));
  EXPECT_EQ(consumer_row(db_, schema::kEligibilityEmbeddingKey), "1;");

  for (auto columns : {std::vector<std::string_view>{}, std::vector<std::string_view>{"status", "a b"}}) {
    auto refused = schema::create_eligibility_update_triggers(db_, "message", columns);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::internal_error);
  }
}

// Every membership test and snapshot condition names real tables and
// columns: preparing an UPDATE of each table compiles its triggers.
TEST_F(StepHelperTriggers, EveryMembershipTestCompilesAgainstTheSchema) {
  struct Table {
    const char* name;
    const char* column;
  };
  const Table tables[] = {
      {"chat", "kind"},
      {"message", "occurred_at"},
      {"message_revision", "content_text"},
      {"message_deletion_observation", "artifact_id"},
      {"gmail_mail", "occurred_at"},
      {"gmail_mail_revision", "body_text"},
      {"gmail_mail_party", "role"},
      {"gmail_mail_classification", "category"},
      {"identifier", "value_norm"},
      {"source_account", "external_id"},
      {"source_identity", "label"},
      {"identity_identifier", "display_value"},
      {"identity_attribute_observation", "value"},
      {"context_memory_object", "kind"},
      {"context_memory_label", "name"},
      {"context_memory_assignment", "claim_id"},
      {"context_memory_retained_meaning", "descriptor_json"},
      {"context_memory_relation", "kind"},
      {"context_memory_evidence", "role"},
      {"context_memory_observation", "kind"},
      {"context_memory_derivation", "active"},
      {"context_memory_split_leaf", "run_id"},
      {"context_memory_retained_basis", "role"},
      {"context_memory_split_derivation", "active"},
  };
  for (const auto& t : tables) {
    const std::array<std::string_view, 1> watched = {t.column};
    ASSERT_TRUE(schema::create_eligibility_update_triggers(db_, t.name, watched)) << t.name;
    auto delete_condition = schema::context_snapshot_condition(t.name, schema::RowSide::old_row);
    ASSERT_TRUE(schema::create_eligibility_trigger_pair(db_, t.name, "DELETE", delete_condition.value_or("1")));
    const std::string update = "UPDATE " + std::string(t.name) + " SET " + t.column + "=" + t.column + " WHERE 0";
    auto prepared = db_.prepare(update);
    EXPECT_TRUE(prepared) << update << ": " << (prepared ? "" : prepared.error().describe());
    const std::string remove = "DELETE FROM " + std::string(t.name) + " WHERE 0";
    auto prepared_delete = db_.prepare(remove);
    EXPECT_TRUE(prepared_delete) << remove << ": " << (prepared_delete ? "" : prepared_delete.error().describe());
  }
  EXPECT_EQ(int_of(db_, "SELECT COUNT(*) FROM sqlite_schema WHERE name GLOB 'context_definition_eligibility_*'"),
            4 * static_cast<std::int64_t>(std::size(tables)));
}

TEST(StepHelperSnapshotCondition, KnowsContextTablesOnly) {
  EXPECT_FALSE(schema::context_snapshot_condition("chat", schema::RowSide::new_row));
  EXPECT_FALSE(schema::context_snapshot_condition("context_memory_decision", schema::RowSide::old_row));
  EXPECT_EQ(schema::context_snapshot_condition("context_memory_object", schema::RowSide::old_row).value_or(""),
            "OLD.first_seen <= COALESCE((SELECT json_extract(entry_json,'$.catalog_upper') FROM profile_decision_cache "
            "WHERE cache_key='context-memory-definition-eligibility:v1'),9223372036854775807)");
  const auto label = schema::context_snapshot_condition("context_memory_label", schema::RowSide::new_row);
  ASSERT_TRUE(label);
  EXPECT_EQ(
      label->rfind("EXISTS(SELECT 1 FROM context_memory_object o WHERE o.id=NEW.object_id AND (o.first_seen <= ", 0),
      0u);
  const auto relation = schema::context_snapshot_condition("context_memory_relation", schema::RowSide::old_row);
  ASSERT_TRUE(relation);
  EXPECT_NE(relation->find("o.id=OLD.from_id"), std::string::npos);
  EXPECT_NE(relation->find("o.id=OLD.to_id"), std::string::npos);
  EXPECT_EQ(relation->find("NEW."), std::string::npos);
}

}  // namespace
}  // namespace velk::graph
