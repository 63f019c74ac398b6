#pragma once
// Which people the owner is in conversation or interaction with, as SQL text
// that readers splice into their statements: the channel lists, the test
// for a direct relationship over a person's channel rows, and the two graph
// expressions `owner_interaction` and `direct_conversation` over the node
// expressions `person_node` and `identity_node` the caller provides. The
// hidden-or-cold and eligibility rules live with the people visibility
// predicates (people/visibility.h) and are reached from here.
#include <string>
#include <string_view>

namespace velk::graph {

// The direct channels, then the calls, then (with Apple) the Apple direct
// and call channels and calendar meetings; single-quoted, comma-separated.
std::string direct_channel_list_sql(bool without_apple);
// The same without the Telegram and WhatsApp direct chats and meetings: the
// channels where an exchange counts only when both sides sent something.
std::string two_way_channel_list_sql(bool without_apple);

// The HAVING condition over one person's rows of `person_channel_aggregate`
// (unqualified columns) on the direct-channel list.
std::string direct_relationship_having_sql(bool without_apple);

// "owner_interaction(node_public_id) AS MATERIALIZED (...)" and
// "direct_conversation(...)": built once per form, then shared.
const std::string& owner_interaction_cte_sql(bool without_apple);
const std::string& direct_conversation_cte_sql(bool without_apple);

// The hidden-or-cold rule and the eligibility rule with "{alias}" for a
// person table alias (the one implementation in people/visibility).
std::string_view hidden_or_cold_fragment();
std::string_view eligible_identity_fragment();

}  // namespace velk::graph
