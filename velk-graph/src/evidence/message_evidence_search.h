#pragma once
// The owner's full-text search over message evidence, one ranked page at a
// time with the total number of matches, and the count of current
// revisions whose evidence is complete or needs a rebuild.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
class Statement;
class Store;
}

namespace velk::graph::evidence {

inline constexpr std::uint64_t kEvidencePageSizeMax = 100;
inline constexpr std::size_t kEvidenceFilterMaxBytes = 4096;

// One current, complete message revision as the evidence readers show it.
struct EvidenceMessageRow {
  std::int64_t message_id = 0;
  std::string chat_public_id;
  std::string chat_label;
  std::optional<std::string> author_public_id;
  std::optional<std::string> author_label;
  std::string message_type;
  std::optional<std::int64_t> occurred_at;
  std::optional<std::string> content_text;
  std::string payload_metadata_json;
  std::string evidence_status;
  std::string artifact_id;
  std::string chat_external_id;
  std::string message_external_id;
  std::int64_t revision_no = 0;
  bool deleted_observed = false;
  bool chat_is_group = false;
};

struct EvidenceSearchQuery {
  std::string query;
  std::uint64_t page = 0;
  std::uint64_t page_size = 0;
  std::optional<std::string> author_identity_id;  // a person or source identity public id
  std::optional<std::string> chat_id;             // chat public id
  std::optional<std::string> artifact_id;
  std::optional<std::int64_t> occurred_at_or_after;
  std::optional<std::int64_t> occurred_at_or_before;
};

struct EvidenceSearchHit {
  EvidenceMessageRow message;
  std::string snippet;
  double rank = 0;
};

struct EvidenceSearchPage {
  std::vector<EvidenceSearchHit> items;
  std::uint64_t total = 0;
  std::uint64_t page = 0;
  std::uint64_t page_size = 1;
};

// The select list of an `EvidenceMessageRow` over aliases message,
// revision, chat, account and author (16 columns, in field order).
const std::string& evidence_message_columns_sql();
// Reads the 16 columns starting at `first`.
EvidenceMessageRow read_evidence_message_row(const Statement& statement, int first);

// The FROM and WHERE text shared by the page and the count query.
std::string message_search_from_sql(const std::string& author_condition, const std::string& visibility_condition);

// Runs on the caller's connection inside one read transaction. Bad paging,
// filter texts outside 1..4096 bytes, negative or reversed dates and an
// over-long query are "record_limit".
StoreResult<EvidenceSearchPage> run_message_evidence_search(Connection& connection, const EvidenceSearchQuery& query);

// The same on a pooled connection of `store`.
StoreResult<EvidenceSearchPage> search_message_evidence(const Store& store, const EvidenceSearchQuery& query);

struct EvidenceReadiness {
  std::uint64_t complete_current_revisions = 0;
  std::uint64_t rebuild_required_current_revisions = 0;
};

StoreResult<EvidenceReadiness> count_current_revision_evidence(const Store& store);

}  // namespace velk::graph::evidence
