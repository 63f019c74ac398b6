// Schema text: a file format; change only with a migration. Upgraded files
// and new ones must end with the same stored texts, and later steps find
// and replace fragments of them.
#include "velk-graph/src/storage/migration/version_steps_250_254.h"

namespace velk::graph::schema {

// Steps executed on the retired engine read "legacy_cloud".
const std::string_view kAgentRunStepRebuild = R"SQL(CREATE TABLE agent_run_step_rebuild (
  id TEXT PRIMARY KEY,
  run_id TEXT NOT NULL REFERENCES agent_run(id) ON DELETE CASCADE,
  ordinal INTEGER NOT NULL CHECK(ordinal BETWEEN 0 AND 29),
  tool_id TEXT NOT NULL,
  state TEXT NOT NULL CHECK(state IN('active','done','failed','paused','skipped')),
  where_executed TEXT NOT NULL CHECK(where_executed IN('device','local_model','legacy_cloud','claude_code','codex','velk_cloud')),
  summary_json TEXT NOT NULL DEFAULT '{}' CHECK(length(summary_json) <= 8192),
  failure_code TEXT,
  task_run_id TEXT,
  started_at INTEGER NOT NULL,
  finished_at INTEGER,
  UNIQUE (run_id, ordinal)
);
INSERT INTO agent_run_step_rebuild(rowid,id,run_id,ordinal,tool_id,state,where_executed,summary_json,failure_code,task_run_id,started_at,finished_at) SELECT rowid,id,run_id,ordinal,tool_id,state, CASE where_executed WHEN 'openrouter' THEN 'legacy_cloud' ELSE where_executed END, summary_json,failure_code,task_run_id,started_at,finished_at FROM agent_run_step ORDER BY rowid;
DROP TABLE agent_run_step;
ALTER TABLE agent_run_step_rebuild RENAME TO agent_run_step;
)SQL";

// Runs on the retired engine read "legacy_cloud"; recipes gain "goal_step".
const std::string_view kAgentRunRebuild = R"SQL(CREATE TABLE agent_run_rebuild (
  id TEXT PRIMARY KEY,
  thread_id TEXT NOT NULL REFERENCES agent_thread(id) ON DELETE CASCADE,
  trigger_message_id TEXT NOT NULL REFERENCES agent_message(id),
  engine TEXT NOT NULL CHECK(engine IN('local','legacy_cloud','claude_code','codex','velk_cloud')),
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
INSERT INTO agent_run_rebuild(rowid,id,thread_id,trigger_message_id,engine,mode,recipe,state,step_count,max_steps,max_seconds,execution_run_id,ref_table_json,receipt_json,failure_code,waiting_until,started_at,finished_at,state_json) SELECT rowid,id,thread_id,trigger_message_id, CASE engine WHEN 'openrouter' THEN 'legacy_cloud' ELSE engine END, mode,recipe,state,step_count,max_steps,max_seconds,execution_run_id,ref_table_json, receipt_json,failure_code,waiting_until,started_at,finished_at,state_json FROM agent_run ORDER BY rowid;
DROP TABLE agent_run;
ALTER TABLE agent_run_rebuild RENAME TO agent_run;
CREATE INDEX agent_run_thread ON agent_run(thread_id, started_at DESC);
CREATE INDEX agent_run_open ON agent_run(state) WHERE state IN('quote','running','paused_ask','paused_permission','waiting_limit');
CREATE INDEX agent_run_trigger ON agent_run(trigger_message_id);
)SQL";

// Thread engine overrides without the retired engine.
const std::string_view kAgentThreadRebuild = R"SQL(CREATE TABLE agent_thread_rebuild (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL REFERENCES project(id),
  goal_logical_id TEXT,
  title TEXT NOT NULL CHECK(length(title) BETWEEN 1 AND 400),
  lifecycle TEXT NOT NULL DEFAULT 'active' CHECK(lifecycle IN('active','achieved','archived')),
  engine_override TEXT CHECK(engine_override IS NULL OR engine_override IN('local','claude_code','codex','velk_cloud')),
  imported_from_goal INTEGER NOT NULL DEFAULT 0 CHECK(imported_from_goal IN(0,1)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  subject_person_id TEXT NULL
);
INSERT INTO agent_thread_rebuild(rowid,id,project_id,goal_logical_id,title,lifecycle,engine_override,imported_from_goal,created_at,updated_at,subject_person_id) SELECT rowid,id,project_id,goal_logical_id,title,lifecycle,engine_override,imported_from_goal,created_at,updated_at,subject_person_id FROM agent_thread ORDER BY rowid;
DROP TABLE agent_thread;
ALTER TABLE agent_thread_rebuild RENAME TO agent_thread;
CREATE INDEX agent_thread_project ON agent_thread(project_id, updated_at DESC);
CREATE UNIQUE INDEX agent_thread_goal ON agent_thread(goal_logical_id) WHERE goal_logical_id IS NOT NULL;
)SQL";

// Task routes without the retired engine; a hosted route must name its own
// model.
const std::string_view kTaskRouteRebuild = R"SQL(CREATE TABLE settings_task_route_rebuild (
  task_kind TEXT PRIMARY KEY,
  engine TEXT NOT NULL CHECK(engine IN ('local','claude_code','codex','velk_cloud')),
  model_id TEXT NOT NULL,
  editable INTEGER NOT NULL CHECK(editable IN (0,1)),
  updated_at INTEGER NOT NULL,
  CHECK(engine <> 'velk_cloud' OR ( task_kind IN ('t2','t5','t7','goal','agent','t2_light','t2_owner','agent_turn', 'circle_stage_b','mail_thread','mail_understanding','mail_topic_label', 'mail_reply_draft','zez_cno','zez_exp','zez_rel','zez_role','zez_ask', 'zez_cite','zez_plan','zez_mail','context_extract','context_verify','context_resolve','circle_interpret','circle_assess','circle_draft') AND model_id = 'velk:' || CASE task_kind WHEN 'agent' THEN 'agent_turn' ELSE task_kind END))
);
INSERT INTO settings_task_route_rebuild(rowid,task_kind,engine,model_id,editable,updated_at) SELECT rowid,task_kind,engine,model_id,editable,updated_at FROM settings_task_route ORDER BY rowid;
DROP TABLE settings_task_route;
ALTER TABLE settings_task_route_rebuild RENAME TO settings_task_route;
)SQL";

// Goal origin and outcome of circle task sides: one manual composing side per
// account, and beside it one per distinct goal origin.
const std::string_view kCircleGoalOriginBatch = R"SQL(ALTER TABLE circle_v2_task_side ADD COLUMN goal_origin_json TEXT CHECK(goal_origin_json IS NULL OR (json_valid(goal_origin_json) AND length(CAST(goal_origin_json AS BLOB))<=2048));
ALTER TABLE circle_v2_task_side ADD COLUMN goal_outcome TEXT CHECK(goal_outcome IS NULL OR goal_outcome IN('helpful','not_proceeded','connected','meeting'));
DROP INDEX circle_v2_one_manual_composer;
CREATE UNIQUE INDEX circle_v2_one_manual_composer ON circle_v2_task_side(account_id) WHERE origin_actor='owner' AND goal_origin_json IS NULL AND state IN('draft','prepared','ready');
CREATE UNIQUE INDEX circle_v2_goal_composer ON circle_v2_task_side(account_id,goal_origin_json) WHERE origin_actor='owner' AND goal_origin_json IS NOT NULL AND state IN('draft','prepared','ready');
CREATE INDEX circle_v2_goal_history ON circle_v2_task_side(account_id,json_extract(goal_origin_json,'$.goalId'),side,intake_at DESC,task_id);
)SQL";

}  // namespace velk::graph::schema
