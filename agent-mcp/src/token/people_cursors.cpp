#include "agent-mcp/src/token/people_cursors.h"

#include <array>

#include "agent-mcp/src/token/payload_json.h"
#include "velk-graph/src/storage/blake3_helper.h"

namespace velk::agent {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::array<std::string_view, 8> kContactSortTexts = {
    "strength", "recent", "name", "upcoming_birthday", "closeness", "trust", "temperature", "importance"};
constexpr std::array<std::string_view, 4> kActivityTexts = {"last_contact_asc", "last_contact_desc",
                                                            "direct_messages_desc", "two_way_desc"};

constexpr std::array<std::string_view, 3> kFactsMembers = {"snapshot", "person_id", "fact_id"};
constexpr std::array<std::string_view, 5> kRecentMembers = {"snapshot", "person_id", "page_size", "occurred_at",
                                                            "message_id"};
constexpr std::array<std::string_view, 7> kPeopleOrder = {"snapshot", "page", "limit", "binding",
                                                          "total",    "after", "now"};
constexpr std::array<std::string_view, 4> kKeysetMembers = {"public_id", "sort", "metrics", "activity"};
constexpr std::array<std::string_view, 4> kThreadsMembers = {"filter", "state", "at", "id"};

ToolError stale() { return stale_token_error(kCursorPrefix); }

template <class T, class Write>
ToolResult<std::optional<std::string>> encode_optional(const NavigationKey& key, const std::optional<T>& cursor,
                                                       Write write) {
  if (!cursor) return std::optional<std::string>{};
  auto payload = write(*cursor);
  if (!payload) return tool_fail(payload.error());
  auto token = seal_payload(key, kCursorPrefix, *payload);
  if (!token) return tool_fail(token.error());
  return std::optional<std::string>(std::move(*token));
}

// Opens the token and hands its members to `read`; a payload `read` refuses
// is stale like a token that does not open.
template <class T, std::size_t N, class Read>
ToolResult<T> decode_members(const NavigationKey& key, std::string_view token,
                             const std::array<std::string_view, N>& names, Read read) {
  auto value = open_payload(key, kCursorPrefix, token);
  if (!value) return tool_fail(value.error());
  auto members = PayloadMembers::of(*value, names);
  if (!members) return tool_fail(stale());
  std::optional<T> out = read(*members, value->is_array());
  if (!out) return tool_fail(stale());
  return std::move(*out);
}

std::string blake3_text_hex(std::string_view text) { return graph::blake3_out_hex(graph::blake3_hash(text)); }

ToolResult<std::string> binding_of(const ordered_json& value) {
  auto text = write_payload_json(value);
  if (!text) return tool_fail(text.error());
  return blake3_text_hex(*text);
}

ordered_json text_or_null(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json int_or_null(const std::optional<std::int64_t>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

std::optional<AgentContactKeyset> read_keyset(const json* member) {
  if (!member) return std::nullopt;
  auto fields = PayloadMembers::of(*member, kKeysetMembers);
  if (!fields) return std::nullopt;
  auto public_id = required_text(fields->at(0));
  auto sort_text = required_text(fields->at(1));
  auto metrics = required_bool(fields->at(2));
  auto activity_text = optional_text(fields->at(3));
  if (!public_id || !sort_text || !metrics || !activity_text) return std::nullopt;
  auto sort = contact_sort_from_text(*sort_text);
  if (!sort) return std::nullopt;
  AgentContactKeyset keyset{std::move(*public_id), *sort, *metrics, std::nullopt};
  if (*activity_text) {
    keyset.activity = contact_activity_sort_from_text(**activity_text);
    if (!keyset.activity) return std::nullopt;
  }
  return keyset;
}

}  // namespace

std::optional<std::string_view> contact_sort_text(ContactSort sort) {
  const auto index = static_cast<std::size_t>(sort);
  if (index >= kContactSortTexts.size()) return std::nullopt;
  return kContactSortTexts[index];
}

std::optional<ContactSort> contact_sort_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kContactSortTexts.size(); ++i) {
    if (kContactSortTexts[i] == text) return static_cast<ContactSort>(i);
  }
  return std::nullopt;
}

std::string_view contact_activity_sort_text(ContactActivitySort sort) {
  return kActivityTexts[static_cast<std::size_t>(sort)];
}

std::optional<ContactActivitySort> contact_activity_sort_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kActivityTexts.size(); ++i) {
    if (kActivityTexts[i] == text) return static_cast<ContactActivitySort>(i);
  }
  return std::nullopt;
}

ToolResult<std::optional<std::string>> encode_person_facts_cursor(const NavigationKey& key,
                                                                  const std::optional<PersonFactsCursor>& cursor) {
  return encode_optional(key, cursor, [](const PersonFactsCursor& c) -> ToolResult<ordered_json> {
    ordered_json out;
    out["snapshot"] = c.snapshot;
    out["person_id"] = c.person_id;
    out["fact_id"] = c.fact_id;
    return out;
  });
}

ToolResult<PersonFactsCursor> decode_person_facts_cursor(const NavigationKey& key, std::string_view token) {
  return decode_members<PersonFactsCursor>(
      key, token, kFactsMembers, [](const PayloadMembers& m, bool) -> std::optional<PersonFactsCursor> {
        auto snapshot = required_text(m.at(0));
        auto person_id = required_text(m.at(1));
        auto fact_id = required_i64(m.at(2));
        if (!snapshot || !person_id || !fact_id) return std::nullopt;
        return PersonFactsCursor{std::move(*snapshot), std::move(*person_id), *fact_id};
      });
}

ToolResult<std::optional<std::string>> encode_person_recent_cursor(const NavigationKey& key,
                                                                   const std::optional<PersonRecentCursor>& cursor) {
  return encode_optional(key, cursor, [](const PersonRecentCursor& c) -> ToolResult<ordered_json> {
    ordered_json out;
    out["snapshot"] = c.snapshot;
    out["person_id"] = c.person_id;
    out["page_size"] = c.page_size;
    out["occurred_at"] = int_or_null(c.occurred_at);
    out["message_id"] = c.message_id;
    return out;
  });
}

ToolResult<PersonRecentCursor> decode_person_recent_cursor(const NavigationKey& key, std::string_view token) {
  return decode_members<PersonRecentCursor>(
      key, token, kRecentMembers, [](const PayloadMembers& m, bool positional) -> std::optional<PersonRecentCursor> {
        auto snapshot = required_text(m.at(0));
        auto person_id = required_text(m.at(1));
        auto page_size = required_u32(m.at(2));
        // The time may be null either way, but the array form must hold it.
        if (positional && !m.at(3)) return std::nullopt;
        auto occurred_at = optional_i64(m.at(3));
        auto message_id = required_i64(m.at(4));
        if (!snapshot || !person_id || !page_size || !occurred_at || !message_id) return std::nullopt;
        return PersonRecentCursor{std::move(*snapshot), std::move(*person_id), *page_size, *occurred_at,
                                  *message_id};
      });
}

ToolResult<std::optional<std::string>> encode_search_people_cursor(const NavigationKey& key,
                                                                   const std::optional<SearchPeopleCursor>& cursor) {
  return encode_optional(key, cursor, [](const SearchPeopleCursor& c) -> ToolResult<ordered_json> {
    auto sort = contact_sort_text(c.after.sort);
    if (!sort) return tool_fail(internal_tool_error());
    ordered_json after;
    after["public_id"] = c.after.public_id;
    after["sort"] = *sort;
    after["metrics"] = c.after.metrics;
    if (c.after.activity) after["activity"] = contact_activity_sort_text(*c.after.activity);
    ordered_json out;
    out["snapshot"] = c.snapshot;
    out["page"] = c.page;
    out["limit"] = c.limit;
    out["binding"] = c.binding;
    out["total"] = c.total;
    out["after"] = std::move(after);
    if (c.now) out["now"] = *c.now;
    return out;
  });
}

ToolResult<SearchPeopleCursor> decode_search_people_cursor(const NavigationKey& key, std::string_view token) {
  return decode_members<SearchPeopleCursor>(
      key, token, kPeopleOrder, [](const PayloadMembers& m, bool) -> std::optional<SearchPeopleCursor> {
        auto snapshot = required_text(m.at(0));
        auto page = required_u32(m.at(1));
        auto limit = required_u32(m.at(2));
        auto binding = required_text(m.at(3));
        auto total = required_u64(m.at(4));
        auto after = read_keyset(m.at(5));
        auto now = optional_i64(m.at(6));
        if (!snapshot || !page || !limit || !binding || !total || !after || !now) return std::nullopt;
        return SearchPeopleCursor{std::move(*snapshot), *page, *limit, std::move(*binding),
                                  *total,               std::move(*after), *now};
      });
}

ToolResult<std::optional<std::string>> encode_threads_cursor(const NavigationKey& key,
                                                             const std::optional<ThreadsCursor>& cursor) {
  return encode_optional(key, cursor, [](const ThreadsCursor& c) -> ToolResult<ordered_json> {
    ordered_json out;
    out["filter"] = c.filter;
    out["state"] = c.state;
    out["at"] = c.at;
    out["id"] = c.id;
    return out;
  });
}

ToolResult<ThreadsCursor> decode_threads_cursor(const NavigationKey& key, std::string_view token) {
  return decode_members<ThreadsCursor>(
      key, token, kThreadsMembers, [](const PayloadMembers& m, bool) -> std::optional<ThreadsCursor> {
        auto filter = required_text(m.at(0));
        auto state = required_text(m.at(1));
        auto at = required_i64(m.at(2));
        auto id = required_text(m.at(3));
        if (!filter || !state || !at || !id) return std::nullopt;
        return ThreadsCursor{std::move(*filter), std::move(*state), *at, std::move(*id)};
      });
}

std::optional<EffectivePeopleOrder> effective_people_order(std::optional<std::string_view> sort_order,
                                                           bool metrics_share) {
  struct Row {
    std::string_view text;
    ContactSort sort;
    std::optional<ContactActivitySort> activity;
  };
  static constexpr std::array<Row, 7> kRows = {{
      {"strength", ContactSort::strength, std::nullopt},
      {"recent", ContactSort::recent, std::nullopt},
      {"name", ContactSort::name, std::nullopt},
      {"last_contact_asc", ContactSort::strength, ContactActivitySort::last_contact_asc},
      {"last_contact_desc", ContactSort::strength, ContactActivitySort::last_contact_desc},
      {"direct_messages", ContactSort::strength, ContactActivitySort::direct_messages_desc},
      {"two_way", ContactSort::strength, ContactActivitySort::two_way_desc},
  }};
  const std::string_view text = sort_order.value_or("strength");
  for (const auto& row : kRows) {
    if (row.text != text) continue;
    if (!metrics_share) return EffectivePeopleOrder{ContactSort::name, std::nullopt, text != "name"};
    return EffectivePeopleOrder{row.sort, row.activity, false};
  }
  return std::nullopt;
}

bool PeopleActivityFilter::any() const {
  return last_contact_from_at || last_contact_to_at || quiet_for_days || contacted_within_days ||
         min_direct_messages || window_days || min_window_messages_each_way;
}

ToolResult<std::string> people_filter_binding(const PeopleSearchFilters& f) {
  ordered_json out;
  out["query"] = text_or_null(f.query);
  out["tier"] = text_or_null(f.tier);
  out["sort"] = f.sort.value_or("strength");
  out["role"] = text_or_null(f.role);
  out["organization"] = text_or_null(f.organization);
  out["facet"] = text_or_null(f.facet);
  out["platforms"] = f.platforms ? ordered_json(*f.platforms) : ordered_json(nullptr);
  out["limit"] = f.limit;
  if (f.activity.any()) {
    const auto& a = f.activity;
    ordered_json activity;
    activity["last_contact_from_at"] = int_or_null(a.last_contact_from_at);
    activity["last_contact_to_at"] = int_or_null(a.last_contact_to_at);
    activity["quiet_for_days"] = int_or_null(a.quiet_for_days);
    activity["contacted_within_days"] = int_or_null(a.contacted_within_days);
    activity["min_direct_messages"] = int_or_null(a.min_direct_messages);
    activity["window_days"] = int_or_null(a.window_days);
    activity["min_window_messages_each_way"] = int_or_null(a.min_window_messages_each_way);
    out["activity"] = std::move(activity);
  }
  return binding_of(out);
}

ToolResult<std::string> thread_filter_binding(const std::optional<std::string>& project_id,
                                              const std::optional<std::string>& lifecycle, std::int64_t page_size) {
  return binding_of(ordered_json::array({text_or_null(project_id), text_or_null(lifecycle), page_size}));
}

ToolResult<std::string> thread_state_digest(std::string_view snapshot_token, std::string_view table_digest) {
  return binding_of(ordered_json::array({std::string(snapshot_token), std::string(table_digest)}));
}

}  // namespace velk::agent
