#pragma once
// The ledger record of one run of an external agent command-line tool paid by
// the owner's subscription (not metered by us): stored so that usage shows
// beside metered runs, never billed.
#include <cstdint>
#include <optional>
#include <string>

#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/workspace_lease.h"

namespace velk::graph {

enum class HarnessRunProvider : std::uint8_t { claude_code = 0, codex = 1 };
enum class HarnessRunOutcome : std::uint8_t { reserved = 0, succeeded = 1, failed = 2, cancelled = 3 };

struct HarnessSubscriptionRun {
  std::string id;         // 1 to 256 bytes of printable characters; the row's identity
  std::string task_id;
  std::string task_kind;  // "goal", "t2", "t3", "t5" or "t7"
  std::string model_id;
  HarnessRunOutcome outcome = HarnessRunOutcome::succeeded;
  std::int64_t estimated_input_tokens = 0;
  std::int64_t estimated_output_tokens = 0;
  std::optional<std::int64_t> actual_input_tokens;
  std::optional<std::int64_t> actual_output_tokens;
  std::int64_t started_at = 0;  // Unix seconds, not later than now
  std::optional<std::int64_t> completed_at;
  std::optional<std::string> error_code;  // 1 to 64 of a-z, 0-9, _
  HarnessRunProvider provider = HarnessRunProvider::claude_code;
  // The list price the caller computed; "priced" when present, else "unpriced".
  std::optional<std::int64_t> list_cost_microusd;
  std::string cli_version;  // 1 to 64 bytes of ASCII letters, digits, + - .
  // The workspace generation the run was made for; checked when present.
  std::optional<std::string> epoch;
};

enum class HarnessRunRecording : std::uint8_t {
  stored = 0,     // inserted, or already there under the same id
  skipped = 1,    // made for an earlier workspace generation; not stored
};

// Checks the record; true when it may be stored (the field rules above; counts
// and the list price not negative; start not after `now`).
bool is_valid_harness_subscription_run(const HarnessSubscriptionRun& run, std::int64_t now);

// Stores the record while holding a shared workspace lease from
// `acquire_lease`. A refused lease (or none to ask) is "busy"; a record of another epoch is skipped; a record failing its
// checks is "invalid_selection" with nothing stored. Storing the same id
// again changes nothing.
StoreResult<HarnessRunRecording> record_harness_subscription_run(const Store& store,
                                                                 const WorkspaceLeaseSource& acquire_lease,
                                                                 const HarnessSubscriptionRun& run, std::int64_t now);

}  // namespace velk::graph
