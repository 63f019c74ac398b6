#pragma once
// Progress of a Telegram export import: the reports the import commands send
// to the interface and the import's figures on the in-process workload board.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "velk-graph/src/ingest/artifacts/import_progress.h"

namespace velk::desktop {
class ProgressChannel;
}

namespace velk::desktop::telegram_archive {

// The reports and phases are the import's own (velk-graph's ingest artifacts).
using graph::ImportPhase;
using graph::ImportProgress;
using graph::import_phase_text;

// {"phase","bytesProcessed","totalBytes","chatsProcessed","messagesProcessed","identitiesFound"}.
nlohmann::ordered_json import_progress_json(const ImportProgress& progress);

// What the activity centre shows of the running import. Counters never go down.
class ImportBoard {
 public:
  struct View {
    std::optional<std::uint64_t> done;  // none: indeterminate
    std::uint64_t total = 0;
    std::optional<std::chrono::seconds> remaining;  // from the recent rate
    std::uint64_t parsed_messages = 0;  // lane 0, stage "import_parse"
    std::uint64_t chats = 0;
    std::uint64_t messages = 0;
    std::uint64_t identities = 0;
  };
  void record(const ImportProgress& progress,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  View view() const;

 private:
  mutable std::mutex mutex_;
  View view_;
  graph::ProgressWindow window_;
};

// Records the report on the board and sends it on the channel (when there is
// one); false when the channel refused it.
bool report_import_progress(ImportBoard* board, ProgressChannel* channel, const ImportProgress& progress);

}  // namespace velk::desktop::telegram_archive
