#include "apps/desktop/src/setup/recovery_runtime.h"

namespace velk::desktop {

RecoveryInspection inspect_without_routes(const std::filesystem::path&, std::shared_ptr<graph::KeyRecord>) {
  return {};
}

RecoveryRegistration recovery_record_from_inspection(RecoveryInspection inspection) {
  RecoveryRegistration runtime;
  if (!inspection.record) {
    runtime.reason = kRecoveryRestoreRequired;
    return runtime;
  }
  static constexpr RecoveryReason kReasonOfClass[] = {1, 2, 8};
  const std::uint8_t route = inspection.record->route_class;
  runtime.reason = route < 3 ? kReasonOfClass[route] : kRecoveryRestoreRequired;
  runtime.record = std::move(inspection.record);
  return runtime;
}

}  // namespace velk::desktop
