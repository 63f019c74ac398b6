#pragma once
// Small reads of single persons for agents and a few owner commands. Each
// applies the owner's rules for who may be shown before it answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

// A value bound to one placeholder of a scope condition.
using ScopeValue = std::variant<std::int64_t, std::string>;

// The SQL conditions of an agent's contact scope (on the table "person") and
// the values their placeholders take, in order. The conditions are code
// constants of the scope builder; a scope that cannot be read is the single
// condition "0", which matches nothing.
struct ContactScopeConditions {
  std::vector<std::string> conditions;
  std::vector<ScopeValue> values;
};

// True when the person `person_id` is active, visible to the owner, eligible
// as a contact and inside the scope.
StoreResult<bool> person_in_agent_view(Connection& connection, std::int64_t person_id,
                                       const ContactScopeConditions& contact_scope);

// The owner label of the linked Telegram account with this external id;
// absent when no such account is linked or it has no label.
StoreResult<std::optional<std::string>> telegram_account_owner_label(const Store& store,
                                                                     std::string_view external_id);

enum class BriefAccountAdmission : std::uint8_t {
  admitted = 0,
  admitted_check_letters = 1,  // a Gmail account is named: its letters must be checked
  refused = 2,
};

// Whether the source accounts a relationship brief names (a JSON array of
// account ids) may back what an agent is shown. An unknown account refuses;
// a Gmail account needs mail shared with agents and then asks for the letter
// check; any other account must be a messaging or social one.
StoreResult<BriefAccountAdmission> admit_brief_accounts(Connection& connection, std::string_view account_ids_json,
                                                        bool messages_shared, bool mail_shared);

}  // namespace velk::graph
