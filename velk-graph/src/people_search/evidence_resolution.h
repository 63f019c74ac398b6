#pragma once
// From evidence keys to what the people search groups by: the current
// message revision a key stands for, its author person, whether its chat is
// a direct chat and the platform. Keys are resolved in batches of 500
// through `json_each`, one statement per batch.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::people_search {

inline constexpr std::size_t kEvidenceKeyBatch = 500;

struct ResolvedEvidence {
  std::int64_t revision_id = 0;
  std::optional<std::int64_t> author_person_id;
  bool direct_chat = false;
  std::optional<std::string> platform;  // the account's platform name
};

// Keys that match no current, complete evidence are missing from the map.
// A malformed "evidence-revision:" key is "invalid_selection".
StoreResult<std::unordered_map<std::string, ResolvedEvidence>> resolve_evidence_keys(
    Connection& connection, std::span<const std::string> keys, const std::atomic<bool>& cancel);

// True when the evidence is stale in the embedding index: a unit key
// without a completed, stored vector in the active generation, or a
// revision that belongs to no live unit. A malformed revision key is
// "internal_error".
StoreResult<bool> probe_evidence_staleness(Connection& connection, std::string_view key);

// The public id of the person's contact projection row.
StoreResult<std::optional<std::string>> read_contact_public_id(Connection& connection, std::int64_t person_id);

// Walks ids in batches, each written as a compact JSON array.
class IdBatches {
 public:
  IdBatches(std::span<const std::int64_t> ids, std::size_t batch_size) : ids_(ids), batch_(batch_size) {}
  // The next batch, or nothing at the end.
  std::optional<std::string> next();

 private:
  std::span<const std::int64_t> ids_;
  std::size_t batch_;
  std::size_t position_ = 0;
};

}  // namespace velk::graph::people_search
