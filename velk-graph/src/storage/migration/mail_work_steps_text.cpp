// Schema text of the mail work tables, the Apple Mail bookkeeping, the source
// import jobs and the task-route changes. Schema text: a file format — later
// steps find and replace fragments of these CREATE texts, so change them only
// together with a migration.
#include "velk-graph/src/storage/migration/mail_work_steps.h"

namespace velk::graph::schema {

const std::string_view kMailThreadAndWorkTables = R"SQL(CREATE TABLE IF NOT EXISTS mail_thread (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  thread_key TEXT NOT NULL CHECK(length(thread_key) BETWEEN 1 AND 128),
  revision_hash TEXT NOT NULL CHECK(length(revision_hash) = 64),
  first_at INTEGER NOT NULL CHECK(first_at >= 0),
  last_at INTEGER NOT NULL CHECK(last_at >= first_at),
  last_from TEXT NOT NULL CHECK(last_from IN ('owner','counterpart','other')),
  owner_sent_count INTEGER NOT NULL CHECK(owner_sent_count >= 0),
  counterpart_reply INTEGER NOT NULL CHECK(counterpart_reply IN (0,1)),
  sphere TEXT NOT NULL CHECK(sphere IN ('work','personal')),
  UNIQUE (account_id, thread_key)
);
CREATE INDEX IF NOT EXISTS mail_thread_by_key ON mail_thread(thread_key);
CREATE INDEX IF NOT EXISTS mail_thread_waiting ON mail_thread(last_from, last_at DESC);
CREATE TABLE IF NOT EXISTS mail_thread_member (
  id INTEGER PRIMARY KEY,
  thread_id INTEGER NOT NULL REFERENCES mail_thread(id) ON DELETE CASCADE,
  mail_revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  position INTEGER NOT NULL CHECK(position >= 0),
  from_role TEXT NOT NULL CHECK(from_role IN ('owner','counterpart','other')),
  UNIQUE (thread_id, position),
  UNIQUE (thread_id, mail_revision_id)
);
CREATE INDEX IF NOT EXISTS mail_thread_member_revision ON mail_thread_member(mail_revision_id);
CREATE TABLE IF NOT EXISTS mail_message_understanding (
  id INTEGER PRIMARY KEY,
  mail_revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  prompt_version TEXT NOT NULL CHECK(length(prompt_version) BETWEEN 1 AND 64),
  model_record TEXT NOT NULL CHECK(length(model_record) BETWEEN 1 AND 256),
  basis TEXT NOT NULL DEFAULT 'inferred' CHECK(basis = 'inferred'),
  act TEXT NOT NULL CHECK(act IN ('request','question','proposal','deal_agreement','agreement', 'refusal','not_now','info','invitation','invoice','document','signed','thanks','auto_reply')),
  act_quote_start INTEGER NOT NULL CHECK(act_quote_start >= 0),
  act_quote_end INTEGER NOT NULL CHECK(act_quote_end > act_quote_start),
  act_quote_sha256 TEXT NOT NULL CHECK(length(act_quote_sha256) = 64),
  needs_text TEXT CHECK(needs_text IS NULL OR length(needs_text) BETWEEN 1 AND 140),
  needs_quote_start INTEGER CHECK(needs_quote_start IS NULL OR needs_quote_start >= 0),
  needs_quote_end INTEGER,
  needs_quote_sha256 TEXT CHECK(needs_quote_sha256 IS NULL OR length(needs_quote_sha256) = 64),
  due_phrase TEXT CHECK(due_phrase IS NULL OR length(due_phrase) BETWEEN 1 AND 60),
  due_quote_start INTEGER CHECK(due_quote_start IS NULL OR due_quote_start >= 0),
  due_quote_end INTEGER,
  due_quote_sha256 TEXT CHECK(due_quote_sha256 IS NULL OR length(due_quote_sha256) = 64),
  due_date TEXT CHECK(due_date IS NULL OR due_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  due_precision TEXT CHECK(due_precision IS NULL OR due_precision IN ('day','week','month')),
  later_phrase TEXT CHECK(later_phrase IS NULL OR length(later_phrase) BETWEEN 1 AND 60),
  later_quote_start INTEGER CHECK(later_quote_start IS NULL OR later_quote_start >= 0),
  later_quote_end INTEGER,
  later_quote_sha256 TEXT CHECK(later_quote_sha256 IS NULL OR length(later_quote_sha256) = 64),
  later_date TEXT CHECK(later_date IS NULL OR later_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  truncated INTEGER NOT NULL DEFAULT 0 CHECK(truncated IN (0,1)),
  fields_dropped INTEGER NOT NULL DEFAULT 0 CHECK(fields_dropped >= 0),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  CHECK((needs_text IS NULL) = (needs_quote_start IS NULL) AND (needs_quote_start IS NULL) = (needs_quote_end IS NULL) AND (needs_quote_end IS NULL) = (needs_quote_sha256 IS NULL) AND (needs_quote_end IS NULL OR needs_quote_end > needs_quote_start)),
  CHECK((due_phrase IS NULL) = (due_quote_start IS NULL) AND (due_quote_start IS NULL) = (due_quote_end IS NULL) AND (due_quote_end IS NULL) = (due_quote_sha256 IS NULL) AND (due_quote_end IS NULL OR due_quote_end > due_quote_start)),
  CHECK((later_phrase IS NULL) = (later_quote_start IS NULL) AND (later_quote_start IS NULL) = (later_quote_end IS NULL) AND (later_quote_end IS NULL) = (later_quote_sha256 IS NULL) AND (later_quote_end IS NULL OR later_quote_end > later_quote_start)),
  CHECK((due_date IS NULL) = (due_precision IS NULL) AND (due_date IS NULL OR due_phrase IS NOT NULL)),
  CHECK(later_date IS NULL OR later_phrase IS NOT NULL),
  UNIQUE (mail_revision_id, prompt_version, model_record)
);
CREATE TABLE IF NOT EXISTS mail_topic (
  id INTEGER PRIMARY KEY,
  sphere TEXT NOT NULL CHECK(sphere IN ('work','personal')),
  name TEXT NOT NULL CHECK(length(name) BETWEEN 1 AND 40),
  name_source TEXT NOT NULL CHECK(name_source IN ('model','keywords','owner')),
  status_text TEXT CHECK(status_text IS NULL OR length(status_text) BETWEEN 1 AND 120),
  status_basis TEXT CHECK(status_basis IS NULL OR status_basis IN ('model','counts')),
  state TEXT NOT NULL DEFAULT 'active' CHECK(state IN ('active','archived')),
  has_funnel INTEGER NOT NULL DEFAULT 0 CHECK(has_funnel IN (0,1)),
  goal_id TEXT CHECK(goal_id IS NULL OR length(goal_id) BETWEEN 1 AND 128),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  last_activity_at INTEGER NOT NULL CHECK(last_activity_at >= 0),
  centroid BLOB CHECK(centroid IS NULL OR length(centroid) = 1536),
  centroid_generation TEXT,
  member_fingerprint TEXT NOT NULL CHECK(length(member_fingerprint) = 64),
  CHECK((status_text IS NULL) = (status_basis IS NULL)),
  CHECK((centroid IS NULL) = (centroid_generation IS NULL))
);
CREATE INDEX IF NOT EXISTS mail_topic_by_fingerprint ON mail_topic(member_fingerprint);
CREATE INDEX IF NOT EXISTS mail_topic_by_activity ON mail_topic(state, sphere, last_activity_at DESC);
CREATE TABLE IF NOT EXISTS mail_topic_member (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER NOT NULL REFERENCES mail_topic(id) ON DELETE CASCADE,
  thread_id INTEGER REFERENCES mail_thread(id) ON DELETE CASCADE,
  chat_ref TEXT CHECK(chat_ref IS NULL OR length(chat_ref) BETWEEN 1 AND 128),
  distance REAL NOT NULL CHECK(distance BETWEEN -1.0 AND 2.0),
  CHECK((thread_id IS NULL) <> (chat_ref IS NULL))
);
CREATE UNIQUE INDEX IF NOT EXISTS mail_topic_member_thread ON mail_topic_member(topic_id, thread_id) WHERE thread_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS mail_topic_member_chat ON mail_topic_member(topic_id, chat_ref) WHERE chat_ref IS NOT NULL;
CREATE INDEX IF NOT EXISTS mail_topic_member_by_thread ON mail_topic_member(thread_id);
CREATE TABLE IF NOT EXISTS mail_topic_proposal (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('new','merge','split')),
  payload TEXT NOT NULL CHECK(json_valid(payload) AND json_type(payload) = 'object' AND length(payload) <= 4096),
  evidence_count INTEGER NOT NULL CHECK(evidence_count >= 0),
  state TEXT NOT NULL DEFAULT 'open' CHECK(state IN ('open','accepted','dismissed')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
);
CREATE INDEX IF NOT EXISTS mail_topic_proposal_by_state ON mail_topic_proposal(state, id);
CREATE TABLE IF NOT EXISTS mail_case (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER NOT NULL REFERENCES mail_topic(id) ON DELETE CASCADE,
  counterpart_kind TEXT NOT NULL CHECK(counterpart_kind IN ('company','person')),
  counterpart_ref TEXT NOT NULL CHECK(length(counterpart_ref) BETWEEN 1 AND 256),
  stage TEXT NOT NULL CHECK(stage IN ('contact','replied','meeting','proposal','negotiation', 'won','lost','not_now')),
  stage_basis TEXT NOT NULL CHECK(stage_basis IN ('inferred','owner')),
  stage_at INTEGER NOT NULL CHECK(stage_at >= 0),
  turn TEXT CHECK(turn IS NULL OR turn IN ('owner','counterpart')),
  turn_since INTEGER CHECK(turn_since IS NULL OR turn_since >= 0),
  later_date TEXT CHECK(later_date IS NULL OR later_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  CHECK((turn IS NULL) = (turn_since IS NULL)),
  UNIQUE (topic_id, counterpart_kind, counterpart_ref)
);
CREATE INDEX IF NOT EXISTS mail_case_by_stage ON mail_case(stage, stage_at DESC);
CREATE TABLE IF NOT EXISTS mail_case_event (
  id INTEGER PRIMARY KEY,
  case_id INTEGER NOT NULL REFERENCES mail_case(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('contact','replied','meeting','proposal','negotiation', 'won','lost','not_now')),
  mail_revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  at INTEGER NOT NULL CHECK(at >= 0),
  UNIQUE (case_id, mail_revision_id, kind)
);
CREATE INDEX IF NOT EXISTS mail_case_event_by_time ON mail_case_event(case_id, at);
CREATE INDEX IF NOT EXISTS mail_case_event_revision ON mail_case_event(mail_revision_id);
CREATE TABLE IF NOT EXISTS mail_stage_question (
  id INTEGER PRIMARY KEY,
  case_id INTEGER NOT NULL REFERENCES mail_case(id) ON DELETE CASCADE,
  quote_revision_id INTEGER NOT NULL REFERENCES gmail_mail_revision(id) ON DELETE CASCADE,
  quote_start INTEGER NOT NULL CHECK(quote_start >= 0),
  quote_end INTEGER NOT NULL CHECK(quote_end > quote_start),
  quote_sha256 TEXT NOT NULL CHECK(length(quote_sha256) = 64),
  options TEXT NOT NULL DEFAULT '["lost","not_now"]' CHECK(options = '["lost","not_now"]'),
  state TEXT NOT NULL DEFAULT 'open' CHECK(state IN ('open','resolved')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
);
CREATE INDEX IF NOT EXISTS mail_stage_question_by_case ON mail_stage_question(case_id, state);
CREATE INDEX IF NOT EXISTS mail_stage_question_revision ON mail_stage_question(quote_revision_id);
CREATE TABLE IF NOT EXISTS mail_funnel_step (
  id INTEGER PRIMARY KEY,
  topic_id INTEGER NOT NULL REFERENCES mail_topic(id) ON DELETE CASCADE,
  code TEXT NOT NULL CHECK(code IN ('contact','replied','meeting','proposal','negotiation','won')),
  name TEXT NOT NULL CHECK(length(name) BETWEEN 1 AND 24),
  name_source TEXT NOT NULL CHECK(name_source IN ('default','model','owner')),
  position INTEGER NOT NULL CHECK(position BETWEEN 0 AND 15),
  UNIQUE (topic_id, code)
);
CREATE TABLE IF NOT EXISTS mail_task (
  id INTEGER PRIMARY KEY,
  source_key TEXT NOT NULL UNIQUE CHECK(length(source_key) BETWEEN 1 AND 128),
  kind TEXT NOT NULL CHECK(kind IN ('reply','fulfil','remind','prepare','pay','who')),
  topic_id INTEGER REFERENCES mail_topic(id) ON DELETE CASCADE,
  case_id INTEGER REFERENCES mail_case(id) ON DELETE CASCADE,
  person_id INTEGER REFERENCES person(id) ON DELETE CASCADE,
  due_date TEXT CHECK(due_date IS NULL OR due_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'),
  order_key BLOB NOT NULL CHECK(length(order_key) BETWEEN 1 AND 64),
  why TEXT NOT NULL CHECK(json_valid(why) AND json_type(why) = 'array' AND length(why) <= 512),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
);
CREATE INDEX IF NOT EXISTS mail_task_by_order ON mail_task(order_key, id);
CREATE INDEX IF NOT EXISTS mail_task_by_topic ON mail_task(topic_id);
CREATE INDEX IF NOT EXISTS mail_task_by_case ON mail_task(case_id);
CREATE INDEX IF NOT EXISTS mail_task_by_person ON mail_task(person_id);
CREATE TABLE IF NOT EXISTS mail_work_counts (
  id INTEGER PRIMARY KEY,
  mailbox_scope TEXT NOT NULL UNIQUE CHECK(length(mailbox_scope) BETWEEN 1 AND 320),
  letters INTEGER NOT NULL CHECK(letters >= 0),
  topics INTEGER NOT NULL CHECK(topics >= 0),
  deals INTEGER NOT NULL CHECK(deals >= 0),
  people INTEGER NOT NULL CHECK(people >= 0),
  promises INTEGER NOT NULL CHECK(promises >= 0),
  analysis_done INTEGER NOT NULL CHECK(analysis_done >= 0),
  analysis_total INTEGER NOT NULL CHECK(analysis_total >= analysis_done),
  built_at INTEGER NOT NULL CHECK(built_at >= 0),
  stale INTEGER NOT NULL DEFAULT 0 CHECK(stale IN (0,1))
);
CREATE TABLE IF NOT EXISTS apple_mail_cursor (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL UNIQUE REFERENCES source_account(id) ON DELETE CASCADE,
  last_rowid INTEGER NOT NULL CHECK(last_rowid >= 0),
  last_scan_at INTEGER NOT NULL CHECK(last_scan_at >= 0),
  schema_version INTEGER NOT NULL CHECK(schema_version >= 0)
);
CREATE TABLE IF NOT EXISTS mail_cold_candidate (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  refreshed_at INTEGER NOT NULL CHECK(refreshed_at >= 0)
);
)SQL";

const std::string_view kOwnerStructureRuleTable = R"SQL(CREATE TABLE IF NOT EXISTS owner_structure_rule (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('thread_topic','sender_topic','thread_act','topic_name', 'topic_sphere','topic_merge','topic_split','topic_archive','case_stage','funnel_steps', 'task_decision','topic_goal','proposal_decision','promise_due')),
  scope_key TEXT NOT NULL CHECK(length(scope_key) BETWEEN 1 AND 512),
  value TEXT NOT NULL CHECK(json_valid(value) AND json_type(value) = 'object' AND length(value) <= 4096),
  topic_key TEXT CHECK(topic_key IS NULL OR length(topic_key) = 64),
  thread_keys TEXT CHECK(thread_keys IS NULL OR (json_valid(thread_keys) AND json_type(thread_keys) = 'array' AND length(thread_keys) <= 262144)),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  revoked_at INTEGER CHECK(revoked_at IS NULL OR revoked_at >= created_at),
  CHECK((topic_key IS NULL) = (thread_keys IS NULL))
);
)SQL";

const std::string_view kOwnerStructureRuleIndexes = R"SQL(CREATE UNIQUE INDEX IF NOT EXISTS owner_structure_rule_open ON owner_structure_rule(scope_key, kind) WHERE revoked_at IS NULL;
CREATE INDEX IF NOT EXISTS owner_structure_rule_by_scope ON owner_structure_rule(scope_key, kind, created_at);
CREATE INDEX IF NOT EXISTS owner_structure_rule_by_topic ON owner_structure_rule(topic_key) WHERE topic_key IS NOT NULL AND revoked_at IS NULL;
)SQL";

const std::string_view kMailAgentInterfaceTables = R"SQL(CREATE TABLE IF NOT EXISTS mail_mailbox (
  id INTEGER PRIMARY KEY,
  owner_address TEXT NOT NULL UNIQUE CHECK(length(owner_address) BETWEEN 3 AND 320),
  kind TEXT NOT NULL CHECK(kind IN ('work','personal','mixed')),
  source TEXT NOT NULL CHECK(source IN ('gmail_mbox','apple_mail')),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0)
);
CREATE TABLE IF NOT EXISTS mail_topic_access (
  id INTEGER PRIMARY KEY,
  topic_key TEXT NOT NULL UNIQUE CHECK(length(topic_key) = 64),
  thread_keys TEXT NOT NULL CHECK(json_valid(thread_keys) AND json_type(thread_keys) = 'array' AND length(thread_keys) <= 262144),
  granted_at INTEGER NOT NULL CHECK(granted_at >= 0),
  revoked_at INTEGER CHECK(revoked_at IS NULL OR revoked_at >= granted_at),
  state TEXT NOT NULL CHECK(state IN ('active','needs_reconfirmation'))
);
CREATE TABLE IF NOT EXISTS mail_handoff (
  id INTEGER PRIMARY KEY,
  topic_key TEXT NOT NULL CHECK(length(topic_key) = 64),
  case_key TEXT CHECK(case_key IS NULL OR length(case_key) BETWEEN 1 AND 512),
  thread_keys TEXT NOT NULL CHECK(json_valid(thread_keys) AND json_type(thread_keys) = 'array' AND length(thread_keys) <= 262144),
  instruction TEXT NOT NULL CHECK(length(instruction) BETWEEN 1 AND 2000),
  draft_text TEXT CHECK(draft_text IS NULL OR length(draft_text) <= 20000),
  state TEXT NOT NULL DEFAULT 'offered' CHECK(state IN ('offered','read','done','revoked')),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  read_at INTEGER CHECK(read_at IS NULL OR read_at >= created_at),
  done_at INTEGER CHECK(done_at IS NULL OR done_at >= created_at)
);
CREATE UNIQUE INDEX IF NOT EXISTS mail_handoff_natural_key ON mail_handoff(topic_key, coalesce(case_key, ''), created_at);
CREATE INDEX IF NOT EXISTS mail_handoff_by_state ON mail_handoff(state, created_at DESC);
CREATE TABLE IF NOT EXISTS mcp_read_log (
  id INTEGER PRIMARY KEY,
  client_label TEXT NOT NULL CHECK(length(client_label) BETWEEN 1 AND 40),
  tool TEXT NOT NULL CHECK(length(tool) BETWEEN 1 AND 64),
  topic_key TEXT CHECK(topic_key IS NULL OR length(topic_key) = 64),
  handoff_ref INTEGER CHECK(handoff_ref IS NULL OR handoff_ref > 0),
  object_count INTEGER NOT NULL CHECK(object_count >= 0),
  outcome TEXT NOT NULL CHECK(length(outcome) BETWEEN 1 AND 32),
  at INTEGER NOT NULL CHECK(at >= 0)
);
CREATE INDEX IF NOT EXISTS mcp_read_log_by_time ON mcp_read_log(at DESC, id);
)SQL";

const std::string_view kMailCloudTables = R"SQL(CREATE TABLE IF NOT EXISTS mail_cloud_consent (
  id INTEGER PRIMARY KEY,
  topic_key TEXT NOT NULL CHECK(length(topic_key) = 64),
  thread_keys TEXT NOT NULL CHECK(json_valid(thread_keys) AND json_type(thread_keys) = 'array' AND length(thread_keys) <= 262144),
  model_key TEXT NOT NULL CHECK(length(model_key) BETWEEN 1 AND 128),
  monthly_cap_cents INTEGER NOT NULL CHECK(monthly_cap_cents BETWEEN 0 AND 10000000),
  granted_at INTEGER NOT NULL CHECK(granted_at >= 0),
  revoked_at INTEGER CHECK(revoked_at IS NULL OR revoked_at >= granted_at),
  state TEXT NOT NULL CHECK(state IN ('active','needs_reconfirmation')),
  UNIQUE (topic_key, model_key)
);
CREATE TABLE IF NOT EXISTS mail_cloud_spend (
  id INTEGER PRIMARY KEY,
  month TEXT NOT NULL CHECK(month GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]'),
  topic_key TEXT NOT NULL CHECK(length(topic_key) = 64),
  reserved_cents INTEGER NOT NULL CHECK(reserved_cents >= 0),
  settled_cents INTEGER NOT NULL CHECK(settled_cents >= 0),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0),
  UNIQUE (month, topic_key)
);
)SQL";

const std::string_view kAppleMailGapTables = R"SQL(CREATE TABLE IF NOT EXISTS apple_mail_missing (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  source_key TEXT NOT NULL CHECK(length(source_key) = 64),
  envelope_rowid INTEGER NOT NULL CHECK(envelope_rowid > 0),
  PRIMARY KEY (account_id, source_key, envelope_rowid)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS apple_mail_account_binding (
  account_handle TEXT PRIMARY KEY CHECK(length(account_handle) = 32),
  owner_address TEXT NOT NULL CHECK(length(owner_address) BETWEEN 3 AND 320)
) WITHOUT ROWID;
)SQL";

const std::string_view kOwnerStructureRuleSetAside = R"SQL(DROP INDEX owner_structure_rule_open;
DROP INDEX owner_structure_rule_by_scope;
DROP INDEX owner_structure_rule_by_topic;
ALTER TABLE owner_structure_rule RENAME TO owner_structure_rule_rebuilt;
)SQL";

const std::string_view kOwnerStructureRuleWideTable = R"SQL(CREATE TABLE IF NOT EXISTS owner_structure_rule (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('thread_topic','sender_topic','thread_act','topic_name', 'topic_sphere','topic_merge','topic_split','topic_archive','case_stage','funnel_steps', 'task_decision','topic_goal','proposal_decision','promise_due')),
  scope_key TEXT NOT NULL CHECK(length(scope_key) BETWEEN 1 AND 512),
  value TEXT NOT NULL CHECK(json_valid(value) AND json_type(value) = 'object' AND length(value) <= 15656),
  topic_key TEXT CHECK(topic_key IS NULL OR length(topic_key) = 64),
  thread_keys TEXT CHECK(thread_keys IS NULL OR (json_valid(thread_keys) AND json_type(thread_keys) = 'array' AND length(thread_keys) <= 262144)),
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  revoked_at INTEGER CHECK(revoked_at IS NULL OR revoked_at >= created_at),
  CHECK((topic_key IS NULL) = (thread_keys IS NULL))
);
)SQL";

const std::string_view kOwnerStructureRuleCopyBack = R"SQL(INSERT INTO owner_structure_rule(id,kind,scope_key,value,topic_key,thread_keys, created_at,revoked_at) SELECT id,kind,scope_key,value,topic_key,thread_keys,created_at,revoked_at FROM owner_structure_rule_rebuilt ORDER BY id;
DROP TABLE owner_structure_rule_rebuilt;
)SQL";

const std::string_view kHostedTaskRouteModelIds = R"SQL(UPDATE settings_task_route SET model_id = 'velk:' || CASE task_kind WHEN 'agent' THEN 'agent_turn' ELSE task_kind END WHERE engine = 'velk_cloud';
)SQL";

const std::string_view kHostedTaskRouteTable = R"SQL(CREATE TABLE settings_task_route (
  task_kind TEXT PRIMARY KEY,
  engine TEXT NOT NULL CHECK(engine IN ('local','openrouter','claude_code','codex','velk_cloud')),
  model_id TEXT NOT NULL,
  editable INTEGER NOT NULL CHECK(editable IN (0,1)),
  updated_at INTEGER NOT NULL,
  CHECK(engine <> 'velk_cloud' OR ( task_kind IN ('t2','t5','t7','goal','agent','t2_light','t2_owner','agent_turn', 'circle_stage_b','mail_thread','mail_understanding','mail_topic_label', 'mail_reply_draft','zez_cno','zez_exp','zez_rel','zez_role','zez_ask', 'zez_cite','zez_plan','zez_mail','context_extract','context_verify','context_resolve') AND model_id = 'velk:' || CASE task_kind WHEN 'agent' THEN 'agent_turn' ELSE task_kind END))
);
)SQL";

const std::string_view kSourceImportJobTable = R"SQL(CREATE TABLE IF NOT EXISTS source_import_job (
  id TEXT PRIMARY KEY CHECK(length(id) BETWEEN 1 AND 64),
  queue_order INTEGER NOT NULL CHECK(queue_order >= 0),
  source TEXT NOT NULL CHECK(length(source) BETWEEN 1 AND 32),
  format TEXT NOT NULL CHECK(length(format) BETWEEN 1 AND 32),
  grant_kind TEXT NOT NULL CHECK(grant_kind IN ('file','directory')),
  selected_path BLOB NOT NULL CHECK(length(selected_path) BETWEEN 1 AND 4096),
  canonical_path BLOB NOT NULL CHECK(length(canonical_path) BETWEEN 1 AND 4096),
  byte_len INTEGER NOT NULL CHECK(byte_len >= 0),
  modified_nanos INTEGER NULL,
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  changed_secs INTEGER NOT NULL,
  changed_nanos INTEGER NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('awaiting_confirmation','confirmed')),
  owner_email TEXT NULL CHECK(owner_email IS NULL OR length(owner_email) BETWEEN 3 AND 254),
  book_label TEXT NULL CHECK(book_label IS NULL OR length(book_label) BETWEEN 1 AND 256),
  accept_quarantine INTEGER NULL CHECK(accept_quarantine IS NULL OR accept_quarantine IN (0,1)),
  created_at INTEGER NOT NULL CHECK(created_at >= 0)
) WITHOUT ROWID;
)SQL";

const std::string_view kRetireOpenRouterRoutes = R"SQL(UPDATE settings_task_route SET engine = 'local', model_id = CASE WHEN task_kind IN ('t2','t5','t7','goal') THEN ?1 WHEN task_kind = 'agent' THEN ?2 ELSE ?3 END, updated_at = CASE WHEN task_kind IN ('t2','t5','t7','goal','agent') THEN 0 ELSE updated_at END WHERE engine = 'openrouter';
)SQL";

const std::string_view kMailCloudTablesDrop = R"SQL(DROP TABLE mail_cloud_consent;
DROP TABLE mail_cloud_spend;
)SQL";

}  // namespace velk::graph::schema
