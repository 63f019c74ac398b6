// Base schema text. The CREATE texts are a file format: later steps find and
// replace fragments of them, so change them only together with a migration.
#include "velk-graph/src/storage/migration/base_schema.h"

namespace velk::graph::schema {

const std::string_view kBasePlanning = R"SQL(CREATE TABLE embedding_model_manifest (
  id TEXT PRIMARY KEY,
  model_id TEXT NOT NULL,
  revision TEXT NOT NULL,
  dimension INTEGER NOT NULL CHECK(dimension > 0),
  max_tokens INTEGER NOT NULL CHECK(max_tokens > 0),
  query_prefix TEXT NOT NULL,
  passage_prefix TEXT NOT NULL,
  artifacts_hash TEXT NOT NULL,
  contract_hash TEXT NOT NULL UNIQUE,
  created_at INTEGER NOT NULL,
  source_repo TEXT NOT NULL DEFAULT '',
  licence TEXT NOT NULL DEFAULT '',
  quantization TEXT NOT NULL DEFAULT '',
  pooling TEXT NOT NULL DEFAULT '',
  artifacts_json TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE embedding_generation (
  id TEXT PRIMARY KEY,
  manifest_id TEXT NOT NULL REFERENCES embedding_model_manifest(id),
  backend TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ( 'building', 'active', 'superseded', 'failed', 'cancelled' )),
  created_at INTEGER NOT NULL,
  completed_at INTEGER,
  failure_code TEXT,
  chunker TEXT NOT NULL DEFAULT '',
  seeded_jobs INTEGER NOT NULL DEFAULT 0 CHECK(seeded_jobs >= 0),
  snapshot_cursor TEXT
);
CREATE UNIQUE INDEX one_active_embedding_generation ON embedding_generation((1)) WHERE state = 'active';
CREATE TABLE evidence_embedding_chunk (
  id TEXT PRIMARY KEY,
  revision_id INTEGER NOT NULL REFERENCES message_revision(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
  content_hash TEXT NOT NULL,
  chunk_text TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (revision_id, ordinal)
);
CREATE INDEX embedding_chunk_by_revision ON evidence_embedding_chunk(revision_id, ordinal);
CREATE TABLE embedding_generation_job (
  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,
  chunk_id TEXT NOT NULL REFERENCES evidence_embedding_chunk(id) ON DELETE CASCADE,
  state TEXT NOT NULL CHECK(state IN ('pending', 'complete', 'failed', 'cancelled')),
  updated_at INTEGER NOT NULL,
  failure_code TEXT,
  PRIMARY KEY (generation_id, chunk_id)
);
CREATE INDEX embedding_job_pending ON embedding_generation_job(generation_id, state, chunk_id);
CREATE TABLE embedding_vector (
  generation_id TEXT NOT NULL REFERENCES embedding_generation(id) ON DELETE CASCADE,
  chunk_id TEXT NOT NULL REFERENCES evidence_embedding_chunk(id) ON DELETE CASCADE,
  dimension INTEGER NOT NULL CHECK(dimension > 0),
  vector_hash TEXT NOT NULL,
  vector_blob BLOB NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (generation_id, chunk_id)
);
CREATE TABLE project (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL CHECK(length(trim(name)) > 0),
  description TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  archived_at INTEGER,
  one_liner TEXT NOT NULL DEFAULT '',
  target_audience_json TEXT NOT NULL DEFAULT '[]',
  value_propositions_json TEXT NOT NULL DEFAULT '[]',
  proof_json TEXT NOT NULL DEFAULT '[]',
  assets_json TEXT NOT NULL DEFAULT '[]',
  links_json TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE goal_version (
  id TEXT PRIMARY KEY,
  logical_id TEXT NOT NULL,
  project_id TEXT NOT NULL REFERENCES project(id),
  version INTEGER NOT NULL CHECK(version > 0),
  goal_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  constraints_json TEXT NOT NULL DEFAULT '{"schema_version":"goal-constraints.v1","excluded_identity_ids":[],"excluded_topic_ids":[],"excluded_tactics":[],"effort_budget":20,"max_actions":10,"max_asks_per_person":1,"cooldown_days":14,"do_not_contact_identity_ids":[]}',
  UNIQUE (logical_id, version)
);
CREATE INDEX goal_version_latest ON goal_version(logical_id, version DESC);
CREATE TRIGGER immutable_goal_version_update BEFORE UPDATE ON goal_version
BEGIN
  SELECT RAISE(ABORT, 'goal_version is immutable');
END;
CREATE TRIGGER immutable_goal_version_delete BEFORE DELETE ON goal_version
BEGIN
  SELECT RAISE(ABORT, 'goal_version is immutable');
END;
CREATE TABLE strategy_run (
  id TEXT PRIMARY KEY,
  goal_version_id TEXT NOT NULL REFERENCES goal_version(id),
  request_key TEXT NOT NULL UNIQUE,
  run_version INTEGER NOT NULL CHECK(run_version > 0),
  request_json TEXT NOT NULL,
  response_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (goal_version_id, run_version)
);
CREATE TRIGGER immutable_strategy_run_update BEFORE UPDATE ON strategy_run
BEGIN
  SELECT RAISE(ABORT, 'strategy_run is immutable');
END;
CREATE TRIGGER immutable_strategy_run_delete BEFORE DELETE ON strategy_run
BEGIN
  SELECT RAISE(ABORT, 'strategy_run is immutable');
END;
CREATE TABLE strategy_plan (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL UNIQUE REFERENCES strategy_run(id),
  status TEXT NOT NULL CHECK(status IN ('ready', 'partial', 'empty')),
  snapshot_json TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TRIGGER immutable_strategy_plan_update BEFORE UPDATE ON strategy_plan
BEGIN
  SELECT RAISE(ABORT, 'strategy_plan is immutable');
END;
CREATE TRIGGER immutable_strategy_plan_delete BEFORE DELETE ON strategy_plan
BEGIN
  SELECT RAISE(ABORT, 'strategy_plan is immutable');
END;
CREATE TABLE strategy_action (
  id TEXT PRIMARY KEY,
  plan_id TEXT NOT NULL REFERENCES strategy_plan(id),
  action_key TEXT NOT NULL,
  ordinal INTEGER NOT NULL CHECK(ordinal > 0),
  snapshot_json TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  UNIQUE (plan_id, action_key),
  UNIQUE (plan_id, ordinal)
);
CREATE TRIGGER immutable_strategy_action_update BEFORE UPDATE ON strategy_action
BEGIN
  SELECT RAISE(ABORT, 'strategy_action is immutable');
END;
CREATE TRIGGER immutable_strategy_action_delete BEFORE DELETE ON strategy_action
BEGIN
  SELECT RAISE(ABORT, 'strategy_action is immutable');
END;
CREATE TABLE strategy_action_outcome (
  id TEXT PRIMARY KEY,
  action_id TEXT NOT NULL REFERENCES strategy_action(id),
  outcome_kind TEXT NOT NULL,
  notes TEXT NOT NULL DEFAULT '',
  occurred_at INTEGER NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE INDEX strategy_outcomes_by_action ON strategy_action_outcome(action_id);
CREATE INDEX strategy_outcome_timeline ON strategy_action_outcome(occurred_at DESC, id DESC);
CREATE TABLE strategy_action_status (
  action_id TEXT PRIMARY KEY REFERENCES strategy_action(id),
  status TEXT NOT NULL CHECK(status IN ( 'proposed', 'accepted', 'deferred', 'rejected', 'executed', 'waiting', 'completed' )),
  updated_at INTEGER NOT NULL
);
CREATE TABLE strategy_action_event (
  id TEXT PRIMARY KEY,
  action_id TEXT NOT NULL REFERENCES strategy_action(id),
  from_status TEXT,
  to_status TEXT NOT NULL CHECK(to_status IN ( 'proposed', 'accepted', 'deferred', 'rejected', 'executed', 'waiting', 'completed' )),
  feedback_reason TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX strategy_action_event_timeline ON strategy_action_event(action_id, created_at, id);
)SQL";

}  // namespace velk::graph::schema
