#pragma once
// A plain in-memory database holding, as far as the written pieces allow, the
// schema a build reaches just before the version step to 255: creation up to
// the message search map, the context memory tables, the backup batches and
// the members of the creation inner chain, in creation order, foreign keys
// off. Stand-ins replace what pieces not written yet create, reduced to what
// the steps from 255 on read (see `kStandInsBefore255`).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/backup_touch_steps.h"
#include "velk-graph/src/storage/migration/contact_projection_membership.h"
#include "velk-graph/src/storage/migration/context_memory_tables.h"
#include "velk-graph/src/storage/migration/creation_batches_backup.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/ensure_apple_sources.h"
#include "velk-graph/src/storage/migration/ensure_owner_gmail.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"
#include "velk-graph/src/storage/migration/inner_chain_owner_identity.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/migration/step_helpers.h"
#include "velk-graph/tests/support/creation_through_search_map.h"

namespace velk::graph::test {

// Stand-ins for objects of pieces still being written (besides the payload
// table and the bio attribute field below):
// - the identity change journal, its watch row table and two journal
//   triggers of `person_identity_link` (step to 251);
// - the band consent table as the step to 254 creates it;
// - the payload digest table of backup imports (without its content index,
//   which the step to 262 creates when absent);
// - `goal_event` (goal sequences) and `agent_proposal` (agent proposals),
//   reduced to the columns the later indexes use.
inline constexpr const char* kStandInsBefore255 = R"SQL(
CREATE TABLE identity_change_watch (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  token INTEGER NOT NULL
) STRICT;
CREATE TABLE identity_change_journal (
  seq INTEGER PRIMARY KEY,
  identity_id INTEGER,
  person_id INTEGER,
  identifier_id INTEGER
) STRICT;
CREATE TRIGGER identity_journal_link_insert AFTER INSERT ON person_identity_link WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(NEW.identity_id,NEW.person_id);
END;
CREATE TRIGGER identity_journal_link_delete AFTER DELETE ON person_identity_link WHEN EXISTS(SELECT 1 FROM identity_change_watch)
BEGIN
  INSERT INTO identity_change_journal(identity_id,person_id) VALUES(OLD.identity_id,OLD.person_id);
END;
CREATE TABLE settings_context_memory_band_consent (
  id TEXT NOT NULL PRIMARY KEY CHECK(id='default'),
  band INTEGER CHECK(band BETWEEN 0 AND 4),
  origin TEXT NOT NULL CHECK(origin IN ('velk_cloud_preset','data_settings')),
  revision INTEGER NOT NULL CHECK(revision>0),
  scope TEXT NOT NULL DEFAULT 'personal' CHECK(scope IN ('personal','personal_with_intros','participating_groups')),
  CHECK(origin<>'velk_cloud_preset' OR (band IS NOT NULL AND band=0 AND scope='personal'))
) STRICT;
CREATE TABLE IF NOT EXISTS backup_import_payload_digest (
  provenance_id TEXT NOT NULL REFERENCES backup_import_provenance(id) ON DELETE CASCADE,
  sha256 TEXT NOT NULL REFERENCES backup_payload_content(sha256) ON DELETE RESTRICT,
  byte_length INTEGER NOT NULL CHECK(byte_length BETWEEN 1 AND 419430400),
  PRIMARY KEY (provenance_id,sha256)
);
CREATE TABLE goal_event (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  goal_logical_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  payload_json TEXT NOT NULL
);
CREATE TABLE agent_proposal (
  id TEXT PRIMARY KEY,
  ingested_at INTEGER NOT NULL
);
)SQL";

template <StoreResult<bool> (*Run)(Connection&)>
StoreStatus without_report(Connection& db) {
  if (auto changed = Run(db); !changed) return fail(changed.error());
  return {};
}

// The payload table as a fresh build leaves it before 255: the base
// allowlist, then the goal tables (as the goal sequences step adds them).
inline StoreStatus create_payload_table_before_255(Connection& db) {
  using namespace schema;
  if (auto s = ensure_backup_payload_allowlist(db, kBackupImportPayloadBaseText, kBackupPayloadBaseAllowlist); !s) {
    return s;
  }
  static constexpr std::string_view kGoalTables[] = {"goal_sequence", "goal_step", "goal_event",
                                                     "goal_member_decision"};
  return ensure_backup_payload_allowlist(db, backup_payload_create_text(), kGoalTables);
}

// The bio field of attribute observations, as the step to 254 widens it.
inline StoreStatus allow_bio_attribute(Connection& db) {
  return schema::with_legacy_alter_table(db, [&] {
    return rebuild_table_definition(db, "identity_attribute_observation", "'group_label','is_company'",
                                    "'group_label','is_company','bio'");
  });
}

inline StoreStatus run_stand_ins_before_255(Connection& db) { return db.exec(kStandInsBefore255); }

inline StoreStatus build_before_255(Connection& db) {
  if (auto s = build_through_search_map(db); !s) return s;
  using namespace schema;
  // The creation inner chain in its order; the machine contact projection
  // member is left out: it needs the touch-event table of a piece still
  // being written, and nothing here reads what it creates.
  StoreStatus (*const pieces[])(Connection&) = {
      &create_context_memory_tables,
      &run_backup_import_batches,
      &without_report<ensure_hosted_analysis_tables>,
      &ensure_ai_execution_schema,
      &without_report<ensure_harness_provider_tables>,
      &ensure_contact_projection_membership,
      &create_owner_annotation_tables,
      &create_circle_invite_tables,
      &widen_checks_and_create_apple_source_tables,
      &check_identity_identifier_regions,
      &add_address_book_columns_and_owner_notes,
      &ensure_backup_history_codec,
      &without_report<ensure_apple_call_source>,
      &without_report<ensure_apple_chat_tables>,
      &add_owner_phone_region,
      &without_report<ensure_apple_calendar_source>,
      &create_strategy_outcome_triggers,
      &create_import_bookkeeping_tables,
      &without_report<ensure_owner_affiliation_tables>,
      &ensure_connection_map_tables,
      &ensure_agent_threads,
      &check_mesh_request_question_id,
      &check_agent_engine_lists,
      &create_mesh_coverage_tables,
      &widen_person_channel_kinds,
      &without_report<ensure_gmail_classification>,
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
      &create_payload_table_before_255,
      &allow_bio_attribute,
      &run_stand_ins_before_255,
  };
  for (auto piece : pieces) {
    if (auto ran = piece(db); !ran) return ran;
  }
  return {};
}

// An open in-memory database built as above; foreign keys are off.
inline Connection open_before_255() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return Connection();
  Connection db = std::move(*opened);
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=OFF").has_value());
  auto built = build_before_255(db);
  EXPECT_TRUE(built.has_value()) << built.error().describe();
  return db;
}

}  // namespace velk::graph::test
