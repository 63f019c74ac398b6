#include "velk-graph/src/identity_store/rule_switch.h"

#include <string>

#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

const PolicyRuleInfo& policy_rule_info(PolicyRule rule) { return kPolicyRules[static_cast<std::size_t>(rule)]; }

StoreResult<RuleSwitchState> load_rule_switch_state(Connection& connection, PolicyRule rule) {
  const auto& info = policy_rule_info(rule);
  // The column name comes from the closed rule table above.
  const std::string sql = "SELECT " + std::string(info.switch_column) +
                          ",(SELECT COUNT(*) FROM person_identity_link WHERE valid_to IS NULL AND actor='system' "
                          "AND rule_id=?1) FROM identity_resolution_policy WHERE id='default'";
  auto row = connection.query_row(sql, info.rule_id);
  if (!row) return fail(row.error());
  RuleSwitchState state;
  state.enabled = row->column_int64(0) != 0;
  state.open_system_links = row->column_int64(1);
  if (state.open_system_links < 0) return fail(StoreErrorKind::schema_error);
  return state;
}

StoreResult<RuleSwitchState> set_identity_rule_switch(const Store& store, PolicyRule rule, bool enabled) {
  const auto& info = policy_rule_info(rule);
  return store_write(store, WriteOptions{}, [&](Connection& connection) -> StoreResult<RuleSwitchState> {
    const std::string column(info.switch_column);
    const std::string sql =
        "UPDATE identity_resolution_policy SET " + column + "=?1 WHERE id='default' AND " + column + "<>?1";
    if (auto s = connection.execute(sql, enabled ? 1 : 0); !s) return fail(s.error());
    if (connection.changes() == 1) {
      if (auto s = connection.execute("DELETE FROM merge_candidate_assessment"); !s) return fail(s.error());
      if (auto s = connection.execute("DELETE FROM merge_candidate WHERE state='pending'"); !s) return fail(s.error());
      if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
    }
    return load_rule_switch_state(connection, rule);
  });
}

}  // namespace velk::graph
