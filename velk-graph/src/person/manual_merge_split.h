#pragma once
// The owner's merge of two named persons and split of picked identities off
// a person. Both refuse unless the workspace is exactly as the owner last
// saw it (the history snapshot), and both raise the identity revision so a
// second click on the same preview is refused.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/person/person_history.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

inline constexpr std::string_view kOwnerManualMergeRuleId = "owner.manual_merge.v1";
inline constexpr std::size_t kMaxSplitSelection = 10000;

// The merge without a transaction of its own (the agent-proposal store runs
// it inside its own). A plain owner decision becomes a manual merge, which
// lifts the model-undo denials between the two persons first.
StoreResult<PersonRow> merge_two_person_refs(Connection& connection, std::string_view first_ref,
                                             std::string_view second_ref, const HistorySnapshot& expected,
                                             const MergeBasis& basis);

// The same under the store's writer in one immediate transaction.
StoreResult<PersonRow> apply_manual_merge(const Store& store, std::string_view first_ref, std::string_view second_ref,
                                          const HistorySnapshot& expected, const MergeBasis& basis);

struct ManualSplitInput {
  std::string person_ref;
  std::vector<std::string> identity_public_ids;  // the identities to separate
  bool deny_between_groups = false;
  HistorySnapshot expected;
};

// The split without a transaction of its own.
StoreResult<std::vector<PersonRow>> split_person_by_selection(Connection& connection, const ManualSplitInput& input);

// The same under the store's writer in one immediate transaction.
StoreResult<std::vector<PersonRow>> apply_manual_split(const Store& store, const ManualSplitInput& input);

}  // namespace velk::graph
