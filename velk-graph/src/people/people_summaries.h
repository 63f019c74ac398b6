#pragma once
// Read-only summaries of the people in the workspace behind owner-facing
// commands: the first-insights card, the readiness list, the labeling queue
// counter, the availability of the contact filters and the address-book
// groups. Each takes one pooled connection and applies the people
// visibility rules.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Store;

struct TopPerson {
  std::string public_id;
  std::int64_t messages = 0;
  bool operator==(const TopPerson&) const = default;
};

struct BusiestYear {
  std::int64_t year = 0;
  std::int64_t messages = 0;
  bool operator==(const BusiestYear&) const = default;
};

struct LanguageShare {
  std::string key;
  double share = 0;  // 0 to 1
  bool operator==(const LanguageShare&) const = default;
};

struct FirstInsights {
  std::vector<TopPerson> top_people;  // at most 5
  std::optional<BusiestYear> busiest_year;
  std::vector<LanguageShare> languages;  // at most 20
};

struct ReadinessRow {
  std::string public_id;
  std::string label;
  bool deterministic = false;
  bool vectors = false;
  bool topics = false;
  bool llm = false;
  std::int64_t plan_rank = 0;
  bool operator==(const ReadinessRow&) const = default;
};

struct ReadinessPage {
  std::vector<ReadinessRow> rows;
  std::optional<std::int64_t> next_cursor;  // plan_rank of the last row when more follow
};

struct LabelingQueueCount {
  std::uint32_t rated = 0;
  std::map<std::uint8_t, std::uint32_t> rated_by_dimension;  // dimensions 0 to 8
  std::uint32_t queue = 0;                                   // 0 to 999
  bool queue_more = false;                                   // 1000 or more people wait
};

struct ContactFilterAvailability {
  bool postal_city = false;
  bool postal_country = false;
  bool phone_country = false;
  bool operator==(const ContactFilterAvailability&) const = default;
};

inline constexpr std::size_t kMaxContactGroupNameBytes = 512;

struct ContactGroup {
  std::string group_key;  // 64 lowercase hexadecimal digits
  std::string name;       // at most 512 bytes, cut on a character boundary
  bool name_truncated = false;
  std::int64_t id = 0;  // the paging key
  bool operator==(const ContactGroup&) const = default;
};

inline constexpr std::uint32_t kMaxReadinessPage = 200;
inline constexpr std::int32_t kMaxContactGroupPage = 100;
inline constexpr std::uint32_t kLabelingQueueCap = 1000;

StoreResult<FirstInsights> load_first_insights(const Store& store);

// Readiness rows with `plan_rank` above `after_rank` (0 when absent), by rank.
// A page size outside 1..200 is "invalid_selection" before any store access.
StoreResult<ReadinessPage> list_readiness_people(const Store& store, std::optional<std::uint64_t> after_rank,
                                                 std::uint32_t page_size);

// Both counts come from one read snapshot.
StoreResult<LabelingQueueCount> count_labeling_queue(const Store& store);

StoreResult<ContactFilterAvailability> contact_filter_availability(const Store& store);

// Groups with a current member the owner has not hidden, by id above
// `after_id`. A page size outside 1..100 or an `after_id` of 0 or below is
// "invalid_selection" before any store access.
StoreResult<std::vector<ContactGroup>> list_contact_groups(const Store& store, std::optional<std::int64_t> after_id,
                                                           std::int32_t page_size);

// The group key: SHA-256 of "contacts-owner-group-v1", a zero byte, then the
// account external id and the group stable key, each after its byte count as
// 8 bytes big-endian; lowercase hexadecimal.
std::string contact_group_key(std::string_view account_external_id, std::string_view stable_key);

// The longest prefix of `text` of at most `max_bytes` bytes that ends on a
// UTF-8 character boundary.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace velk::graph
