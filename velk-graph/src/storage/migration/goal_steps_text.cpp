// Schema text: a file format — later steps find and replace fragments of
// these CREATE texts, so change them only together with a migration.
#include "velk-graph/src/storage/migration/goal_steps.h"

namespace velk::graph::schema {

const std::string_view kGoalTables = R"SQL(CREATE TABLE goal_sequence (
  sequence_id TEXT PRIMARY KEY CHECK(length(sequence_id) BETWEEN 1 AND 64),
  goal_logical_id TEXT NOT NULL CHECK(length(goal_logical_id) BETWEEN 1 AND 128),
  action_id TEXT NOT NULL CHECK(length(action_id) BETWEEN 1 AND 256),
  person_anchor TEXT NOT NULL CHECK(length(person_anchor) BETWEEN 2 AND 4096 AND json_valid(person_anchor) AND json_type(person_anchor) = 'array'),
  path_kind TEXT NOT NULL CHECK(path_kind IN ('direct','via_person','via_group','via_circle')),
  approach_id TEXT NOT NULL CHECK(length(approach_id) BETWEEN 1 AND 256),
  template_id TEXT NOT NULL CHECK(template_id IN ('direct_v1','bridge_v1','bridge_validate_v1','group_v1','circle_v1','meet_prep_v1')),
  template_version INTEGER NOT NULL CHECK(template_version >= 1),
  status TEXT NOT NULL CHECK(status IN ('active','superseded','done','needs_revalidation')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
);
CREATE INDEX goal_sequence_by_goal ON goal_sequence(goal_logical_id, status, created_at);
CREATE INDEX goal_sequence_by_action ON goal_sequence(action_id);
CREATE TABLE goal_step (
  step_id TEXT PRIMARY KEY CHECK(length(step_id) BETWEEN 1 AND 64),
  sequence_id TEXT NOT NULL REFERENCES goal_sequence(sequence_id),
  template_version INTEGER NOT NULL CHECK(template_version >= 1),
  ordinal INTEGER NOT NULL CHECK(ordinal BETWEEN 1 AND 8),
  action TEXT NOT NULL CHECK(action IN ('message','followup','followup_final','bridge_ask','intro_ask','followup_bridge','validate','public_touch','circle_ask','meet_prep')),
  recipient_kind TEXT NOT NULL CHECK(recipient_kind IN ('target','bridge','group','circle','owner')),
  recipient_anchor TEXT CHECK(recipient_anchor IS NULL OR (length(recipient_anchor) BETWEEN 2 AND 4096 AND json_valid(recipient_anchor) AND json_type(recipient_anchor) = 'array')),
  group_subject TEXT CHECK(group_subject IS NULL OR length(group_subject) BETWEEN 1 AND 256),
  channel_medium TEXT CHECK(channel_medium IS NULL OR channel_medium IN ('telegram','whatsapp','email','phone','facetime','linkedin','x','facebook','imessage')),
  depends_on TEXT NOT NULL CHECK(length(depends_on) <= 1024 AND json_valid(depends_on) AND json_type(depends_on) = 'array'),
  branch_guard TEXT NOT NULL CHECK(branch_guard IN ('none','knows','no','intro','reaction')),
  cadence_days INTEGER NOT NULL CHECK(cadence_days BETWEEN 0 AND 365),
  timeout_days INTEGER CHECK(timeout_days IS NULL OR timeout_days BETWEEN 1 AND 365),
  template_node TEXT NOT NULL CHECK(length(template_node) BETWEEN 1 AND 64 AND NOT template_node GLOB '*[^a-z0-9_.]*'),
  semantic_digest TEXT NOT NULL CHECK(length(semantic_digest) = 16 AND NOT semantic_digest GLOB '*[^0-9a-f]*'),
  state TEXT NOT NULL CHECK(state IN ('planned','done','skipped','superseded')),
  done_at INTEGER CHECK(done_at IS NULL OR done_at >= 0),
  done_via TEXT CHECK(done_via IS NULL OR done_via IN ('owner','agent_confirmed')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  owner_text TEXT CHECK(owner_text IS NULL OR length(owner_text) BETWEEN 1 AND 280),
  owner_channel_medium TEXT CHECK(owner_channel_medium IS NULL OR owner_channel_medium IN ('telegram','whatsapp','email','phone','facetime','linkedin','x','facebook','imessage')),
  owner_edit_key TEXT CHECK(owner_edit_key IS NULL OR length(owner_edit_key) BETWEEN 1 AND 256),
  owner_edited_at INTEGER CHECK(owner_edited_at IS NULL OR owner_edited_at >= 0),
  decision_note TEXT CHECK(decision_note IS NULL OR length(decision_note) BETWEEN 1 AND 280),
  decision_note_key TEXT CHECK(decision_note_key IS NULL OR length(decision_note_key) BETWEEN 1 AND 256),
  UNIQUE (sequence_id, template_node),
  CHECK((owner_edit_key IS NULL) = (owner_edited_at IS NULL)),
  CHECK((decision_note IS NULL) = (decision_note_key IS NULL)),
  CHECK((state = 'done') = (done_at IS NOT NULL)),
  CHECK((done_at IS NULL) = (done_via IS NULL)),
  CHECK((recipient_kind IN ('target','bridge')) = (recipient_anchor IS NOT NULL)),
  CHECK((recipient_kind = 'group') = (group_subject IS NOT NULL))
);
CREATE INDEX goal_step_by_sequence ON goal_step(sequence_id, ordinal);
CREATE TABLE goal_event (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  goal_logical_id TEXT NOT NULL CHECK(length(goal_logical_id) BETWEEN 1 AND 128),
  at INTEGER NOT NULL CHECK(at >= 0),
  kind TEXT NOT NULL CHECK(kind IN ('goal_created','goal_revised','goal_status','member','step_added','step_rescheduled','step_skipped','step_done','branch_decided','event_reverted','step_timed_out','step_due','step_overdue','goal_stalled','outcome_recorded','outcome_cancelled','refusal_compensated','signal_decided','proposal_decided','replanned','sequence_revalidation')),
  actor TEXT NOT NULL CHECK(actor IN ('owner','velk','agent','system')),
  payload_json TEXT NOT NULL CHECK(length(payload_json) <= 16384 AND json_valid(payload_json) AND json_type(payload_json) = 'object'),
  idempotency_key TEXT NOT NULL UNIQUE CHECK(length(idempotency_key) BETWEEN 1 AND 256)
);
CREATE INDEX goal_event_by_goal ON goal_event(goal_logical_id, seq);
CREATE TRIGGER immutable_goal_event_update BEFORE UPDATE ON goal_event
BEGIN
  SELECT RAISE(ABORT, 'goal_event is immutable');
END;
CREATE TRIGGER immutable_goal_event_delete BEFORE DELETE ON goal_event
BEGIN
  SELECT RAISE(ABORT, 'goal_event is immutable');
END;
CREATE TABLE goal_member_decision (
  goal_logical_id TEXT NOT NULL CHECK(length(goal_logical_id) BETWEEN 1 AND 128),
  person_anchor TEXT NOT NULL CHECK(length(person_anchor) BETWEEN 2 AND 4096 AND json_valid(person_anchor) AND json_type(person_anchor) = 'array'),
  decision TEXT NOT NULL CHECK(decision IN ('include','exclude')),
  at INTEGER NOT NULL CHECK(at >= 0),
  PRIMARY KEY (goal_logical_id, person_anchor)
) WITHOUT ROWID;
CREATE TABLE goal_source_event (
  source_event_key TEXT PRIMARY KEY CHECK(length(source_event_key) = 16 AND NOT source_event_key GLOB '*[^0-9a-f]*'),
  source TEXT NOT NULL CHECK(source IN ('message','mail','group','calendar')),
  observed_at INTEGER NOT NULL CHECK(observed_at >= 0),
  author_person_anchor TEXT NOT NULL CHECK(length(author_person_anchor) BETWEEN 2 AND 4096 AND json_valid(author_person_anchor) AND json_type(author_person_anchor) = 'array'),
  account_ref TEXT NOT NULL CHECK(length(account_ref) BETWEEN 1 AND 256),
  conversation_ref TEXT NOT NULL CHECK(length(conversation_ref) BETWEEN 1 AND 256),
  calendar_state TEXT CHECK(calendar_state IS NULL OR calendar_state IN ('scheduled','occurred','cancelled','declined','deleted')),
  CHECK((source = 'calendar') = (calendar_state IS NOT NULL))
) WITHOUT ROWID;
CREATE INDEX goal_source_event_by_time ON goal_source_event(observed_at);
CREATE TABLE goal_signal (
  goal_logical_id TEXT NOT NULL CHECK(length(goal_logical_id) BETWEEN 1 AND 128),
  step_id TEXT NOT NULL CHECK(length(step_id) BETWEEN 1 AND 64),
  source_event_key TEXT NOT NULL REFERENCES goal_source_event(source_event_key) ON DELETE CASCADE,
  proposed_outcome TEXT NOT NULL CHECK(proposed_outcome IN ('reply','meeting','cancel_outcome')),
  target_outcome_id TEXT CHECK(target_outcome_id IS NULL OR length(target_outcome_id) BETWEEN 1 AND 256),
  hint TEXT CHECK(hint IS NULL OR (length(hint) BETWEEN 1 AND 32 AND NOT hint GLOB '*[^a-z_]*')),
  state TEXT NOT NULL CHECK(state IN ('open','confirmed','dismissed')),
  PRIMARY KEY (goal_logical_id, step_id, source_event_key),
  CHECK((proposed_outcome = 'cancel_outcome') = (target_outcome_id IS NOT NULL))
) WITHOUT ROWID;
CREATE INDEX goal_signal_by_source_event ON goal_signal(source_event_key);
CREATE TABLE goal_projection (
  goal_logical_id TEXT PRIMARY KEY CHECK(length(goal_logical_id) BETWEEN 1 AND 128),
  built_at INTEGER NOT NULL CHECK(built_at >= 0),
  source_revision INTEGER NOT NULL CHECK(source_revision >= 0),
  json TEXT NOT NULL CHECK(length(json) <= 4194304 AND json_valid(json))
) WITHOUT ROWID;
CREATE TABLE agent_contact_grant (
  grant_id TEXT PRIMARY KEY CHECK(length(grant_id) = 64 AND NOT grant_id GLOB '*[^0-9a-f]*'),
  grant_revision INTEGER NOT NULL CHECK(grant_revision >= 1),
  goal_logical_id TEXT NOT NULL CHECK(length(goal_logical_id) BETWEEN 1 AND 128),
  step_id TEXT NOT NULL CHECK(length(step_id) BETWEEN 1 AND 64),
  person_anchor TEXT NOT NULL CHECK(length(person_anchor) BETWEEN 2 AND 4096 AND json_valid(person_anchor) AND json_type(person_anchor) = 'array'),
  identifier_id INTEGER NOT NULL REFERENCES identifier(id) ON DELETE CASCADE,
  granted_at INTEGER NOT NULL CHECK(granted_at >= 0),
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER CHECK(revoked_at IS NULL OR revoked_at >= granted_at),
  CHECK(expires_at > granted_at AND expires_at - granted_at <= 86400)
) WITHOUT ROWID;
CREATE INDEX agent_contact_grant_by_step ON agent_contact_grant(goal_logical_id, step_id);
CREATE INDEX agent_contact_grant_by_identifier ON agent_contact_grant(identifier_id);
CREATE INDEX agent_contact_grant_by_expiry ON agent_contact_grant(expires_at);
)SQL";

const std::string_view kGoalTouchGrantAndReadLogColumns = R"SQL(ALTER TABLE person_touch_event ADD COLUMN step_id TEXT CHECK(step_id IS NULL OR length(step_id) BETWEEN 1 AND 64);
ALTER TABLE person_touch_event ADD COLUMN recipient_role TEXT CHECK(recipient_role IS NULL OR recipient_role IN ('target','bridge'));
CREATE INDEX person_touch_event_by_step ON person_touch_event(step_id) WHERE step_id IS NOT NULL;
ALTER TABLE person_touch_event ADD COLUMN person_anchor TEXT CHECK(person_anchor IS NULL OR (length(person_anchor) BETWEEN 2 AND 4096 AND json_valid(person_anchor) AND json_type(person_anchor) = 'array'));
CREATE TABLE person_touch_anchor_key (
  anchor_key TEXT NOT NULL CHECK(length(anchor_key) = 64 AND NOT anchor_key GLOB '*[^0-9a-f]*'),
  touch_id TEXT NOT NULL REFERENCES person_touch_event(id) ON DELETE CASCADE,
  PRIMARY KEY (anchor_key, touch_id)
) WITHOUT ROWID;
CREATE INDEX person_touch_anchor_key_by_touch ON person_touch_anchor_key(touch_id);
CREATE TRIGGER person_touch_anchor_keys AFTER INSERT ON person_touch_event
BEGIN
  INSERT OR IGNORE INTO person_touch_anchor_key(anchor_key, touch_id) SELECT value, NEW.id FROM json_each(COALESCE(NEW.person_anchor, (SELECT step.recipient_anchor FROM goal_step step WHERE step.step_id = NEW.step_id)));
END;
ALTER TABLE strategy_action_outcome ADD COLUMN step_id TEXT CHECK(step_id IS NULL OR length(step_id) BETWEEN 1 AND 64);
ALTER TABLE strategy_action_outcome ADD COLUMN via TEXT NOT NULL DEFAULT 'owner' CHECK(via IN ('owner','signal','agent'));
ALTER TABLE strategy_action_outcome ADD COLUMN source_event_key TEXT CHECK(source_event_key IS NULL OR (length(source_event_key) = 16 AND NOT source_event_key GLOB '*[^0-9a-f]*'));
CREATE INDEX strategy_action_outcome_by_step ON strategy_action_outcome(step_id) WHERE step_id IS NOT NULL;
ALTER TABLE agent_access_consent ADD COLUMN share_contacts_on_grant INTEGER NOT NULL DEFAULT 0 CHECK(share_contacts_on_grant IN (0, 1));
ALTER TABLE mcp_read_log ADD COLUMN grant_ref TEXT CHECK(grant_ref IS NULL OR (length(grant_ref) = 64 AND NOT grant_ref GLOB '*[^0-9a-f]*'));
ALTER TABLE mcp_read_log ADD COLUMN read_id TEXT CHECK(read_id IS NULL OR (length(read_id) = 32 AND NOT read_id GLOB '*[^0-9a-f]*'));
ALTER TABLE mcp_read_log ADD COLUMN goal_ref TEXT CHECK(goal_ref IS NULL OR (length(goal_ref) BETWEEN 1 AND 128 AND NOT goal_ref GLOB '*[^A-Za-z0-9_-]*'));
ALTER TABLE mcp_read_log ADD COLUMN session_ref TEXT CHECK(session_ref IS NULL OR (length(session_ref) = 32 AND NOT session_ref GLOB '*[^0-9a-f]*'));
CREATE UNIQUE INDEX mcp_read_log_by_read_id ON mcp_read_log(read_id) WHERE read_id IS NOT NULL;
CREATE INDEX mcp_read_log_by_grant ON mcp_read_log(grant_ref) WHERE grant_ref IS NOT NULL;
CREATE INDEX mcp_read_log_by_goal_session ON mcp_read_log(goal_ref, session_ref, at) WHERE goal_ref IS NOT NULL AND session_ref IS NOT NULL;
)SQL";

const std::string_view kAgentRunGoalStepDefinition = R"SQL(CREATE TABLE IF NOT EXISTS agent_run_rebuild (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES agent_thread(id) ON DELETE CASCADE,
  trigger_message_id TEXT NOT NULL REFERENCES agent_message(id),
  engine TEXT NOT NULL CHECK(engine IN('local','openrouter','claude_code','codex','velk_cloud')),
  mode TEXT NOT NULL CHECK(mode IN('free','recipe')),
  recipe TEXT CHECK(recipe IS NULL OR recipe IN('find_people','person_brief','connection_path','goal_results','goal_step')),
  state TEXT NOT NULL CHECK(state IN('quote','running','paused_ask','paused_permission','waiting_limit','stopped','failed','done','cancelled')),
  step_count INTEGER NOT NULL DEFAULT 0 CHECK(step_count BETWEEN 0 AND 30),
  max_steps INTEGER NOT NULL CHECK(max_steps BETWEEN 1 AND 30),
  max_seconds INTEGER NOT NULL CHECK(max_seconds BETWEEN 30 AND 1800),
  execution_run_id TEXT,
  ref_table_json TEXT NOT NULL DEFAULT '{}' CHECK(length(ref_table_json) <= 262144),
  receipt_json TEXT NOT NULL DEFAULT '{}',
  failure_code TEXT,
  waiting_until INTEGER,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  state_json TEXT NOT NULL DEFAULT '{}' CHECK(json_valid(state_json) AND json_type(state_json)='object' AND length(state_json) <= 1048576)
);
)SQL";

}  // namespace velk::graph::schema
