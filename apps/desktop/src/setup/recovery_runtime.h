#pragma once
// Why the set-up ended in recovery mode: the recovery screen reads the reason
// byte and, when the inspection found a way back, the record of what it found.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "apps/desktop/src/setup/workspace_key.h"
#include "velk-graph/src/storage/key_material.h"

namespace velk::desktop {

using RecoveryReason = std::uint8_t;
// The workspace opened: the recovery state is registered idle, without a reason.
inline constexpr RecoveryReason kRecoveryNone = 0;
inline constexpr RecoveryReason kRecoveryInterrupted = 3;
inline constexpr RecoveryReason kRecoveryRestoreRequired = 6;
inline constexpr RecoveryReason kRecoveryEnvironment = 8;

// A way back the recovery inspection found: class 0, 1 or 2 imply the
// reasons 1, 2 and 8.
struct RecoveryRecord {
  std::filesystem::path database;
  std::shared_ptr<graph::KeyRecord> key;
  std::string found;
  std::uint8_t route_class = 0;
};

struct RecoveryInspection {
  std::optional<RecoveryRecord> record;
  std::optional<OpenFailure> error;  // the inspection itself failed
};

// Looks for a way back to a workspace that did not open; nothing while
// "recovery-pending" exists. The key may be null (it could not be read).
using RecoveryInspector =
    std::function<RecoveryInspection(const std::filesystem::path& database, std::shared_ptr<graph::KeyRecord> key)>;

// Until the backup subsystem supplies one: finds no way back.
RecoveryInspection inspect_without_routes(const std::filesystem::path& database,
                                          std::shared_ptr<graph::KeyRecord> key);

// What the set-up registers: the reason byte and the inspection's record.
struct RecoveryRegistration {
  RecoveryReason reason = kRecoveryEnvironment;
  std::optional<RecoveryRecord> record;
};

// The registration for an inspection's outcome: its record with the reason of
// its class, else `restore_required`.
RecoveryRegistration recovery_record_from_inspection(RecoveryInspection inspection);

}  // namespace velk::desktop
