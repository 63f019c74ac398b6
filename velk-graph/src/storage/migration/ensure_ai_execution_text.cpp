// Schema text: a file format — later steps find and replace fragments of
// these CREATE texts, so change them only together with a migration.
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"

namespace velk::graph::schema {

const std::string_view kHostedAnalysisBatch = R"SQL(CREATE TABLE IF NOT EXISTS hosted_analysis_run (
  id INTEGER PRIMARY KEY,
  origin TEXT NOT NULL CHECK(origin IN ('people_filter','stale_hosted','person')),
  filter_summary_json TEXT NOT NULL DEFAULT '{}' CHECK(json_valid(filter_summary_json) AND json_type(filter_summary_json) = 'object' AND length(CAST(filter_summary_json AS BLOB)) <= 1024),
  pipeline_version TEXT NOT NULL CHECK(length(pipeline_version) BETWEEN 1 AND 64),
  batching INTEGER NOT NULL DEFAULT 0 CHECK(batching IN (0,1)),
  include_fresh INTEGER NOT NULL DEFAULT 0 CHECK(include_fresh IN (0,1)),
  cap_microusd INTEGER NOT NULL CHECK(cap_microusd > 0),
  estimate_ceiling_microusd INTEGER NOT NULL CHECK(estimate_ceiling_microusd >= 0),
  total_items INTEGER NOT NULL CHECK(total_items >= 0),
  state TEXT NOT NULL DEFAULT 'active' CHECK(state IN ('active','paused','stopped','finished')),
  pause_reason TEXT CHECK(pause_reason IS NULL OR pause_reason IN ( 'owner','run_cap_reached','budget_daily','budget_monthly','credits_exhausted', 'key_limit_reached','key_invalid','key_missing','rate_limited', 'circuit_open','failure_streak')),
  resume_not_before INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  finished_at INTEGER,
  CHECK((state = 'paused') = (pause_reason IS NOT NULL)),
  CHECK((state IN ('stopped','finished')) = (finished_at IS NOT NULL))
);
CREATE UNIQUE INDEX IF NOT EXISTS one_open_hosted_run ON hosted_analysis_run((1)) WHERE state IN ('active','paused');
CREATE TABLE IF NOT EXISTS hosted_analysis_item (
  id INTEGER PRIMARY KEY,
  run_id INTEGER NOT NULL REFERENCES hosted_analysis_run(id) ON DELETE CASCADE,
  person_id INTEGER NOT NULL REFERENCES person(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal >= 0),
  state TEXT NOT NULL DEFAULT 'queued' CHECK(state IN ('queued','leased','done','failed','skipped')),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK(attempts BETWEEN 0 AND 3),
  not_before INTEGER NOT NULL DEFAULT 0,
  lease_owner TEXT CHECK(lease_owner IS NULL OR length(lease_owner) BETWEEN 1 AND 64),
  lease_until INTEGER,
  lease_generation INTEGER NOT NULL DEFAULT 0 CHECK(lease_generation >= 0),
  last_error_code TEXT CHECK(last_error_code IS NULL OR length(last_error_code) BETWEEN 1 AND 64),
  tasks_billed INTEGER NOT NULL DEFAULT 0 CHECK(tasks_billed >= 0),
  cache_hits INTEGER NOT NULL DEFAULT 0 CHECK(cache_hits >= 0),
  input_tokens INTEGER NOT NULL DEFAULT 0 CHECK(input_tokens >= 0),
  cost_microusd INTEGER NOT NULL DEFAULT 0 CHECK(cost_microusd >= 0),
  started_at INTEGER,
  finished_at INTEGER,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  CHECK((state = 'leased') = (lease_owner IS NOT NULL AND lease_until IS NOT NULL)),
  UNIQUE (run_id, person_id)
);
CREATE INDEX IF NOT EXISTS idx_hosted_item_ready ON hosted_analysis_item(run_id, state, ordinal);
CREATE INDEX IF NOT EXISTS idx_hosted_item_person ON hosted_analysis_item(person_id);
CREATE INDEX IF NOT EXISTS idx_hosted_item_finished ON hosted_analysis_item(run_id, finished_at);
CREATE TABLE IF NOT EXISTS hosted_analysis_control (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  background_refresh_enabled INTEGER NOT NULL DEFAULT 0 CHECK(background_refresh_enabled IN (0,1)),
  concurrency INTEGER NOT NULL DEFAULT 1 CHECK(concurrency BETWEEN 1 AND 2),
  batching_enabled INTEGER NOT NULL DEFAULT 0 CHECK(batching_enabled IN (0,1)),
  updated_at INTEGER NOT NULL
);
INSERT OR IGNORE INTO hosted_analysis_control(id, updated_at) VALUES('default', 0);
)SQL";

const std::string_view kTaskRunAttributionRebuild = R"SQL(CREATE TABLE ai_task_run_attributed (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  task_kind TEXT NOT NULL,
  model_id TEXT NOT NULL,
  input_class TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK(outcome IN ('reserved','succeeded','failed','cancelled','expired')),
  estimated_input_tokens INTEGER NOT NULL CHECK(estimated_input_tokens >= 0),
  estimated_output_tokens INTEGER NOT NULL CHECK(estimated_output_tokens >= 0),
  actual_input_tokens INTEGER CHECK(actual_input_tokens >= 0),
  actual_output_tokens INTEGER CHECK(actual_output_tokens >= 0),
  estimated_cost_microusd INTEGER NOT NULL CHECK(estimated_cost_microusd >= 0),
  actual_cost_microusd INTEGER CHECK(actual_cost_microusd >= 0),
  zdr_enforced INTEGER NOT NULL CHECK(zdr_enforced IN (0,1)),
  data_collection_denied INTEGER NOT NULL CHECK(data_collection_denied IN (0,1)),
  started_at INTEGER NOT NULL,
  completed_at INTEGER,
  observed_model_id TEXT CHECK(observed_model_id IS NULL OR length(observed_model_id) BETWEEN 1 AND 128),
  origin TEXT NOT NULL DEFAULT 'interactive' CHECK(origin IN ( 'interactive','hosted_queue','background_refresh','auxiliary','probe')),
  hosted_item_id INTEGER REFERENCES hosted_analysis_item(id) ON DELETE SET NULL,
  hosted_run_id INTEGER REFERENCES hosted_analysis_run(id) ON DELETE SET NULL,
  pipeline_task TEXT CHECK(pipeline_task IS NULL OR pipeline_task IN ( 'cno','exp','rel','role','ask','cite','plan','batch_cer')),
  http_status INTEGER CHECK(http_status IS NULL OR http_status BETWEEN 100 AND 599),
  error_code TEXT CHECK(error_code IS NULL OR length(error_code) BETWEEN 1 AND 64)
);
INSERT INTO ai_task_run_attributed( id, task_id, task_kind, model_id, input_class, outcome, estimated_input_tokens, estimated_output_tokens, actual_input_tokens, actual_output_tokens, estimated_cost_microusd, actual_cost_microusd, zdr_enforced, data_collection_denied, started_at, completed_at) SELECT id, task_id, task_kind, model_id, input_class, outcome, estimated_input_tokens, estimated_output_tokens, actual_input_tokens, actual_output_tokens, estimated_cost_microusd, actual_cost_microusd, zdr_enforced, data_collection_denied, started_at, completed_at FROM ai_task_run;
DROP TABLE ai_task_run;
ALTER TABLE ai_task_run_attributed RENAME TO ai_task_run;
CREATE INDEX ai_task_run_budget_time ON ai_task_run(started_at, outcome);
)SQL";

const std::string_view kTaskRunHostedIndexes = R"SQL(CREATE INDEX IF NOT EXISTS ai_task_run_hosted_item ON ai_task_run(hosted_item_id);
CREATE INDEX IF NOT EXISTS ai_task_run_hosted_run ON ai_task_run(hosted_run_id, completed_at);
)SQL";

const std::string_view kPaidExecutionBatch = R"SQL(CREATE TABLE IF NOT EXISTS ai_execution_preview (
  id TEXT PRIMARY KEY,
  revision INTEGER NOT NULL CHECK(revision>0),
  preview_json TEXT NOT NULL CHECK(length(CAST(preview_json AS BLOB))<=524288),
  upper_microusd INTEGER NOT NULL CHECK(upper_microusd>=0),
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  approved INTEGER NOT NULL DEFAULT 0 CHECK(approved IN(0,1))
);
CREATE TABLE IF NOT EXISTS ai_execution_approval (
  id TEXT PRIMARY KEY,
  preview_id TEXT NOT NULL UNIQUE REFERENCES ai_execution_preview(id),
  state TEXT NOT NULL CHECK(state IN('active','paused','cancelled','revoked','billing_error','completed')),
  approved_microusd INTEGER NOT NULL CHECK(approved_microusd>=0),
  unallocated_microusd INTEGER NOT NULL CHECK(unallocated_microusd>=0),
  approved_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS ai_execution_stage (
  id TEXT PRIMARY KEY,
  preview_id TEXT NOT NULL REFERENCES ai_execution_preview(id),
  parent_id TEXT REFERENCES ai_execution_stage(id),
  stage_json TEXT NOT NULL,
  stage_state TEXT NOT NULL DEFAULT 'pending' CHECK(stage_state IN('pending','running','validating','completed','skipped','failed','cancelled')),
  checkpoint_json TEXT,
  private_map_json TEXT,
  checkpoint_digest TEXT,
  payload_digest TEXT,
  payload_bindings_json TEXT NOT NULL DEFAULT '{}' CHECK(length(payload_bindings_json)<=1024),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK(attempts>=0)
);
CREATE INDEX IF NOT EXISTS ai_execution_stage_preview ON ai_execution_stage(preview_id);
CREATE INDEX IF NOT EXISTS ai_execution_stage_parent ON ai_execution_stage(parent_id);
CREATE INDEX IF NOT EXISTS ai_execution_approval_preview ON ai_execution_approval(preview_id);
CREATE INDEX IF NOT EXISTS ai_execution_approval_reserve ON ai_execution_approval(state,approved_at);
)SQL";

const std::string_view kExecutionStageBillingAuthorityIndex = R"SQL(CREATE INDEX IF NOT EXISTS ai_execution_stage_billing_authority ON ai_execution_stage(provider,model,billing_authority_digest,id);
)SQL";

const std::string_view kExecutionIndexBatch = R"SQL(CREATE INDEX IF NOT EXISTS profile_snapshot_execution_id ON profile_snapshot(execution_run_id);
CREATE UNIQUE INDEX IF NOT EXISTS profile_snapshot_execution_run ON profile_snapshot(person_id,execution_run_id) WHERE execution_run_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_llm_task_done_person ON llm_task(person_id,kind,model_key) WHERE state='done';
CREATE INDEX IF NOT EXISTS idx_llm_task_done_candidate ON llm_task(merge_candidate_id,kind,model_key) WHERE state='done';
CREATE INDEX IF NOT EXISTS ai_task_run_unsettled ON ai_task_run(started_at,estimated_cost_microusd) WHERE actual_cost_microusd IS NULL;
CREATE INDEX IF NOT EXISTS ai_task_run_execution_run ON ai_task_run(execution_run_id);
CREATE INDEX IF NOT EXISTS ai_task_run_execution_stage ON ai_task_run(execution_stage_id);
CREATE INDEX IF NOT EXISTS ai_task_run_billing_breach ON ai_task_run(execution_stage_id) WHERE error_code='billing_contract_breach';
CREATE UNIQUE INDEX IF NOT EXISTS ai_task_run_execution_attempt ON ai_task_run(execution_stage_id,attempt_ordinal);
CREATE INDEX IF NOT EXISTS ai_task_run_execution_sent ON ai_task_run(execution_sent_at_ms) WHERE execution_sent_at_ms IS NOT NULL;
CREATE INDEX IF NOT EXISTS ai_task_run_receipt_time ON ai_task_run(receipt_received_at,started_at) WHERE actual_cost_microusd IS NOT NULL OR execution_actual_cost_microusd_decimal IS NOT NULL;
CREATE INDEX IF NOT EXISTS ai_task_run_legacy_completed_time ON ai_task_run(completed_at,started_at) WHERE (actual_cost_microusd IS NOT NULL OR execution_actual_cost_microusd_decimal IS NOT NULL) AND receipt_received_at IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS ai_task_run_receipt ON ai_task_run(receipt_id) WHERE receipt_id IS NOT NULL;
CREATE TRIGGER IF NOT EXISTS profile_snapshot_execution_binding_immutable BEFORE UPDATE OF execution_run_id,execution_payload_digest ON profile_snapshot
BEGIN
  SELECT RAISE(ABORT, 'profile execution binding is immutable');
END;
)SQL";

}  // namespace velk::graph::schema
