#pragma once
// The people-list SQL: a contact list query turned into ordered WHERE
// conditions over `contact_projection` (every list of people reads through
// here: the owner's list, the agent people query, the people search), the
// sort orders, the keyset cursor and the counting. Values are always bound;
// only names from closed lists and integers are written into the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velk-graph/src/people_search/contact_list_query.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

using SqlValue = std::variant<std::int64_t, double, std::string>;

// Kind tags of the conditions.
enum class ContactConditionKind : std::uint8_t {
  subjects = 0,
  tier = 1,
  spheres = 2,
  closeness = 3,
  channel_mask = 5,
  last_signal = 6,
  visibility = 7,
  owner_labels = 8,
  telegram = 15,
  apple = 16,
  other = 255,
};

struct ContactCondition {
  std::string sql;
  std::vector<SqlValue> params;
  ContactConditionKind kind = ContactConditionKind::other;
  bool operator==(const ContactCondition&) const = default;
};

struct ContactConditions {
  std::vector<ContactCondition> list;
  std::optional<std::size_t> search_index;
};

// How a list is read: the owner's projection, or the machine projection
// (read as `contact_projection`) for agents, where the owner-only filters
// and the service exclusion do not apply and only humans are listed.
enum class ContactListMode : std::uint8_t { owner, activity };

// The activity metric an agent list may be ordered by.
enum class ContactActivityOrder : std::uint8_t { oldest_activity, latest_activity, direct_count, two_way_messages };

struct ContactTwoWayMinimum {
  std::int64_t minimum = 0;
  std::int64_t window_start = 0;
};

struct ContactActivityPart {
  std::optional<std::int64_t> active_after;
  std::optional<std::int64_t> active_before;
  std::optional<std::int64_t> min_direct_count;
  std::optional<ContactTwoWayMinimum> min_two_way;
  std::optional<ContactActivityOrder> order;
};

// What agent and circle callers add to a query (activity mode only).
struct ContactActivityFilter {
  std::optional<std::string> role;  // a normalised role value
  std::optional<std::string> organization_search;
  std::optional<std::string> fact_facet;
  std::vector<std::string> platforms;
  std::optional<ContactActivityPart> activity;
};

struct ContactConditionInputs {
  ContactListMode mode = ContactListMode::owner;
  std::int64_t now = 0;
  // Whether anyone is hidden or a cold-mail candidate: without them the
  // visibility condition is dropped.
  bool hidden_or_cold_present = true;
  // Activity mode: the caller's filter, the ranked-order switch (off: no
  // activity window, minimums or order) and whether mail counts as activity.
  const ContactActivityFilter* activity = nullptr;
  bool ranked = true;
  bool count_gmail = false;
};

// The activity metrics of `contact_projection.person_id` (or of the person
// selected by `person_expression`): the last activity, and the two-way
// messages since `window_start`; NULL without activity data.
std::string activity_last_sql(std::string_view person_expression, bool count_gmail);
std::string activity_two_way_sql(std::string_view person_expression, std::int64_t window_start, bool count_gmail);

// "{metric} {direction}, public_id" for an activity order.
std::string activity_metric_order(ContactActivityOrder order, std::int64_t window_start, bool count_gmail);
// The keyset condition of an activity order after the row `cursor_public_id`.
ContactCondition activity_keyset_condition(ContactActivityOrder order, std::int64_t window_start, bool count_gmail,
                                           const std::string& cursor_public_id);

// The conditions of `query`, in their fixed order (person references are
// added by the list itself).
ContactConditions build_contact_list_conditions(const ContactListQuery& query, const ContactConditionInputs& inputs);

// The conditions joined with " AND " ("1" when there are none), with their
// parameters in order; `leading` is put first when given.
struct JoinedConditions {
  std::string sql;
  std::vector<SqlValue> params;
};
JoinedConditions join_contact_conditions(const std::vector<ContactCondition>& conditions,
                                         std::optional<std::size_t> leading = std::nullopt);

// "%text%" with "\", "%" and "_" escaped for LIKE ... ESCAPE '\'.
std::string like_contains_pattern(std::string_view text);

// The last-signal test on `last_interaction_at` for `now`.
ContactCondition last_signal_condition(LastSignalWindow window, std::int64_t now);

// "MM-DD" of each UTC day from today for `days` days (at most 366); a 28
// February of a common year adds "02-29" after it.
std::vector<std::string> upcoming_birthday_days(std::int64_t now, int days);

// Whether anyone is hidden or a cold-mail candidate.
StoreResult<bool> has_hidden_people_or_cold_mail(Connection& connection);

// The ORDER BY text of a sort (owner mode or not, ranked or name based),
// appending its bound values to `params`.
std::string contact_sort_order(ContactSort sort, bool owner_mode, bool ranked, std::int64_t now,
                               std::vector<SqlValue>& params);

// The row a keyset cursor continues after, as read from the list's table.
struct ContactCursorRow {
  std::string public_id;
  std::string label;
  std::optional<std::int64_t> last_interaction_at;
  double strength = 0.0;
};

// The keyset condition after `cursor` for the keyset sorts (strength,
// recent, name); nothing for the others.
std::optional<ContactCondition> contact_keyset_condition(ContactSort sort, const ContactCursorRow& cursor);

class Statement;
// Binds `params` to ?1..?n in order.
StoreStatus bind_sql_values(Statement& statement, const std::vector<SqlValue>& params);

// Binds `params` in order and steps one integer.
StoreResult<std::int64_t> query_count(Connection& connection, const std::string& sql,
                                      const std::vector<SqlValue>& params);

// The number of projection rows that satisfy the conditions: from the
// per-tier counts minus the candidates that fail, when every condition is
// cheap enough for that; else COUNT(*). `owner_mode` only.
StoreResult<std::int64_t> count_contacts(Connection& connection, const ContactListQuery& query,
                                         const std::vector<ContactCondition>& conditions, bool owner_mode);

}  // namespace velk::graph
