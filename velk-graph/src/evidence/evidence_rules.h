#pragma once
// The rest of the shared rules every evidence reader splices into its own
// statements: service-only persons, the eligible-person conjunction, the mail
// rules (hidden parties, personal withholding, topic classification, the
// mailbox scope), deleted messages, direct relationships and the source
// platform filter. Eligibility and hidden-or-cold live in people/visibility,
// the channel lists and the graph expressions in conversation_filters.
//
// Aliases and expressions handed in are code constants (a plain or
// qualified name, or a "?N" parameter where stated); anything else aborts.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// The chat kinds in which one message can appear under several accounts.
inline constexpr std::string_view kGroupChatKinds =
    "('private_supergroup', 'public_supergroup', 'private_channel', 'public_channel')";

// True when every identity of the person "{person}" is a Gmail service or
// mailing-list correspondent (and there is at least one identity).
std::string_view service_only_fragment();
std::string service_only_sql(std::string_view person_expression);

// Active, eligible identities, not service-only, neither hidden nor cold.
std::string eligible_person_sql(std::string_view person_alias);

// No party of the mail `mail` / revision `revision` belongs to a hidden person.
std::string_view hidden_mail_party_fragment();
// The mail `mail` is not withheld as personal (or lies in a topic the owner opened).
std::string_view personal_mail_withholding_fragment();

// The message `message_alias` counts as deleted; `chat_kinds` is a
// parenthesised list of quoted kinds such as kGroupChatKinds.
std::string deleted_message_fragment(std::string_view message_alias, std::string_view chat_kinds);

enum class MailboxScopeKind : std::uint8_t { all, one_account, none };
struct MailboxScope {
  MailboxScopeKind kind = MailboxScopeKind::all;
  std::int64_t account_id = 0;  // the Gmail source account when one_account
};

struct EvidenceSourceScope {
  MailboxScope mailbox;
  bool include_work_topics = false;
  bool message_content = true;
  bool mail_content = true;
};

std::string mailbox_scope_sql(const MailboxScope& scope);
// EXISTS over the current revision `revision_expression` ("?N" or a column)
// for which the hidden-party, topic-classification and mailbox rules hold.
std::string build_visible_mail_filter_sql(const EvidenceSourceScope& scope, std::string_view revision_expression);

// Direct relationships over `person_channel_aggregate`.
bool is_instant_direct_channel(std::string_view channel);
std::string direct_interaction_sql(std::string_view person_expression);
std::string owner_authored_group_sql(std::string_view person_expression);
std::string person_has_direct_relationship_sql(std::string_view person_expression);
// Over the graph expressions `person_node` and `identity_node` (the caller
// puts them in front): (representative identity id, representative public
// id, member identity id, member person id) of every direct non-owner node.
std::string direct_people_nodes_sql();
// The same shape for the persons of "{ids}"; `direct_people_for_ids` fills it.
std::string_view direct_people_for_ids_template();
std::string direct_people_for_ids(std::span<const std::int64_t> person_ids);

// Which source platforms' evidence a reader may use.
inline constexpr std::size_t kSourcePlatformCount = 9;
struct SourcePlatformFilter {
  bool all = false;
  bool model_scope = false;
  std::array<bool, kSourcePlatformCount> platforms{};
};

// The stored `source_account.platform` of index 0..8 ("" for Apple calls,
// which admit no account); nothing above 8.
std::string_view source_platform_name(std::size_t index);
StoreResult<SourcePlatformFilter> parse_platform_filter(std::span<const std::string> names);
bool platform_filter_allows(const SourcePlatformFilter& filter, std::string_view platform);
// " AND account.platform IN(...)", "" for all, " AND 0" when nothing is admitted.
std::string platform_filter_sql(const SourcePlatformFilter& filter);

}  // namespace velk::graph
