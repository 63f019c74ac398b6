// Files written by older builds hold rows that later schemas no longer
// accept as they are; the upgrade steps rewrite them. Each fixture here is a
// file at the old version holding such rows, brought to the current version.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/migration/circle_draft_repair.h"
#include "velk-graph/src/storage/migration/retired_route_rewrite.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/migration/upgrade_ladder.h"
#include "velk-graph/src/storage/migration/version_steps_250_254.h"

namespace velk::graph {
namespace {

std::string text_of(Connection& c, const std::string& sql) {
  auto v = c.query_text(sql);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().describe());
  return v && *v ? **v : std::string("<null>");
}

std::int64_t int_of(Connection& c, const std::string& sql) {
  auto v = c.query_int64(sql);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().describe());
  return v ? *v : -1;
}

// A workspace whose owner used the retired cloud engine: a thread override
// and routes on it, a live and a finished run on it, approvals and previews
// priced on the retired providers, and their attempts and queued tasks.
constexpr const char* kRetiredEngineRows = R"SQL(
INSERT INTO project(id,name,created_at,updated_at) VALUES('pr1','p',1,1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(1,'pp1','contact',1,1);
INSERT INTO agent_thread(id,project_id,title,engine_override,created_at,updated_at) VALUES
  ('th1','pr1','retired','openrouter',1,1),('th2','pr1','kept','codex',1,1);
INSERT INTO agent_message(id,thread_id,ordinal,role,kind,body_json,created_at) VALUES
  ('m1','th1',0,'owner','question','{}',1);
INSERT INTO agent_run(id,thread_id,trigger_message_id,engine,mode,state,max_steps,max_seconds,waiting_until,
                      started_at,finished_at,state_json) VALUES
  ('live','th1','m1','openrouter','free','waiting_limit',5,60,99,10,NULL,'{"state":"waiting_limit","pending":[1]}'),
  ('over','th1','m1','openrouter','free','done',5,60,NULL,10,20,'{}'),
  ('local','th2','m1','local','free','running',5,60,NULL,10,NULL,'{}');
INSERT INTO agent_run_step(id,run_id,ordinal,tool_id,state,where_executed,started_at,finished_at) VALUES
  ('s1','live',0,'t','active','openrouter',10,NULL),
  ('s2','live',1,'t','done','openrouter',10,15),
  ('s3','over',0,'t','done','openrouter',10,20),
  ('s4','local',0,'t','active','local_model',10,NULL);
UPDATE settings_task_route SET engine='openrouter',updated_at=77 WHERE task_kind IN('t2','mail_thread','embeddings');
INSERT INTO ai_execution_preview(id,revision,preview_json,upper_microusd,created_at,expires_at,approved) VALUES
  ('pv1',1,'{"expires_at":9000000000,"plan_json":"{\"policy_checkpoints\":[1],\"keep\":2}"}',5,1,9000000000,1),
  ('pv2',1,'{"plan_json":"{\"policy_checkpoints\":[1]}"}',5,1,9000000000,1),
  ('pv3',1,'{"expires_at":9000000000,"plan_json":"{\"policy_checkpoints\":[1]}"}',5,1,9000000000,0),
  ('pv4',1,'{"plan_json":"{\"policy_checkpoints\":[1]}"}',5,1,9000000000,1),
  ('pv5',1,'not json',5,1,9000000000,0);
INSERT INTO ai_execution_approval(id,preview_id,state,approved_microusd,unallocated_microusd,approved_at,expires_at)
  VALUES ('ap1','pv1','paused',5,3,1,9000000000),('ap2','pv2','completed',5,3,1,9000000000),
         ('ap4','pv4','active',5,3,1,9000000000);
INSERT INTO ai_execution_stage(id,preview_id,stage_json,stage_state,checkpoint_json,private_map_json,provider) VALUES
  ('st1a','pv1','{"provider":"zez"}','running','{"c":1}','{"m":1}',NULL),
  ('st1b','pv1','{"provider":"local"}','completed','{"c":1}',NULL,'local'),
  ('st1c','pv1','{}','failed',NULL,NULL,NULL),
  ('st2','pv2','{}','completed','{"c":1}',NULL,'openrouter'),
  ('st3','pv3','{}','pending','{"c":1}',NULL,'openrouter'),
  ('st4','pv4','{"provider":"codex"}','running','{"c":1}',NULL,'codex'),
  ('st4b','pv4','not json','pending',NULL,NULL,NULL),
  ('st5','pv5','{}','pending','{"c":1}',NULL,'zez');
INSERT INTO ai_task_run(id,task_id,task_kind,model_id,input_class,outcome,estimated_input_tokens,
    estimated_output_tokens,estimated_cost_microusd,zdr_enforced,data_collection_denied,started_at,
    execution_run_id,send_state,settlement_state) VALUES
  ('tr1','x','t2','m','c','reserved',1,1,7,0,0,1,'ap1','not_sent','pending'),
  ('tr2','x','t2','m','c','reserved',1,1,7,0,0,1,'ap1','intent','pending'),
  ('tr4','x','t2','m','c','reserved',1,1,7,0,0,1,'ap4','not_sent','pending');
INSERT INTO llm_task(id,kind,person_id,priority_class,model_key,prompt_version,state,lease_owner,lease_until,
                     created_at,updated_at) VALUES
  (1,'t2',1,1,'openrouter:some/model','v1','leased','w',50,1,1),
  (2,'t3',1,1,'openrouter:some/model','v1','done',NULL,NULL,1,1),
  (3,'t5',1,1,'local:gemma','v1','queued',NULL,NULL,1,1);
)SQL";

// The retired engine must leave every table so that the CHECK lists can
// drop it, and with it the money and private material it held; other rows,
// including finished history on that engine, stay.
TEST(UpgradeRewrites, RetiredEngineWorkspaceUpgradesWithEveryRowKept) {
  auto file = build_version_reference(251);
  ASSERT_TRUE(file) << file.error().describe();
  ASSERT_TRUE(file->exec(kRetiredEngineRows));
  ASSERT_TRUE(verify_starting_schema(*file, 251, nullptr));

  // What the old step did: the engine's rows broke the rebuilt CHECK lists.
  ASSERT_TRUE(file->exec("SAVEPOINT old_step"));
  EXPECT_FALSE(schema::step_to_252(*file));
  ASSERT_TRUE(file->exec("ROLLBACK TO old_step; RELEASE old_step"));

  const std::string counts =
      "SELECT (SELECT COUNT(*) FROM agent_thread)||','||(SELECT COUNT(*) FROM agent_run)||','||"
      "(SELECT COUNT(*) FROM agent_run_step)||','||(SELECT COUNT(*) FROM settings_task_route)||','||"
      "(SELECT COUNT(*) FROM ai_execution_preview)||','||(SELECT COUNT(*) FROM ai_execution_approval)||','||"
      "(SELECT COUNT(*) FROM ai_execution_stage)||','||(SELECT COUNT(*) FROM ai_task_run)||','||"
      "(SELECT COUNT(*) FROM llm_task)";
  auto before = text_of(*file, counts);

  std::uint64_t steps = 0;
  auto upgraded = run_upgrade_ladder(*file, steps, nullptr);
  ASSERT_TRUE(upgraded) << upgraded.error().describe();
  EXPECT_EQ(read_user_version(*file).value(), kLadderTargetVersion);
  EXPECT_TRUE(verify_target_schema(*file, nullptr));
  EXPECT_EQ(text_of(*file, counts), before);

  struct Case {
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      // Threads and runs.
      {"SELECT COALESCE(engine_override,'-') FROM agent_thread WHERE id='th1'", "-"},
      {"SELECT engine_override FROM agent_thread WHERE id='th2'", "codex"},
      {"SELECT state||'|'||failure_code||'|'||COALESCE(waiting_until,'-')||'|'||(finished_at>0)||'|'||engine FROM "
       "agent_run WHERE id='live'",
       "stopped|provider_unavailable|-|1|legacy_cloud"},
      {"SELECT json_extract(state_json,'$.state')||'|'||json_extract(state_json,'$.failure_code')||'|'||"
       "json_type(state_json,'$.pending') FROM agent_run WHERE id='live'",
       "stopped|provider_unavailable|null"},
      {"SELECT state||'|'||engine||'|'||finished_at FROM agent_run WHERE id='over'", "done|legacy_cloud|20"},
      {"SELECT state||'|'||engine FROM agent_run WHERE id='local'", "running|local"},
      {"SELECT state||'|'||failure_code||'|'||where_executed FROM agent_run_step WHERE id='s1'",
       "failed|provider_unavailable|legacy_cloud"},
      {"SELECT state||'|'||finished_at FROM agent_run_step WHERE id='s2'", "done|15"},
      {"SELECT state||'|'||where_executed FROM agent_run_step WHERE id='s4'", "active|local_model"},
      // Routes: an editable one counts as never chosen by the owner.
      {"SELECT engine||'|'||model_id||'|'||updated_at FROM settings_task_route WHERE task_kind='t2'",
       "local|gemma-4-12b-it-qat-q4_0|0"},
      {"SELECT engine||'|'||model_id||'|'||updated_at FROM settings_task_route WHERE task_kind='mail_thread'",
       "local|on_device|0"},
      {"SELECT engine||'|'||model_id||'|'||updated_at FROM settings_task_route WHERE task_kind='embeddings'",
       "local|on_device|77"},
      // A withdrawn approval: revoked, open stages cancelled, checkpoints gone.
      {"SELECT state||'|'||unallocated_microusd FROM ai_execution_approval WHERE id='ap1'", "revoked|0"},
      {"SELECT group_concat(id||'='||stage_state||':'||COALESCE(checkpoint_json,'-')||COALESCE(private_map_json,'-'),"
       "' ') FROM (SELECT * FROM ai_execution_stage WHERE preview_id='pv1' ORDER BY id)",
       "st1a=cancelled:-- st1b=completed:-- st1c=cancelled:--"},
      {"SELECT preview_json->>'$.plan_json' FROM ai_execution_preview WHERE id='pv1'", R"({"keep":2})"},
      {"SELECT outcome||'|'||actual_cost_microusd||'|'||settlement_state FROM ai_task_run WHERE id='tr1'",
       "cancelled|0|not_billed"},
      {"SELECT outcome||'|'||settlement_state FROM ai_task_run WHERE id='tr2'", "reserved|pending"},
      // A finished approval on the retired engine and a live one elsewhere stay.
      {"SELECT state||'|'||unallocated_microusd FROM ai_execution_approval WHERE id='ap2'", "completed|3"},
      {"SELECT stage_state||'|'||checkpoint_json FROM ai_execution_stage WHERE id='st2'", R"(completed|{"c":1})"},
      {"SELECT json_type(preview_json->>'$.plan_json','$.policy_checkpoints') FROM ai_execution_preview "
       "WHERE id='pv2'",
       "array"},
      {"SELECT state FROM ai_execution_approval WHERE id='ap4'", "active"},
      {"SELECT stage_state||'|'||stage_json FROM ai_execution_stage WHERE id='st4b'", "pending|not json"},
      {"SELECT stage_state||'|'||checkpoint_json FROM ai_execution_stage WHERE id='st4'", R"(running|{"c":1})"},
      {"SELECT outcome FROM ai_task_run WHERE id='tr4'", "reserved"},
      // An unapproved preview on it is closed now; one whose text is not
      // JSON is closed without touching the text.
      {"SELECT approved||'|'||(expires_at<9000000000)||'|'||(json_extract(preview_json,'$.expires_at')=expires_at)||"
       "'|'||COALESCE(json_type(preview_json->>'$.plan_json','$.policy_checkpoints'),'-') FROM "
       "ai_execution_preview WHERE id='pv3'",
       "1|1|1|-"},
      {"SELECT stage_state||'|'||COALESCE(checkpoint_json,'-') FROM ai_execution_stage WHERE id='st3'", "pending|-"},
      {"SELECT approved||'|'||preview_json FROM ai_execution_preview WHERE id='pv5'", "1|not json"},
      // Queued work on the retired provider is skipped; done work stays.
      {"SELECT state||'|'||COALESCE(lease_owner,'-')||'|'||last_error_code FROM llm_task WHERE id=1",
       "skipped|-|provider_removed"},
      {"SELECT state FROM llm_task WHERE id=2", "done"},
      {"SELECT state FROM llm_task WHERE id=3", "queued"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(*file, c.sql), c.expected) << c.sql;
  EXPECT_EQ(int_of(*file, "SELECT COUNT(*) FROM sqlite_schema WHERE sql LIKE '%''openrouter''%'"), 0);
}

// Merge history written before the owner-join ledger: owner merges with
// provable lineage, one with an unreadable payload, system merges, undos, a
// split that cannot be proven, and two joins that together break a
// cannot-link pair; then a proven split of a joined person and the undo of
// that split.
constexpr const char* kLegacyMergeHistory = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','acc','me',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES
  (1,'p1','owner',1,1),(2,'p2','contact',1,1),(3,'p3','contact',1,1),(4,'p4','contact',1,1),
  (5,'p5','contact',1,1),(6,'p6','contact',1,1),(7,'p7','contact',1,1),(8,'p8','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,strength,person_id) VALUES
  (1,'si1',1,'e1','stable',2),(2,'si2',1,'e2','stable',2),(4,'si4',1,'e4','stable',4),(5,'si5',1,'e5','stable',4),
  (6,'si6',1,'e6','stable',6),(7,'si7',1,'e7','stable',6),(8,'si8',1,'e8','stable',6);
INSERT INTO merge_event(id,kind,actor,rule_id,survivor_person_id,payload_json,undoes_event_id,created_at) VALUES
  (1,'merge','owner','owner.merge.v1',2,'{"absorbedPersonId":3,"movedIdentityIds":[2]}',NULL,100),
  (2,'merge','owner','owner.merge.v1',2,'not json',NULL,150),
  (3,'merge','system','rule.x',2,'{}',NULL,160),
  (4,'undo','owner',NULL,2,'{}',2,170),
  (5,'merge','owner','owner.candidate.v1',4,'{"absorbedPersonId":5,"movedIdentityIds":[5]}',NULL,200),
  (6,'split','owner',NULL,NULL,'{"groups":[{"personId":4,"identityIds":[4]},{"personId":9,"identityIds":["x"]}]}',NULL,250),
  (7,'undo','owner',NULL,2,'{}',12,260),
  (10,'merge','owner','owner.manual_merge.v1',6,'{"absorbedPersonId":7,"movedIdentityIds":[7]}',NULL,300),
  (11,'merge','owner','owner.merge.v1',6,'{"absorbedPersonId":8,"movedIdentityIds":[8]}',NULL,400),
  (12,'merge','system',NULL,2,'{}',NULL,500);
INSERT INTO person_identity_link(id,identity_id,person_id,method,rule_id,evidence_strength,actor,valid_from,valid_to,
                                 merge_event_id) VALUES
  (1,1,2,'bootstrap',NULL,1,'system',10,NULL,NULL),
  (2,2,3,'bootstrap',NULL,1,'system',10,100,NULL),
  (3,2,2,'manual','owner.merge.v1',1,'owner',100,NULL,1),
  (4,4,4,'bootstrap',NULL,1,'system',10,NULL,NULL),
  (5,5,5,'bootstrap',NULL,1,'system',10,200,NULL),
  (6,5,4,'manual','owner.candidate.v1',1,'owner',200,NULL,5),
  (7,6,6,'bootstrap',NULL,1,'system',10,NULL,NULL),
  (8,7,7,'bootstrap',NULL,1,'system',10,300,NULL),
  (9,7,6,'manual','owner.manual_merge.v1',1,'owner',300,NULL,10),
  (10,8,8,'bootstrap',NULL,1,'system',10,400,NULL),
  (11,8,6,'manual','owner.merge.v1',1,'owner',400,NULL,11);
INSERT INTO cannot_link(identity_a,identity_b,created_at) VALUES(6,8,1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES
  (20,'p20','contact',1,1),(21,'p21','contact',1,1),(22,'p22','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,strength,person_id) VALUES
  (20,'si20',1,'e20','stable',20),(21,'si21',1,'e21','stable',20),(22,'si22',1,'e22','stable',22);
INSERT INTO merge_event(id,kind,actor,rule_id,survivor_person_id,payload_json,undoes_event_id,created_at) VALUES
  (20,'merge','owner','owner.merge.v1',20,'{"absorbedPersonId":21,"movedIdentityIds":[22,21,22]}',NULL,600),
  (21,'split','owner','owner.split.v1',20,
   '{"sourcePersonId":20,"groups":[{"personId":20,"identityIds":[20,21]},{"personId":22,"identityIds":[22]}]}',NULL,700),
  (31,'undo','owner',NULL,20,'{}',21,800);
INSERT INTO person_identity_link(id,identity_id,person_id,method,rule_id,evidence_strength,actor,valid_from,valid_to,
                                 merge_event_id) VALUES
  (20,20,20,'bootstrap',NULL,1,'system',10,NULL,NULL),
  (21,21,21,'bootstrap',NULL,1,'system',10,600,NULL),
  (22,22,21,'bootstrap',NULL,1,'system',10,600,NULL),
  (23,21,20,'manual','owner.merge.v1',1,'owner',600,NULL,20),
  (24,22,20,'manual','owner.merge.v1',1,'owner',600,700,20),
  (25,22,22,'split','owner.split_retained.v1',1,'owner',700,NULL,21);
)SQL";

TEST(UpgradeRewrites, LegacyMergeHistoryIsPartitionedOnTheWayUp) {
  auto file = build_version_reference(261);
  ASSERT_TRUE(file) << file.error().describe();
  ASSERT_TRUE(file->exec(kLegacyMergeHistory));
  ASSERT_TRUE(verify_starting_schema(*file, 261, nullptr));
  std::uint64_t steps = 0;
  auto upgraded = run_upgrade_ladder(*file, steps, nullptr);
  ASSERT_TRUE(upgraded) << upgraded.error().describe();
  EXPECT_EQ(read_user_version(*file).value(), kLadderTargetVersion);

  // One receipt per event: proven lineage is recorded, the rest carries why.
  EXPECT_EQ(text_of(*file,
                    "SELECT group_concat(event_id||'='||status||':'||COALESCE(issue_code,'-'),' ') FROM "
                    "(SELECT * FROM owner_join_event ORDER BY event_id)"),
            "1=recorded:- 2=legacy_ambiguous:missing_lineage 3=recorded:- 4=recorded:- 5=recorded:- "
            "6=legacy_ambiguous:dependent_history 7=legacy_ambiguous:dependent_history "
            "10=legacy_ambiguous:local_denial 11=legacy_ambiguous:local_denial 12=recorded:- 20=recorded:- "
            "21=recorded:- 31=recorded:-");
  // Owner merges become legacy cohorts of their identities' subjects; the
  // unproven split holds the cohort it names, and the two joins that together
  // break the cannot-link pair are both held. The split retired the cohort it
  // crossed, carved the side the source kept and recorded what it retained;
  // its undo reversed exactly those changes.
  EXPECT_EQ(text_of(*file,
                    "SELECT group_concat(origin||'/'||state||'/'||members,' ') FROM (SELECT c.origin,c.state,"
                    "(SELECT group_concat(s.identity_external_id||':'||m.active) FROM owner_join_member m JOIN "
                    "owner_join_subject s ON s.id=m.subject_id WHERE m.cohort_id=c.id ORDER BY s.id) AS members "
                    "FROM owner_join_cohort c ORDER BY c.id)"),
            "legacy/active/e1:1,e2:1 legacy/held/e4:0,e5:0 legacy/held/e6:0,e7:0 legacy/held/e6:0,e7:0,e8:0 "
            "legacy/active/e20:1,e21:1,e22:1 legacy/retired/e20:0,e21:0 retained_split/retired/e20:0,e21:0");
  EXPECT_EQ(text_of(*file,
                    "SELECT group_concat(event_id||':'||cohort_id||'>'||after_state,' ') FROM "
                    "(SELECT * FROM owner_join_delta ORDER BY event_id,cohort_id)"),
            "1:1>active 5:2>active 10:3>active 11:4>active 20:5>active 21:5>retired 21:6>active 21:7>active "
            "31:5>active 31:6>retired 31:7>retired");
  // Only owner links of proven events whose cohorts are not held are
  // cohort-managed.
  EXPECT_EQ(text_of(*file, "SELECT group_concat(id) FROM (SELECT id FROM person_identity_link WHERE "
                           "cohort_managed=1 ORDER BY id)"),
            "3,23,24,25");
}

// External-agent drafts whose queued operation vanished, written when the
// intake digest covered the payload alone. Each side names its operation
// (its last two characters give the case) and has its own intake second.
TEST(UpgradeRewrites, OrphanedAgentDraftsAreBoundAgainOrEnded) {
  auto file = build_version_reference(269);
  ASSERT_TRUE(file) << file.error().describe();

  const std::string device = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string scope = circle_scope_key(MeshScope{"acc", "0f8fad5b-d9cb-469f-a165-70867728950e", "gen"}).value();
  const std::string binding = R"({"local_device_id":")" + device +
                              R"(","local_identity_fingerprint":")" + std::string(64, 'b') + R"(","endpoints":[]})";
  auto op = [](int n) { return "00000000-0000-4000-8000-0000000000" + std::to_string(10 + n); };
  auto payload = [&](int n) {
    return R"({"kind":"circle.request","payload":{"operation_id":")" + op(n) + R"(","input":"find an investor","ttl_days":3}})";
  };
  auto legacy = [&](int n) { return sha256_hex(payload(n)); };
  auto current = [&](const std::string& id, int n) { return schema::circle_intake_digest(id, payload(n)); };
  auto pin = [](const std::string& account, int grant) {
    return R"({"read_pin":{"kind":"circle","account_id":")" + account +
           R"(","workspace_generation":"gen","operation_epoch":1,"grant_revision":)" + std::to_string(grant) +
           R"(,"native_snapshot":null}})";
  };

  struct Side {
    int n;
    std::string actor;
    std::string state;
    std::string binding_json;
    std::string digest;
    std::int64_t updated_at;
  };
  const std::vector<Side> sides = {
      {1, "external_mcp", "draft", binding, current("pa", 1), 100},   // already current
      {2, "external_mcp", "prepared", binding, legacy(2), 100},        // one pending legacy match
      {3, "external_mcp", "ready", binding, legacy(3), 100},           // its proposal was decided
      {4, "external_mcp", "draft", binding, legacy(4), 100},           // two pending matches
      {5, "external_mcp", "draft", binding, legacy(5), 100},           // first pin elsewhere, second fits
      {6, "external_mcp", "draft", "{not json", legacy(6), 100},       // binding unreadable
      {7, "external_mcp", "draft", binding, std::string(64, 'c'), 9999999999},  // nothing matches
      {8, "owner", "draft", binding, legacy(8), 100},                  // not an agent draft
      {9, "external_mcp", "active", binding, legacy(9), 100},          // already queued
  };
  for (const auto& side : sides) {
    ASSERT_TRUE(file->execute(
        "INSERT INTO circle_v2_task_side(account_id,task_id,side,binding_json,binding_digest,native_scope,"
        "origin_operation_id,origin_actor,origin_grant_revision,intake_digest,intake_at,state,draft_json,"
        "conflict_json,prepared_json,updated_at) VALUES('acc',?1,'initiator',?2,?3,?4,?1,?5,2,?6,?7,?8,'{}','{}',"
        "'{}',?9)",
        op(side.n), side.binding_json, std::string(64, 'a'), scope, side.actor, side.digest,
        static_cast<std::int64_t>(1000 + side.n), side.state, side.updated_at));
  }
  struct Proposal {
    std::string id;
    int n;
    std::string status;
    std::string revert;
  };
  const std::vector<Proposal> proposals = {
      {"pa", 1, "pending", pin("acc", 2)},      {"pb", 2, "pending", pin("acc", 2)},
      {"pc", 3, "applied", pin("acc", 2)},      {"pd1", 4, "pending", pin("acc", 2)},
      {"pd2", 4, "pending", pin("acc", 2)},     {"pe1", 5, "pending", pin("other", 2)},
      {"pe2", 5, "pending", pin("acc", 7)},     {"pe3", 5, "pending", pin("acc", 2)},
      {"pf", 6, "pending", pin("acc", 2)},      {"ph", 8, "pending", pin("acc", 2)},
      {"pi", 9, "pending", pin("acc", 2)},
  };
  for (const auto& p : proposals) {
    ASSERT_TRUE(file->execute(
        "INSERT INTO agent_proposal(id,revision,client_label,client_key,kind,payload_json,evidence_json,status,"
        "level_at_ingest,created_at,ingested_at,revert_json,decided_at,decided_by,target_kind,target_key,applied_at) "
        "VALUES(?1,1,'agent',?1,'circle.request',?2,'[]',?3,'confirm',?4,?4,?5,?6,?7,?8,?9,?10)",
        p.id, payload(p.n), p.status, static_cast<std::int64_t>(1000 + p.n), p.revert,
        p.status == "pending" ? std::optional<std::int64_t>() : std::optional<std::int64_t>(5),
        p.status == "pending" ? std::optional<std::string>() : std::optional<std::string>("owner"),
        p.status == "pending" ? std::optional<std::string>() : std::optional<std::string>("circle_task"),
        p.status == "pending" ? std::optional<std::string>() : std::optional<std::string>("t"),
        p.status == "pending" ? std::optional<std::int64_t>() : std::optional<std::int64_t>(5)));
  }
  ASSERT_TRUE(verify_starting_schema(*file, 269, nullptr));
  std::uint64_t steps = 0;
  auto upgraded = run_upgrade_ladder(*file, steps, nullptr);
  ASSERT_TRUE(upgraded) << upgraded.error().describe();

  struct Expected {
    int n;
    std::string state;
    std::string digest;
  };
  const Expected expected[] = {
      {1, "draft", current("pa", 1)},    {2, "prepared", current("pb", 2)}, {3, "terminal", legacy(3)},
      {4, "terminal", legacy(4)},        {5, "draft", current("pe3", 5)},   {6, "terminal", legacy(6)},
      {7, "terminal", std::string(64, 'c')}, {8, "draft", legacy(8)},       {9, "active", legacy(9)},
  };
  for (const auto& e : expected) {
    auto row = file->query_row(
        "SELECT state,intake_digest,COALESCE(draft_json,'-')||COALESCE(conflict_json,'-')||"
        "COALESCE(prepared_json,'-'),lifecycle_epoch,COALESCE(terminal_at,-1),updated_at FROM circle_v2_task_side "
        "WHERE origin_operation_id=?1",
        op(e.n));
    ASSERT_TRUE(row) << e.n;
    EXPECT_EQ(row->column_text_or_empty(0), e.state) << e.n;
    EXPECT_EQ(row->column_text_or_empty(1), e.digest) << e.n;
    bool ended = e.state == "terminal";
    // An ended side loses its working material and never ends before its
    // last change.
    EXPECT_EQ(row->column_text_or_empty(2), ended ? "---" : "{}{}{}") << e.n;
    EXPECT_EQ(row->column_int64(3), ended ? 1 : 0) << e.n;
    EXPECT_EQ(row->column_int64(4) >= row->column_int64(5), ended) << e.n;
  }
}

}  // namespace
}  // namespace velk::graph
