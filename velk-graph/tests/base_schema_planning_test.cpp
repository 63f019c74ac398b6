// Constraints and triggers of the embedding store and the planning log:
// one active embedding generation, immutable goal versions, strategy runs,
// plans and actions, and the mutable outcome side of the log.
#include <gtest/gtest.h>

#include "velk-graph/tests/support/base_schema_cases.h"

namespace velk::graph {
namespace {

class BaseSchemaPlanning : public test::BaseSchemaDatabase {
 protected:
  const char* seed() const override {
    return R"SQL(
INSERT INTO source_account(id, external_id, owner_label, created_at) VALUES (1, 'acc', 'me', 0);
INSERT INTO chat(id, public_id, account_id, external_id, kind) VALUES (1, 'chat-1', 1, 'c1', 'private');
INSERT INTO message(id, account_id, chat_id, external_id, message_type) VALUES (1, 1, 1, 'm1', 'text');
INSERT INTO artifact_blob(id, byte_size, state, created_at) VALUES ('art', 0, 'ready', 0);
INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current)
  VALUES (1, 1, 1, 'h1', 'art', 1);
INSERT INTO embedding_model_manifest(id, model_id, revision, dimension, max_tokens, query_prefix, passage_prefix,
                                     artifacts_hash, contract_hash, created_at)
  VALUES ('man', 'model', 'rev', 4, 512, 'query: ', 'passage: ', 'ah', 'ch', 0);
INSERT INTO embedding_generation(id, manifest_id, backend, state, created_at) VALUES
  ('gen-active', 'man', 'cpu', 'active', 1),
  ('gen-next', 'man', 'cpu', 'building', 2);
INSERT INTO evidence_embedding_chunk(id, revision_id, ordinal, content_hash, chunk_text, created_at)
  VALUES ('chunk', 1, 0, 'ch0', 'hello', 0);
INSERT INTO embedding_generation_job(generation_id, chunk_id, state, updated_at) VALUES
  ('gen-active', 'chunk', 'complete', 0),
  ('gen-next', 'chunk', 'pending', 0);
INSERT INTO embedding_vector(generation_id, chunk_id, dimension, vector_hash, vector_blob, created_at) VALUES
  ('gen-active', 'chunk', 4, 'vh', x'00000000', 0);
INSERT INTO project(id, name, created_at, updated_at) VALUES ('proj', 'Launch', 0, 0);
INSERT INTO goal_version(id, logical_id, project_id, version, goal_json, created_at)
  VALUES ('goal-1', 'goal', 'proj', 1, '{}', 0);
INSERT INTO strategy_run(id, goal_version_id, request_key, run_version, request_json, response_json, created_at)
  VALUES ('run', 'goal-1', 'key-1', 1, '{}', '{}', 0);
INSERT INTO strategy_plan(id, run_id, status, snapshot_json, created_at) VALUES ('plan', 'run', 'ready', '{}', 0);
INSERT INTO strategy_action(id, plan_id, action_key, ordinal, snapshot_json, created_at)
  VALUES ('act', 'plan', 'intro', 1, '{}', 0);
INSERT INTO strategy_action_status(action_id, status, updated_at) VALUES ('act', 'proposed', 0);
INSERT INTO strategy_action_outcome(id, action_id, outcome_kind, occurred_at, created_at)
  VALUES ('out', 'act', 'replied', 0, 0);
INSERT INTO strategy_action_event(id, action_id, from_status, to_status, created_at)
  VALUES ('ev', 'act', NULL, 'proposed', 0);
)SQL";
  }
};

TEST_F(BaseSchemaPlanning, ConstraintsAndTriggers) {
  const test::SchemaCase cases[] = {
      // At most one active embedding generation.
      {"a second active generation is refused",
       "UPDATE embedding_generation SET state = 'active' WHERE id = 'gen-next'",
       "UNIQUE constraint failed: index 'one_active_embedding_generation'"},
      {"a new generation inserted as active is refused",
       "INSERT INTO embedding_generation(id, manifest_id, backend, state, created_at)"
       " VALUES ('gen-3', 'man', 'cpu', 'active', 3)",
       "UNIQUE constraint failed: index 'one_active_embedding_generation'"},
      {"superseding the active generation frees the slot",
       "UPDATE embedding_generation SET state = 'superseded' WHERE id = 'gen-active';"
       "UPDATE embedding_generation SET state = 'active' WHERE id = 'gen-next'",
       nullptr, "SELECT id FROM embedding_generation WHERE state = 'active'", "gen-next;"},
      {"any number of generations that are not active",
       "INSERT INTO embedding_generation(id, manifest_id, backend, state, created_at) VALUES"
       " ('gen-3', 'man', 'cpu', 'building', 3), ('gen-4', 'man', 'cpu', 'failed', 4),"
       " ('gen-5', 'man', 'cpu', 'failed', 5), ('gen-6', 'man', 'cpu', 'cancelled', 6)"},
      // The embedding data follows its evidence and its generation.
      {"deleting a message revision drops its chunks, jobs and vectors",
       "DELETE FROM message_revision WHERE id = 1", nullptr,
       "SELECT (SELECT count(*) FROM evidence_embedding_chunk), (SELECT count(*) FROM embedding_generation_job),"
       " (SELECT count(*) FROM embedding_vector)",
       "0|0|0;"},
      {"deleting a generation drops its jobs and vectors but keeps the chunks",
       "DELETE FROM embedding_generation WHERE id = 'gen-active'", nullptr,
       "SELECT (SELECT count(*) FROM evidence_embedding_chunk),"
       " (SELECT group_concat(generation_id) FROM embedding_generation_job), (SELECT count(*) FROM embedding_vector)",
       "1|gen-next|0;"},

      // Goal versions are immutable: a change is a new version.
      {"updating a goal version aborts", "UPDATE goal_version SET goal_json = '{\"x\":1}' WHERE id = 'goal-1'",
       "goal_version is immutable", "SELECT goal_json FROM goal_version", "{};"},
      {"even an update that changes nothing aborts", "UPDATE goal_version SET goal_json = goal_json",
       "goal_version is immutable"},
      {"deleting a goal version aborts", "DELETE FROM goal_version WHERE id = 'goal-1'", "goal_version is immutable",
       "SELECT count(*) FROM goal_version", "1;"},
      {"a new version of the same goal is appended with the default constraints",
       "INSERT INTO goal_version(id, logical_id, project_id, version, goal_json, created_at)"
       " VALUES ('goal-2', 'goal', 'proj', 2, '{}', 1)",
       nullptr,
       "SELECT json_valid(constraints_json), json_extract(constraints_json, '$.schema_version'),"
       " json_extract(constraints_json, '$.effort_budget'), json_extract(constraints_json, '$.max_actions'),"
       " json_extract(constraints_json, '$.max_asks_per_person'), json_extract(constraints_json, '$.cooldown_days'),"
       " json_array_length(constraints_json, '$.do_not_contact_identity_ids')"
       " FROM goal_version WHERE id = 'goal-2'",
       "1|goal-constraints.v1|20|10|1|14|0;"},
      {"a goal version number is used once per goal",
       "INSERT INTO goal_version(id, logical_id, project_id, version, goal_json, created_at)"
       " VALUES ('goal-dup', 'goal', 'proj', 1, '{}', 1)",
       "UNIQUE constraint failed: goal_version.logical_id, goal_version.version"},
      {"a goal version belongs to an existing project",
       "INSERT INTO goal_version(id, logical_id, project_id, version, goal_json, created_at)"
       " VALUES ('goal-x', 'other', 'no-such-project', 1, '{}', 1)",
       "FOREIGN KEY constraint failed"},

      // Strategy runs, plans and actions are immutable.
      {"updating a strategy run aborts", "UPDATE strategy_run SET response_json = '[]'", "strategy_run is immutable"},
      {"deleting a strategy run aborts", "DELETE FROM strategy_run", "strategy_run is immutable",
       "SELECT count(*) FROM strategy_run", "1;"},
      {"a request key is answered by one run",
       "INSERT INTO strategy_run(id, goal_version_id, request_key, run_version, request_json, response_json,"
       " created_at) VALUES ('run-2', 'goal-1', 'key-1', 2, '{}', '{}', 0)",
       "UNIQUE constraint failed: strategy_run.request_key"},
      {"updating a strategy plan aborts", "UPDATE strategy_plan SET status = 'partial'", "strategy_plan is immutable"},
      {"deleting a strategy plan aborts", "DELETE FROM strategy_plan", "strategy_plan is immutable"},
      {"a run has one plan",
       "INSERT INTO strategy_plan(id, run_id, status, snapshot_json, created_at) VALUES ('plan-2', 'run', 'empty',"
       " '{}', 0)",
       "UNIQUE constraint failed: strategy_plan.run_id"},
      {"updating a strategy action aborts", "UPDATE strategy_action SET ordinal = 2", "strategy_action is immutable"},
      {"deleting a strategy action aborts", "DELETE FROM strategy_action", "strategy_action is immutable",
       "SELECT count(*) FROM strategy_action", "1;"},
      {"an action ordinal is used once per plan",
       "INSERT INTO strategy_action(id, plan_id, action_key, ordinal, snapshot_json, created_at)"
       " VALUES ('act-2', 'plan', 'follow-up', 1, '{}', 0)",
       "UNIQUE constraint failed: strategy_action.plan_id, strategy_action.ordinal"},

      // Statuses, events and outcomes are the mutable side.
      {"an action status moves on",
       "UPDATE strategy_action_status SET status = 'accepted', updated_at = 1 WHERE action_id = 'act';"
       "INSERT INTO strategy_action_event(id, action_id, from_status, to_status, created_at)"
       " VALUES ('ev-2', 'act', 'proposed', 'accepted', 1)",
       nullptr, "SELECT status FROM strategy_action_status", "accepted;"},
      {"an action status outside the list is refused", "UPDATE strategy_action_status SET status = 'done'",
       "CHECK constraint failed"},
      {"an event status outside the list is refused",
       "INSERT INTO strategy_action_event(id, action_id, to_status, created_at) VALUES ('ev-3', 'act', 'done', 1)",
       "CHECK constraint failed"},
      {"an outcome may be corrected and removed",
       "UPDATE strategy_action_outcome SET notes = 'met for coffee';"
       "DELETE FROM strategy_action_outcome WHERE id = 'out'",
       nullptr, "SELECT count(*) FROM strategy_action_outcome", "0;"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
