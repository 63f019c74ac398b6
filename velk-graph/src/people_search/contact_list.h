#pragma once
// One page of the owner's contact list, read from the stored contact
// projection in the strongest-first order, with the total of matching rows.
// Only people the owner may see and who count as contacts are listed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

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
};

struct ContactListPage {
  std::vector<ContactListRow> items;
  std::uint64_t total = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 1;
  // The projection the rows came from is behind the graph.
  bool stale = false;
};

// Page size 0 becomes 1, more than 100 becomes 100; an offset beyond 64 bits
// is "record_limit". Reads inside one read transaction.
StoreResult<ContactListPage> list_contact_page(Connection& connection, std::uint64_t page, std::uint64_t page_size);

}  // namespace velk::graph
