// Schema text: a file format — later steps find and replace fragments of
// these CREATE texts, so change them only together with a migration.
#include "velk-graph/src/storage/migration/ensure_task_routes.h"

namespace velk::graph::schema {

const std::string_view kHarnessProviderStateTable = R"SQL(CREATE TABLE IF NOT EXISTS harness_provider_state (
  provider TEXT PRIMARY KEY CHECK(provider IN ('claude_code','codex')),
  enabled INTEGER NOT NULL DEFAULT 0 CHECK(enabled IN (0,1)),
  is_primary INTEGER NOT NULL DEFAULT 0 CHECK(is_primary IN (0,1)),
  model TEXT NOT NULL CHECK(length(model) BETWEEN 1 AND 128),
  reserve_pct INTEGER NOT NULL DEFAULT 15 CHECK(reserve_pct BETWEEN 0 AND 50),
  last_probe_version TEXT CHECK(last_probe_version IS NULL OR length(last_probe_version) BETWEEN 1 AND 64),
  last_probe_result TEXT CHECK(last_probe_result IS NULL OR length(last_probe_result) BETWEEN 1 AND 64),
  last_probe_at INTEGER CHECK(last_probe_at IS NULL OR last_probe_at >= 0),
  last_quota_json TEXT CHECK(last_quota_json IS NULL OR length(CAST(last_quota_json AS BLOB)) BETWEEN 2 AND 4096),
  quota_observed_at INTEGER CHECK(quota_observed_at IS NULL OR quota_observed_at >= 0),
  paused_reason TEXT CHECK(paused_reason IS NULL OR length(paused_reason) BETWEEN 1 AND 64),
  paused_until INTEGER CHECK(paused_until IS NULL OR paused_until >= 0),
  updated_at INTEGER NOT NULL,
  drift_reason TEXT CHECK(drift_reason IS NULL
    OR drift_reason IN ('json_invalid_rate_high','rejected_rate_high')),
  drift_baseline_run_id INTEGER NOT NULL DEFAULT 0 CHECK(drift_baseline_run_id >= 0)
);
)SQL";

const std::string_view kTaskRunSubscriptionIndex = R"SQL(CREATE INDEX IF NOT EXISTS ai_task_run_subscription_time ON ai_task_run(started_at) WHERE billing_basis = 'subscription';
)SQL";

const std::string_view kNerSpanCacheBatch = R"SQL(CREATE TABLE IF NOT EXISTS ner_span_cache (
  fingerprint TEXT NOT NULL CHECK(length(fingerprint) = 64),
  message_id INTEGER NOT NULL REFERENCES message(id) ON DELETE CASCADE,
  content_hash TEXT NOT NULL,
  form INTEGER NOT NULL CHECK(form IN (0, 1)),
  input_sha256 BLOB CHECK(input_sha256 IS NULL OR length(input_sha256) = 32),
  spans BLOB CHECK((input_sha256 IS NULL) = (spans IS NULL)),
  PRIMARY KEY (fingerprint, message_id, content_hash, form)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS ner_span_cache_input ON ner_span_cache(fingerprint, input_sha256) WHERE input_sha256 IS NOT NULL;
CREATE INDEX IF NOT EXISTS ner_span_cache_message ON ner_span_cache(message_id);
)SQL";

const std::string_view kAgentThreadsBatch = R"SQL(CREATE TABLE IF NOT EXISTS agent_thread (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES project(id),
  goal_logical_id TEXT,
  title TEXT NOT NULL CHECK(length(title) BETWEEN 1 AND 400),
  lifecycle TEXT NOT NULL DEFAULT 'active' CHECK(lifecycle IN('active','achieved','archived')),
  engine_override TEXT CHECK(engine_override IS NULL OR engine_override IN('local','openrouter','claude_code','codex','velk_cloud')),
  imported_from_goal INTEGER NOT NULL DEFAULT 0 CHECK(imported_from_goal IN(0,1)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS agent_thread_project ON agent_thread(project_id, updated_at DESC);
CREATE UNIQUE INDEX IF NOT EXISTS agent_thread_goal ON agent_thread(goal_logical_id) WHERE goal_logical_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS agent_message (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES agent_thread(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
  role TEXT NOT NULL CHECK(role IN('owner','agent','system')),
  kind TEXT NOT NULL CHECK(kind IN('question','queued','answer','card','event','imported_plan')),
  body_json TEXT NOT NULL CHECK(length(body_json) <= 65536),
  run_id TEXT REFERENCES agent_run(id),
  created_at INTEGER NOT NULL,
  UNIQUE (thread_id, ordinal)
);
CREATE INDEX IF NOT EXISTS agent_message_run ON agent_message(run_id) WHERE run_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS agent_run (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES agent_thread(id) ON DELETE CASCADE,
  trigger_message_id TEXT NOT NULL REFERENCES agent_message(id),
  engine TEXT NOT NULL CHECK(engine IN('local','openrouter','claude_code','codex','velk_cloud')),
  mode TEXT NOT NULL CHECK(mode IN('free','recipe')),
  recipe TEXT CHECK(recipe IS NULL OR recipe IN('find_people','person_brief','connection_path','goal_results')),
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
CREATE INDEX IF NOT EXISTS agent_run_thread ON agent_run(thread_id, started_at DESC);
CREATE INDEX IF NOT EXISTS agent_run_open ON agent_run(state) WHERE state IN('quote','running','paused_ask','paused_permission','waiting_limit');
CREATE INDEX IF NOT EXISTS agent_run_trigger ON agent_run(trigger_message_id);
CREATE TABLE IF NOT EXISTS agent_run_step (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES agent_run(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal BETWEEN 0 AND 29),
  tool_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN('active','done','failed','paused','skipped')),
  where_executed TEXT NOT NULL CHECK(where_executed IN('device','local_model','openrouter','claude_code','codex','velk_cloud')),
  summary_json TEXT NOT NULL DEFAULT '{}' CHECK(length(summary_json) <= 8192),
  failure_code TEXT,
  task_run_id TEXT,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  UNIQUE (run_id, ordinal)
);
CREATE TABLE IF NOT EXISTS agent_thread_grant (
  thread_id TEXT NOT NULL REFERENCES agent_thread(id) ON DELETE CASCADE,
  action TEXT NOT NULL CHECK(action IN('goal.revise','step.accept')),
  granted_at INTEGER NOT NULL,
  PRIMARY KEY (thread_id, action)
);
CREATE TABLE IF NOT EXISTS agent_permission_rule (
  action TEXT PRIMARY KEY CHECK(action IN('goal.revise','step.accept','step.defer','step.reject','outcome.suggest')),
  rule TEXT NOT NULL CHECK(rule IN('ask','always_thread','always','owner_only','suggest')),
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS agent_settings (
  id INTEGER PRIMARY KEY CHECK(id = 1),
  ask_before_cloud INTEGER NOT NULL DEFAULT 1 CHECK(ask_before_cloud IN(0,1)),
  ask_before_subscription INTEGER NOT NULL DEFAULT 0 CHECK(ask_before_subscription IN(0,1)),
  recipe_on_local INTEGER NOT NULL DEFAULT 1 CHECK(recipe_on_local IN(0,1)),
  max_steps INTEGER NOT NULL DEFAULT 12 CHECK(max_steps BETWEEN 1 AND 30),
  max_seconds INTEGER NOT NULL DEFAULT 180 CHECK(max_seconds BETWEEN 30 AND 1800),
  updated_at INTEGER NOT NULL
);
INSERT OR IGNORE INTO agent_permission_rule VALUES ('goal.revise','ask',0),('step.accept','ask',0),('step.defer','ask',0),('step.reject','ask',0),('outcome.suggest','owner_only',0);
INSERT OR IGNORE INTO agent_settings(id, updated_at) VALUES(1, 0);
)SQL";

}  // namespace velk::graph::schema
