#pragma once
// The owner's view of an automatic merge run: its items, newest first, a page
// of at most 50 at a time, each with the two persons and the two anchor
// identities' labels (withheld when they would show contact details).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

inline constexpr int kAutomaticMergePage = 50;

struct AutomaticMergeItem {
  std::int64_t merge_event_id = 0;
  std::string merge_event_id_text;
  std::optional<std::string> survivor_public_id;
  std::optional<std::string> absorbed_public_id;
  std::optional<std::int64_t> probability_bps;
  std::optional<std::int64_t> undone_event_id;
  std::optional<std::string> anchor_a_label;
  std::optional<std::string> anchor_b_label;
  bool operator==(const AutomaticMergeItem&) const = default;
};

struct AutomaticMergePage {
  std::vector<AutomaticMergeItem> items;
  std::optional<std::int64_t> next_cursor;
};

// Items of the automatic run `run_public_id` ("model_auto" or "rule_auto")
// below `before_event_id`, read in one deferred transaction. "not_found" for an
// unknown run, "invalid_selection" for a run the owner started or a cursor
// that is not above 0.
StoreResult<AutomaticMergePage> list_automatic_merge_items(const Store& store, std::string_view run_public_id,
                                                           std::optional<std::int64_t> before_event_id);

// The label shown for an anchor identity: nothing when the identity has no
// label, or its label holds an at sign, more than six ASCII digits, or the
// normalised value of an identifier linked to the identity (current or ended).
StoreResult<std::optional<std::string>> anchor_identity_label(Connection& conn, std::int64_t identity_id);

}  // namespace velk::graph
