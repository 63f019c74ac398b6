#include "velk-graph/src/storage/migration/late_steps.h"

#include <cctype>

#include "velk-graph/src/storage/migration/step_helpers_detail.h"

namespace velk::graph::schema {

// Defined beside the other texts of these steps.
extern const std::string_view kProviderObservationTemplate;

namespace {

constexpr std::string_view kRequestKeyKindsMarker = "@request_key_kinds@";
constexpr std::string_view kFieldsMarker = "@fields@";

std::string lower_case(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string provider_observation_batch() {
  std::string text(kProviderObservationTemplate);
  detail::replace_every(text, kRequestKeyKindsMarker, detail::quoted_value_list(kProviderRequestKeyKinds));
  detail::replace_every(text, kFieldsMarker, detail::quoted_value_list(kProviderObservationFields));
  return text;
}

std::string mail_agent_gate_trigger_sql(const MailAgentGateTrigger& trigger) {
  std::string sql = "CREATE TRIGGER IF NOT EXISTS mail_agent_gate_";
  sql.append(trigger.table).append("_").append(lower_case(trigger.event));
  sql.append(" AFTER ").append(trigger.event);
  if (!trigger.columns.empty()) sql.append(" OF ").append(trigger.columns);
  sql.append(" ON ").append(trigger.table);
  if (!trigger.condition.empty()) sql.append(" WHEN ").append(trigger.condition);
  sql.append(" BEGIN ").append(kMailAgentGateBump).append(" END;");
  return sql;
}

StoreStatus create_mail_agent_gate_state(Connection& connection) { return connection.exec(kMailAgentGateStateTable); }

StoreStatus create_mail_agent_gate_triggers(Connection& connection) {
  for (const auto& trigger : kMailAgentGateTriggers) {
    if (auto created = connection.exec(mail_agent_gate_trigger_sql(trigger)); !created) return created;
  }
  return {};
}

StoreStatus create_goal_understanding(Connection& connection) { return connection.exec(kGoalUnderstandingTable); }

StoreStatus create_send_intent(Connection& connection) { return connection.exec(kSendIntentTable); }

StoreStatus create_provider_observation(Connection& connection) {
  return connection.exec(provider_observation_batch());
}

StoreStatus run_late_steps(Connection& connection) {
  StoreStatus (*const steps[])(Connection&) = {
      &create_mail_agent_gate_state, &create_mail_agent_gate_triggers, &create_goal_understanding,
      &create_send_intent, &create_provider_observation,
  };
  for (auto step : steps) {
    if (auto ran = step(connection); !ran) return ran;
  }
  return {};
}

}  // namespace velk::graph::schema
