// Base schema text. The CREATE texts are a file format: later steps find and
// replace fragments of them, so change them only together with a migration.
#include "velk-graph/src/storage/migration/base_schema.h"

namespace velk::graph::schema {

const std::string_view kBaseSettingsBudget = R"SQL(CREATE TABLE ai_budget_policy (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  daily_soft_microusd INTEGER NOT NULL CHECK(daily_soft_microusd >= 0),
  daily_hard_microusd INTEGER NOT NULL CHECK(daily_hard_microusd >= daily_soft_microusd),
  monthly_soft_microusd INTEGER NOT NULL CHECK(monthly_soft_microusd >= 0),
  monthly_hard_microusd INTEGER NOT NULL CHECK(monthly_hard_microusd >= monthly_soft_microusd),
  updated_at INTEGER NOT NULL
);
CREATE TABLE ai_task_policy (
  task_kind TEXT PRIMARY KEY,
  model_id TEXT NOT NULL,
  input_class TEXT NOT NULL,
  input_price_microusd_per_million INTEGER NOT NULL CHECK(input_price_microusd_per_million >= 0),
  output_price_microusd_per_million INTEGER NOT NULL CHECK(output_price_microusd_per_million >= 0),
  enabled INTEGER NOT NULL CHECK(enabled IN (0,1)),
  zdr_required INTEGER NOT NULL CHECK(zdr_required IN (0,1)),
  data_collection_denied INTEGER NOT NULL CHECK(data_collection_denied IN (0,1))
);
CREATE TABLE ai_task_run (
  id TEXT PRIMARY KEY,
  task_id TEXT NOT NULL,
  task_kind TEXT NOT NULL,
  model_id TEXT NOT NULL,
  input_class TEXT NOT NULL,
  outcome TEXT NOT NULL CHECK(outcome IN ('reserved','succeeded','failed','cancelled')),
  estimated_input_tokens INTEGER NOT NULL CHECK(estimated_input_tokens >= 0),
  estimated_output_tokens INTEGER NOT NULL CHECK(estimated_output_tokens >= 0),
  actual_input_tokens INTEGER CHECK(actual_input_tokens >= 0),
  actual_output_tokens INTEGER CHECK(actual_output_tokens >= 0),
  estimated_cost_microusd INTEGER NOT NULL CHECK(estimated_cost_microusd >= 0),
  actual_cost_microusd INTEGER CHECK(actual_cost_microusd >= 0),
  zdr_enforced INTEGER NOT NULL CHECK(zdr_enforced IN (0,1)),
  data_collection_denied INTEGER NOT NULL CHECK(data_collection_denied IN (0,1)),
  started_at INTEGER NOT NULL,
  completed_at INTEGER
);
CREATE INDEX ai_task_run_budget_time ON ai_task_run(started_at, outcome);
CREATE TABLE workspace_preferences (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  full_name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  role TEXT NOT NULL DEFAULT '',
  telegram_url TEXT NOT NULL DEFAULT '',
  linkedin_url TEXT NOT NULL DEFAULT '',
  x_url TEXT NOT NULL DEFAULT '',
  website_url TEXT NOT NULL DEFAULT '',
  language TEXT NOT NULL DEFAULT 'system' CHECK(language IN ('system','en','ru')),
  theme TEXT NOT NULL DEFAULT 'system' CHECK(theme IN ('system','dark','light')),
  max_cpu_cores INTEGER NOT NULL DEFAULT 2 CHECK(max_cpu_cores BETWEEN 1 AND 256),
  max_memory_percent INTEGER NOT NULL DEFAULT 70 CHECK(max_memory_percent BETWEEN 10 AND 90),
  max_parallel_tasks INTEGER NOT NULL DEFAULT 2 CHECK(max_parallel_tasks BETWEEN 1 AND 16),
  max_model_storage_bytes INTEGER NOT NULL DEFAULT 4294967296 CHECK(max_model_storage_bytes >= 0),
  updated_at INTEGER NOT NULL
);
CREATE TABLE settings_task_route (
  task_kind TEXT PRIMARY KEY,
  engine TEXT NOT NULL CHECK(engine IN ('local','openrouter','claude_code','codex','velk_cloud')),
  model_id TEXT NOT NULL,
  editable INTEGER NOT NULL CHECK(editable IN (0,1)),
  updated_at INTEGER NOT NULL
);
CREATE TABLE agent_access_policy (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  enabled INTEGER NOT NULL CHECK(enabled IN (0, 1)),
  share_metrics INTEGER NOT NULL CHECK(share_metrics IN (0, 1)),
  share_topics INTEGER NOT NULL CHECK(share_topics IN (0, 1)),
  share_paths INTEGER NOT NULL CHECK(share_paths IN (0, 1)),
  share_message_content INTEGER NOT NULL CHECK(share_message_content IN (0, 1)),
  updated_at INTEGER NOT NULL
);
)SQL";

}  // namespace velk::graph::schema
