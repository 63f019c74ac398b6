#include "velk-graph/src/semantic/message_search_sql.h"

#include <cassert>
#include <cstdlib>

#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph::semantic {
namespace {

// Aliases and platform names are code constants; anything else here is a
// programming fault.
void require_plain_name(std::string_view name) {
  if (name.empty()) std::abort();
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) std::abort();
  }
}

std::string hidden_identity_test(std::string_view identity_expression, bool dossier_exception) {
  std::string sql = "NOT EXISTS(SELECT 1 FROM source_identity hidden_identity JOIN person_owner_state hidden_state "
                    "ON hidden_state.person_id=hidden_identity.person_id WHERE hidden_identity.id=";
  sql += identity_expression;
  sql += " AND hidden_state.hidden=1";
  if (dossier_exception) sql += " AND hidden_identity.person_id IS NOT ?5";
  sql += ")";
  return sql;
}

std::string join_ids(const std::vector<std::int64_t>& ids) {
  std::string text;
  for (std::int64_t id : ids) {
    if (!text.empty()) text += ',';
    text += std::to_string(id);
  }
  return text;
}

}  // namespace

MessageVisibilityPolicy agent_message_visibility_policy() {
  return MessageVisibilityPolicy{{"telegram", "whatsapp", "linkedin", "facebook", "twitter"}, false, true, false};
}

std::string build_message_visibility_sql(std::string_view m, std::string_view c, std::string_view a,
                                         std::string_view author, const MessageVisibilityPolicy& policy) {
  for (auto alias : {m, c, a, author}) require_plain_name(alias);
  const std::string ms(m);
  const std::string cs(c);
  const std::string as(a);
  std::string sql = "(" + ms + ".author_identity_id IS NULL OR EXISTS(SELECT 1 FROM source_identity own_author WHERE "
                    "own_author.id=" + ms + ".author_identity_id AND own_author.account_id=" + ms + ".account_id))";
  sql += " AND " + cs + ".account_id=" + ms + ".account_id";
  sql += " AND " + as + ".platform IN (";
  bool has_apple = false;
  for (std::size_t i = 0; i < policy.platforms.size(); ++i) {
    require_plain_name(policy.platforms[i]);
    if (policy.platforms[i] == "apple") has_apple = true;
    if (i > 0) sql += ",";
    sql += "'" + policy.platforms[i] + "'";
  }
  if (policy.platforms.empty()) sql += "NULL";
  sql += ")";
  sql += " AND (" + cs + ".direct_peer_identity_id IS NULL OR EXISTS(SELECT 1 FROM source_identity own_peer WHERE "
         "own_peer.id=" + cs + ".direct_peer_identity_id AND own_peer.account_id=" + cs + ".account_id))";
  sql += " AND " + hidden_identity_test(ms + ".author_identity_id", policy.dossier_exception);
  if (policy.hide_hidden_direct_peers) {
    sql += " AND " + hidden_identity_test(cs + ".direct_peer_identity_id", policy.dossier_exception);
  }
  if (has_apple) {
    sql += " AND (" + as + ".platform<>'apple' OR EXISTS(SELECT 1 FROM apple_message_source apple_source WHERE "
           "apple_source.message_id=" + ms + ".id AND (CASE WHEN " + cs + ".container_kind='group' THEN 'review' "
           "ELSE COALESCE((SELECT handle.class FROM apple_handle_class handle WHERE handle.account_id=" + cs +
           ".account_id AND handle.identity_id=" + cs + ".direct_peer_identity_id), apple_source.classification) "
           "END)='personal'))";
  }
  return sql;
}

std::string build_hidden_person_exclusion_sql() {
  return hidden_identity_test("message.author_identity_id", false) + " AND " +
         hidden_identity_test("chat.direct_peer_identity_id", false);
}

std::string_view deleted_message_sql() {
  static const std::string sql =
      "(message.deleted_observed_at IS NOT NULL"
      " OR EXISTS(SELECT 1 FROM message_deletion_observation deletion WHERE deletion.message_id=message.id "
      "AND deletion.restored_at IS NULL)"
      " OR (message.external_id<>'' AND message.external_id NOT GLOB '*[^0-9]*'"
      " AND chat.kind IN ('private_supergroup','public_supergroup','private_channel','public_channel')"
      // Driven from the accounts of the platform, so every step is an index
      // seek: the chat by (account, external id), the copy by (account, chat,
      // external id).
      " AND EXISTS(SELECT 1 FROM source_account twin_account"
      " CROSS JOIN chat twin_chat ON twin_chat.account_id=twin_account.id AND twin_chat.external_id=chat.external_id"
      " CROSS JOIN message twin ON twin.account_id=twin_account.id AND twin.chat_id=twin_chat.id"
      " WHERE twin_chat.external_id=chat.external_id"
      " AND twin_chat.kind IN ('private_supergroup','public_supergroup','private_channel','public_channel')"
      " AND twin.external_id=message.external_id AND twin_account.platform=account.platform"
      " AND twin.deleted_observed_at IS NOT NULL"
      " AND EXISTS(SELECT 1 FROM message_deletion_observation twin_deletion WHERE twin_deletion.message_id=twin.id "
      "AND twin_deletion.restored_at IS NULL))))";
  return sql;
}

std::string linkedin_message_rule_sql(std::string_view artifact_parameter) {
  return "(chat.kind<>'linkedin_conversation' OR (message.message_type='message' AND (" +
         std::string(artifact_parameter) +
         " IS NOT NULL OR EXISTS(SELECT 1 FROM canonical_linkedin_event linkedin_event WHERE "
         "linkedin_event.message_id=message.id) OR NOT EXISTS(SELECT 1 FROM canonical_linkedin_event))))";
}

StoreResult<std::optional<std::vector<std::int64_t>>> person_identity_ids(Connection& connection,
                                                                         std::string_view reference) {
  auto person = resolve_person_ref(connection, reference);
  if (!person) return fail(person.error());
  if (!*person) return std::optional<std::vector<std::int64_t>>{};
  auto stmt = connection.cached(
      "SELECT id FROM source_identity INDEXED BY source_identity_by_person WHERE person_id=?1 ORDER BY id");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all((*person)->id); !b) return fail(b.error());
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    ids.push_back(stmt->column_int64(0));
  }
  return std::optional<std::vector<std::int64_t>>(std::move(ids));
}

StoreResult<std::string> build_author_filter_sql(Connection& connection, const MessageSearchRequest& request,
                                                 bool agent_mode) {
  if (!request.author) return std::string("1");
  if (agent_mode && *request.author == "owner") return std::string("author.is_owner=1");
  auto ids = person_identity_ids(connection, *request.author);
  if (!ids) return fail(ids.error());
  if (!*ids || (*ids)->empty()) return std::string("0");
  return "author.id IN (" + join_ids(**ids) + ")";
}

StoreResult<std::string> build_person_scope_sql(Connection& connection, const MessageSearchRequest& request) {
  if (!request.person) {
    if (request.author) return std::string("1=1");
    auto any_hidden = connection.query_bool("SELECT EXISTS(SELECT 1 FROM person_owner_state WHERE hidden=1)");
    if (!any_hidden) return fail(any_hidden.error());
    return *any_hidden ? build_hidden_person_exclusion_sql() : std::string("1=1");
  }
  auto ids = person_identity_ids(connection, *request.person);
  if (!ids) return fail(ids.error());
  if (!*ids || (*ids)->empty()) return std::string("0=1");
  const std::string list = join_ids(**ids);
  std::string sql = "((chat.direct_peer_identity_id IN (" + list +
                    ") AND (chat.kind IN ('personal_chat','twitter_conversation','facebook_conversation') "
                    "OR (chat.kind='whatsapp_chat' AND chat.container_kind='dm')))";
  // The person's own messages anywhere: a chat where the person wrote is a
  // chat where one of the person's identities has written.
  if (request.person_widen) sql += " OR message.author_identity_id IN (" + list + ")";
  sql += ")";
  return sql;
}

}  // namespace velk::graph::semantic
