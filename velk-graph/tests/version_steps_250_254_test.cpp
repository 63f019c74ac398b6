#include "velk-graph/src/storage/migration/version_steps_250_254.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <span>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/agent_proposal_steps.h"
#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/contact_projection_membership.h"
#include "velk-graph/src/storage/migration/context_memory_tables.h"
#include "velk-graph/src/storage/migration/creation_batches_backup.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/ensure_apple_sources.h"
#include "velk-graph/src/storage/migration/ensure_owner_gmail.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"
#include "velk-graph/src/storage/migration/inner_chain_owner_identity.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using test::query_rows;

template <StoreResult<bool> (*Run)(Connection&)>
StoreStatus as_status(Connection& db) {
  if (auto changed = Run(db); !changed) return fail(changed.error());
  return {};
}

// Tables that creation pieces written elsewhere make before version 250 (mail
// work tables, circle conversation tables, owner fact decisions), reduced to
// the columns these steps and their tests touch.
constexpr const char* kStandIns = R"SQL(
CREATE TABLE mail_cold_candidate (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  refreshed_at INTEGER NOT NULL CHECK(refreshed_at >= 0)
);
CREATE TABLE mail_case (id INTEGER PRIMARY KEY);
CREATE TABLE circle_v2_task_side (
  account_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  side TEXT NOT NULL CHECK(side IN('initiator','recipient')),
  origin_actor TEXT NOT NULL,
  intake_at INTEGER NOT NULL,
  state TEXT NOT NULL,
  PRIMARY KEY (account_id,task_id,side)
);
CREATE UNIQUE INDEX circle_v2_one_manual_composer ON circle_v2_task_side(account_id) WHERE origin_actor='owner' AND state IN('draft','prepared','ready');
ALTER TABLE agent_thread ADD COLUMN subject_person_id TEXT NULL;
)SQL";

// The schema a build reaches before the steps of version 250: the creation
// pieces and inner-chain members that exist, the commitment sources of the
// agent proposal steps, the stand-ins, and the contact projection counts.
StoreStatus build_before_250(Connection& db) {
  using namespace schema;
  StoreStatus (*const pieces[])(Connection&) = {
      &test::build_through_search_map,
      &create_context_memory_tables,
      &run_backup_import_batches,
      &as_status<ensure_hosted_analysis_tables>,
      &ensure_ai_execution_schema,
      &as_status<ensure_harness_provider_tables>,
      &ensure_contact_projection_membership,
      &create_owner_annotation_tables,
      &create_circle_invite_tables,
      &widen_checks_and_create_apple_source_tables,
      &check_identity_identifier_regions,
      &add_address_book_columns_and_owner_notes,
      &ensure_backup_history_codec,
      &as_status<ensure_apple_call_source>,
      &as_status<ensure_apple_chat_tables>,
      &add_owner_phone_region,
      &as_status<ensure_apple_calendar_source>,
      &create_strategy_outcome_triggers,
      &create_import_bookkeeping_tables,
      &as_status<ensure_owner_affiliation_tables>,
      &ensure_connection_map_tables,
      &ensure_agent_threads,
      &check_mesh_request_question_id,
      &check_agent_engine_lists,
      &create_mesh_coverage_tables,
      &widen_person_channel_kinds,
      &as_status<ensure_gmail_classification>,
      &add_mesh_community_scope,
      &create_owner_verdict_events,
      &add_agent_consent_share_flags,
      &create_person_importance_tables,
      &create_commitment_tables,
      &create_mail_evidence_assessments,
      &create_goal_classifier_requests,
      &create_classifier_checks,
      &create_connection_map_projection_state,
      &create_analytics_activity_slots,
      &create_mesh_search_coverage,
      &create_context_units,
      &create_message_profile_unit_stale_trigger,
      &create_relationship_threads,
      &extend_commitment_sources,
      &ensure_owner_revision_triggers,
      &run_deleted_owner_account_batch,
      &run_contact_projection_count_batches,
  };
  for (auto piece : pieces) {
    if (auto ran = piece(db); !ran) return ran;
  }
  return db.exec(kStandIns);
}

// In a build the generation batch precedes the steps of 251, and the
// version-2 routes follow the step of 254.
StoreStatus build_251(Connection& db) {
  if (auto batch = schema::run_contact_projection_generation_batch(db); !batch) return batch;
  return schema::step_to_251(db);
}
StoreStatus build_254(Connection& db) {
  if (auto step = schema::step_to_254(db); !step) return step;
  return schema::ensure_context_v2_task_routes(db);
}

struct VersionStep {
  int version;
  StoreStatus (*run)(Connection&);
};
constexpr VersionStep kVersionSteps[] = {
    {250, &schema::step_to_250}, {251, &build_251}, {252, &schema::step_to_252},
    {253, &schema::step_to_253}, {254, &build_254},
};

// Runs the steps after `from` up to and including `to`.
void walk(Connection& db, int from, int to) {
  for (const auto& step : kVersionSteps) {
    if (step.version <= from || step.version > to) continue;
    auto ran = step.run(db);
    ASSERT_TRUE(ran.has_value()) << "step to " << step.version << ": " << ran.error().describe() << " "
                                 << test::error_message(ran);
  }
}

Connection open_memory() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return Connection();
  Connection db = std::move(*opened);
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=OFF").has_value());
  return db;
}

// A copy of `source` in a new in-memory database, foreign keys off.
Connection copy_of(Connection& source) {
  Connection db = open_memory();
  if (!db || !source) return Connection();
  sqlite3_backup* backup = sqlite3_backup_init(db.handle(), "main", source.handle(), "main");
  EXPECT_NE(backup, nullptr);
  if (backup == nullptr) return Connection();
  EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
  EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
  return db;
}

// A plain in-memory database built up to `version` (249 to 254), foreign
// keys off. Building the schema is slow, so each version is built once per
// process, by walking from the one before, and handed out as copies.
Connection open_at(int version) {
  static Connection built[6];
  static int highest = 248;
  if (version < 249 || version > 254) return Connection();
  if (highest < 249) {
    built[0] = open_memory();
    auto ran = build_before_250(built[0]);
    EXPECT_TRUE(ran.has_value()) << ran.error().describe() << " " << test::error_message(ran);
    highest = 249;
  }
  for (; highest < version; ++highest) {
    built[highest + 1 - 249] = copy_of(built[highest - 249]);
    walk(built[highest + 1 - 249], highest, highest + 1);
  }
  return copy_of(built[version - 249]);
}

std::int64_t int_of(Connection& db, const std::string& sql) {
  auto value = db.query_int64(sql);
  EXPECT_TRUE(value.has_value()) << sql;
  return value.value_or(-1);
}

std::int64_t foreign_key_violations(Connection& db) {
  return int_of(db, "SELECT COUNT(*) FROM pragma_foreign_key_check");
}

// Accounts, persons (1 the owner), identities (2 on the Gmail account), a
// chat, an identifier and one mail from identity 2 with its revision.
constexpr const char* kSeed = R"SQL(
INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES (1,'telegram','tg-1','Me',100), (2,'gmail','gm-1','Me',100);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES (1,'p-1','owner',100,100), (2,'p-2','contact',100,100), (3,'p-3','contact',100,100);
INSERT INTO source_identity(id, public_id, account_id, external_id, person_id, is_owner) VALUES (1,'i-1',1,'u1',1,1), (2,'i-2',2,'u2',2,0), (3,'i-3',1,'u3',3,0);
INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('a-1',0,'ready',100);
INSERT INTO chat(id, public_id, account_id, external_id, kind) VALUES (1,'c-1',1,'chat-1','private');
INSERT INTO identifier(id, kind, value_norm, norm_version) VALUES (1,'email','x@example.org',1);
INSERT INTO gmail_mail(id, account_id, stable_key, body_digest, from_identity_id, current_revision_id, created_at)
  VALUES (1,2,printf('%064d',1),printf('%064d',2),2,1,100);
INSERT INTO gmail_mail_revision(id, mail_id, raw_digest, body_text, headers_json, labels_json, review_reasons_json, attachment_parts, classifier_version, recorded_at)
  VALUES (1,1,printf('%064d',3),'hi','[]','[]','[]',0,1,100);
INSERT OR IGNORE INTO workspace_agent_state(id, epoch, policy_revision, data_revision, updated_at) VALUES ('default','0123456789abcdef',0,0,0);
)SQL";

// A case runs inside a savepoint that is rolled back afterwards.
struct StepCase {
  const char* what;
  // Statements; earlier ones prepare, the last one is the subject.
  const char* sql;
  // nullptr: every statement succeeds; otherwise text the error must contain.
  const char* error;
  // Run after `sql` (also after a failure); its rows as `query_rows` gives them.
  const char* check;
  const char* rows;
};

void run_cases(Connection& db, std::span<const StepCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("SAVEPOINT step_case"));
    auto done = db.exec(c.sql);
    if (c.error == nullptr) {
      EXPECT_TRUE(done.has_value()) << c.sql << "\n  -> " << test::error_message(done);
    } else if (done.has_value()) {
      ADD_FAILURE() << c.sql << "\n  succeeded; expected an error containing: " << c.error;
    } else {
      EXPECT_NE(test::error_message(done).find(c.error), std::string::npos)
          << c.sql << "\n  error: " << test::error_message(done) << "\n  expected to contain: " << c.error;
    }
    if (c.check != nullptr) {
      EXPECT_EQ(query_rows(db, c.check), c.rows) << c.check;
    }
    ASSERT_TRUE(db.exec("ROLLBACK TO step_case; RELEASE step_case"));
  }
}

// Seeds the database and switches foreign keys on for the cases.
void seed_for_cases(Connection& db) {
  auto seeded = db.exec(kSeed);
  ASSERT_TRUE(seeded.has_value()) << test::error_message(seeded);
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
}

// ---- versions ----

struct VersionMarker {
  int version;
  const char* present;  // 1 when the change of `version` is in the schema
};
constexpr VersionMarker kMarkers[] = {
    {250, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='mail_cold_verdict_state')"},
    {251, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='intelligence_analysis_cursor') AND "
          "EXISTS(SELECT 1 FROM sqlite_master WHERE name='identity_change_journal')"},
    {252, "SELECT NOT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND sql LIKE '%''openrouter''%')"},
    {253, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='circle_v2_goal_composer')"},
    {254, "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='context_claim') AND "
          "(SELECT sql FROM sqlite_master WHERE name='identity_attribute_observation') LIKE '%''bio''%'"},
};

TEST(VersionSteps250To254, EachTargetGetsExactlyTheStepsUpToIt) {
  Connection db = open_memory();
  auto built = build_before_250(db);
  ASSERT_TRUE(built.has_value()) << built.error().describe() << " " << test::error_message(built);
  for (int target = 249; target <= 254; ++target) {
    SCOPED_TRACE("target " + std::to_string(target));
    walk(db, target - 1, target);
    for (const auto& marker : kMarkers) {
      EXPECT_EQ(int_of(db, marker.present), marker.version <= target ? 1 : 0) << "change of " << marker.version;
    }
    EXPECT_EQ(foreign_key_violations(db), 0);
    EXPECT_EQ(int_of(db, "PRAGMA legacy_alter_table"), 0);
  }
}

TEST(VersionSteps250To254, ReplacedFragmentsOccurOnceInTheRealTexts) {
  // The commitment definition the step widens, as agent proposals write it.
  const std::string agent_text(schema::kCommitmentAgentSourceTable);
  const auto first = agent_text.find(schema::kCommitmentSourceKindsEnd);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(agent_text.find(schema::kCommitmentSourceKindsEnd, first + 1), std::string::npos);
  const std::string widened = schema::intro_claim_commitment_text();
  EXPECT_EQ(widened.find(schema::kCommitmentSourceKindsEnd), std::string::npos);
  EXPECT_NE(widened.find(schema::kCommitmentIntroClaimSourceKindsEnd), std::string::npos);

  // The attribute field list as the file holds it just before the step.
  Connection db = open_at(253);
  const std::string stored = query_rows(db, "SELECT sql FROM sqlite_master WHERE name='identity_attribute_observation'");
  const auto at = stored.find(schema::kAttributeFieldListEnd);
  ASSERT_NE(at, std::string::npos) << stored;
  EXPECT_EQ(stored.find(schema::kAttributeFieldListEnd, at + 1), std::string::npos);
}

// ---- 249 → 250 ----

TEST(VersionSteps250To254, ColdVerdictMarkerIsClearedOnlyByChangesThatCanTouchIt) {
  Connection db = open_at(250);
  ASSERT_TRUE(db);
  seed_for_cases(db);
  ASSERT_TRUE(db.exec("INSERT INTO mail_cold_verdict_state(id, valid_version) VALUES (1, 5)"));
  constexpr const char* kState = "SELECT id, valid_version FROM mail_cold_verdict_state";
  const StepCase cases[] = {
      {"a party insert clears the marker",
       "INSERT INTO gmail_mail_party(revision_id, position, identity_id, role, address_raw) VALUES (1,0,3,'to','a@b')",
       nullptr, kState, "1|<null>;"},
      {"a marker already NULL stays NULL",
       "UPDATE mail_cold_verdict_state SET valid_version=NULL; "
       "INSERT INTO gmail_mail_party(revision_id, position, identity_id, role, address_raw) VALUES (1,0,3,'to','a@b')",
       nullptr, kState, "1|<null>;"},
      {"without a state row nothing is written",
       "DELETE FROM mail_cold_verdict_state; "
       "INSERT INTO gmail_mail_party(revision_id, position, identity_id, role, address_raw) VALUES (1,0,3,'to','a@b')",
       nullptr, kState, ""},
      {"an account label change leaves it", "UPDATE source_account SET owner_label='Other' WHERE id=1", nullptr,
       kState, "1|5;"},
      {"an account external id change clears it", "UPDATE source_account SET external_id='tg-2' WHERE id=1", nullptr,
       kState, "1|<null>;"},
      {"an identifier's norm version alone leaves it", "UPDATE identifier SET norm_version=2 WHERE id=1", nullptr,
       kState, "1|5;"},
      {"a link of an identity that sent mail clears it",
       "INSERT INTO identity_identifier(identity_id, identifier_id, provenance, display_value, observation_key) "
       "VALUES (2,1,'live','x@example.org','k')",
       nullptr, kState, "1|<null>;"},
      {"a link of an identity without mail leaves it",
       "INSERT INTO identity_identifier(identity_id, identifier_id, provenance, display_value, observation_key) "
       "VALUES (3,1,'live','x@example.org','k')",
       nullptr, kState, "1|5;"},
      {"a new owner identity clears it",
       "INSERT INTO source_identity(id, public_id, account_id, external_id, person_id, is_owner) "
       "VALUES (9,'i-9',1,'u9',3,1)",
       nullptr, kState, "1|<null>;"},
      {"a new identity of a person with a Gmail contact identity clears it",
       "INSERT INTO source_identity(id, public_id, account_id, external_id, person_id) VALUES (9,'i-9',1,'u9',2)",
       nullptr, kState, "1|<null>;"},
      {"a new identity of a person without one leaves it",
       "INSERT INTO source_identity(id, public_id, account_id, external_id, person_id) VALUES (9,'i-9',1,'u9',3)",
       nullptr, kState, "1|5;"},
      {"the verified flag defaults to 0",
       "INSERT INTO mail_cold_candidate(person_id, refreshed_at) VALUES (2, 0)", nullptr,
       "SELECT verified FROM mail_cold_candidate", "0;"},
      {"the verified flag is 0 or 1",
       "INSERT INTO mail_cold_candidate(person_id, refreshed_at, verified) VALUES (2, 0, 2)",
       "CHECK constraint failed", nullptr, nullptr},
      {"only row 1 exists", "INSERT INTO mail_cold_verdict_state(id) VALUES (2)", "CHECK constraint failed", nullptr,
       nullptr},
  };
  run_cases(db, cases);
}

// ---- 250 → 251 ----

// Messages 1 to 40 in chat 1, each with its first revision (same id) current.
constexpr const char* kFortyMessages = R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40)
INSERT INTO message(id, account_id, chat_id, external_id, message_type, author_identity_id, current_revision_id)
  SELECT i, 1, 1, 'm'||i, 'text', 3, i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<40)
INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current)
  SELECT i, i, 1, 'h'||i, 'a-1', 1 FROM n;
)SQL";

TEST(VersionSteps250To254, CursorStartsAtTheLargestMessageId) {
  Connection empty = open_at(251);
  EXPECT_EQ(query_rows(empty, "SELECT kind, high_water FROM intelligence_analysis_cursor"), "message|0;");

  Connection db = open_at(250);
  ASSERT_TRUE(db.exec(kSeed));
  ASSERT_TRUE(db.exec(kFortyMessages));
  walk(db, 250, 251);
  EXPECT_EQ(query_rows(db, "SELECT kind, high_water FROM intelligence_analysis_cursor"), "message|40;");
}

TEST(VersionSteps250To254, MessagesAboveTheHighWaterMarkAreNotMarkedDirty) {
  Connection db = open_at(250);
  ASSERT_TRUE(db.exec(kSeed));
  ASSERT_TRUE(db.exec(kFortyMessages));
  walk(db, 250, 251);
  ASSERT_TRUE(db.exec("DELETE FROM intelligence_analysis_dirty; PRAGMA foreign_keys=ON"));
  constexpr const char* kDirty =
      "SELECT entity_key, version, cursor_id FROM intelligence_analysis_dirty WHERE kind='message' ORDER BY entity_key";
  constexpr const char* kMessage41 =
      "INSERT INTO message(id, account_id, chat_id, external_id, message_type) VALUES (41,1,1,'m41','text'); ";
  const std::string insert_41 = kMessage41;
  const std::string revise_41 = insert_41 +
                                "INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, "
                                "is_current) VALUES (41,41,1,'h41','a-1',1); "
                                "UPDATE message SET current_revision_id=41 WHERE id=41";
  const StepCase cases[] = {
      {"a new message above the mark", kMessage41, nullptr, kDirty, ""},
      {"its first revision and current revision later", revise_41.c_str(), nullptr, kDirty, ""},
      {"a new current revision of message 12",
       "INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current) "
       "VALUES (112,12,2,'h112','a-1',0); DELETE FROM intelligence_analysis_dirty; "
       "UPDATE message SET current_revision_id=112 WHERE id=12",
       nullptr, kDirty, "12|1|0;"},
      {"a marked message is raised and its cursor reset",
       "INSERT INTO intelligence_analysis_dirty(kind, entity_key, version, cursor_id, changed_at) "
       "VALUES ('message','12',3,7,0); UPDATE message SET author_identity_id=1 WHERE id=12",
       nullptr, kDirty, "12|4|0;"},
      {"a revision inserted for a message within the mark",
       "INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current) "
       "VALUES (112,12,2,'h112','a-1',0)",
       nullptr, kDirty, "12|1|0;"},
      {"an insert below a larger existing id",
       "INSERT INTO message(id, account_id, chat_id, external_id, message_type) VALUES (45,1,1,'m45','text'); "
       "INSERT INTO message(id, account_id, chat_id, external_id, message_type) VALUES (43,1,1,'m43','text')",
       nullptr, kDirty, "43|1|0;"},
  };
  run_cases(db, cases);
}

TEST(VersionSteps250To254, FirstRevisionFiresOnlyWhenItIsAlreadyCurrent) {
  Connection db = open_at(250);
  ASSERT_TRUE(db.exec(kSeed));
  ASSERT_TRUE(db.exec(kFortyMessages));
  walk(db, 250, 251);
  ASSERT_TRUE(db.exec(R"SQL(
INSERT INTO message(id, account_id, chat_id, external_id, message_type, current_revision_id) VALUES (50,1,1,'m50','text',500);
INSERT INTO intelligence_observed_edge(account_id, message_id, source_revision_id, from_identity_id, to_identity_id,
  from_person_id, to_person_id, kind, source_seq, identity_revision, derived_at, state)
  VALUES (1,50,12,1,3,1,3,'reply',0,0,100,'current');
PRAGMA foreign_keys=ON;
)SQL"));
  constexpr const char* kEffects =
      "SELECT (SELECT group_concat(state) FROM intelligence_observed_edge), (SELECT COUNT(*) FROM "
      "profile_decision_cache WHERE cache_key LIKE 'context-memory-definition-eligibility:%')";
  const StepCase cases[] = {
      {"the first revision, already current",
       "INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current) "
       "VALUES (500,50,1,'h500','a-1',1)",
       nullptr, kEffects, "stale|2;"},
      {"a first revision that is not the current one",
       "INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current) "
       "VALUES (501,50,1,'h501','a-1',0)",
       nullptr, kEffects, "current|0;"},
      {"a later revision that is current",
       "UPDATE message SET current_revision_id=502 WHERE id=50; "
       "UPDATE intelligence_observed_edge SET state='current'; "
       "INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current) "
       "VALUES (502,50,2,'h502','a-1',1)",
       nullptr, kEffects, "current|0;"},
      {"a message beyond the eligibility snapshot",
       "INSERT INTO profile_decision_cache(cache_key, entry_json, stored_at) VALUES "
       "('context-memory-definition-eligibility:embedding:v2', '{\"revision\":1,\"message_upper\":40}', 0), "
       "('context-memory-definition-eligibility:resolution:v2', '{\"revision\":1,\"message_upper\":40}', 0); "
       "INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current) "
       "VALUES (500,50,1,'h500','a-1',1)",
       nullptr,
       "SELECT (SELECT group_concat(state) FROM intelligence_observed_edge), "
       "(SELECT group_concat(json_extract(entry_json,'$.revision')) FROM profile_decision_cache "
       "WHERE cache_key LIKE 'context-memory-definition-eligibility:%')",
       "stale|1,1;"},
  };
  run_cases(db, cases);
}

TEST(VersionSteps250To254, IdentityJournalRecordsOnlyWhileWatched) {
  Connection db = open_at(251);
  ASSERT_TRUE(db);
  seed_for_cases(db);
  constexpr const char* kJournal =
      "SELECT identity_id, person_id, identifier_id FROM identity_change_journal ORDER BY seq";
  constexpr const char* kWatch = "INSERT INTO identity_change_watch(id, token) VALUES ('default', 1); ";
  const std::string merge = std::string(kWatch) + "UPDATE person SET status='merged', merged_into=2 WHERE id=3";
  const std::string touch = std::string(kWatch) + "UPDATE person SET updated_at=200 WHERE id=3";
  const std::string label = std::string(kWatch) + "UPDATE source_account SET owner_label='Other' WHERE id=1";
  const std::string platform = std::string(kWatch) + "UPDATE source_account SET external_id='tg-9' WHERE id=1";
  const std::string live_name = std::string(kWatch) +
                                "INSERT INTO account_observation(account_id, subject, field, event, value, as_of, "
                                "provenance, recorded_at) VALUES (1,'u3','display_name','observed','Ann',1,'live',1)";
  const std::string candidate = std::string(kWatch) +
                                "INSERT INTO identity_attribute_observation(identity_id, field, value, provenance, "
                                "recorded_at, observation_key) VALUES (3,'headline','CTO','live',1,'k')";
  const StepCase cases[] = {
      {"no watch, no journal", "UPDATE person SET status='merged', merged_into=2 WHERE id=3", nullptr, kJournal, ""},
      {"a status change writes the old and the new row", merge.c_str(), nullptr, kJournal,
       "<null>|3|<null>;<null>|3|<null>;"},
      {"another person column writes none", touch.c_str(), nullptr, kJournal, ""},
      {"an account label writes none", label.c_str(), nullptr, kJournal, ""},
      {"an account key change writes an anonymous row", platform.c_str(), nullptr, kJournal,
       "<null>|<null>|<null>;"},
      {"a live display name names its identity", live_name.c_str(), nullptr, kJournal, "3|<null>|<null>;"},
      {"an attribute names its identity", candidate.c_str(), nullptr, kJournal, "3|<null>|<null>;"},
      {"one watch row only", "INSERT INTO identity_change_watch(id, token) VALUES ('other', 1)",
       "CHECK constraint failed", nullptr, nullptr},
  };
  run_cases(db, cases);
}

// ---- 251 → 252 ----

constexpr const char* kAgentRows = R"SQL(
INSERT INTO project(id, name, created_at, updated_at) VALUES ('pr','Project',1,1);
INSERT INTO agent_thread(id, project_id, title, created_at, updated_at) VALUES ('t1','pr','Thread',1,1);
INSERT INTO agent_message(id, thread_id, ordinal, role, kind, body_json, created_at) VALUES ('m1','t1',0,'owner','question','{}',1);
INSERT INTO agent_run(rowid, id, thread_id, trigger_message_id, engine, mode, state, max_steps, max_seconds, started_at)
  VALUES (5,'r1','t1','m1','openrouter','free','done',3,60,1), (6,'r2','t1','m1','local','free','done',3,60,1);
INSERT INTO agent_run_step(rowid, id, run_id, ordinal, tool_id, state, where_executed, started_at)
  VALUES (7,'s1','r1',0,'search','done','openrouter',1), (9,'s2','r1',1,'search','done','device',1);
)SQL";

TEST(VersionSteps250To254, RetiringTheEngineRewritesExecutionsAndRunsOnce) {
  Connection db = open_at(251);
  ASSERT_TRUE(db.exec(kAgentRows));
  const std::string routes_before = query_rows(db, "SELECT rowid, * FROM settings_task_route ORDER BY rowid");
  ASSERT_NE(routes_before, "");

  ASSERT_TRUE(schema::step_to_252(db));
  EXPECT_EQ(query_rows(db, "SELECT rowid, id, where_executed FROM agent_run_step ORDER BY rowid"),
            "7|s1|legacy_cloud;9|s2|device;");
  EXPECT_EQ(query_rows(db, "SELECT rowid, id, engine FROM agent_run ORDER BY rowid"), "5|r1|legacy_cloud;6|r2|local;");
  EXPECT_EQ(query_rows(db, "SELECT rowid, * FROM settings_task_route ORDER BY rowid"), routes_before);
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND tbl_name IN "
                           "('agent_run','agent_thread') ORDER BY name"),
            "agent_run_open;agent_run_thread;agent_run_trigger;agent_thread_goal;agent_thread_project;");
  EXPECT_EQ(foreign_key_violations(db), 0);

  const std::string schema_once = test::schema_objects(db);
  const std::string steps_once = query_rows(db, "SELECT rowid, * FROM agent_run_step ORDER BY rowid");
  ASSERT_TRUE(schema::step_to_252(db));
  EXPECT_EQ(test::schema_objects(db), schema_once);
  EXPECT_EQ(query_rows(db, "SELECT rowid, * FROM agent_run_step ORDER BY rowid"), steps_once);

  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
  const StepCase cases[] = {
      {"the retired engine is refused", "INSERT INTO agent_run(id, thread_id, trigger_message_id, engine, mode, "
                                        "state, max_steps, max_seconds, started_at) VALUES "
                                        "('r3','t1','m1','openrouter','free','done',3,60,1)",
       "CHECK constraint failed", nullptr, nullptr},
      {"a goal step recipe is accepted", "INSERT INTO agent_run(id, thread_id, trigger_message_id, engine, mode, "
                                         "recipe, state, max_steps, max_seconds, started_at) VALUES "
                                         "('r3','t1','m1','local','recipe','goal_step','done',3,60,1)",
       nullptr, nullptr, nullptr},
      {"a hosted route must name its own model",
       "UPDATE settings_task_route SET engine='velk_cloud', model_id='velk:other' WHERE rowid=(SELECT MIN(rowid) FROM "
       "settings_task_route)",
       "CHECK constraint failed", nullptr, nullptr},
  };
  run_cases(db, cases);
}

TEST(VersionSteps250To254, RetiringTheEngineFailsOnAThreadStillUsingIt) {
  const char* const leftovers[] = {
      "UPDATE agent_thread SET engine_override='openrouter' WHERE id='t1'",
      "UPDATE settings_task_route SET engine='openrouter' WHERE rowid=(SELECT MIN(rowid) FROM settings_task_route)",
  };
  for (const char* leftover : leftovers) {
    SCOPED_TRACE(leftover);
    Connection db = open_at(251);
    ASSERT_TRUE(db.exec(kAgentRows));
    ASSERT_TRUE(db.exec(leftover));
    auto retired = schema::step_to_252(db);
    ASSERT_FALSE(retired.has_value());
    EXPECT_EQ(retired.error().kind, StoreErrorKind::database_error);
  }
}

// ---- 252 → 253 ----

TEST(VersionSteps250To254, OneManualComposerAndOnePerGoalOrigin) {
  Connection db = open_at(253);
  ASSERT_TRUE(db);
  seed_for_cases(db);
  constexpr const char* kSides =
      "INSERT INTO circle_v2_task_side(account_id, task_id, side, origin_actor, intake_at, state, goal_origin_json) "
      "VALUES ";
  auto sides = [&](const char* values) { return std::string(kSides) + values; };
  const std::string manual_twice = sides("('a','t1','initiator','owner',1,'draft',NULL), "
                                         "('a','t2','initiator','owner',1,'ready',NULL)");
  const std::string beside = sides("('a','t1','initiator','owner',1,'draft',NULL), "
                                   "('a','t2','initiator','owner',1,'draft','{\"goalId\":\"g1\"}'), "
                                   "('a','t3','initiator','owner',1,'prepared','{\"goalId\":\"g2\"}'), "
                                   "('b','t4','initiator','owner',1,'draft',NULL)");
  const std::string same_goal = sides("('a','t2','initiator','owner',1,'draft','{\"goalId\":\"g1\"}'), "
                                      "('a','t3','initiator','owner',1,'ready','{\"goalId\":\"g1\"}')");
  const std::string finished = sides("('a','t1','initiator','owner',1,'terminal',NULL), "
                                     "('a','t2','initiator','owner',1,'draft',NULL)");
  const std::string outcome = sides("('a','t1','initiator','owner',1,'draft',NULL)") +
                              "; UPDATE circle_v2_task_side SET goal_outcome='won'";
  const std::string bad_origin = sides("('a','t1','initiator','owner',1,'draft','not json')");
  const StepCase cases[] = {
      {"a second manual composer for the account", manual_twice.c_str(), "UNIQUE constraint failed", nullptr, nullptr},
      {"goal composers beside the manual one", beside.c_str(), nullptr, "SELECT COUNT(*) FROM circle_v2_task_side",
       "4;"},
      {"a second composer for the same goal origin", same_goal.c_str(), "UNIQUE constraint failed", nullptr, nullptr},
      {"a finished side does not count", finished.c_str(), nullptr, nullptr, nullptr},
      {"outcomes come from the closed list", outcome.c_str(), "CHECK constraint failed", nullptr, nullptr},
      {"the goal origin is JSON", bad_origin.c_str(), "CHECK constraint failed", nullptr, nullptr},
  };
  run_cases(db, cases);
}

// ---- 253 → 254 ----

constexpr const char* kClaimColumns =
    "INSERT INTO context_claim(claim_key, account_hash, source_code, quote_count, speaker_hash, subject_hash, kind, "
    "payload_version, kind_payload_json, facet, label, phrase, modality, polarity, origin, category, "
    "verification_status, semantic_verdict, producer_kind, producer_task, producer_route, contract_version) VALUES "
    "(printf('%064d',1), printf('%064d',2), 'telegram', 1, printf('%064d',3), printf('%064d',4), 'role', 1, ";

std::string claim(const char* payload, const char* status, const char* verdict, const char* producer) {
  return std::string(kClaimColumns) + "'" + payload + "', 'role', 'CTO', 'is the CTO', 'asserted_fact', 'positive', " +
         "'speaker', 'professional', '" + status + "', '" + verdict + "', '" + producer + "', 'extract', 'local', 'v1')";
}

TEST(VersionSteps250To254, ContextClaimConstraints) {
  Connection db = open_at(254);
  ASSERT_TRUE(db);
  seed_for_cases(db);
  const std::string plain = claim(R"({"type":"role"})", "candidate", "unchecked", "model");
  const std::string other_type = claim(R"({"type":"employer"})", "candidate", "unchecked", "model");
  const std::string no_type = claim(R"({"title":"CTO"})", "candidate", "unchecked", "model");
  const std::string model_confirmed = claim(R"({"type":"role"})", "confirmed", "supported", "model");
  const std::string rule_confirmed = claim(R"({"type":"role"})", "confirmed", "supported", "rule");
  const std::string unsupported = claim(R"({"type":"role"})", "confirmed", "insufficient", "rule");
  constexpr const char* kConsent =
      "INSERT INTO settings_context_memory_band_consent(id, band, origin, revision, scope) VALUES ";
  auto consent = [&](const char* values) { return std::string(kConsent) + values; };
  const std::string preset = consent("('default', 0, 'velk_cloud_preset', 1, 'personal')");
  const std::string preset_band = consent("('default', 1, 'velk_cloud_preset', 1, 'personal')");
  const std::string preset_scope = consent("('default', 0, 'velk_cloud_preset', 1, 'personal_with_intros')");
  const std::string preset_no_band = consent("('default', NULL, 'velk_cloud_preset', 1, 'personal')");
  const std::string settings = consent("('default', 3, 'data_settings', 2, 'participating_groups')");
  const StepCase cases[] = {
      {"a claim whose payload names its kind", plain.c_str(), nullptr,
       "SELECT data_revision FROM workspace_agent_state", "1;"},
      {"a payload naming another kind", other_type.c_str(), "CHECK constraint failed", nullptr, nullptr},
      {"a payload naming no kind", no_type.c_str(), "CHECK constraint failed", nullptr, nullptr},
      {"a model cannot confirm", model_confirmed.c_str(), "CHECK constraint failed", nullptr, nullptr},
      {"a rule confirms a supported claim", rule_confirmed.c_str(), nullptr, nullptr, nullptr},
      {"a confirmed claim must be supported", unsupported.c_str(), "CHECK constraint failed", nullptr, nullptr},
      {"the preset consent with band 0, personal", preset.c_str(), nullptr, nullptr, nullptr},
      {"the preset consent with another band", preset_band.c_str(), "CHECK constraint failed", nullptr, nullptr},
      {"the preset consent with another scope", preset_scope.c_str(), "CHECK constraint failed", nullptr, nullptr},
      {"the preset consent without a band", preset_no_band.c_str(), "CHECK constraint failed", nullptr, nullptr},
      {"data settings choose band and scope", settings.c_str(), nullptr, nullptr, nullptr},
      {"an observed bio", "INSERT INTO identity_attribute_observation(identity_id, field, value, provenance, "
                          "recorded_at, observation_key) VALUES (3,'bio','Builds things','live',1,'k')",
       nullptr, nullptr, nullptr},
      {"a field outside the list", "INSERT INTO identity_attribute_observation(identity_id, field, value, provenance, "
                                   "recorded_at, observation_key) VALUES (3,'hobby','Chess','live',1,'k')",
       "CHECK constraint failed", nullptr, nullptr},
      {"an intro claim commitment",
       "INSERT INTO commitment(commitment_key, subject_identity_id, direction, text, source_kind, locator_kind, "
       "locator, created_at, last_seen_at, status) VALUES (printf('%064d',7), 3, 'owner_owes', 'Introduce Ann', "
       "'intro_claim', 'message_revision', 1, 1, 1, 'open')",
       nullptr, nullptr, nullptr},
      {"a commitment source outside the list",
       "INSERT INTO commitment(commitment_key, subject_identity_id, direction, text, source_kind, locator_kind, "
       "locator, created_at, last_seen_at, status) VALUES (printf('%064d',7), 3, 'owner_owes', 'Introduce Ann', "
       "'other', 'message_revision', 1, 1, 1, 'open')",
       "CHECK constraint failed", nullptr, nullptr},
      {"knowledge categories up to 15", "UPDATE workspace_agent_state SET knowledge_categories=15", nullptr, nullptr,
       nullptr},
      {"knowledge categories 16", "UPDATE workspace_agent_state SET knowledge_categories=16",
       "CHECK constraint failed", nullptr, nullptr},
      {"a version-2 kind on the hosted route",
       "INSERT OR REPLACE INTO settings_task_route(task_kind, engine, model_id, editable, updated_at) VALUES "
       "('context_verify_v2','velk_cloud','velk:context_verify_v2',1,0)",
       nullptr, nullptr, nullptr},
      {"embeddings on the hosted route",
       "INSERT OR REPLACE INTO settings_task_route(task_kind, engine, model_id, editable, updated_at) VALUES "
       "('embeddings','velk_cloud','velk:embeddings',1,0)",
       "CHECK constraint failed", nullptr, nullptr},
  };
  run_cases(db, cases);
}

// Rows the step must carry over: an attribute, a commitment with its span,
// a profile vector, and the task routes already there.
constexpr const char* kRowsBefore254 = R"SQL(
INSERT INTO identity_attribute_observation(id, identity_id, field, value, provenance, recorded_at, observation_key)
  VALUES (4, 3, 'headline', 'CTO', 'live', 1, 'k4');
INSERT INTO commitment(id, commitment_key, subject_identity_id, direction, text, source_kind, locator_kind, locator,
  created_at, last_seen_at, status, source_byte_start, source_byte_end, source_group_sha256)
  VALUES (9, printf('%064d',9), 3, 'contact_owes', 'Send the deck', 'context_memory', 'message_revision', 1, 1, 2,
  'open', 0, 12, printf('%064d',5));
INSERT INTO embedding_model_manifest(id, model_id, revision, dimension, max_tokens, query_prefix, passage_prefix,
  artifacts_hash, contract_hash, created_at) VALUES ('mf','m','r',2,8,'q','p','h','c',1);
INSERT INTO embedding_generation(id, manifest_id, backend, state, created_at) VALUES ('g1','mf','cpu','active',1);
INSERT INTO person_profile_vector(rowid, person_id, facet, generation_id, dimension, text_sha256, scale, vector_int8)
  VALUES (3, 3, 'interest', 'g1', 2, printf('%064d',6), 0.5, x'0102');
)SQL";

constexpr const char* kCarriedRows[] = {
    "SELECT * FROM identity_attribute_observation ORDER BY id",
    "SELECT * FROM commitment ORDER BY id",
    "SELECT rowid, * FROM settings_task_route ORDER BY rowid",
    "SELECT name FROM sqlite_master WHERE tbl_name IN ('identity_attribute_observation','commitment') AND "
    "type IN ('index','trigger') AND name NOT IN ('account_observation_profile_bio','identity_attribute_profile_field') "
    "ORDER BY name",
};

TEST(VersionSteps250To254, ContextClaimStepKeepsRowsAndThePragma) {
  for (int legacy : {0, 1}) {
    SCOPED_TRACE("legacy_alter_table " + std::to_string(legacy));
    Connection db = open_at(253);
    ASSERT_TRUE(db.exec(kSeed));
    ASSERT_TRUE(db.exec(kRowsBefore254));
    std::string before[std::size(kCarriedRows)];
    for (std::size_t i = 0; i < std::size(kCarriedRows); ++i) before[i] = query_rows(db, kCarriedRows[i]);
    ASSERT_TRUE(db.exec("PRAGMA legacy_alter_table=" + std::to_string(legacy)));

    auto stepped = schema::step_to_254(db);
    ASSERT_TRUE(stepped.has_value()) << stepped.error().describe() << " " << test::error_message(stepped);
    EXPECT_EQ(int_of(db, "PRAGMA legacy_alter_table"), legacy);
    for (std::size_t i = 0; i < std::size(kCarriedRows); ++i) {
      EXPECT_EQ(query_rows(db, kCarriedRows[i]), before[i]) << kCarriedRows[i];
    }
    EXPECT_EQ(query_rows(db, "SELECT rowid, facet, freshness_weight FROM person_profile_vector"), "3|interest|1.0;");
    EXPECT_EQ(foreign_key_violations(db), 0);
    EXPECT_EQ(int_of(db, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'agent_data_revision_context_%'"), 33);
  }
}

TEST(VersionSteps250To254, ContextClaimStepPutsThePragmaBackWhenTheRebuildFails) {
  for (int legacy : {0, 1}) {
    SCOPED_TRACE("legacy_alter_table " + std::to_string(legacy));
    Connection db = open_at(253);
    // An attribute table whose field list lacks the fragment the step widens.
    ASSERT_TRUE(db.exec("DROP TABLE identity_attribute_observation; "
                        "CREATE TABLE identity_attribute_observation (id INTEGER PRIMARY KEY, field TEXT);"));
    ASSERT_TRUE(db.exec("PRAGMA legacy_alter_table=" + std::to_string(legacy)));
    auto stepped = schema::step_to_254(db);
    ASSERT_FALSE(stepped.has_value());
    EXPECT_EQ(stepped.error().kind, StoreErrorKind::schema_error);
    EXPECT_EQ(int_of(db, "PRAGMA legacy_alter_table"), legacy);
  }
}

// ---- 253 → 254: the rewrite of stored version-2 stage results ----

// Job J prepared request R1 at sequence 1 and got its answer at 2; its input
// froze profiles with digest "d1". One stage-0 intent for window W made R1.
constexpr const char* kStageRows = R"SQL(
INSERT INTO context_memory_job_input(job_id, payload_json, payload_sha256)
  VALUES (printf('%064d',1), json_object('frozen_profiles_json','{"digest":"d1"}'), printf('%064d',0));
INSERT INTO intelligence_analysis_job_result(job_id, sequence, unit_id, kind, payload_json, payload_sha256, created_at) VALUES
  (printf('%064d',1), 1, 'context-v2-stage-0', 'context_v2_stage.v1',
   json_object('state','prepared','payload',json_object('request_id',printf('%036d',1))), printf('%064d',0), 1),
  (printf('%064d',1), 2, 'context-v2-stage-0', 'context_v2_stage.v1',
   '{"state":"answered","payload":{"facts":[1,2]}}', printf('%064d',0), 1),
  (printf('%064d',1), 3, 'window', 'context_v2_window.v1', '{"pending_local":["k0"]}', printf('%064d',0), 1),
  (printf('%064d',1), 4, 'window', 'context_v2_window.v1', '{"pending_local":["k1","k2"]}', printf('%064d',0), 1);
INSERT INTO context_memory_v2_stage_intent(window_key, stage, account_hash, request_id, request_sha256)
  VALUES (printf('%064d',7), 0, printf('%064d',8), printf('%036d',1), printf('%064d',0));
INSERT INTO context_memory_v2_completion(window_key, account_hash, verification_complete)
  VALUES (printf('%064d',7), printf('%064d',8), 0);
)SQL";

TEST(VersionSteps250To254, StoredStageResultsBecomeAnswersAndPendingKeys) {
  Connection db = open_at(254);
  ASSERT_TRUE(db.exec(kStageRows));
  const std::string rewrite = std::string(schema::kStageAnswerRewrite) + std::string(schema::kPendingLocalRewrite);
  const std::string run_rewrite = "; " + rewrite;
  auto with = [&](const char* change) { return std::string(change) + run_rewrite; };
  constexpr const char* kOutcome =
      "SELECT (SELECT answer_json FROM context_memory_v2_stage_intent), "
      "(SELECT pending_local_json FROM context_memory_v2_completion)";
  const std::string as_stored = with("SELECT 1");
  const std::string oversize = with(
      "UPDATE intelligence_analysis_job_result SET payload_json=json_object('state','answered','payload',"
      "json_object('text',hex(zeroblob(524288)))) WHERE sequence=2");
  const std::string gap = with("UPDATE intelligence_analysis_job_result SET sequence=5 WHERE sequence=2");
  const std::string other_unit =
      with("UPDATE intelligence_analysis_job_result SET unit_id='context-v2-stage-1' WHERE sequence=2");
  const std::string other_request =
      with("UPDATE context_memory_v2_stage_intent SET request_id=printf('%036d',2)");
  const std::string empty_latest =
      with("UPDATE intelligence_analysis_job_result SET payload_json='{\"pending_local\":[]}' WHERE sequence=4");
  const std::string verified = with("UPDATE context_memory_v2_completion SET verification_complete=1");
  const std::string later_stage = with("UPDATE context_memory_v2_stage_intent SET stage=1");
  const StepCase cases[] = {
      {"the answer of the prepared request, with the latest window keys", as_stored.c_str(), nullptr, kOutcome,
       R"({"window_digest":"d1","payload":{"facts":[1,2]}}|["k1","k2"];)"},
      {"an answer over 1048576 bytes is left out", oversize.c_str(), nullptr, kOutcome, "<null>|<null>;"},
      {"an answer not right after its preparation", gap.c_str(), nullptr, kOutcome, "<null>|<null>;"},
      {"an answer of another unit", other_unit.c_str(), nullptr, kOutcome, "<null>|<null>;"},
      {"an intent that made another request", other_request.c_str(), nullptr, kOutcome, "<null>|<null>;"},
      {"a latest window result without keys", empty_latest.c_str(), nullptr, kOutcome,
       R"({"window_digest":"d1","payload":{"facts":[1,2]}}|<null>;)"},
      {"a verified completion keeps no keys", verified.c_str(), nullptr, kOutcome,
       R"({"window_digest":"d1","payload":{"facts":[1,2]}}|<null>;)"},
      {"keys follow only the stage-0 intent", later_stage.c_str(), nullptr, kOutcome,
       R"({"window_digest":"d1","payload":{"facts":[1,2]}}|<null>;)"},
  };
  run_cases(db, cases);
}

}  // namespace
}  // namespace velk::graph
