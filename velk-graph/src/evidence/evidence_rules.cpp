#include "velk-graph/src/evidence/evidence_rules.h"

#include <cstdlib>

#include "velk-graph/src/evidence/conversation_filters.h"
#include "velk-graph/src/people/visibility.h"

namespace velk::graph {
namespace {

// A Gmail correspondent is a service when the first decided address of the
// identity (the account's own override, then the one for every account, then
// the computed class) says so; an override of a person kind says it is not.
constexpr std::string_view kServiceOnly =
    "(EXISTS(SELECT 1 FROM source_identity service_any INDEXED BY source_identity_by_person "
    "WHERE service_any.person_id={person}) AND NOT EXISTS(SELECT 1 FROM source_identity service_identity "
    "INDEXED BY source_identity_by_person JOIN source_account service_account "
    "ON service_account.id=service_identity.account_id WHERE service_identity.person_id={person} "
    "AND NOT (service_account.platform='gmail' AND COALESCE((SELECT CASE "
    "WHEN COALESCE(own.verdict,every.verdict) IN ('person','personal','professional') THEN 0 "
    "WHEN COALESCE(own.verdict,every.verdict)='service' THEN 1 "
    "ELSE COALESCE(class.class IN ('service','list'),0) END "
    "FROM identity_identifier link JOIN identifier address ON address.id=link.identifier_id AND address.kind='email' "
    "LEFT JOIN gmail_correspondent_override own ON own.account_external_id=service_account.external_id "
    "AND own.normalized_address=address.value_norm "
    "LEFT JOIN gmail_correspondent_override every ON every.account_external_id='*' "
    "AND every.normalized_address=address.value_norm "
    "LEFT JOIN gmail_correspondent_class class ON class.account_id=service_account.id "
    "AND class.identifier_id=address.id "
    "WHERE link.identity_id=service_identity.id AND (own.verdict IS NOT NULL OR every.verdict IS NOT NULL "
    "OR class.class IS NOT NULL) ORDER BY own.verdict IS NULL, every.verdict IS NULL, link.id LIMIT 1),0)=1)))";

constexpr std::string_view kHiddenMailParty =
    "(NOT EXISTS(SELECT 1 FROM source_identity m1_from JOIN person_owner_state m1_from_state "
    "ON m1_from_state.person_id=m1_from.person_id AND m1_from_state.hidden=1 WHERE m1_from.id=mail.from_identity_id)"
    " AND NOT EXISTS(SELECT 1 FROM gmail_mail_party m1_party JOIN source_identity m1_identity "
    "ON m1_identity.id=m1_party.identity_id JOIN person_owner_state m1_state "
    "ON m1_state.person_id=m1_identity.person_id AND m1_state.hidden=1 WHERE m1_party.revision_id=revision.id))";

// Personal by the owner's word: the mail override decides when there is one,
// else a non-owner party's address marked personal (own account first).
constexpr std::string_view kMailPersonalByOwner =
    "COALESCE((SELECT m2_override.verdict='personal' FROM source_account m2_account "
    "JOIN gmail_mail_owner_override m2_override ON m2_override.account_external_id=m2_account.external_id "
    "WHERE m2_account.id=mail.account_id AND m2_override.stable_key=mail.stable_key),"
    "EXISTS(SELECT 1 FROM gmail_mail_party m2_party "
    "JOIN source_identity m2_identity ON m2_identity.id=m2_party.identity_id AND m2_identity.is_owner=0 "
    "JOIN identity_identifier m2_link ON m2_link.identity_id=m2_identity.id "
    "JOIN identifier m2_address ON m2_address.id=m2_link.identifier_id AND m2_address.kind='email' "
    "WHERE m2_party.revision_id=mail.current_revision_id AND m2_party.role IN ('from','to','cc') "
    "AND (SELECT m2_verdict.verdict FROM source_account m2_party_account JOIN gmail_correspondent_override m2_verdict "
    "ON m2_verdict.account_external_id IN (m2_party_account.external_id,'*') "
    "WHERE m2_party_account.id=mail.account_id AND m2_verdict.normalized_address=m2_address.value_norm "
    "ORDER BY m2_verdict.account_external_id='*' LIMIT 1)='personal'))";

constexpr std::string_view kMailInGrantedTopic =
    "EXISTS(SELECT 1 FROM mail_thread_member m2_thread JOIN mail_topic_member m2_member "
    "ON m2_member.thread_id=m2_thread.thread_id JOIN mail_topic m2_topic ON m2_topic.id=m2_member.topic_id "
    "AND m2_topic.state='active' JOIN mail_topic_access m2_access ON m2_access.topic_key=m2_topic.member_fingerprint "
    "AND m2_access.state='active' AND m2_access.revoked_at IS NULL "
    "WHERE m2_thread.mail_revision_id=mail.current_revision_id)";

const std::string& personal_withholding() {
  static const std::string text =
      "(NOT " + std::string(kMailPersonalByOwner) + " OR " + std::string(kMailInGrantedTopic) + ")";
  return text;
}

// The open topics: granted active topics (and, when asked, every active work
// topic), the most recently active first, capped.
std::string open_topic_ids(bool include_work_topics) {
  std::string sql =
      "(WITH m3_grant(topic_key) AS MATERIALIZED (SELECT topic_key FROM mail_topic_access "
      "WHERE revoked_at IS NULL AND state='active' ORDER BY id LIMIT 1000) "
      "SELECT m3_open.id FROM mail_topic m3_open INDEXED BY mail_topic_by_activity WHERE m3_open.state='active' "
      "AND (m3_open.member_fingerprint IN (SELECT topic_key FROM m3_grant)";
  if (include_work_topics) sql += " OR m3_open.sphere='work'";
  sql += ") ORDER BY m3_open.last_activity_at DESC, m3_open.id LIMIT 20000)";
  return sql;
}

std::string topic_classification(bool include_work_topics) {
  return "(" + personal_withholding() +
         " AND (NOT (EXISTS(SELECT 1 FROM gmail_mail_classification m3_class "
         "WHERE m3_class.revision_id=mail.current_revision_id AND m3_class.category='personal' "
         "AND m3_class.classifier_version BETWEEN 5 AND 6)"
         " OR EXISTS(SELECT 1 FROM mail_thread_member m3_member JOIN mail_thread m3_thread "
         "ON m3_thread.id=m3_member.thread_id WHERE m3_member.mail_revision_id=mail.current_revision_id "
         "AND m3_thread.sphere='personal')"
         " OR EXISTS(SELECT 1 FROM mail_thread_member m3_member JOIN mail_topic_member m3_topic_member "
         "ON m3_topic_member.thread_id=m3_member.thread_id JOIN mail_topic m3_topic "
         "ON m3_topic.id=m3_topic_member.topic_id AND m3_topic.state='active' AND m3_topic.sphere='personal' "
         "WHERE m3_member.mail_revision_id=mail.current_revision_id))"
         " OR EXISTS(SELECT 1 FROM mail_thread_member m3_open_member JOIN mail_topic_member m3_open_topic "
         "ON m3_open_topic.thread_id=m3_open_member.thread_id WHERE m3_open_member.mail_revision_id="
         "mail.current_revision_id AND m3_open_topic.topic_id IN " +
         open_topic_ids(include_work_topics) + ")))";
}

// A parenthesised list of single-quoted lower-case names: the only form a
// chat-kind list may take in spliced text.
bool is_quoted_name_list(std::string_view text) {
  if (text.size() < 4 || text.front() != '(' || text.back() != ')') return false;
  std::size_t i = 1;
  while (true) {
    if (i >= text.size() || text[i] != '\'') return false;
    const std::size_t start = ++i;
    while (i < text.size() && ((text[i] >= 'a' && text[i] <= 'z') || text[i] == '_')) ++i;
    if (i == start || i >= text.size() || text[i] != '\'') return false;
    ++i;
    if (text[i] == ')') return i + 1 == text.size();
    if (text[i] != ',') return false;
    ++i;
    while (i < text.size() && text[i] == ' ') ++i;
  }
}

constexpr std::string_view kDeletedMessage =
    "({message}.deleted_observed_at IS NOT NULL"
    " OR EXISTS(SELECT 1 FROM message_deletion_observation deleted_seen "
    "WHERE deleted_seen.message_id={message}.id AND deleted_seen.restored_at IS NULL)"
    " OR ({message}.external_id<>'' AND {message}.external_id NOT GLOB '*[^0-9]*'"
    " AND EXISTS(SELECT 1 FROM chat deleted_chat JOIN source_account deleted_account "
    "ON deleted_account.id=deleted_chat.account_id JOIN source_account deleted_copy_account "
    "ON deleted_copy_account.platform=deleted_account.platform JOIN chat deleted_copy_chat "
    "ON deleted_copy_chat.account_id=deleted_copy_account.id AND deleted_copy_chat.external_id=deleted_chat.external_id "
    "AND deleted_copy_chat.kind IN {kinds} JOIN message deleted_copy ON deleted_copy.account_id=deleted_copy_account.id "
    "AND deleted_copy.chat_id=deleted_copy_chat.id AND deleted_copy.external_id={message}.external_id "
    "AND deleted_copy.deleted_observed_at IS NOT NULL "
    "WHERE deleted_chat.id={message}.chat_id AND deleted_chat.kind IN {kinds} "
    "AND EXISTS(SELECT 1 FROM message_deletion_observation deleted_copy_seen "
    "WHERE deleted_copy_seen.message_id=deleted_copy.id AND deleted_copy_seen.restored_at IS NULL))))";

constexpr std::string_view kDirectInteraction =
    "EXISTS(SELECT 1 FROM person_channel_aggregate direct_seen WHERE direct_seen.person_id={person} "
    "AND ((direct_seen.channel IN ('telegram_direct','whatsapp_direct','linkedin_direct','twitter_direct',"
    "'facebook_direct','gmail_direct','apple_direct') AND direct_seen.owner_sent_count+direct_seen.peer_sent_count>0)"
    " OR (direct_seen.channel IN ('whatsapp_call','apple_call','telegram_call','calendar_meeting') "
    "AND direct_seen.interaction_count>0)))";

constexpr std::string_view kGroupSeen =
    "(EXISTS(SELECT 1 FROM person_group_aggregate group_seen WHERE group_seen.person_id={person} "
    "AND group_seen.message_count>0) OR EXISTS(SELECT 1 FROM person_channel_aggregate group_channel "
    "WHERE group_channel.person_id={person} AND group_channel.channel IN ('linkedin_group','twitter_group',"
    "'facebook_group','whatsapp_group','gmail_thread') AND group_channel.peer_sent_count>0))";

const std::string& direct_relationship_template() {
  static const std::string text =
      "EXISTS(SELECT 1 FROM person_channel_aggregate WHERE person_channel_aggregate.person_id={person} "
      "AND person_channel_aggregate.channel IN (" +
      direct_channel_list_sql(false) + ") GROUP BY person_channel_aggregate.person_id HAVING " +
      direct_relationship_having_sql(false) + ")";
  return text;
}

const std::string& direct_people_for_ids_text() {
  static const std::string text =
      "SELECT representative.id, representative.public_id, member.id, member.person_id FROM person direct_person "
      "JOIN source_identity representative ON representative.public_id=(SELECT MIN(first_identity.public_id) "
      "FROM source_identity first_identity INDEXED BY source_identity_by_person "
      "WHERE first_identity.person_id=direct_person.id) "
      "JOIN source_identity member INDEXED BY source_identity_by_person ON member.person_id=direct_person.id "
      "WHERE direct_person.id IN ({ids}) AND direct_person.status='active' AND direct_person.kind<>'owner' AND " +
      person_has_direct_relationship_sql("direct_person.id") + " ORDER BY representative.id, member.id";
  return text;
}

struct PlatformName {
  std::string_view accepted;
  std::string_view stored;
};

constexpr std::array<PlatformName, kSourcePlatformCount> kPlatforms{{
    {"telegram", "telegram"},
    {"whatsapp", "whatsapp"},
    {"linkedin", "linkedin"},
    {"facebook", "facebook"},
    {"twitter", "twitter"},
    {"gmail", "gmail"},
    {"apple_messages", "apple"},
    {"apple_calls", ""},
    {"apple_contacts", "address_book"},
}};

}  // namespace

std::string_view service_only_fragment() { return kServiceOnly; }

std::string service_only_sql(std::string_view person_expression) {
  return substitute_expression(kServiceOnly, "{person}", person_expression);
}

std::string eligible_person_sql(std::string_view person_alias) {
  return "(" + std::string(person_alias) + ".status='active' AND " + person_eligibility_predicate(person_alias) +
         " AND NOT " + service_only_sql(std::string(person_alias) + ".id") + " AND " +
         person_visibility_filter_for_alias(person_alias) + ")";
}

std::string_view hidden_mail_party_fragment() { return kHiddenMailParty; }
std::string_view personal_mail_withholding_fragment() { return personal_withholding(); }

std::string deleted_message_fragment(std::string_view message_alias, std::string_view chat_kinds) {
  if (!is_quoted_name_list(chat_kinds)) std::abort();
  std::string text = substitute_expression(kDeletedMessage, "{message}", message_alias);
  constexpr std::string_view kKinds = "{kinds}";
  for (std::size_t at = text.find(kKinds); at != std::string::npos; at = text.find(kKinds, at + chat_kinds.size())) {
    text.replace(at, kKinds.size(), chat_kinds);
  }
  return text;
}

std::string mailbox_scope_sql(const MailboxScope& scope) {
  switch (scope.kind) {
    case MailboxScopeKind::all:
      return "TRUE";
    case MailboxScopeKind::one_account:
      return "mail.account_id=" + std::to_string(scope.account_id);
    case MailboxScopeKind::none:
      break;
  }
  return "FALSE";
}

std::string build_visible_mail_filter_sql(const EvidenceSourceScope& scope, std::string_view revision_expression) {
  return substitute_expression(
      "EXISTS(SELECT 1 FROM gmail_mail_revision revision JOIN gmail_mail mail ON mail.id=revision.mail_id "
      "AND mail.current_revision_id=revision.id WHERE revision.id={revision} AND " +
          std::string(kHiddenMailParty) + " AND " + topic_classification(scope.include_work_topics) + " AND " +
          mailbox_scope_sql(scope.mailbox) + ")",
      "{revision}", revision_expression);
}

bool is_instant_direct_channel(std::string_view channel) {
  return channel == "telegram_direct" || channel == "whatsapp_direct";
}

std::string direct_interaction_sql(std::string_view person_expression) {
  return substitute_expression(kDirectInteraction, "{person}", person_expression);
}

std::string owner_authored_group_sql(std::string_view person_expression) {
  return "(NOT " + direct_interaction_sql(person_expression) + " AND " +
         substitute_expression(kGroupSeen, "{person}", person_expression) + ")";
}

std::string person_has_direct_relationship_sql(std::string_view person_expression) {
  return substitute_expression(direct_relationship_template(), "{person}", person_expression);
}

std::string direct_people_nodes_sql() {
  return "WITH\ndirect_node(node_public_id) AS MATERIALIZED (SELECT node.node_public_id FROM person_node node "
         "JOIN person_channel_aggregate ON person_channel_aggregate.person_id=node.person_id "
         "WHERE node.is_owner=0 AND person_channel_aggregate.channel IN (" +
         direct_channel_list_sql(false) + ") GROUP BY node.node_public_id HAVING " +
         direct_relationship_having_sql(false) +
         ")\nSELECT representative.id, representative.public_id, member.identity_id, member.person_id "
         "FROM direct_node JOIN source_identity representative ON representative.public_id=direct_node.node_public_id "
         "JOIN identity_node member ON member.node_public_id=direct_node.node_public_id "
         "ORDER BY representative.id, member.identity_id";
}

std::string_view direct_people_for_ids_template() { return direct_people_for_ids_text(); }

std::string direct_people_for_ids(std::span<const std::int64_t> person_ids) {
  std::string ids;
  for (const std::int64_t id : person_ids) {
    if (!ids.empty()) ids += ",";
    ids += std::to_string(id);
  }
  if (ids.empty()) ids = "NULL";
  std::string text = direct_people_for_ids_text();
  const std::size_t at = text.find("{ids}");
  text.replace(at, 5, ids);
  return text;
}

std::string_view source_platform_name(std::size_t index) {
  return index < kPlatforms.size() ? kPlatforms[index].stored : std::string_view{};
}

StoreResult<SourcePlatformFilter> parse_platform_filter(std::span<const std::string> names) {
  if (names.size() > kSourcePlatformCount) return fail(StoreErrorKind::invalid_selection);
  SourcePlatformFilter filter;
  for (const std::string& name : names) {
    bool known = false;
    for (std::size_t i = 0; i < kPlatforms.size(); ++i) {
      if (kPlatforms[i].accepted == name) {
        filter.platforms[i] = true;
        known = true;
      }
    }
    if (!known) return fail(StoreErrorKind::invalid_selection);
  }
  return filter;
}

bool platform_filter_allows(const SourcePlatformFilter& filter, std::string_view platform) {
  if (filter.all) return true;
  for (std::size_t i = 0; i < kPlatforms.size(); ++i) {
    if (filter.platforms[i] && !kPlatforms[i].stored.empty() && kPlatforms[i].stored == platform) return true;
  }
  return false;
}

std::string platform_filter_sql(const SourcePlatformFilter& filter) {
  if (filter.all) return {};
  std::string list;
  for (std::size_t i = 0; i < kPlatforms.size(); ++i) {
    if (!filter.platforms[i] || kPlatforms[i].stored.empty()) continue;
    if (!list.empty()) list += ",";
    list.append("'").append(kPlatforms[i].stored).append("'");
  }
  if (list.empty()) return " AND 0";
  return " AND account.platform IN(" + list + ")";
}

}  // namespace velk::graph
