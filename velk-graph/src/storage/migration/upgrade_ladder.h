#pragma once
// The upgrade ladder: a file written by an older build (schema versions 251
// to 271) is brought to the current version in place, one committed step
// per version. Before the first step the file must have exactly the schema of
// its own version, and after every step exactly the schema of the next one.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

inline constexpr std::int64_t kLadderFirstVersion = 251;
inline constexpr std::int64_t kLadderTargetVersion = 272;

// What the ladder keeps of the canonical description of one version. The
// descriptions themselves are about a megabyte each; a comparison needs only
// their SHA-256 digests: of the whole text, of the text without key sets, and
// the same two with the optional claim-run index line removed (when the
// description holds that line exactly once).
struct StoredDescription {
  std::int64_t version;
  std::string_view full_sha256;
  std::string_view keyless_sha256;
  int claim_run_index_lines;
  std::string_view without_index_full_sha256;
  std::string_view without_index_keyless_sha256;
};

// The same digests computed from a description text (owned strings).
struct DescriptionDigests {
  std::string full_sha256;
  std::string keyless_sha256;
  int claim_run_index_lines = 0;
  std::string without_index_full_sha256;
  std::string without_index_keyless_sha256;
  bool operator==(const DescriptionDigests&) const = default;
};
DescriptionDigests digest_description(std::string_view description);
DescriptionDigests digests_of(const StoredDescription& stored);

// The canonical description of the schema that create_schema_at_version
// builds for `version`, in a throwaway in-memory database.
StoreResult<std::string> describe_created_schema(std::int64_t version);

// SHA-256 (lowercase hexadecimal) of the main schema's catalogue rows: type,
// name, table and CREATE text, in type and name order. The description is
// computed from nothing else, so two files with the same catalogue digest
// have the same description under this engine.
StoreResult<std::string> catalogue_sha256(Connection& connection);

// The stored digests of versions 251 to 272; nothing for another version.
const StoredDescription* stored_description(std::int64_t version);

// How a live description compares with a stored one.
enum class DescriptionMatch { exact, key_sets_differ, mismatch };
DescriptionMatch compare_with_stored(std::string_view live_description, const StoredDescription& stored,
                                     bool drop_claim_run_index);

// A step from one version to the next; never begins or commits.
using UpgradeStep = StoreStatus (*)(Connection& connection);
UpgradeStep upgrade_step_from(std::int64_t version);

// Called when two descriptions match only with their key sets left out.
using KeySetDriftHook = std::function<void()>;

StoreStatus verify_starting_schema(Connection& connection, std::int64_t version, const KeySetDriftHook& hook);
// Runs one committed transaction per step until the target version; adds 1 to
// `steps_applied` per committed step.
StoreStatus run_upgrade_ladder(Connection& connection, std::uint64_t& steps_applied, const KeySetDriftHook& hook);
StoreStatus verify_target_schema(Connection& connection, const KeySetDriftHook& hook);
// Keeps the kind of an environment failure, else "workspace_migration_failed".
StoreError classify_upgrade_error(const StoreError& error);

}  // namespace velk::graph
