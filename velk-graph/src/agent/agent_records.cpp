#include "velk-graph/src/agent/agent_records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "velk-graph/src/mesh/untrusted_json.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 5> kStepStates = {"active", "done", "failed", "paused", "skipped"};
constexpr std::array<std::string_view, 6> kWhereExecuted = {"device",      "local_model", "legacy_cloud",
                                                            "claude_code", "codex",       "velk_cloud"};
constexpr std::array<std::string_view, 5> kActions = {"goal.revise", "step.accept", "step.defer", "step.reject",
                                                      "outcome.suggest"};

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Record JSON is produced by model-driven work: size and nesting are bounded
// before it is parsed.
std::optional<nlohmann::json> parse_object(std::string_view text, std::size_t max_bytes) {
  auto value = parse_untrusted_json(text, max_bytes);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// Checks every key and string as the parser reads them, so that a value a
// repeated key would hide from the parsed object is checked too: the column
// stores the text, not the parsed object.
class IdentifierSafeReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& text) override { return value() && (text.empty() || is_identifier_text(text)); }
  bool binary(binary_t&) override { return false; }  // never produced from text
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& text) override { return is_identifier_text(text); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return value() && open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // The top level must be one object: anything else is refused at once.
  bool value() const { return depth_ > 0; }
  bool open() {
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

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
  if (text.size() > max_bytes || !json_nesting_within(text, kUntrustedJsonMaxDepth)) return false;
  IdentifierSafeReader reader;
  return nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true);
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
