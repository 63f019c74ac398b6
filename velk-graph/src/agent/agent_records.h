#pragma once
// The records of the owner's in-app assistant (threads, messages, runs and
// run steps), their closed value sets, and the checks every record passes
// before it is written. The checks keep free prose out of the columns that
// other tools read as structured data (receipts and step summaries).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph {

enum class AgentStepState : std::uint8_t { active = 0, done = 1, failed = 2, paused = 3, skipped = 4 };

enum class WhereExecuted : std::uint8_t {
  device = 0,
  local_model = 1,
  legacy_cloud = 2,
  claude_code = 3,
  codex = 4,
  velk_cloud = 5,
};

enum class AgentAction : std::uint8_t {
  goal_revise = 0,
  step_accept = 1,
  step_defer = 2,
  step_reject = 3,
  outcome_suggest = 4,
};

std::string_view agent_step_state_text(AgentStepState state);
std::optional<AgentStepState> parse_agent_step_state(std::string_view text);
std::string_view where_executed_text(WhereExecuted where);
std::optional<WhereExecuted> parse_where_executed(std::string_view text);
std::string_view agent_action_text(AgentAction action);

struct AgentThread {
  std::string id;
  std::string project_id;
  std::optional<std::string> goal_logical_id;
  std::string title;
  std::string lifecycle;
  std::optional<std::string> engine_override;
  bool imported_from_goal = false;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::string> subject_person_id;
  bool operator==(const AgentThread&) const = default;
};

struct AgentMessage {
  std::string id;  // assigned by the append; ignored on input
  std::string thread_id;
  std::int64_t ordinal = 0;  // assigned by the append; ignored on input
  std::string role;
  std::string kind;
  std::string body_json;
  std::optional<std::string> run_id;
  std::int64_t created_at = 0;
  bool operator==(const AgentMessage&) const = default;
};

struct AgentRun {
  std::string id;
  std::string thread_id;
  std::string trigger_message_id;
  std::string engine;
  std::string mode;
  std::optional<std::string> recipe;
  std::string state;
  std::int64_t step_count = 0;
  std::int64_t max_steps = 0;
  std::int64_t max_seconds = 0;
  std::optional<std::string> execution_run_id;
  std::string ref_table_json = "{}";
  std::string receipt_json = "{}";
  std::optional<std::string> failure_code;
  std::optional<std::int64_t> waiting_until;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::string state_json = "{}";
  bool operator==(const AgentRun&) const = default;
};

struct AgentRunStepRow {
  std::string id;
  std::string run_id;
  std::uint32_t ordinal = 0;
  std::string tool_id;
  AgentStepState state = AgentStepState::active;
  WhereExecuted where_executed = WhereExecuted::device;
  std::string summary_json = "{}";
  std::optional<std::string> failure_code;
  std::optional<std::string> task_run_id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  bool operator==(const AgentRunStepRow&) const = default;
};

// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool is_identifier_text(std::string_view text);
// 1 to 64 bytes of lowercase ASCII letters, digits and "_".
bool is_code_text(std::string_view text);
// 1 to 64 bytes of lowercase ASCII letters, digits, "." and "_".
bool is_tool_text(std::string_view text);
// One JSON object of at most `max_bytes` bytes, nested at most 64 levels deep.
bool is_json_object(std::string_view text, std::size_t max_bytes);
// One JSON object as above whose strings are all empty or
// identifier texts and whose keys are all identifier texts.
bool is_identifier_safe_json(std::string_view text, std::size_t max_bytes);

bool validate_agent_run(const AgentRun& run);
bool validate_agent_run_step(const AgentRunStepRow& step);
bool validate_agent_message(const AgentMessage& message);

}  // namespace velk::graph
