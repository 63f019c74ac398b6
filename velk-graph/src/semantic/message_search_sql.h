#pragma once
// The SQL predicates shared by every reader of messages that searches them:
// the visibility predicate, the hidden-person exclusion, the deleted-message
// test and the LinkedIn canonical-event rule, plus the two clauses built
// from a search request (author and person scope).
//
// Alias arguments are code constants; outside values (references, ids,
// public ids) are resolved to integer ids before they reach SQL text, or
// bound as parameters.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::semantic {

// What one message search asks for.
struct MessageSearchRequest {
  std::optional<std::int64_t> occurred_from;  // inclusive, Unix seconds
  std::optional<std::int64_t> occurred_to;    // inclusive, Unix seconds
  std::optional<std::string> author;          // a person reference; "owner" in agent mode
  std::optional<std::string> chat;            // chat public id or integer id as text
  std::optional<std::string> person;          // a person reference whose conversations form the scope
  bool person_widen = false;                  // also the person's own messages in other chats
  std::optional<std::string> platform;
  std::optional<std::string> artifact;
  bool exclude_deleted = false;
  std::uint32_t limit = 20;  // 1..2000
};

struct MessageVisibilityPolicy {
  std::vector<std::string> platforms;
  bool include_deleted = false;
  bool hide_hidden_direct_peers = false;
  // With the exception a hidden author still passes when its person is ?5.
  bool dossier_exception = false;
};

// The policy of the agent server's searches.
MessageVisibilityPolicy agent_message_visibility_policy();

// Predicate over a query that joins message, chat, source_account and the
// author's source_identity under the given aliases.
std::string build_message_visibility_sql(std::string_view message_alias, std::string_view chat_alias,
                                         std::string_view account_alias, std::string_view author_alias,
                                         const MessageVisibilityPolicy& policy);

// Neither the author nor the direct peer of the chat (aliases `message`
// and `chat`) belongs to a person the owner hid.
std::string build_hidden_person_exclusion_sql();

// True for a deleted message (aliases `message`, `chat`, `account`): deleted
// itself, an open deletion observation, or a numeric-id twin in a
// supergroup or channel copy of the same chat that was seen deleted.
std::string_view deleted_message_sql();

// A LinkedIn conversation row counts only as a plain message, and then only
// when an artifact is named (`artifact_parameter` not NULL), it has its
// canonical event, or no canonical event exists at all.
std::string linkedin_message_rule_sql(std::string_view artifact_parameter);

// The author clause over alias `author`: "1" without an author,
// "author.is_owner=1" for "owner" in agent mode, else the identity ids of
// the person the reference names ("0" when it names none).
StoreResult<std::string> build_author_filter_sql(Connection& connection, const MessageSearchRequest& request,
                                                 bool agent_mode);

// The person scope over aliases `message` and `chat`.
StoreResult<std::string> build_person_scope_sql(Connection& connection, const MessageSearchRequest& request);

// The source identity ids of the person a reference names; nothing when it
// names no active person.
StoreResult<std::optional<std::vector<std::int64_t>>> person_identity_ids(Connection& connection,
                                                                         std::string_view reference);

}  // namespace velk::graph::semantic
