#include "velk-graph/src/agent/agent_records.h"

#include <array>
#include <nlohmann/json.hpp>

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 5> kStepStates = {"active", "done", "failed", "paused", "skipped"};
constexpr std::array<std::string_view, 6> kWhereExecuted = {"device",      "local_model", "legacy_cloud",
                                                            "claude_code", "codex",       "velk_cloud"};
constexpr std::array<std::string_view, 5> kActions = {"goal.revise", "step.accept", "step.defer", "step.reject",
                                                      "outcome.suggest"};

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::optional<nlohmann::json> parse_object(std::string_view text, std::size_t max_bytes) {
  if (text.size() > max_bytes) return std::nullopt;
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr,
                                     /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

bool identifier_safe(const nlohmann::json& value) {
  if (value.is_null() || value.is_boolean() || value.is_number()) return true;
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    return s.empty() || is_identifier_text(s);
  }
  if (value.is_array()) {
    for (const auto& element : value)
      if (!identifier_safe(element)) return false;
    return true;
  }
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (!is_identifier_text(key) || !identifier_safe(member)) return false;
    return true;
  }
  return false;  // binary values never come out of the text parser
}

bool optional_is(const std::optional<std::string>& text, bool (*check)(std::string_view)) {
  return !text || check(*text);
}

}  // namespace

std::string_view agent_step_state_text(AgentStepState state) { return kStepStates[static_cast<std::size_t>(state)]; }

std::optional<AgentStepState> parse_agent_step_state(std::string_view text) {
  for (std::size_t i = 0; i < kStepStates.size(); ++i)
    if (kStepStates[i] == text) return static_cast<AgentStepState>(i);
  return std::nullopt;
}

std::string_view where_executed_text(WhereExecuted where) { return kWhereExecuted[static_cast<std::size_t>(where)]; }

std::optional<WhereExecuted> parse_where_executed(std::string_view text) {
  for (std::size_t i = 0; i < kWhereExecuted.size(); ++i)
    if (kWhereExecuted[i] == text) return static_cast<WhereExecuted>(i);
  return std::nullopt;
}

std::string_view agent_action_text(AgentAction action) { return kActions[static_cast<std::size_t>(action)]; }

bool is_identifier_text(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_code_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!is_lower_or_digit(c) && c != '_') return false;
  return true;
}

bool is_tool_text(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text)
    if (!is_lower_or_digit(c) && c != '_' && c != '.') return false;
  return true;
}

bool is_json_object(std::string_view text, std::size_t max_bytes) { return parse_object(text, max_bytes).has_value(); }

bool is_identifier_safe_json(std::string_view text, std::size_t max_bytes) {
  auto value = parse_object(text, max_bytes);
  return value && identifier_safe(*value);
}

bool validate_agent_run(const AgentRun& run) {
  if (!is_identifier_text(run.id) || !is_identifier_text(run.thread_id) || !is_identifier_text(run.trigger_message_id))
    return false;
  if (run.recipe.has_value() != (run.mode == "recipe")) return false;
  if (run.max_steps < 1 || run.max_steps > 30 || run.step_count > run.max_steps || run.max_seconds < 30 ||
      run.max_seconds > 1800)
    return false;
  if (!optional_is(run.execution_run_id, is_identifier_text)) return false;
  if (!is_json_object(run.ref_table_json, 262'144)) return false;
  if (!is_identifier_safe_json(run.receipt_json, 65'536)) return false;
  if (!optional_is(run.failure_code, is_code_text)) return false;
  if (run.finished_at && *run.finished_at < run.started_at) return false;
  return is_json_object(run.state_json, 1'048'576);
}

bool validate_agent_run_step(const AgentRunStepRow& step) {
  if (!is_identifier_text(step.id) || !is_identifier_text(step.run_id) || step.ordinal >= 30) return false;
  if (!is_tool_text(step.tool_id)) return false;
  if (!is_identifier_safe_json(step.summary_json, 8'192)) return false;
  if (!optional_is(step.failure_code, is_code_text) || !optional_is(step.task_run_id, is_identifier_text)) return false;
  return !(step.finished_at && *step.finished_at < step.started_at);
}

bool validate_agent_message(const AgentMessage& message) {
  const auto& k = message.kind;
  bool paired = false;
  if (message.role == "owner")
    paired = k == "question" || k == "queued";
  else if (message.role == "agent")
    paired = k == "answer" || k == "card" || k == "event";
  else if (message.role == "system")
    paired = k == "event" || k == "imported_plan";
  if (!paired) return false;
  if (!is_json_object(message.body_json, 65'536)) return false;
  if (!optional_is(message.run_id, is_identifier_text)) return false;
  return message.created_at >= 0;
}

}  // namespace velk::graph
