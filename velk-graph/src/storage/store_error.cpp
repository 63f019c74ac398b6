#include "velk-graph/src/storage/store_error.h"

#include <array>

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, kStoreErrorKindCount> kCodeTexts = {
    "invalid_selection",
    "apple_source_changed",
    "io_error",
    "database_error",
    "database_key_error",
    "schema_error",
    "workspace_schema_obsolete",
    "workspace_recovery_unsupported",
    "workspace_recovery_interrupted",
    "workspace_migration_failed",
    "workspace_schema_mismatch",
    "insufficient_disk_space",
    "malformed_json",
    "unsupported_export",
    "owner_invariant",
    "record_limit",
    "invalid_embedding",
    "invalid_strategy",
    "invalid_profile",
    "merge_conflict",
    "merge_needs_empty_workspace",
    "person_not_found",
    "merge_undo_not_latest",
    "owner_merge_requires_confirmation",
    "cannot_link_violation",
    "owner_data_present",
    "outreach_refused",
    "source_link_unavailable",
    "stale_cursor",
    "withheld",
    "not_found",
    "artifact_integrity_error",
    "invalid_confirmation",
    "ai_policy_error",
    "ai_execution_stale",
    "budget_exceeded",
    "cancelled",
    "busy",
    "import_busy",
    "internal_error",
};

constexpr int kBusySnapshot = 517;  // SQLITE_BUSY_SNAPSHOT
constexpr int kEngineBusy = 5;      // SQLITE_BUSY
constexpr int kEngineLocked = 6;    // SQLITE_LOCKED

}  // namespace

std::string_view code_text(StoreErrorKind kind) {
  auto index = static_cast<std::size_t>(kind);
  return index < kCodeTexts.size() ? kCodeTexts[index] : std::string_view("internal_error");
}

std::optional<StoreErrorKind> kind_from_code_text(std::string_view text) {
  for (std::size_t i = 0; i < kCodeTexts.size(); ++i) {
    if (kCodeTexts[i] == text) return static_cast<StoreErrorKind>(i);
  }
  return std::nullopt;
}

StoreError StoreError::from_engine(int extended_code, std::string message) {
  ErrorSource source;
  source.type = ErrorSource::Type::engine;
  source.primary_code = extended_code & 0xff;
  source.extended_code = extended_code;
  source.message = std::move(message);
  auto kind = extended_code == kBusySnapshot ? StoreErrorKind::busy : StoreErrorKind::database_error;
  return StoreError{kind, std::move(source)};
}

StoreError StoreError::io(int error_number, std::string what) {
  ErrorSource source;
  source.type = ErrorSource::Type::io;
  source.primary_code = error_number;
  source.message = std::move(what);
  return StoreError{StoreErrorKind::io_error, std::move(source)};
}

StoreError StoreError::with_detail(StoreErrorKind kind, std::string debug_name, std::string display) {
  ErrorSource source;
  source.type = ErrorSource::Type::detail;
  source.debug_name = std::move(debug_name);
  source.message = std::move(display);
  return StoreError{kind, std::move(source)};
}

StoreError workspace_newer_than_build() {
  return StoreError::with_detail(StoreErrorKind::workspace_schema_obsolete, "WorkspaceNewerThanBuild",
                                 "workspace newer than this build");
}

std::string StoreError::describe() const {
  std::string out(code());
  if (source) {
    out += ": ";
    if (source->type == ErrorSource::Type::engine) {
      out += "engine " + std::to_string(source->extended_code) + " ";
    }
    out += source->message;
  }
  return out;
}

bool StoreError::is_engine_busy_or_locked() const {
  return source && source->type == ErrorSource::Type::engine &&
         (source->primary_code == kEngineBusy || source->primary_code == kEngineLocked);
}

}  // namespace velk::graph
