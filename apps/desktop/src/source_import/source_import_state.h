#pragma once
// The managed state of the owner-picked imports: the file grants, the
// pending selections of each source, the runtime task slot, the last
// outcome, and the ports through which the picker, the live connection, the
// importer and the background runner are reached.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/src/source_import/import_queue.h"
#include "apps/desktop/src/source_import/runtime_task_slot.h"
#include "apps/desktop/src/source_import/source_kind.h"
#include "apps/desktop/src/source_import/telegram_import_port.h"
#include "apps/desktop/src/telegram_archive/export_probe.h"
#include "apps/desktop/src/telegram_archive/import_progress.h"
#include "apps/desktop/src/telegram_archive/telegram_export.h"
#include "native/src/file_grant.h"

namespace velk::desktop::source_import {

inline constexpr std::string_view kFilePickerUnavailableCode = "file_picker_unavailable";

struct PickRequest {
  bool folder = false;
  std::string title_key;                // e.g. "picker.telegram.json"
  std::vector<std::string> extensions;  // empty: any file
};

struct PickOutcome {
  enum class Kind : std::uint8_t { picked, dismissed, unavailable };
  Kind kind = Kind::unavailable;
  std::filesystem::path path;
};

// Shows the native picker for one path. Without a window it answers unavailable.
using FilePickerPort = std::function<PickOutcome(const PickRequest&)>;

// Holds the live Telegram connection while an import runs. The hold is
// released when the returned handle is dropped; a null handle means there
// is no live runtime to hold. An error is the code to reply ("busy").
using LiveHoldPort = std::function<std::expected<std::shared_ptr<void>, std::string>()>;

// What a Telegram selection keeps between the pick and the import.
struct TelegramSelection {
  telegram_archive::TelegramExportDescriptor descriptor;
  telegram_archive::ProbeReport report;
};

// Outcome codes of a finished import.
enum class ImportOutcomeCode : std::uint8_t {
  transient_failure = 1,
  rejected_input = 6,
  other_failure = 10,
  completed = 11,
  cancelled = 12,
};
ImportOutcomeCode outcome_code_of_error(std::string_view code);
// "completed", "cancelled" or "failed".
std::string_view outcome_status_text(ImportOutcomeCode code);

struct ImportOutcome {
  SourceKind kind = SourceKind::none;
  ImportOutcomeCode code = ImportOutcomeCode::other_failure;
  std::uint64_t messages_added = 0;
  std::uint64_t people_added = 0;
  bool duplicate = false;
  std::int64_t completed_at = 0;  // Unix seconds
};

class SourceImportState {
 public:
  SourceImportState();

  native::FileGrantRegistry grants;
  native::GrantNoteMap<TelegramSelection> telegram_selections;
  native::GrantNoteMap<std::string> social_selections;  // "twitter" or "facebook"
  native::GrantNoteMap<std::string> gmail_selections;   // the selection fingerprint
  std::shared_ptr<RuntimeTaskSlot> slot = std::make_shared<RuntimeTaskSlot>();
  // The queue of the workspace, once the workspace is open.
  std::shared_ptr<ImportQueue> queue;
  telegram_archive::ImportBoard board;

  // Ports; the defaults are the headless least forms.
  FilePickerPort picker;
  LiveHoldPort live_hold;
  TelegramImportPort telegram_importer;
  SubstrateRunPort substrate;

  void record_outcome(ImportOutcome outcome);
  std::optional<ImportOutcome> last_outcome() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ImportOutcome> last_outcome_;
};

// The state of an open workspace: the real Telegram importer behind its port
// and, with a writable store, its queue restored from the stored rows
// (unfinished jobs come back interrupted).
std::shared_ptr<SourceImportState> make_source_import_state(const std::optional<graph::Store>& store);

}  // namespace velk::desktop::source_import
