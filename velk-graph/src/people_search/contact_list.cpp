#include "velk-graph/src/people_search/contact_list.h"

#include <algorithm>
#include <limits>
#include <string>

#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/person_profile/projection_readiness.h"
#include "velk-graph/src/storage/connection.h"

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

StoreResult<ContactListPage> read_page(Connection& connection, std::uint64_t page, std::uint64_t size,
                                       std::uint64_t offset) {
  ContactListPage out;
  out.page = page;
  out.page_size = size;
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

}  // namespace

StoreResult<ContactListPage> list_contact_page(Connection& connection, std::uint64_t page, std::uint64_t page_size) {
  const std::uint64_t size = std::clamp<std::uint64_t>(page_size, 1, kContactPageSizeMax);
  if (page > std::numeric_limits<std::uint64_t>::max() / size) return fail(StoreErrorKind::record_limit);
  const std::uint64_t offset = page * size;
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(StoreErrorKind::record_limit);
  }
  if (auto s = connection.exec("BEGIN DEFERRED"); !s) return fail(s.error());
  auto result = read_page(connection, page, size, offset);
  (void)connection.exec(result ? "COMMIT" : "ROLLBACK");
  return result;
}

}  // namespace velk::graph
