#include "velk-graph/src/evidence/conversation_filters.h"

#include "velk-graph/src/people/visibility.h"

namespace velk::graph {

namespace {

constexpr std::string_view kInstantDirect = "'telegram_direct','whatsapp_direct'";
constexpr std::string_view kOtherDirect = "'linkedin_direct','twitter_direct','facebook_direct','gmail_direct'";
constexpr std::string_view kCalls = "'telegram_call','whatsapp_call'";
constexpr std::string_view kAppleTwoWay = "'apple_direct','apple_call'";
constexpr std::string_view kGroupChannels =
    "'linkedin_group','twitter_group','facebook_group','whatsapp_group','gmail_thread'";
// Group chats in which the owner's replies, mentions and reactions count.
constexpr std::string_view kInteractionChat =
    "(chat.kind IN ('private_group','private_supergroup') OR (chat.kind='whatsapp_chat' "
    "AND chat.container_kind='group'))";

std::string build_owner_interaction(bool without_apple) {
  std::string sql =
      "owner_interaction(node_public_id) AS MATERIALIZED ("
      "SELECT contact.node_public_id FROM interaction_edge edge "
      "JOIN chat ON chat.id=edge.chat_id "
      "JOIN identity_node owner ON owner.identity_id=edge.from_identity_id AND owner.is_owner=1 "
      "JOIN identity_node contact ON contact.identity_id=edge.to_identity_id AND contact.is_owner=0 "
      "WHERE edge.kind IN ('reply','mention','reaction') AND ";
  sql += kInteractionChat;
  sql +=
      " UNION SELECT contact.node_public_id FROM interaction_edge edge "
      "JOIN chat ON chat.id=edge.chat_id "
      "JOIN identity_node contact ON contact.identity_id=edge.from_identity_id AND contact.is_owner=0 "
      "JOIN identity_node owner ON owner.identity_id=edge.to_identity_id AND owner.is_owner=1 "
      "WHERE edge.kind IN ('reply','mention') AND ";
  sql += kInteractionChat;
  sql +=
      " UNION SELECT node.node_public_id FROM person_channel_aggregate aggregate "
      "JOIN person_node node ON node.person_id=aggregate.person_id "
      "WHERE aggregate.channel IN (";
  sql += kGroupChannels;
  sql +=
      ") AND aggregate.interaction_count>0"
      " UNION SELECT node.node_public_id FROM person_channel_aggregate aggregate "
      "JOIN person_node node ON node.person_id=aggregate.person_id "
      "WHERE aggregate.channel IN (";
  sql += two_way_channel_list_sql(without_apple);
  sql += ") AND aggregate.owner_sent_count>0";
  if (!without_apple) {
    sql +=
        " UNION SELECT node.node_public_id FROM person_channel_aggregate aggregate "
        "JOIN person_node node ON node.person_id=aggregate.person_id "
        "WHERE aggregate.channel='calendar_meeting' AND aggregate.interaction_count>0";
  }
  sql += ")";
  return sql;
}

std::string build_direct_conversation(bool without_apple) {
  std::string sql =
      "direct_conversation(node_public_id) AS MATERIALIZED (SELECT node.node_public_id "
      "FROM person_channel_aggregate JOIN person_node node ON node.person_id=person_channel_aggregate.person_id "
      "WHERE person_channel_aggregate.channel IN (";
  sql.append(direct_channel_list_sql(without_apple)).append(") GROUP BY node.node_public_id HAVING ");
  sql.append(direct_relationship_having_sql(without_apple)).append(")");
  return sql;
}

}  // namespace

std::string direct_channel_list_sql(bool without_apple) {
  std::string list(kInstantDirect);
  list.append(",").append(kOtherDirect).append(",").append(kCalls);
  if (!without_apple) list.append(",").append(kAppleTwoWay).append(",'calendar_meeting'");
  return list;
}

std::string two_way_channel_list_sql(bool without_apple) {
  std::string list(kOtherDirect);
  list.append(",").append(kCalls);
  if (!without_apple) list.append(",").append(kAppleTwoWay);
  return list;
}

std::string direct_relationship_having_sql(bool without_apple) {
  const std::string two_way = two_way_channel_list_sql(without_apple);
  std::string sql = "(SUM(CASE WHEN channel IN (";
  sql.append(kInstantDirect).append(") THEN owner_sent_count+peer_sent_count ELSE 0 END)>0");
  sql.append(" OR (SUM(CASE WHEN channel IN (").append(two_way).append(") THEN owner_sent_count ELSE 0 END)>0");
  sql.append(" AND SUM(CASE WHEN channel IN (").append(two_way).append(") THEN peer_sent_count ELSE 0 END)>0)");
  if (!without_apple) sql.append(" OR MAX(channel='calendar_meeting' AND owner_sent_count>0 AND peer_sent_count>0)=1");
  sql.append(")");
  return sql;
}

const std::string& owner_interaction_cte_sql(bool without_apple) {
  static const std::string full = build_owner_interaction(false);
  static const std::string machine = build_owner_interaction(true);
  return without_apple ? machine : full;
}

const std::string& direct_conversation_cte_sql(bool without_apple) {
  static const std::string full = build_direct_conversation(false);
  static const std::string machine = build_direct_conversation(true);
  return without_apple ? machine : full;
}

std::string_view hidden_or_cold_fragment() { return person_visibility_filter_template(); }
std::string_view eligible_identity_fragment() { return person_eligibility_predicate_template(); }

}  // namespace velk::graph
