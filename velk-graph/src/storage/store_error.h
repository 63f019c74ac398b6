#pragma once
// The closed error type of every store operation. The code texts are an
// external interface: commands and agent tools send them as their error code.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph {

enum class StoreErrorKind : std::uint8_t {
  invalid_selection = 0,
  apple_source_changed = 1,
  io_error = 2,
  database_error = 3,
  database_key_error = 4,
  schema_error = 5,
  workspace_schema_obsolete = 6,
  workspace_recovery_unsupported = 7,
  workspace_recovery_interrupted = 8,
  workspace_migration_failed = 9,
  workspace_schema_mismatch = 10,
  insufficient_disk_space = 11,
  malformed_json = 12,
  unsupported_export = 13,
  owner_invariant = 14,
  record_limit = 15,
  invalid_embedding = 16,
  invalid_strategy = 17,
  invalid_profile = 18,
  merge_conflict = 19,
  merge_needs_empty_workspace = 20,
  person_not_found = 21,
  merge_undo_not_latest = 22,
  owner_merge_requires_confirmation = 23,
  cannot_link_violation = 24,
  owner_data_present = 25,
  outreach_refused = 26,
  source_link_unavailable = 27,
  stale_cursor = 28,
  withheld = 29,
  not_found = 30,
  artifact_integrity_error = 31,
  invalid_confirmation = 32,
  ai_policy_error = 33,
  ai_execution_stale = 34,
  budget_exceeded = 35,
  cancelled = 36,
  busy = 37,
  import_busy = 38,
  internal_error = 39,
};

inline constexpr int kStoreErrorKindCount = 40;

// The snake_case code text of a kind. A plain lookup; never fails.
std::string_view code_text(StoreErrorKind kind);
// The kind whose code text is `text`, if any.
std::optional<StoreErrorKind> kind_from_code_text(std::string_view text);

// What lies under a store error, kept for logs and diagnostics only. It never
// carries a key, a passphrase or message content.
struct ErrorSource {
  enum class Type : std::uint8_t { engine, io, json, detail };
  Type type = Type::detail;
  int primary_code = 0;   // engine: primary result code; io: errno
  int extended_code = 0;  // engine: extended result code
  std::string message;    // engine message, I/O text, JSON text or the detail's display text
  std::string debug_name; // detail only, e.g. "WorkspaceNewerThanBuild"
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::internal_error;
  std::optional<ErrorSource> source;

  // A kind without a source.
  static StoreError make(StoreErrorKind kind) { return StoreError{kind, std::nullopt}; }
  // The one conversion of an engine failure: extended code 517 (a read
  // snapshot that cannot become a write) is "busy", everything else
  // "database_error". The engine error is kept as the source.
  static StoreError from_engine(int extended_code, std::string message);
  static StoreError io(int error_number, std::string what);
  static StoreError with_detail(StoreErrorKind kind, std::string debug_name, std::string display);

  std::string_view code() const { return code_text(kind); }
  // "code" or "code: source" for logs.
  std::string describe() const;
  // True for an engine error whose primary code is busy (5) or locked (6).
  bool is_engine_busy_or_locked() const;
};

// The detail of a workspace file newer than this build.
StoreError workspace_newer_than_build();

template <class T>
using StoreResult = std::expected<T, StoreError>;
using StoreStatus = std::expected<void, StoreError>;

inline std::unexpected<StoreError> fail(StoreErrorKind kind) {
  return std::unexpected(StoreError::make(kind));
}
inline std::unexpected<StoreError> fail(StoreError error) { return std::unexpected(std::move(error)); }

}  // namespace velk::graph
