// Base schema text. The CREATE texts are a file format: later steps find and
// replace fragments of them, so change them only together with a migration.
#include "velk-graph/src/storage/migration/base_schema.h"

namespace velk::graph::schema {

const std::string_view kBaseProfilesDerived = R"SQL(CREATE TABLE profile_snapshot (
  id TEXT PRIMARY KEY,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  version INTEGER NOT NULL CHECK(version > 0),
  model_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  task_version TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('complete', 'partial')),
  summary TEXT NOT NULL DEFAULT '',
  is_current INTEGER NOT NULL CHECK(is_current IN (0, 1)),
  created_at INTEGER NOT NULL,
  UNIQUE (person_id, version)
);
CREATE UNIQUE INDEX one_current_profile_snapshot ON profile_snapshot(person_id) WHERE is_current = 1;
CREATE TRIGGER immutable_profile_snapshot_update BEFORE UPDATE OF id, person_id, version, model_id, task_id, task_version, state, summary, created_at ON profile_snapshot
BEGIN
  SELECT RAISE(ABORT, 'profile_snapshot content is immutable');
END;
CREATE TABLE profile_observation (
  id TEXT PRIMARY KEY,
  snapshot_id TEXT NOT NULL REFERENCES profile_snapshot(id),
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  facet TEXT NOT NULL CHECK(facet IN ( 'expertise', 'topic', 'need', 'offer', 'role_fit', 'relationship_style', 'communication_preference', 'ask_readiness' )),
  value TEXT NOT NULL CHECK(length(trim(value)) > 0),
  value_fingerprint TEXT NOT NULL,
  score REAL CHECK(score IS NULL OR (score >= 0.0 AND score <= 1.0)),
  confidence REAL NOT NULL CHECK(confidence >= 0.0 AND confidence <= 1.0),
  status TEXT NOT NULL CHECK(status IN ( 'observed', 'inferred', 'confirmed', 'rejected', 'unknown' )),
  model_id TEXT NOT NULL,
  task_id TEXT NOT NULL,
  task_version TEXT NOT NULL,
  contradiction_key TEXT,
  stale_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX profile_observation_current ON profile_observation(person_id, facet, snapshot_id, id);
CREATE INDEX profile_observation_fingerprint ON profile_observation(person_id, facet, value_fingerprint);
CREATE TRIGGER immutable_profile_observation_update BEFORE UPDATE OF id, snapshot_id, person_id, facet, value, value_fingerprint, score, confidence, status, model_id, task_id, task_version, contradiction_key, created_at ON profile_observation
BEGIN
  SELECT RAISE(ABORT, 'profile_observation content is immutable');
END;
CREATE TABLE profile_observation_evidence (
  observation_id TEXT NOT NULL REFERENCES profile_observation(id) ON DELETE CASCADE,
  revision_id INTEGER NOT NULL REFERENCES message_revision(id),
  artifact_id TEXT NOT NULL,
  chat_external_id TEXT NOT NULL,
  message_external_id TEXT NOT NULL,
  revision_no INTEGER NOT NULL CHECK(revision_no > 0),
  PRIMARY KEY (observation_id, revision_id)
);
CREATE INDEX profile_evidence_by_revision ON profile_observation_evidence(revision_id, observation_id);
CREATE TABLE profile_feedback (
  id TEXT PRIMARY KEY,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id),
  subject_identity_id INTEGER REFERENCES source_identity(id),
  observation_id TEXT REFERENCES profile_observation(id),
  facet TEXT NOT NULL CHECK(facet IN ( 'expertise', 'topic', 'need', 'offer', 'role_fit', 'relationship_style', 'communication_preference', 'ask_readiness' )),
  target_fingerprint TEXT,
  action TEXT NOT NULL CHECK(action IN ('confirm', 'reject', 'override', 'mark_unknown')),
  corrected_value TEXT,
  corrected_score REAL CHECK(corrected_score IS NULL OR (corrected_score >= 0.0 AND corrected_score <= 1.0)),
  corrected_confidence REAL CHECK(corrected_confidence IS NULL OR (corrected_confidence >= 0.0 AND corrected_confidence <= 1.0)),
  reason TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL
);
CREATE INDEX profile_feedback_history ON profile_feedback(identity_id, created_at DESC, id DESC);
CREATE INDEX profile_feedback_precedence ON profile_feedback(identity_id, facet, target_fingerprint, created_at DESC, id DESC);
CREATE INDEX profile_feedback_subject ON profile_feedback(subject_identity_id, created_at DESC, id DESC);
CREATE TRIGGER immutable_profile_feedback_update BEFORE UPDATE ON profile_feedback
BEGIN
  SELECT RAISE(ABORT, 'profile_feedback is append-only');
END;
CREATE TRIGGER immutable_profile_feedback_delete BEFORE DELETE ON profile_feedback
BEGIN
  SELECT RAISE(ABORT, 'profile_feedback is append-only');
END;
CREATE TABLE profile_feedback_impact (
  feedback_id TEXT NOT NULL REFERENCES profile_feedback(id),
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal > 0),
  component TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  reason TEXT NOT NULL,
  PRIMARY KEY (feedback_id, ordinal),
  UNIQUE (feedback_id, component, entity_id)
);
CREATE INDEX profile_feedback_impact_person ON profile_feedback_impact(person_id, feedback_id);
CREATE TABLE profile_recompute_queue (
  id TEXT PRIMARY KEY,
  feedback_id TEXT NOT NULL REFERENCES profile_feedback(id),
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  component TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('pending', 'applied', 'resolved')),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE (feedback_id, component, entity_id)
);
CREATE INDEX profile_recompute_pending ON profile_recompute_queue(state, person_id, created_at, id);
CREATE TABLE relationship_signal (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  dimension TEXT NOT NULL,
  window_kind TEXT NOT NULL CHECK(window_kind IN ('all_time','last_30d','last_90d','last_365d')),
  value REAL NOT NULL,
  sample_size INTEGER NOT NULL CHECK(sample_size >= 0),
  algorithm_version INTEGER NOT NULL CHECK(algorithm_version >= 1),
  computed_at INTEGER NOT NULL,
  PRIMARY KEY (person_id, dimension, window_kind, algorithm_version)
);
CREATE INDEX relationship_signal_by_dimension ON relationship_signal(dimension, window_kind, algorithm_version);
CREATE TABLE relationship_snapshot (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  algorithm_version INTEGER NOT NULL CHECK(algorithm_version >= 1),
  computed_at INTEGER NOT NULL,
  initiation_ratio REAL CHECK(initiation_ratio IS NULL OR (initiation_ratio BETWEEN 0 AND 1)),
  reply_latency_inbound_p50 INTEGER CHECK(reply_latency_inbound_p50 IS NULL OR reply_latency_inbound_p50 >= 0),
  reply_latency_outbound_p50 INTEGER CHECK(reply_latency_outbound_p50 IS NULL OR reply_latency_outbound_p50 >= 0),
  volume_balance REAL CHECK(volume_balance IS NULL OR (volume_balance BETWEEN 0 AND 1)),
  reciprocity REAL CHECK(reciprocity IS NULL OR (reciprocity BETWEEN 0 AND 1)),
  responsiveness REAL CHECK(responsiveness IS NULL OR (responsiveness BETWEEN 0 AND 1)),
  episode_depth REAL CHECK(episode_depth IS NULL OR episode_depth >= 0),
  longest_gap_days INTEGER CHECK(longest_gap_days IS NULL OR longest_gap_days >= 0),
  trend_90d REAL,
  trend_365d REAL,
  sample_size INTEGER NOT NULL CHECK(sample_size >= 0),
  last_turn_at INTEGER,
  valid_until INTEGER,
  PRIMARY KEY (person_id, algorithm_version)
);
CREATE TABLE relationship_context (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  context TEXT NOT NULL CHECK(context IN ('family','work','client','community','unknown')),
  confidence REAL NOT NULL CHECK(confidence BETWEEN 0 AND 1),
  derived_from TEXT NOT NULL CHECK(derived_from IN ('deterministic','model')),
  algorithm_version INTEGER NOT NULL CHECK(algorithm_version >= 1),
  computed_at INTEGER NOT NULL
);
CREATE TABLE relationship_context_override (
  id INTEGER PRIMARY KEY,
  identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  context TEXT NOT NULL CHECK(context IN ('family','work','client','community','unknown')),
  note TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL,
  superseded_at INTEGER
);
CREATE INDEX relationship_context_override_history ON relationship_context_override(identity_id, created_at);
CREATE UNIQUE INDEX relationship_context_override_active ON relationship_context_override(identity_id) WHERE superseded_at IS NULL;
CREATE TRIGGER immutable_relationship_context_override BEFORE UPDATE OF identity_id, context, note, created_at ON relationship_context_override
BEGIN
  SELECT RAISE(ABORT, 'relationship_context_override is append-only');
END;
CREATE TABLE person_owner_choice (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  field TEXT NOT NULL CHECK(field IN ('display_name','organization','job_title','headline','relationship_context')),
  attribute_observation_id INTEGER REFERENCES identity_attribute_observation(id) ON DELETE CASCADE,
  context_override_id INTEGER REFERENCES relationship_context_override(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (person_id, field),
  CHECK((field = 'relationship_context' AND context_override_id IS NOT NULL AND attribute_observation_id IS NULL) OR (field <> 'relationship_context' AND attribute_observation_id IS NOT NULL AND context_override_id IS NULL))
);
CREATE TABLE derived_layer_state (
  layer TEXT PRIMARY KEY,
  version INTEGER NOT NULL CHECK(version >= 0),
  rows_written INTEGER NOT NULL CHECK(rows_written >= 0),
  rebuilt_at INTEGER NOT NULL,
  source_change_seq INTEGER NOT NULL DEFAULT 0 CHECK(source_change_seq >= 0)
);
CREATE TABLE source_change_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  seq INTEGER NOT NULL CHECK(seq >= 0),
  covered_seq INTEGER NOT NULL DEFAULT 0 CHECK(covered_seq >= 0),
  last_uncovered_seq INTEGER NOT NULL DEFAULT 0 CHECK(last_uncovered_seq >= 0)
);
CREATE TRIGGER source_change_uncovered AFTER UPDATE OF seq ON source_change_state WHEN NEW.seq <> OLD.seq AND NEW.covered_seq <> NEW.seq
BEGIN
  UPDATE source_change_state SET last_uncovered_seq = NEW.seq WHERE id = NEW.id;
END;
CREATE TRIGGER resolution_revision_on_source_change AFTER UPDATE OF seq ON source_change_state WHEN NEW.seq <> OLD.seq
BEGIN
  UPDATE identity_resolution_state SET revision = revision + 1 WHERE id = 'default';
END;
CREATE TABLE identity_resolution_state (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  revision INTEGER NOT NULL CHECK(revision >= 0)
);
CREATE TABLE profile_decision_cache (
  cache_key TEXT PRIMARY KEY,
  entry_json TEXT NOT NULL,
  stored_at INTEGER NOT NULL
);
CREATE TABLE profile_recompute_request (
  person_id INTEGER NOT NULL UNIQUE REFERENCES person(id) ON DELETE CASCADE,
  reason TEXT NOT NULL CHECK(reason IN ('synchronized_messages','identity_changed')),
  state TEXT NOT NULL DEFAULT 'pending' CHECK(state IN ('pending','running')),
  enqueued_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE person_dirty_layer (
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  layer TEXT NOT NULL CHECK(layer IN ('group','relationship','topics','context','tier')),
  PRIMARY KEY (person_id, layer)
);
CREATE TABLE chat_dirty_layer (
  chat_id INTEGER NOT NULL REFERENCES chat(id) ON DELETE CASCADE,
  layer TEXT NOT NULL CHECK(layer IN ('episode','edge')),
  PRIMARY KEY (chat_id, layer)
);
)SQL";

}  // namespace velk::graph::schema
