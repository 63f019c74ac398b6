#pragma once
// Continuation cursors of the people and thread listings: a person's facts
// and recent messages, the people search and the ask-thread list. Each is a
// small payload sealed into a "c1." token; the bindings tie a cursor to the
// request that issued it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-mcp/src/token/sealed_token.h"

namespace velk::agent {

struct PersonFactsCursor {
  std::string snapshot;
  std::string person_id;
  std::int64_t fact_id = 0;
  bool operator==(const PersonFactsCursor&) const = default;
};

struct PersonRecentCursor {
  std::string snapshot;
  std::string person_id;
  std::uint32_t page_size = 0;
  std::optional<std::int64_t> occurred_at;  // none: the last message had no time
  std::int64_t message_id = 0;
  bool operator==(const PersonRecentCursor&) const = default;
};

// The people orders shared with the desktop contact list. `custom` has no
// text in a cursor: writing it fails.
enum class ContactSort : std::uint8_t {
  strength, recent, name, upcoming_birthday, closeness, trust, temperature, importance, custom
};
enum class ContactActivitySort : std::uint8_t { last_contact_asc, last_contact_desc, direct_messages_desc, two_way_desc };

std::optional<std::string_view> contact_sort_text(ContactSort sort);
std::optional<ContactSort> contact_sort_from_text(std::string_view text);
std::string_view contact_activity_sort_text(ContactActivitySort sort);
std::optional<ContactActivitySort> contact_activity_sort_from_text(std::string_view text);

struct AgentContactKeyset {
  std::string public_id;
  ContactSort sort = ContactSort::strength;
  bool metrics = false;
  std::optional<ContactActivitySort> activity;
  bool operator==(const AgentContactKeyset&) const = default;
};

struct SearchPeopleCursor {
  std::string snapshot;
  std::uint32_t page = 0;
  std::uint32_t limit = 0;
  std::string binding;
  std::uint64_t total = 0;  // always written, required on read
  AgentContactKeyset after;
  std::optional<std::int64_t> now;
  bool operator==(const SearchPeopleCursor&) const = default;
};

struct ThreadsCursor {
  std::string filter;
  std::string state;
  std::int64_t at = 0;
  std::string id;
  bool operator==(const ThreadsCursor&) const = default;
};

// Encoders: none when the page was the last, else the token; any failure is
// internal_error. Decoders: the payload, or stale_cursor with the
// navigation-handle message.
ToolResult<std::optional<std::string>> encode_person_facts_cursor(const NavigationKey& key,
                                                                  const std::optional<PersonFactsCursor>& cursor);
ToolResult<PersonFactsCursor> decode_person_facts_cursor(const NavigationKey& key, std::string_view token);
ToolResult<std::optional<std::string>> encode_person_recent_cursor(const NavigationKey& key,
                                                                   const std::optional<PersonRecentCursor>& cursor);
ToolResult<PersonRecentCursor> decode_person_recent_cursor(const NavigationKey& key, std::string_view token);
ToolResult<std::optional<std::string>> encode_search_people_cursor(const NavigationKey& key,
                                                                   const std::optional<SearchPeopleCursor>& cursor);
ToolResult<SearchPeopleCursor> decode_search_people_cursor(const NavigationKey& key, std::string_view token);
ToolResult<std::optional<std::string>> encode_threads_cursor(const NavigationKey& key,
                                                             const std::optional<ThreadsCursor>& cursor);
ToolResult<ThreadsCursor> decode_threads_cursor(const NavigationKey& key, std::string_view token);

// The people order a `sort` input of search_people becomes: without the
// metrics share every order falls back to name.
struct EffectivePeopleOrder {
  ContactSort sort = ContactSort::name;
  std::optional<ContactActivitySort> activity;
  bool fell_back = false;  // a relationship order was asked for without the share
};
// Nothing for a text that is not a search_people sort order.
std::optional<EffectivePeopleOrder> effective_people_order(std::optional<std::string_view> sort_order,
                                                           bool metrics_share);

// The activity filters of search_people; the binding carries them only
// when one of them is given.
struct PeopleActivityFilter {
  std::optional<std::int64_t> last_contact_from_at;
  std::optional<std::int64_t> last_contact_to_at;
  std::optional<std::int64_t> quiet_for_days;
  std::optional<std::int64_t> contacted_within_days;
  std::optional<std::int64_t> min_direct_messages;
  std::optional<std::int64_t> window_days;
  std::optional<std::int64_t> min_window_messages_each_way;
  bool any() const;
};

struct PeopleSearchFilters {
  std::optional<std::string> query;
  std::optional<std::string> tier;
  std::optional<std::string> sort;  // the SortOrder text; none counts as "strength"
  std::optional<std::string> role;
  std::optional<std::string> organization;
  std::optional<std::string> facet;
  std::optional<std::vector<std::string>> platforms;
  std::int64_t limit = 20;
  PeopleActivityFilter activity;
};

// One builder for the tool that issues a people cursor and the one that
// accepts it: 64 lowercase hex digits of BLAKE3 over the filters' compact
// JSON.
ToolResult<std::string> people_filter_binding(const PeopleSearchFilters& filters);
// BLAKE3 of [project id or null, lifecycle or null, page size].
ToolResult<std::string> thread_filter_binding(const std::optional<std::string>& project_id,
                                              const std::optional<std::string>& lifecycle, std::int64_t page_size);
// BLAKE3 of [snapshot token, thread-table digest].
ToolResult<std::string> thread_state_digest(std::string_view snapshot_token, std::string_view table_digest);

}  // namespace velk::agent
