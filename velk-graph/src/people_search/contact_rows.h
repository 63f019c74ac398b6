#pragma once
// Contact projection rows as read for a known person or a batch of person
// references: the row, its channel tags, its strength as a score in [0, 1)
// and, for the batch, the owner's annotations.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

struct ContactOwnerAnnotations {
  std::optional<std::uint8_t> closeness;  // rank: inner 0 .. distant 3
  std::uint8_t spheres_mask = 0;
  bool hidden = false;
  // No identity on any platform other than "manual".
  bool manual_only = false;
  bool operator==(const ContactOwnerAnnotations&) const = default;
};

struct ContactRowRecord {
  std::string public_id;
  std::string external_id;
  std::string label;
  std::uint8_t tier = 3;  // direct 0, group_interacted 1, group_co_member 2, anything else 3
  std::int64_t direct_count = 0;
  std::int64_t group_count = 0;
  std::int64_t shared_group_count = 0;
  std::int64_t owner_active_group_count = 0;
  std::optional<std::int64_t> last_interaction_at;
  std::vector<std::string_view> contactability;
  bool dirty = false;
  double strength_score = 0.0;
  bool is_service = false;
  std::optional<ContactOwnerAnnotations> owner;
};

inline constexpr std::size_t kContactRowRefsMax = 20000;

// The channel tags of the contactability bits, in bit order (bits 0..17).
std::vector<std::string_view> contactability_tags(std::int64_t bits);
// 1 - e^(-s), with negative values and NaN taken as 0.
double strength_score(double strength);

StoreResult<std::optional<ContactRowRecord>> read_contact_row(Connection& connection, std::int64_t person_id);

// In input order, for the references that name a visible person with a
// projection row (duplicates repeated), completed with the owner's
// annotations; one read transaction. More than 20000 references is
// "record_limit".
StoreResult<std::vector<std::pair<std::string, ContactRowRecord>>> read_contact_rows_for_refs(
    const Store& store, std::span<const std::string> references);

}  // namespace velk::graph
