#pragma once
// Pages of the owner's contact list, read from the stored contact
// projection under a contact list query (filters, sort, paging), with the
// total of matching rows, and the scrolling window with its withdrawn ids.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/people_search/contact_list_conditions.h"
#include "velk-graph/src/people_search/contact_list_query.h"
#include "velk-graph/src/people_search/contact_rows.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

inline constexpr std::uint64_t kContactPageSizeMax = 100;

struct ContactListRow {
  std::string public_id;
  std::string external_id;
  std::string label;
  std::string tier;
  std::int64_t direct_count = 0;
  std::int64_t group_count = 0;
  std::int64_t shared_group_count = 0;
  std::int64_t owner_active_group_count = 0;
  std::optional<std::int64_t> last_interaction_at;
  double strength = 0.0;
  bool is_service = false;
  bool derived_stale = false;
  std::int64_t contactability = 0;
  // The owner's state of the person, when the owner has one.
  std::optional<ContactOwnerAnnotations> owner;
};

struct ContactListPage {
  std::vector<ContactListRow> items;
  std::uint64_t total = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 1;
  // The projection the rows came from is behind the graph.
  bool stale = false;
};

// One page of the query's rows: page size 0 becomes 1, more than 100
// becomes 100; an offset beyond 64 bits is "record_limit". Reads inside one
// read transaction; `now` is the Unix time relative filters use.
StoreResult<ContactListPage> list_contact_page(Connection& connection, const ContactListQuery& query,
                                               std::int64_t now);
// The plain list (visible humans, strongest first).
StoreResult<ContactListPage> list_contact_page(Connection& connection, std::uint64_t page, std::uint64_t page_size);

// The list below the page commands, in the caller's read transaction.
struct ContactRowsRequest {
  ContactListMode mode = ContactListMode::owner;
  // Off: every sort takes the name order as its base.
  bool ranked = true;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  // Keyset continuation after this public id (strength, recent, name only).
  std::optional<std::string> cursor;
  std::optional<ContactSort> cursor_sort;
  std::int64_t now = 0;
  // Activity mode: the caller's activity filter and whether mail counts.
  const ContactActivityFilter* activity = nullptr;
  bool count_gmail = false;
};
struct ContactRows {
  std::vector<ContactListRow> items;
  std::int64_t total = 0;
  bool stale = false;
};
StoreResult<ContactRows> list_contact_rows(Connection& connection, const ContactListQuery& query,
                                           const ContactRowsRequest& request);

// The WHERE text (over `contact_projection`) and values that select the
// query's rows: its conditions, the live-person test while the projection is
// `stale`, and the resolved person references; the search leads.
StoreResult<JoinedConditions> contact_list_selection(Connection& connection, const ContactListQuery& query,
                                                     const ContactRowsRequest& request, bool stale);

inline constexpr std::uint64_t kContactWindowMax = 1000;
inline constexpr std::size_t kShownIdMaxBytes = 256;

struct ContactWindow {
  std::vector<ContactListRow> items;
  std::uint64_t total = 0;
  bool stale = false;
  // Shown people still in the projection who no longer belong to the list.
  std::vector<std::string> withdrawn;
};

// The first `rows` contacts. "record_limit" unless 1 <= rows <= 1000, at
// most 1000 shown ids, each 1 to 256 bytes.
StoreResult<ContactWindow> list_contact_window(Connection& connection, const ContactListQuery& query,
                                               std::uint64_t rows, std::span<const std::string> shown,
                                               std::int64_t now);
StoreResult<ContactWindow> list_contact_window(Connection& connection, std::uint64_t rows,
                                               std::span<const std::string> shown);

// "generation.sum.minute.hash": the change tracker's sequence, the sum of its
// counters 0-22 and 24, the Unix minute and SipHash-1-3 (zero key) of
// `key_text` as 16 hex digits. Nothing when the store keeps no tracker.
std::optional<std::string> contact_list_revision(const Store& store, std::string_view key_text,
                                                 std::int64_t unix_seconds);

}  // namespace velk::graph
