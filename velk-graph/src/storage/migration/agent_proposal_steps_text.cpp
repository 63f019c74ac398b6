// Schema text: a file format; change only with a migration. Later steps
// rebuild the proposal tables and `commitment` by replacing fragments of
// these texts, so the value lists keep their exact form.
#include "velk-graph/src/storage/migration/agent_proposal_steps.h"

namespace velk::graph::schema {

// Proposals, their append-only event history and the write policy per kind.
const std::string_view kAgentProposalTables = R"SQL(CREATE TABLE agent_proposal (
  id TEXT PRIMARY KEY CHECK(length(id) BETWEEN 1 AND 64),
  revision INTEGER NOT NULL CHECK(revision >= 1),
  client_label TEXT NOT NULL CHECK(length(client_label) BETWEEN 1 AND 64),
  client_key TEXT NOT NULL CHECK(length(client_key) BETWEEN 1 AND 64 AND NOT client_key GLOB '*[^A-Za-z0-9._-]*'),
  kind TEXT NOT NULL CHECK(kind IN ('goal.create','goal.revise','plan.build','step.transition','planning_context.set','person.fact','person.sphere','person.same_as','mail.task','commitment','mail.topic_goal','work.request')),
  payload_json TEXT NOT NULL CHECK(length(payload_json) <= 16384 AND json_valid(payload_json)),
  evidence_json TEXT NOT NULL CHECK(length(evidence_json) <= 8192 AND json_valid(evidence_json) AND json_type(evidence_json) = 'array'),
  rationale TEXT CHECK(rationale IS NULL OR length(rationale) BETWEEN 1 AND 280),
  subject_person_id TEXT CHECK(subject_person_id IS NULL OR length(subject_person_id) BETWEEN 1 AND 128),
  other_person_id TEXT CHECK(other_person_id IS NULL OR length(other_person_id) BETWEEN 1 AND 128),
  dedupe_key TEXT CHECK(dedupe_key IS NULL OR length(dedupe_key) BETWEEN 1 AND 300),
  status TEXT NOT NULL CHECK(status IN ('pending','applied','rejected','stale','withdrawn','failed','reverted')),
  level_at_ingest TEXT NOT NULL CHECK(level_at_ingest IN ('off','confirm','auto')),
  refusal TEXT CHECK(refusal IS NULL OR refusal IN ('write_disabled','kind_disabled','invalid_args','not_found','forbidden','evidence_required','evidence_invalid','stale','duplicate_pending','identifier_in_text','rate_limited','owner_person','distinct_stable_ids','enhanced_lock_enabled','workspace_locked','workspace_outdated','workspace_unavailable','unsupported')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  ingested_at INTEGER NOT NULL CHECK(ingested_at >= 0),
  decided_at INTEGER CHECK(decided_at IS NULL OR decided_at >= 0),
  decided_by TEXT CHECK(decided_by IS NULL OR decided_by IN ('owner','auto')),
  reason TEXT CHECK(reason IS NULL OR reason IN ('wrong','duplicate','not_now','not_relevant','other')),
  final_payload_json TEXT CHECK(final_payload_json IS NULL OR (length(final_payload_json) <= 16384 AND json_valid(final_payload_json))),
  target_kind TEXT CHECK(target_kind IS NULL OR target_kind IN ('goal','plan','action','planning_context','person_fact','person_sphere','person_merge','mail_task','commitment','mail_topic','work')),
  target_key TEXT CHECK(target_key IS NULL OR length(target_key) BETWEEN 1 AND 256),
  revert_json TEXT CHECK(revert_json IS NULL OR (length(revert_json) <= 65536 AND json_valid(revert_json))),
  apply_claim TEXT CHECK(apply_claim IS NULL OR length(apply_claim) BETWEEN 1 AND 64),
  apply_claimed_at INTEGER CHECK(apply_claimed_at IS NULL OR apply_claimed_at >= 0),
  applied_at INTEGER CHECK(applied_at IS NULL OR applied_at >= 0),
  reverted_at INTEGER CHECK(reverted_at IS NULL OR reverted_at >= 0),
  UNIQUE (client_label, client_key),
  CHECK((target_kind IS NULL) = (target_key IS NULL)),
  CHECK((decided_at IS NULL) = (decided_by IS NULL)),
  CHECK((apply_claim IS NULL) = (apply_claimed_at IS NULL)),
  CHECK(status <> 'applied' OR (applied_at IS NOT NULL AND target_kind IS NOT NULL)),
  CHECK(status <> 'reverted' OR reverted_at IS NOT NULL)
);
CREATE INDEX agent_proposal_by_status ON agent_proposal(status, kind, created_at);
CREATE INDEX agent_proposal_by_created ON agent_proposal(created_at, id);
CREATE INDEX agent_proposal_by_target ON agent_proposal(target_kind, target_key) WHERE target_kind IS NOT NULL;
CREATE INDEX agent_proposal_pending_dedupe ON agent_proposal(kind, dedupe_key) WHERE status = 'pending' AND dedupe_key IS NOT NULL;
CREATE INDEX agent_proposal_by_subject ON agent_proposal(subject_person_id, created_at) WHERE subject_person_id IS NOT NULL;
CREATE TABLE agent_proposal_event (
  id INTEGER PRIMARY KEY,
  proposal_id TEXT NOT NULL REFERENCES agent_proposal(id),
  revision INTEGER NOT NULL CHECK(revision >= 1),
  status TEXT NOT NULL CHECK(status IN ('pending','applied','rejected','stale','withdrawn','failed','reverted')),
  actor TEXT NOT NULL CHECK(actor IN ('ingest','owner','auto')),
  code TEXT CHECK(code IS NULL OR (length(code) BETWEEN 1 AND 40 AND NOT code GLOB '*[^a-z_]*')),
  at INTEGER NOT NULL CHECK(at >= 0),
  UNIQUE (proposal_id, revision)
);
CREATE TRIGGER immutable_agent_proposal_event_update BEFORE UPDATE ON agent_proposal_event
BEGIN
  SELECT RAISE(ABORT, 'agent_proposal_event is immutable');
END;
CREATE TRIGGER immutable_agent_proposal_event_delete BEFORE DELETE ON agent_proposal_event
BEGIN
  SELECT RAISE(ABORT, 'agent_proposal_event is immutable');
END;
CREATE TABLE agent_write_policy (
  kind TEXT PRIMARY KEY CHECK(kind IN ('goal.create','goal.revise','plan.build','step.transition','planning_context.set','person.fact','person.sphere','person.same_as','mail.task','commitment','mail.topic_goal','work.request')),
  level TEXT NOT NULL CHECK(level IN ('off','confirm','auto')),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0)
) WITHOUT ROWID;
)SQL";

// Commitments from briefs, mail threads, open loops and agents.
const std::string_view kCommitmentAgentSourceTable = R"SQL(CREATE TABLE commitment (
  id INTEGER PRIMARY KEY,
  commitment_key TEXT NOT NULL UNIQUE CHECK(length(commitment_key)=64 AND NOT commitment_key GLOB '*[^0-9a-f]*'),
  subject_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  direction TEXT NOT NULL CHECK(direction IN ('owner_owes','contact_owes')),
  text TEXT NOT NULL CHECK(length(text) BETWEEN 1 AND 240),
  due_at INTEGER,
  source_kind TEXT NOT NULL CHECK(source_kind IN ('t5_brief','mail_thread','w1_open_loop','agent')),
  locator_kind TEXT NOT NULL CHECK(locator_kind IN ('message_revision','gmail_revision')),
  locator INTEGER NOT NULL CHECK(locator > 0),
  occurred_at INTEGER,
  created_at INTEGER NOT NULL,
  last_seen_at INTEGER NOT NULL,
  status TEXT NOT NULL CHECK(status IN ('open','done'))
);
)SQL";

// The old task table, set aside for the copy.
const std::string_view kMailTaskSetAside = R"SQL(DROP INDEX mail_task_by_order;
DROP INDEX mail_task_by_topic;
DROP INDEX mail_task_by_case;
DROP INDEX mail_task_by_person;
ALTER TABLE mail_task RENAME TO mail_task_rebuilt;
)SQL";

// Mail tasks, including those that agents add.
const std::string_view kMailTaskTable = R"SQL(CREATE TABLE mail_task (
  id INTEGER PRIMARY KEY,
  source_key TEXT NOT NULL UNIQUE CHECK(length(source_key) BETWEEN 1 AND 128),
  kind TEXT NOT NULL CHECK(kind IN ('reply','fulfil','remind','prepare','pay','who','agent')),
  topic_id INTEGER REFERENCES mail_topic(id) ON DELETE CASCADE,
  case_id INTEGER REFERENCES mail_case(id) ON DELETE CASCADE,
  person_id INTEGER REFERENCES person(id) ON DELETE CASCADE,
  due_date TEXT CHECK(due_date IS NULL OR due_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  order_key BLOB NOT NULL CHECK(length(order_key) BETWEEN 1 AND 64),
  why TEXT NOT NULL CHECK(json_valid(why) AND json_type(why) = 'array' AND length(why) <= 512),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
);
)SQL";

// Every task back under its id, then the indexes.
const std::string_view kMailTaskCopyBack = R"SQL(INSERT INTO mail_task(id,source_key,kind,topic_id,case_id,person_id,due_date,order_key, why,created_at) SELECT id,source_key,kind,topic_id,case_id,person_id,due_date,order_key,why,created_at FROM mail_task_rebuilt ORDER BY id;
DROP TABLE mail_task_rebuilt;
CREATE INDEX mail_task_by_order ON mail_task(order_key, id);
CREATE INDEX mail_task_by_topic ON mail_task(topic_id);
CREATE INDEX mail_task_by_case ON mail_task(case_id);
CREATE INDEX mail_task_by_person ON mail_task(person_id);
)SQL";

// Commitments by source kind.
const std::string_view kCommitmentContextSourceIndex = R"SQL(CREATE INDEX commitment_context_source ON commitment(source_kind,id);
)SQL";

// A commitment's span in its source (absent, or a start at or after 0 with
// an end after it) and the digest of its source group; the same digest on
// the owner's decisions.
const std::string_view kCommitmentSourceSpanColumns = R"SQL(ALTER TABLE commitment ADD COLUMN source_byte_start INTEGER CHECK(source_byte_start IS NULL OR source_byte_start>=0);
ALTER TABLE commitment ADD COLUMN source_byte_end INTEGER CHECK((source_byte_start IS NULL AND source_byte_end IS NULL) OR (source_byte_start IS NOT NULL AND source_byte_end>source_byte_start));
ALTER TABLE commitment ADD COLUMN source_group_sha256 TEXT CHECK(source_group_sha256 IS NULL OR length(source_group_sha256)=64);
ALTER TABLE commitment_owner_decision ADD COLUMN source_group_sha256 TEXT CHECK(source_group_sha256 IS NULL OR length(source_group_sha256)=64);
CREATE INDEX commitment_exact_group ON commitment(source_group_sha256,source_kind,commitment_key);
)SQL";

}  // namespace velk::graph::schema
