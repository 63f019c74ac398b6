// Constraints of the settings rows and the AI spending ledger: single-row
// settings tables, hard limits never below soft ones, resource limits and
// their defaults, closed engine and outcome lists.
#include <gtest/gtest.h>

#include "velk-graph/tests/support/base_schema_cases.h"

namespace velk::graph {
namespace {

class BaseSchemaSettings : public test::BaseSchemaDatabase {
 protected:
  const char* seed() const override {
    return R"SQL(
INSERT INTO ai_budget_policy(id, daily_soft_microusd, daily_hard_microusd, monthly_soft_microusd,
                             monthly_hard_microusd, updated_at)
  VALUES ('default', 100, 200, 1000, 2000, 0);
INSERT INTO workspace_preferences(id, updated_at) VALUES ('default', 0);
INSERT INTO agent_access_policy(id, enabled, share_metrics, share_topics, share_paths, share_message_content,
                                updated_at)
  VALUES ('default', 0, 1, 0, 1, 0, 0);
INSERT INTO settings_task_route(task_kind, engine, model_id, editable, updated_at)
  VALUES ('embeddings', 'local', 'model', 0, 0);
INSERT INTO ai_task_run(id, task_id, task_kind, model_id, input_class, outcome, estimated_input_tokens,
                        estimated_output_tokens, estimated_cost_microusd, zdr_enforced, data_collection_denied,
                        started_at)
  VALUES ('run', 'task', 'summary', 'model', 'text', 'reserved', 1000, 100, 50, 1, 1, 0);
)SQL";
  }
};

TEST_F(BaseSchemaSettings, ConstraintsAndDefaults) {
  const test::SchemaCase cases[] = {
      // The settings tables hold one row, id 'default'.
      {"a second budget policy row is refused",
       "INSERT INTO ai_budget_policy(id, daily_soft_microusd, daily_hard_microusd, monthly_soft_microusd,"
       " monthly_hard_microusd, updated_at) VALUES ('other', 0, 0, 0, 0, 0)",
       "CHECK constraint failed: id = 'default'"},
      {"the budget policy row is there once",
       "INSERT INTO ai_budget_policy(id, daily_soft_microusd, daily_hard_microusd, monthly_soft_microusd,"
       " monthly_hard_microusd, updated_at) VALUES ('default', 0, 0, 0, 0, 0)",
       "UNIQUE constraint failed: ai_budget_policy.id"},
      {"a second preferences row is refused", "INSERT INTO workspace_preferences(id, updated_at) VALUES ('other', 0)",
       "CHECK constraint failed: id = 'default'"},
      {"the preferences row is there once", "INSERT INTO workspace_preferences(id, updated_at) VALUES ('default', 0)",
       "UNIQUE constraint failed: workspace_preferences.id"},
      {"a second agent access policy row is refused",
       "INSERT INTO agent_access_policy(id, enabled, share_metrics, share_topics, share_paths,"
       " share_message_content, updated_at) VALUES ('other', 0, 0, 0, 0, 0, 0)",
       "CHECK constraint failed: id = 'default'"},
      {"the agent access policy row is there once",
       "INSERT INTO agent_access_policy(id, enabled, share_metrics, share_topics, share_paths,"
       " share_message_content, updated_at) VALUES ('default', 0, 0, 0, 0, 0, 0)",
       "UNIQUE constraint failed: agent_access_policy.id"},
      {"the single row cannot be renamed", "UPDATE workspace_preferences SET id = 'mine'",
       "CHECK constraint failed: id = 'default'"},

      // Hard limits are never below soft limits.
      {"a daily hard limit below the soft limit is refused",
       "UPDATE ai_budget_policy SET daily_hard_microusd = 99",
       "CHECK constraint failed: daily_hard_microusd >= daily_soft_microusd"},
      {"raising the daily soft limit above the hard one is refused",
       "UPDATE ai_budget_policy SET daily_soft_microusd = 201",
       "CHECK constraint failed: daily_hard_microusd >= daily_soft_microusd"},
      {"a monthly hard limit below the soft limit is refused",
       "UPDATE ai_budget_policy SET monthly_hard_microusd = 999",
       "CHECK constraint failed: monthly_hard_microusd >= monthly_soft_microusd"},
      {"hard limits equal to the soft limits are accepted",
       "UPDATE ai_budget_policy SET daily_hard_microusd = 100, monthly_hard_microusd = 1000"},
      {"a negative soft limit is refused",
       "UPDATE ai_budget_policy SET daily_soft_microusd = -1", "CHECK constraint failed: daily_soft_microusd >= 0"},

      // Resource limits and their defaults.
      {"the defaults", "SELECT 1", nullptr,
       "SELECT max_cpu_cores, max_memory_percent, max_parallel_tasks, max_model_storage_bytes, language, theme,"
       " full_name, website_url FROM workspace_preferences",
       "2|70|2|4294967296|system|system||;"},
      {"no CPU cores is refused", "UPDATE workspace_preferences SET max_cpu_cores = 0",
       "CHECK constraint failed: max_cpu_cores BETWEEN 1 AND 256"},
      {"257 CPU cores is refused", "UPDATE workspace_preferences SET max_cpu_cores = 257",
       "CHECK constraint failed: max_cpu_cores BETWEEN 1 AND 256"},
      {"1 and 256 CPU cores are the bounds",
       "UPDATE workspace_preferences SET max_cpu_cores = 1; UPDATE workspace_preferences SET max_cpu_cores = 256"},
      {"95 percent of memory is refused", "UPDATE workspace_preferences SET max_memory_percent = 95",
       "CHECK constraint failed: max_memory_percent BETWEEN 10 AND 90"},
      {"9 percent of memory is refused", "UPDATE workspace_preferences SET max_memory_percent = 9",
       "CHECK constraint failed: max_memory_percent BETWEEN 10 AND 90"},
      {"10 and 90 percent of memory are the bounds",
       "UPDATE workspace_preferences SET max_memory_percent = 10;"
       "UPDATE workspace_preferences SET max_memory_percent = 90"},
      {"17 parallel tasks is refused", "UPDATE workspace_preferences SET max_parallel_tasks = 17",
       "CHECK constraint failed: max_parallel_tasks BETWEEN 1 AND 16"},
      {"16 parallel tasks is the bound", "UPDATE workspace_preferences SET max_parallel_tasks = 16"},
      {"a negative model storage limit is refused", "UPDATE workspace_preferences SET max_model_storage_bytes = -1",
       "CHECK constraint failed: max_model_storage_bytes >= 0"},
      {"a language outside the list is refused", "UPDATE workspace_preferences SET language = 'de'",
       "CHECK constraint failed"},
      {"a theme outside the list is refused", "UPDATE workspace_preferences SET theme = 'sepia'",
       "CHECK constraint failed"},
      {"an agent switch is 0 or 1", "UPDATE agent_access_policy SET share_message_content = 2",
       "CHECK constraint failed"},

      // Task routes and the AI task run ledger.
      {"an engine outside the list is refused",
       "INSERT INTO settings_task_route(task_kind, engine, model_id, editable, updated_at)"
       " VALUES ('goal_routing', 'cloud', 'm', 1, 0)",
       "CHECK constraint failed"},
      {"every listed engine is accepted",
       "INSERT INTO settings_task_route(task_kind, engine, model_id, editable, updated_at) VALUES"
       " ('a', 'local', 'm', 1, 0), ('b', 'openrouter', 'm', 1, 0), ('c', 'claude_code', 'm', 1, 0),"
       " ('d', 'codex', 'm', 1, 0), ('e', 'velk_cloud', 'm', 1, 0)"},
      {"a route is kept once per task kind",
       "INSERT INTO settings_task_route(task_kind, engine, model_id, editable, updated_at)"
       " VALUES ('embeddings', 'codex', 'm', 1, 0)",
       "UNIQUE constraint failed: settings_task_route.task_kind"},
      {"a reservation is settled with actual figures",
       "UPDATE ai_task_run SET outcome = 'succeeded', actual_input_tokens = 900, actual_output_tokens = 80,"
       " actual_cost_microusd = 45, completed_at = 1",
       nullptr, "SELECT outcome, actual_cost_microusd, completed_at FROM ai_task_run", "succeeded|45|1;"},
      {"an outcome outside the list is refused", "UPDATE ai_task_run SET outcome = 'pending'",
       "CHECK constraint failed"},
      {"a negative actual cost is refused", "UPDATE ai_task_run SET actual_cost_microusd = -1",
       "CHECK constraint failed: actual_cost_microusd >= 0"},
      {"negative estimated tokens are refused", "UPDATE ai_task_run SET estimated_output_tokens = -1",
       "CHECK constraint failed: estimated_output_tokens >= 0"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
