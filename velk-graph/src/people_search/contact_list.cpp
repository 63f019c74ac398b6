#include "velk-graph/src/people_search/contact_list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <string>

#include "identity-resolution/src/resolver/siphash.h"
#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/person_profile/projection_readiness.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

// Rows of the projection whose person the owner may see as a contact.
std::string listed_contacts_where() {
  return " FROM contact_projection listed JOIN person listed_person ON listed_person.id = listed.person_id WHERE " +
         person_visibility_filter("listed.person_id") + " AND " + person_eligibility_predicate("listed_person");
}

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
  row.derived_stale = s.column_int64(11) != 0;
  return row;
}

// Rows, total and staleness of one read.
struct ListedRows {
  std::vector<ContactListRow> items;
  std::uint64_t total = 0;
  bool stale = false;
};

StoreResult<ListedRows> read_rows(Connection& connection, std::uint64_t size, std::uint64_t offset) {
  ListedRows out;
  auto fresh = check_contact_projection_freshness(connection);
  if (!fresh) return fail(fresh.error());
  out.stale = *fresh != ProjectionFreshness::current;
  static const std::string total_sql = "SELECT COUNT(*)" + listed_contacts_where();
  auto total = connection.query_int64(total_sql);
  if (!total) return fail(total.error());
  out.total = static_cast<std::uint64_t>(*total);
  static const std::string rows_sql =
      "SELECT listed.public_id, listed.external_id, listed.label, listed.tier, listed.direct_count, "
      "listed.group_count, listed.shared_group_count, listed.owner_active_group_count, listed.last_interaction_at, "
      "listed.strength, listed.is_service, "
      "EXISTS (SELECT 1 FROM person_dirty_layer dirty WHERE dirty.person_id = listed.person_id)" +
      listed_contacts_where() +
      " ORDER BY listed.strength DESC, listed.last_interaction_at DESC, listed.public_id LIMIT ?1 OFFSET ?2";
  auto rows = connection.cached(rows_sql);
  if (!rows) return fail(rows.error());
  if (auto b = rows->bind_all(static_cast<std::int64_t>(size), static_cast<std::int64_t>(offset)); !b) {
    return fail(b.error());
  }
  for (;;) {
    auto step = rows->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    out.items.push_back(read_row(*rows));
  }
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

StoreStatus collect_withdrawn(Connection& connection, std::span<const std::string> shown,
                              std::vector<std::string>& withdrawn) {
  static const std::string sql =
      "SELECT listed.public_id FROM contact_projection listed JOIN person listed_person "
      "ON listed_person.id = listed.person_id WHERE listed_person.public_id = ?1 AND NOT (" +
      person_visibility_filter("listed.person_id") + " AND " + person_eligibility_predicate("listed_person") + ")";
  for (const auto& id : shown) {
    auto statement = connection.cached(sql);
    if (!statement) return fail(statement.error());
    if (auto b = statement->bind_text(1, id); !b) return b;
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (*row) withdrawn.push_back(statement->column_text_or_empty(0));
  }
  return {};
}

}  // namespace

StoreResult<ContactListPage> list_contact_page(Connection& connection, std::uint64_t page, std::uint64_t page_size) {
  const std::uint64_t size = std::clamp<std::uint64_t>(page_size, 1, kContactPageSizeMax);
  if (page > std::numeric_limits<std::uint64_t>::max() / size) return fail(StoreErrorKind::record_limit);
  const std::uint64_t offset = page * size;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(StoreErrorKind::record_limit);
  }
  return in_read_transaction(connection, [&]() -> StoreResult<ContactListPage> {
    auto rows = read_rows(connection, size, offset);
    if (!rows) return fail(rows.error());
    return ContactListPage{std::move(rows->items), rows->total, page, size, rows->stale};
  });
}

StoreResult<ContactWindow> list_contact_window(Connection& connection, std::uint64_t rows,
                                               std::span<const std::string> shown) {
  if (rows < 1 || rows > kContactWindowMax || shown.size() > kContactWindowMax) {
    return fail(StoreErrorKind::record_limit);
  }
  for (const auto& id : shown) {
    if (id.empty() || id.size() > kShownIdMaxBytes) return fail(StoreErrorKind::record_limit);
  }
  return in_read_transaction(connection, [&]() -> StoreResult<ContactWindow> {
    auto listed = read_rows(connection, rows, 0);
    if (!listed) return fail(listed.error());
    ContactWindow out{std::move(listed->items), listed->total, listed->stale, {}};
    if (auto s = collect_withdrawn(connection, shown, out.withdrawn); !s) return fail(s.error());
    return out;
  });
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
