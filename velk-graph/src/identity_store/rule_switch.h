#pragma once
// The owner's switches of the two rules the identity resolver may be told
// not to use: R10 (persons share an address-book card) and R11 (persons share
// an e-mail address and the same name).
#include <array>
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

enum class PolicyRule : std::uint8_t { address_book_card = 0, email_name = 1 };

struct PolicyRuleInfo {
  PolicyRule rule;
  std::string_view switch_column;
  std::string_view rule_id;
  std::string_view undo_rule_id;
};

// In processing order.
inline constexpr std::array<PolicyRuleInfo, 2> kPolicyRules{{
    {PolicyRule::address_book_card, "r10_enabled", "R10.address_book_card.v1", "owner_undo_r10"},
    {PolicyRule::email_name, "r11_enabled", "R11.email_name.v1", "owner_undo_r11"},
}};

const PolicyRuleInfo& policy_rule_info(PolicyRule rule);

struct RuleSwitchState {
  std::int64_t open_system_links = 0;
  bool enabled = false;
  bool operator==(const RuleSwitchState&) const = default;
};

// The rule's switch and the number of its open links made by the system. A
// missing policy row is "database_error"; a negative count "schema_error".
StoreResult<RuleSwitchState> load_rule_switch_state(Connection& connection, PolicyRule rule);

// Sets the switch in a write transaction of its own. Only a real change drops
// the pending candidates and their assessments and bumps the identity
// revision; links are left to the next resolver pass.
StoreResult<RuleSwitchState> set_identity_rule_switch(const Store& store, PolicyRule rule, bool enabled);

}  // namespace velk::graph
