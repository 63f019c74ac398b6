#include "velk-graph/src/contact_projection/contact_projection_query.h"

#include <array>

#include "velk-graph/src/evidence/conversation_filters.h"
#include "velk-graph/src/evidence/evidence_rules.h"
#include "velk-graph/src/people/visibility.h"

namespace velk::graph {

namespace {

constexpr std::string_view kMachinePlatforms =
    "('telegram','whatsapp','linkedin','twitter','facebook','gmail','manual')";
constexpr std::string_view kNoName = "'Без имени'";
constexpr std::string_view kNeedsConfirmation = "'Имя требует подтверждения'";

std::string machine_account_join(bool machine_form, std::string_view identity, std::string_view account) {
  if (!machine_form) return {};
  return " JOIN source_account " + std::string(account) + " ON " + std::string(account) + ".id=" +
         std::string(identity) + ".account_id AND " + std::string(account) + ".platform IN " +
         std::string(kMachinePlatforms);
}

std::string direct_channels(bool machine_form) {
  std::string list =
      "'telegram_direct','linkedin_direct','twitter_direct','facebook_direct','gmail_direct','whatsapp_direct'";
  if (!machine_form) list += ",'apple_direct'";
  return list;
}

std::string call_channels(bool machine_form) {
  return machine_form ? "'whatsapp_call','telegram_call'" : "'whatsapp_call','apple_call','telegram_call'";
}

// The person label of the full form: the owner's manual names, then the
// earliest named address-book card, then the identities' labels.
constexpr std::string_view kFullLabel =
    "COALESCE((SELECT CASE WHEN name.distinct_names>1 THEN COALESCE((SELECT choice.name FROM owner_name_choice "
    "choice WHERE choice.person_id=p.id),'Имя требует подтверждения') ELSE name.name END FROM manual_name name "
    "WHERE name.person_id=p.id),"
    "(SELECT json_extract(revision.fields_json,'$.fields.display_name') FROM source_identity card_identity "
    "INDEXED BY source_identity_by_person JOIN address_book_card card ON card.identity_id=card_identity.id "
    "JOIN address_book_card_revision revision ON revision.id=card.current_revision_id "
    "WHERE card_identity.person_id=p.id AND card_identity.is_owner=0 AND card.observation_state='current' "
    "AND card.is_company=0 AND card.is_me=0 "
    "AND trim(COALESCE(json_extract(revision.fields_json,'$.fields.display_name'),''))<>'' "
    "ORDER BY card.id LIMIT 1),"
    "(SELECT MAX(named.label) FROM source_identity named INDEXED BY source_identity_by_person "
    "JOIN source_account named_account ON named_account.id=named.account_id "
    "WHERE named.person_id=p.id AND named_account.platform<>'address_book'),"
    "(SELECT MAX(any_named.label) FROM source_identity any_named INDEXED BY source_identity_by_person "
    "WHERE any_named.person_id=p.id))";

constexpr std::string_view kMachineLabel =
    "(SELECT MAX(named.label) FROM source_identity named INDEXED BY source_identity_by_person "
    "JOIN source_account named_account ON named_account.id=named.account_id "
    "WHERE named.person_id=p.id AND named_account.platform<>'manual')";

constexpr std::string_view kContactabilityBits =
    "COALESCE(rs.linkedin_connected,0)*1+COALESCE(rs.contact_book,0)*2+(COALESCE(dm.linkedin_chats,0)>0)*4"
    "+COALESCE(dm.telegram_conversed,0)*8+(COALESCE(gm.linkedin_group_count,0)>0)*16"
    "+(COALESCE(gm.telegram_group_count,0)>0)*32+(COALESCE(dm.twitter_chats,0)>0)*64"
    "+(COALESCE(dm.facebook_chats,0)>0)*128+(COALESCE(gm.twitter_group_count,0)>0)*256"
    "+(COALESCE(gm.facebook_group_count,0)>0)*512+(COALESCE(dm.gmail_chats,0)>0)*1024"
    "+COALESCE(rs.facebook_connected,0)*2048+(COALESCE(dm.whatsapp_chats,0)>0)*4096"
    "+(COALESCE(gm.whatsapp_group_count,0)>0)*8192+COALESCE(cm.whatsapp_calls,0)*16384"
    "+COALESCE(cm.apple_calls,0)*32768+(COALESCE(dm.apple_chats,0)>0)*65536+COALESCE(cm.telegram_calls,0)*131072";

constexpr std::string_view kListColumns =
    "internal_id, public_id, label, direct_count, group_count, shared_group_count, owner_active_group_count, "
    "last_interaction_at, tier, member_ids, representative_id, contactability, direct_mail_count";

std::string projection_expressions(bool machine_form) {
  std::string sql;
  auto add = [&](std::string_view expression) {
    if (!sql.empty()) sql += ",\n";
    sql += expression;
  };
  add(owner_interaction_cte_sql(machine_form));
  add(direct_conversation_cte_sql(machine_form));
  add("group_containers(platform, chat_external_id) AS MATERIALIZED (SELECT node.platform, node.external_id "
      "FROM platform_chat_node node JOIN chat ON chat.public_id=node.node_public_id "
      "WHERE chat.kind IN ('private_group','private_supergroup') "
      "OR (chat.kind='whatsapp_chat' AND chat.container_kind='group'))");
  add("relation_signals(person_id, linkedin_connected, facebook_connected, contact_book) AS MATERIALIZED ("
      "SELECT target.person_id, MAX(relation.kind='connected' AND account.platform='linkedin'), "
      "MAX(relation.kind='connected' AND account.platform='facebook'), MAX(relation.kind='contact_book') "
      "FROM identity_relation relation "
      "JOIN source_identity source ON source.id=relation.from_identity_id AND source.is_owner=1 "
      "JOIN source_identity target ON target.id=relation.to_identity_id "
      "JOIN source_account account ON account.id=relation.account_id" +
      std::string(machine_form ? " AND account.platform IN " + std::string(kMachinePlatforms) : "") +
      " WHERE target.person_id IS NOT NULL GROUP BY target.person_id)");
  add("direct_metrics(person_id, direct_count, direct_mail_count, direct_last, chats, telegram_conversed, "
      "linkedin_chats, twitter_chats, facebook_chats, gmail_chats, whatsapp_chats, apple_chats) AS ("
      "SELECT person_id, SUM(message_count), SUM(CASE WHEN channel='gmail_direct' THEN message_count ELSE 0 END), "
      "MAX(last_interaction_at), COUNT(*), MAX(channel='telegram_direct' AND owner_sent_count+peer_sent_count>0), "
      "SUM(channel='linkedin_direct'), SUM(channel='twitter_direct'), SUM(channel='facebook_direct'), "
      "SUM(channel='gmail_direct'), SUM(channel='whatsapp_direct'), SUM(channel='apple_direct') "
      "FROM person_channel_aggregate WHERE channel IN (" +
      direct_channels(machine_form) + ") GROUP BY person_id)");
  add("owner_group_chats(platform, chat_external_id) AS MATERIALIZED ("
      "SELECT aggregate.platform, aggregate.chat_external_id FROM person owner "
      "JOIN person_group_aggregate aggregate ON aggregate.person_id=owner.id "
      "JOIN group_containers container ON container.platform=aggregate.platform "
      "AND container.chat_external_id=aggregate.chat_external_id "
      "WHERE owner.kind='owner' AND owner.status='active' AND aggregate.message_count>0 "
      "UNION SELECT 'linkedin', event.conversation FROM person owner "
      "JOIN canonical_linkedin_event event INDEXED BY canonical_linkedin_event_by_author "
      "ON event.author_person_id=owner.id AND event.owner_person_id=owner.id "
      "WHERE owner.kind='owner' AND owner.status='active' AND event.container_kind='group' "
      "UNION SELECT substr(aggregate.channel,1,instr(aggregate.channel,'_')-1), aggregate.conversation "
      "FROM person owner JOIN person_channel_aggregate aggregate ON aggregate.person_id=owner.id "
      "WHERE owner.kind='owner' AND owner.status='active' "
      "AND aggregate.channel IN ('twitter_group','facebook_group','whatsapp_group') "
      "AND aggregate.owner_sent_count>0)");
  add("latest_manual_name(identity_id, attribute_id) AS MATERIALIZED (SELECT identity_id, MAX(id) "
      "FROM identity_attribute_observation WHERE provenance='owner' AND field='display_name' GROUP BY identity_id)");
  add("manual_name(person_id, name, distinct_names) AS MATERIALIZED (SELECT identity.person_id, "
      "MIN(observation.value), COUNT(DISTINCT observation.value) FROM source_identity identity "
      "JOIN source_account account ON account.id=identity.account_id AND account.platform='manual' "
      "JOIN latest_manual_name latest ON latest.identity_id=identity.id "
      "JOIN identity_attribute_observation observation ON observation.id=latest.attribute_id "
      "WHERE observation.value<>'' GROUP BY identity.person_id)");
  add("owner_name_choice(person_id, name) AS MATERIALIZED (SELECT choice.person_id, observation.value "
      "FROM person_owner_choice choice "
      "JOIN identity_attribute_observation observation ON observation.id=choice.attribute_observation_id "
      "JOIN latest_manual_name latest ON latest.attribute_id=observation.id "
      "JOIN source_identity identity ON identity.id=observation.identity_id "
      "AND identity.person_id=choice.person_id AND identity.is_owner=0 "
      "JOIN source_account account ON account.id=identity.account_id AND account.platform='manual' "
      "WHERE choice.field='display_name' AND observation.value<>'')");
  add("group_participation(person_id, platform, chat_external_id, message_count, last_at) AS ("
      "SELECT aggregate.person_id, aggregate.platform, aggregate.chat_external_id, aggregate.message_count, "
      "aggregate.last_interaction_at FROM person_group_aggregate aggregate "
      "JOIN person contact ON contact.id=aggregate.person_id AND contact.kind='contact' AND contact.status='active' "
      "JOIN group_containers container ON container.platform=aggregate.platform "
      "AND container.chat_external_id=aggregate.chat_external_id "
      "UNION ALL SELECT aggregate.person_id, substr(aggregate.channel,1,instr(aggregate.channel,'_')-1), "
      "aggregate.conversation, aggregate.message_count, aggregate.last_interaction_at "
      "FROM person_channel_aggregate aggregate "
      "JOIN person contact ON contact.id=aggregate.person_id AND contact.kind='contact' AND contact.status='active' "
      "WHERE aggregate.channel IN ('linkedin_group','twitter_group','facebook_group','whatsapp_group'))");
  add("group_metrics(person_id, group_count, shared_group_count, linkedin_group_count, telegram_group_count, "
      "twitter_group_count, facebook_group_count, whatsapp_group_count, owner_active_group_count, group_last) AS ("
      "SELECT part.person_id, SUM(part.message_count), COUNT(*), SUM(part.platform='linkedin'), "
      "SUM(part.platform='telegram'), SUM(part.platform='twitter'), SUM(part.platform='facebook'), "
      "SUM(part.platform='whatsapp'), SUM(EXISTS(SELECT 1 FROM owner_group_chats active "
      "WHERE active.platform=part.platform AND active.chat_external_id=part.chat_external_id)), "
      "MAX(part.last_at) FROM group_participation part GROUP BY part.person_id)");
  add("call_metrics(person_id, call_last, whatsapp_calls, apple_calls, telegram_calls) AS MATERIALIZED ("
      "SELECT person_id, MAX(last_interaction_at), MAX(channel='whatsapp_call'), MAX(channel='apple_call'), "
      "MAX(channel='telegram_call') FROM person_channel_aggregate WHERE channel IN (" +
      call_channels(machine_form) + ") GROUP BY person_id)");
  add("people(internal_id, public_id, representative_public_id, label, member_ids, has_non_handle) AS ("
      "SELECT p.id, p.public_id, MIN(i.public_id), " +
      std::string(machine_form ? kMachineLabel : kFullLabel) +
      ", GROUP_CONCAT(i.id), MAX(i.strength<>'handle') FROM person p "
      "JOIN source_identity i INDEXED BY source_identity_by_person ON i.person_id=p.id" +
      machine_account_join(machine_form, "i", "member_account") +
      " WHERE p.kind='contact' AND p.status='active'" +
      // Agents never see mail services or lists as people.
      (machine_form ? " AND NOT " + service_only_sql("p.id") : std::string()) + " GROUP BY p.id)");
  const std::string fallback =
      machine_form ? std::string(kNoName)
                   : "CASE WHEN ra.platform='manual' THEN COALESCE((SELECT binding.label_snapshot "
                     "FROM owner_card_binding binding JOIN source_identity bound "
                     "ON bound.id=binding.card_identity_id WHERE bound.person_id=pe.internal_id "
                     "AND binding.removed_at IS NULL AND binding.label_snapshot IS NOT NULL "
                     "ORDER BY binding.id DESC LIMIT 1)," +
                         std::string(kNoName) + ") ELSE 'Contact' END";
  add("contact_metrics AS (SELECT pe.internal_id, pe.public_id, ri.id AS representative_id, ri.external_id, "
      "COALESCE(pe.label," +
      fallback +
      ") AS label, pe.member_ids, pe.has_non_handle, "
      "COALESCE(dm.direct_count,0) AS direct_count, COALESCE(dm.direct_mail_count,0) AS direct_mail_count, "
      "COALESCE(gm.group_count,0) AS group_count, COALESCE(gm.shared_group_count,0) AS shared_group_count, "
      "COALESCE(gm.owner_active_group_count,0) AS owner_active_group_count, "
      "(COALESCE(dm.chats,0)>0) AS has_personal_chat, (" +
      std::string(kContactabilityBits) + ") AS contactability, " +
      (machine_form ? std::string("0") : service_only_sql("pe.internal_id")) +
      " AS is_service, "
      "(pe.representative_public_id IN (SELECT node_public_id FROM direct_conversation)) AS conversed, "
      "(pe.representative_public_id IN (SELECT node_public_id FROM owner_interaction)) AS interacted, "
      "NULLIF(MAX(COALESCE(dm.direct_last,0),COALESCE(gm.group_last,0),COALESCE(cm.call_last,0)),0) "
      "AS last_interaction_at "
      "FROM people pe JOIN source_identity ri ON ri.public_id=pe.representative_public_id "
      "JOIN source_account ra ON ra.id=ri.account_id "
      "LEFT JOIN direct_metrics dm ON dm.person_id=pe.internal_id "
      "LEFT JOIN group_metrics gm ON gm.person_id=pe.internal_id "
      "LEFT JOIN call_metrics cm ON cm.person_id=pe.internal_id "
      "LEFT JOIN relation_signals rs ON rs.person_id=pe.internal_id)");
  // Handle-only people with no contact at all are left out.
  add("contacts AS (SELECT *, CASE WHEN conversed THEN 'direct' WHEN interacted THEN 'group_interacted' "
      "WHEN shared_group_count>0 THEN 'group_co_member' ELSE 'observed' END AS tier, "
      "CASE WHEN has_personal_chat THEN 'direct' WHEN owner_active_group_count>0 THEN 'group_interacted' "
      "WHEN shared_group_count>0 THEN 'group_co_member' ELSE 'observed' END AS legacy_tier "
      "FROM contact_metrics WHERE NOT (has_non_handle=0 AND contactability=0 AND has_personal_chat=0 "
      "AND direct_count=0 AND shared_group_count=0))");
  return sql;
}

// Visible to the owner and eligible as a contact, for the column internal_id.
std::string visible_eligible_contact() {
  return person_visibility_filter("internal_id") +
         " AND EXISTS(SELECT 1 FROM person eligible_person WHERE eligible_person.id=internal_id AND " +
         person_eligibility_predicate("eligible_person") + ")";
}

std::string composed_full_projection() {
  const std::array<std::string, 1> nodes{contact_node_expressions_sql(false)};
  return compose_cte_query(nodes, build_contact_projection_sql(false));
}

}  // namespace

std::string build_contact_projection_sql(bool machine_form) { return "WITH\n" + projection_expressions(machine_form); }

std::string compose_cte_query(std::span<const std::string> expressions, std::string_view query) {
  std::string out = "WITH ";
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    if (i > 0) out += ",\n";
    out += expressions[i];
  }
  if (query.starts_with("WITH\n")) {
    out += ",\n";
    out += query.substr(5);
  } else {
    out += " ";
    out += query;
  }
  return out;
}

std::string contact_node_expressions_sql(bool machine_form) {
  return "person_node(person_id, node_public_id, is_owner) AS MATERIALIZED (SELECT p.id, MIN(i.public_id), "
         "p.kind='owner' FROM person p JOIN source_identity i INDEXED BY source_identity_by_person "
         "ON i.person_id=p.id" +
         machine_account_join(machine_form, "i", "node_account") + " WHERE p.status='active'" +
         (machine_form ? " AND NOT " + service_only_sql("p.id") : std::string()) +
         " GROUP BY p.id),\n"
         "identity_node(identity_id, account_id, person_id, node_public_id, external_id, label, is_owner) AS "
         "MATERIALIZED (SELECT i.id, i.account_id, i.person_id, node.node_public_id, i.external_id, i.label, "
         "node.is_owner FROM source_identity i JOIN person_node node ON node.person_id=i.person_id" +
         machine_account_join(machine_form, "i", "node_account") +
         "),\n"
         "platform_chat_node(platform, external_id, node_public_id) AS MATERIALIZED (SELECT account.platform, "
         "chat.external_id, MIN(chat.public_id) FROM chat JOIN source_account account ON account.id=chat.account_id "
         "GROUP BY account.platform, chat.external_id),\n"
         "chat_node(chat_id, account_id, node_public_id, external_id, label, kind) AS MATERIALIZED (SELECT chat.id, "
         "chat.account_id, node.node_public_id, chat.external_id, chat.label, chat.kind FROM chat "
         "JOIN source_account account ON account.id=chat.account_id JOIN platform_chat_node node "
         "ON node.platform=account.platform AND node.external_id=chat.external_id)";
}

std::string contact_list_sql() {
  return composed_full_projection() + " SELECT " + std::string(kListColumns) + " FROM contacts WHERE " +
         visible_eligible_contact() +
         " ORDER BY direct_count*1000+group_count*10+shared_group_count DESC, last_interaction_at DESC, public_id "
         "LIMIT ?1";
}

std::string contacts_by_id_sql(std::span<const std::int64_t> person_ids) {
  std::string ids;
  for (std::size_t i = 0; i < person_ids.size(); ++i) {
    if (i > 0) ids += ",";
    ids += std::to_string(person_ids[i]);
  }
  return composed_full_projection() + " SELECT " + std::string(kListColumns) + " FROM contacts WHERE internal_id IN (" +
         ids + ") AND " + visible_eligible_contact() + " ORDER BY public_id";
}

}  // namespace velk::graph
