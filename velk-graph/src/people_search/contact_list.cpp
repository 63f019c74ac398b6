#include "velk-graph/src/people_search/contact_list.h"

#include <algorithm>
#include <chrono>
#include <array>
#include <cstdio>
#include <limits>
#include <string>

#include "identity-resolution/src/resolver/siphash.h"
#include "velk-graph/src/identity_store/person_owner_reads.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/person_profile/projection_readiness.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

ContactListRow read_row(const Statement& s) {
  ContactListRow row;
  row.public_id = s.column_text_or_empty(0);
  row.external_id = s.column_text_or_empty(1);
  row.label = s.column_text_or_empty(2);
  row.tier = s.column_text_or_empty(3);
  row.direct_count = s.column_int64(4);
  row.group_count = s.column_int64(5);
  row.shared_group_count = s.column_int64(6);
  row.owner_active_group_count = s.column_int64(7);
  if (!s.column_is_null(8)) row.last_interaction_at = s.column_int64(8);
  row.strength = s.column_double(9);
  row.is_service = s.column_int64(10) != 0;
  return row;
}

// What a listed row shows beyond the sorted columns, read only for the rows
// of the page: the dirty flag, the contactability bits and the owner's state.
constexpr std::string_view kRowDetails =
    "SELECT EXISTS (SELECT 1 FROM person_dirty_layer dirty WHERE dirty.person_id = contact_projection.person_id), "
    "contact_projection.contactability, "
    "(SELECT CASE owner_state.closeness WHEN 'inner' THEN 0 WHEN 'close' THEN 1 WHEN 'acquaintance' THEN 2 "
    "WHEN 'distant' THEN 3 END FROM person_owner_state owner_state WHERE owner_state.person_id = "
    "contact_projection.person_id), "
    "(SELECT owner_state.spheres_mask FROM person_owner_state owner_state WHERE owner_state.person_id = "
    "contact_projection.person_id), "
    "(SELECT owner_state.hidden FROM person_owner_state owner_state WHERE owner_state.person_id = "
    "contact_projection.person_id), "
    "NOT EXISTS(SELECT 1 FROM source_identity card_identity INDEXED BY source_identity_by_person "
    "JOIN source_account card_account ON card_account.id = card_identity.account_id "
    "WHERE card_identity.person_id = contact_projection.person_id AND card_account.platform <> 'manual') FROM ";

StoreStatus read_row_details(Connection& connection, const std::string& table, std::int64_t person_id,
                             ContactListRow& row) {
  auto statement = connection.cached(std::string(kRowDetails) + table + " WHERE contact_projection.person_id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_all(person_id); !b) return b;
  auto found = statement->step();
  if (!found) return fail(found.error());
  if (!*found) return {};
  const Statement& s = *statement;
  row.derived_stale = s.column_int64(0) != 0;
  row.contactability = s.column_int64(1);
  if (!s.column_is_null(3)) {
    ContactOwnerAnnotations owner;
    if (!s.column_is_null(2)) owner.closeness = static_cast<std::uint8_t>(s.column_int64(2));
    owner.spheres_mask = static_cast<std::uint8_t>(s.column_int64(3) & 0xFF);
    owner.hidden = s.column_int64(4) != 0;
    owner.manual_only = s.column_int64(5) != 0;
    row.owner = owner;
  }
  return {};
}

constexpr std::string_view kRowColumns =
    "SELECT contact_projection.public_id, contact_projection.external_id, contact_projection.label, "
    "contact_projection.tier, contact_projection.direct_count, contact_projection.group_count, "
    "contact_projection.shared_group_count, contact_projection.owner_active_group_count, "
    "contact_projection.last_interaction_at, contact_projection.strength, ";

// Person references resolved to the ids of visible persons, as a condition.
StoreResult<ContactCondition> person_ids_condition(Connection& connection, const std::vector<std::string>& refs) {
  std::vector<std::int64_t> ids;
  for (const auto& ref : refs) {
    auto person = resolve_person_ref(connection, ref);
    if (!person) return fail(person.error());
    if (!*person) continue;
    auto hidden = load_person_hidden_reason(connection, (*person)->id);
    if (!hidden) return fail(hidden.error());
    if (*hidden) continue;
    ids.push_back((*person)->id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return ContactCondition{"0", {}, ContactConditionKind::other};
  std::string list;
  for (const auto id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  return ContactCondition{"contact_projection.person_id IN (" + list + ")", {}, ContactConditionKind::other};
}

bool keyset_sort(ContactSort sort) {
  return sort == ContactSort::strength || sort == ContactSort::recent || sort == ContactSort::name;
}

StoreResult<ContactCursorRow> read_cursor_row(Connection& connection, const std::string& table,
                                              const std::string& public_id) {
  auto statement = connection.cached(
      "SELECT contact_projection.label, contact_projection.last_interaction_at, contact_projection.strength FROM " +
      table + " WHERE contact_projection.public_id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_text(1, public_id); !b) return fail(b.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  // A cursor whose row left the list cannot say where the next page starts.
  if (!*row) return fail(StoreErrorKind::record_limit);
  ContactCursorRow out{public_id, statement->column_text_or_empty(0), std::nullopt, statement->column_double(2)};
  if (!statement->column_is_null(1)) out.last_interaction_at = statement->column_int64(1);
  return out;
}

// Runs `read` inside one read transaction.
template <class Read>
auto in_read_transaction(Connection& connection, Read&& read) -> decltype(read()) {
  if (auto s = connection.exec("BEGIN DEFERRED"); !s) return fail(s.error());
  auto result = read();
  (void)connection.exec(result ? "COMMIT" : "ROLLBACK");
  return result;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

StoreResult<std::vector<ContactCondition>> listing_conditions(Connection& connection, const ContactListQuery& query,
                                                              const ContactRowsRequest& request, bool stale,
                                                              std::optional<std::size_t>& search_index);

StoreResult<ContactRows> list_contact_rows_checked(Connection& connection, const ContactListQuery& query,
                                                   const ContactRowsRequest& request, bool stale) {
  if (auto valid = validate_contact_list_query(query); !valid) return fail(valid.error());
  if (request.limit < 0 || request.offset < 0) return fail(StoreErrorKind::record_limit);
  const bool owner = request.mode == ContactListMode::owner;
  std::optional<std::size_t> search_index;
  auto conditions = listing_conditions(connection, query, request, stale, search_index);
  if (!conditions) return fail(conditions.error());
  ContactRows out;
  // The activity order of an agent list replaces the sort, cursor included.
  const ContactActivityPart* activity =
      !owner && request.ranked && request.activity && request.activity->activity ? &*request.activity->activity
                                                                                  : nullptr;
  const bool by_activity = activity && activity->order;
  const std::int64_t window_start = activity && activity->min_two_way ? activity->min_two_way->window_start : 0;
  const std::string table = owner ? "contact_projection" : "machine_contact_projection AS contact_projection";
  const ContactSort sort = request.ranked ? query.sort : ContactSort::name;
  if (request.cursor && by_activity) {
    conditions->push_back(activity_keyset_condition(*activity->order, window_start, request.count_gmail, *request.cursor));
  } else if (request.cursor) {
    const ContactSort cursor_sort = request.cursor_sort.value_or(sort);
    if (cursor_sort != sort || !keyset_sort(sort)) return fail(StoreErrorKind::record_limit);
    auto cursor_row = read_cursor_row(connection, table, *request.cursor);
    if (!cursor_row) return fail(cursor_row.error());
    if (auto keyset = contact_keyset_condition(sort, *cursor_row)) conditions->push_back(std::move(*keyset));
  }
  JoinedConditions joined = join_contact_conditions(*conditions, search_index);
  std::vector<SqlValue> params = joined.params;
  const std::string order = by_activity ? activity_metric_order(*activity->order, window_start, request.count_gmail)
                                        : contact_sort_order(query.sort, owner, request.ranked, request.now, params);
  params.emplace_back(request.limit);
  params.emplace_back(request.offset);
  // A text search scans the projection once: its matches are counted by the
  // page statement itself and sorted without walking a sort index.
  const bool counted_by_page = search_index.has_value();
  std::string from = table;
  if (counted_by_page) {
    from = owner ? "contact_projection NOT INDEXED"
                 : "machine_contact_projection AS contact_projection INDEXED BY machine_contact_projection_search_cover";
  }
  const std::string sql = std::string(kRowColumns) + (owner ? "contact_projection.is_service" : "0") +
                          " AS is_service, contact_projection.person_id" +
                          (counted_by_page ? ", COUNT(*) OVER ()" : "") + " FROM " + from + " WHERE " + joined.sql +
                          " ORDER BY " + order + " LIMIT ? OFFSET ?";
  auto statement = connection.cached(sql);
  if (!statement) return fail(statement.error());
  if (auto b = bind_sql_values(*statement, params); !b) return fail(b.error());
  std::optional<std::int64_t> page_total;
  std::vector<std::int64_t> person_ids;
  for (;;) {
    auto step = statement->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    out.items.push_back(read_row(*statement));
    person_ids.push_back(statement->column_int64(11));
    if (counted_by_page) page_total = statement->column_int64(12);
  }
  (void)statement->reset();
  for (std::size_t i = 0; i < person_ids.size(); ++i) {
    if (auto s = read_row_details(connection, table, person_ids[i], out.items[i]); !s) return fail(s.error());
  }
  if (page_total) {
    out.total = *page_total;
    return out;
  }
  const bool fast = owner && !query.person_ids && !request.cursor && !counted_by_page;
  auto total = fast ? count_contacts(connection, query, *conditions, true)
                    : query_count(connection, "SELECT COUNT(*) FROM " + table + " WHERE " + joined.sql,
                                  joined.params);
  if (!total) return fail(total.error());
  out.total = *total;
  return out;
}

StoreStatus collect_withdrawn(Connection& connection, const std::vector<ContactCondition>& conditions,
                              std::span<const std::string> shown, std::vector<std::string>& withdrawn) {
  const JoinedConditions joined = join_contact_conditions(conditions);
  const std::string sql =
      "SELECT contact_projection.public_id FROM contact_projection JOIN person withdrawn_person "
      "ON withdrawn_person.id = contact_projection.person_id WHERE withdrawn_person.public_id = ? AND NOT COALESCE((" +
      joined.sql + "), 0)";
  for (const auto& id : shown) {
    auto statement = connection.cached(sql);
    if (!statement) return fail(statement.error());
    std::vector<SqlValue> params{id};
    params.insert(params.end(), joined.params.begin(), joined.params.end());
    if (auto b = bind_sql_values(*statement, params); !b) return b;
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (*row) withdrawn.push_back(statement->column_text_or_empty(0));
  }
  return {};
}

// The conditions of a listing: the query's, the live-person test while the
// projection is behind, and the person references.
StoreResult<std::vector<ContactCondition>> listing_conditions(Connection& connection, const ContactListQuery& query,
                                                              const ContactRowsRequest& request, bool stale,
                                                              std::optional<std::size_t>& search_index) {
  const ContactListMode mode = request.mode;
  auto present = has_hidden_people_or_cold_mail(connection);
  if (!present) return fail(present.error());
  ContactConditions built = build_contact_list_conditions(
      query, {mode, request.now, *present, request.activity, request.ranked, request.count_gmail});
  search_index = built.search_index;
  if (stale) {
    built.list.push_back({"EXISTS(SELECT 1 FROM person stale_person WHERE stale_person.id = "
                          "contact_projection.person_id AND stale_person.status = 'active')",
                          {},
                          ContactConditionKind::other});
  }
  if (mode == ContactListMode::owner && query.person_ids) {
    auto ids = person_ids_condition(connection, *query.person_ids);
    if (!ids) return fail(ids.error());
    built.list.push_back(std::move(*ids));
  }
  return std::move(built.list);
}

// Whether the query reads side tables that only a built projection fills:
// the name aliases of a full text search (while the address book holds
// cards) and the phone countries.
StoreResult<bool> needs_built_projection(Connection& connection, const ContactListQuery& query) {
  if (query.apple && query.apple->phone_country) return true;
  if (!query.text || query.names_only) return false;
  auto cards = connection.query_int64("SELECT EXISTS(SELECT 1 FROM address_book_card)");
  if (!cards) return fail(cards.error());
  return *cards != 0;
}

StoreResult<ContactRows> rows_with_freshness(Connection& connection, const ContactListQuery& query,
                                             ContactRowsRequest request) {
  auto fresh = check_contact_projection_freshness(connection);
  if (!fresh) return fail(fresh.error());
  if (*fresh == ProjectionFreshness::unusable) {
    auto needs = needs_built_projection(connection, query);
    if (!needs) return fail(needs.error());
    // Asked again once the projection is built, the answer is complete.
    if (*needs) return fail(StoreErrorKind::busy);
  }
  const bool behind = *fresh != ProjectionFreshness::current;
  auto rows = list_contact_rows_checked(connection, query, request, behind);
  if (!rows) return rows;
  rows->stale = behind;
  return rows;
}

}  // namespace

StoreResult<ContactRows> list_contact_rows(Connection& connection, const ContactListQuery& query,
                                           const ContactRowsRequest& request) {
  return list_contact_rows_checked(connection, query, request, false);
}

StoreResult<JoinedConditions> contact_list_selection(Connection& connection, const ContactListQuery& query,
                                                     const ContactRowsRequest& request, bool stale) {
  std::optional<std::size_t> search_index;
  auto conditions = listing_conditions(connection, query, request, stale, search_index);
  if (!conditions) return fail(conditions.error());
  return join_contact_conditions(*conditions, search_index);
}

StoreResult<ContactListPage> list_contact_page(Connection& connection, const ContactListQuery& query,
                                               std::int64_t now) {
  const std::uint64_t size = std::clamp<std::uint64_t>(query.page_size, 1, kContactPageSizeMax);
  if (query.page > std::numeric_limits<std::uint64_t>::max() / size) return fail(StoreErrorKind::record_limit);
  const std::uint64_t offset = query.page * size;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(StoreErrorKind::record_limit);
  }
  return in_read_transaction(connection, [&]() -> StoreResult<ContactListPage> {
    ContactRowsRequest request;
    request.limit = static_cast<std::int64_t>(size);
    request.offset = static_cast<std::int64_t>(offset);
    request.now = now;
    auto rows = rows_with_freshness(connection, query, request);
    if (!rows) return fail(rows.error());
    return ContactListPage{std::move(rows->items), static_cast<std::uint64_t>(std::max<std::int64_t>(rows->total, 0)),
                           query.page, size, rows->stale};
  });
}

StoreResult<ContactListPage> list_contact_page(Connection& connection, std::uint64_t page, std::uint64_t page_size) {
  ContactListQuery query;
  query.page = page;
  query.page_size = page_size;
  return list_contact_page(connection, query, unix_now());
}

StoreResult<ContactWindow> list_contact_window(Connection& connection, const ContactListQuery& query,
                                               std::uint64_t rows, std::span<const std::string> shown,
                                               std::int64_t now) {
  if (rows < 1 || rows > kContactWindowMax || shown.size() > kContactWindowMax) {
    return fail(StoreErrorKind::record_limit);
  }
  for (const auto& id : shown) {
    if (id.empty() || id.size() > kShownIdMaxBytes) return fail(StoreErrorKind::record_limit);
  }
  return in_read_transaction(connection, [&]() -> StoreResult<ContactWindow> {
    ContactRowsRequest request;
    request.limit = static_cast<std::int64_t>(rows);
    request.now = now;
    auto listed = rows_with_freshness(connection, query, request);
    if (!listed) return fail(listed.error());
    ContactWindow out{std::move(listed->items), static_cast<std::uint64_t>(std::max<std::int64_t>(listed->total, 0)),
                      listed->stale, {}};
    std::optional<std::size_t> search_index;
    ContactRowsRequest owner_request;
    owner_request.now = now;
    auto conditions = listing_conditions(connection, query, owner_request, out.stale, search_index);
    if (!conditions) return fail(conditions.error());
    if (auto s = collect_withdrawn(connection, *conditions, shown, out.withdrawn); !s) return fail(s.error());
    return out;
  });
}

StoreResult<ContactWindow> list_contact_window(Connection& connection, std::uint64_t rows,
                                               std::span<const std::string> shown) {
  return list_contact_window(connection, ContactListQuery{}, rows, shown, unix_now());
}

std::optional<std::string> contact_list_revision(const Store& store, std::string_view key_text,
                                                 std::int64_t unix_seconds) {
  const auto& tracker = store.pool().change_tracker();
  if (!tracker) return std::nullopt;
  // Counters 23 and 25-31 move with work that never changes the list.
  constexpr std::uint32_t kListedCounters = 0x17FFFFF;
  std::uint64_t sum = 0;
  for (int bit = 0; bit < 32; ++bit) {
    if ((kListedCounters >> bit) & 1U) sum += tracker->counter(bit);
  }
  identity::SipHasher13 hasher(0, 0);
  std::array<std::uint8_t, 8> length{};
  const std::uint64_t size = key_text.size();
  for (std::size_t i = 0; i < length.size(); ++i) length[i] = static_cast<std::uint8_t>(size >> (8 * i));
  hasher.update(length);
  hasher.update(std::span(reinterpret_cast<const std::uint8_t*>(key_text.data()), key_text.size()));
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(hasher.finish()));
  const std::int64_t minute = unix_seconds < 0 ? 0 : unix_seconds / 60;
  return std::to_string(tracker->sequence()) + "." + std::to_string(sum) + "." + std::to_string(minute) + "." + hash;
}

}  // namespace velk::graph
