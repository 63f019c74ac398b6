#pragma once
// A plain in-memory database for the schema step helpers: the schema as
// creation builds it up to the message search map, the context memory
// tables, and small stand-ins for the tables that later steps create (with
// the columns the helpers read). Foreign keys are off.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/context_memory_tables.h"
#include "velk-graph/tests/support/creation_through_search_map.h"

namespace velk::graph::test {

inline constexpr const char* kStepHelperStandIns = R"SQL(
CREATE TABLE IF NOT EXISTS person_owner_state (person_id INTEGER PRIMARY KEY, hidden INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS mail_cold_candidate (person_id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS gmail_mail_classification (revision_id INTEGER PRIMARY KEY, category TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS rule_merge_name (
  identity_id INTEGER PRIMARY KEY REFERENCES source_identity(id) ON DELETE CASCADE,
  revision BLOB NOT NULL DEFAULT (randomblob(16)) CHECK(length(revision)=16),
  dirty INTEGER NOT NULL DEFAULT 1 CHECK(dirty IN (0,1)),
  name_key TEXT,
  CHECK(dirty=0 OR name_key IS NULL)
) STRICT;
ALTER TABLE artifact_blob ADD COLUMN telegram_call_metadata_checked INTEGER NOT NULL DEFAULT 0 CHECK(telegram_call_metadata_checked IN (0,1));
CREATE TABLE IF NOT EXISTS telegram_call (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  external_id TEXT NOT NULL,
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  message_id INTEGER PRIMARY KEY REFERENCES message(id) ON DELETE CASCADE,
  revision_id INTEGER NOT NULL REFERENCES message_revision(id) ON DELETE CASCADE,
  peer_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  occurred_at INTEGER,
  duration_seconds INTEGER CHECK(duration_seconds BETWEEN 0 AND 2147483647),
  discard_reason TEXT CHECK(length(CAST(discard_reason AS BLOB)) <= 64),
  direction TEXT NOT NULL CHECK(direction IN ('incoming','outgoing')),
  state TEXT NOT NULL CHECK(state IN ('completed','missed','not_connected','other')),
  medium TEXT NOT NULL CHECK(medium IN ('telegram_audio','telegram_video')),
  UNIQUE (account_id,external_id)
);
CREATE TABLE IF NOT EXISTS context_unit (
  id INTEGER PRIMARY KEY,
  unit_key TEXT NOT NULL UNIQUE,
  source_kind TEXT NOT NULL CHECK(source_kind IN ('chat', 'mail')),
  chat_id INTEGER,
  mail_revision_id INTEGER,
  author_identity_id INTEGER,
  first_message_id INTEGER NOT NULL,
  last_message_id INTEGER NOT NULL,
  first_at INTEGER NOT NULL,
  last_at INTEGER NOT NULL,
  representative_message_id INTEGER NOT NULL,
  representative_revision_id INTEGER NOT NULL,
  part INTEGER,
  member_count INTEGER NOT NULL,
  body_bytes INTEGER NOT NULL,
  header_bytes INTEGER NOT NULL,
  text_hash TEXT NOT NULL,
  noise_only INTEGER NOT NULL,
  context_latest_revision_id INTEGER,
  context_other_revision_id INTEGER,
  stale INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS context_unit_member (
  unit_id INTEGER NOT NULL REFERENCES context_unit(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL,
  revision_id INTEGER NOT NULL,
  PRIMARY KEY (unit_id, ordinal)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS commitment (
  id INTEGER PRIMARY KEY,
  commitment_key TEXT NOT NULL UNIQUE,
  subject_identity_id INTEGER NOT NULL,
  direction TEXT NOT NULL,
  text TEXT NOT NULL,
  due_at INTEGER,
  source_kind TEXT NOT NULL CHECK(source_kind IN ('t5_brief','mail_thread','w1_open_loop')),
  locator_kind TEXT NOT NULL,
  locator INTEGER NOT NULL,
  occurred_at INTEGER,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('open','done'))
);
CREATE INDEX IF NOT EXISTS commitment_by_subject ON commitment(subject_identity_id, status);
CREATE INDEX IF NOT EXISTS commitment_open_by_due ON commitment(status, due_at, occurred_at);
CREATE TABLE context_claim (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_claim_binding (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_claim_quote_binding (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_claim_owner_decision (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_portrait (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_intro (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_intro_evidence (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_company (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_company_evidence (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_relation (id INTEGER PRIMARY KEY, v TEXT);
CREATE TABLE context_relation_evidence (id INTEGER PRIMARY KEY, v TEXT);
INSERT OR IGNORE INTO workspace_agent_state(id, epoch, policy_revision, data_revision, updated_at)
  VALUES('default', '0123456789abcdef', 0, 0, 0);
)SQL";

// The database described above; foreign keys are off.
inline Connection open_step_helper_db() {
  Connection db = open_through_search_map();
  if (!db) return db;
  auto context = schema::create_context_memory_tables(db);
  EXPECT_TRUE(context.has_value()) << context.error().describe();
  auto stand_ins = db.exec(kStepHelperStandIns);
  EXPECT_TRUE(stand_ins.has_value()) << error_message(stand_ins);
  return db;
}

inline std::int64_t int_of(Connection& db, const std::string& sql) {
  auto value = db.query_int64(sql);
  EXPECT_TRUE(value.has_value()) << sql;
  return value.value_or(-1);
}

}  // namespace velk::graph::test
