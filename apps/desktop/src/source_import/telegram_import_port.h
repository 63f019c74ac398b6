#pragma once
// Where the Telegram export importer plugs in. The front door has checked the
// export and opened its JSON (or the ZIP that holds it) through the grant;
// the importer stores it as an artifact and imports it into the graph,
// honouring the stop flags and reporting progress.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/src/telegram_archive/import_progress.h"
#include "apps/desktop/src/telegram_archive/telegram_export.h"
#include "native/src/grant_access.h"

namespace velk::graph {
class Store;
}

namespace velk::desktop::source_import {

struct TelegramImportRequest {
  native::UniqueFd file;                   // the JSON, or the ZIP archive holding it
  std::optional<std::uint64_t> member_index;  // set for a ZIP member
  std::string member_name;
  std::uint64_t json_bytes = 0;
  std::string digest;  // lowercase hexadecimal BLAKE3 of the JSON
  telegram_archive::StopFlags stops;
  std::function<void(const telegram_archive::ImportProgress&)> progress;
};

// The figures of a finished import, as the import report names them.
struct TelegramImportFigures {
  std::string attempt_id;
  std::string artifact_id;
  bool duplicate = false;
  std::string support_state = "supported";
  std::uint64_t chats_processed = 0;
  std::uint64_t messages_processed = 0;
  std::uint64_t identities_found = 0;
  std::uint64_t unknown_fields = 0;
  std::uint64_t unknown_chat_types = 0;
  std::vector<std::string> warnings;
};

// An error is the code text the command replies.
using TelegramImportPort = std::function<std::expected<TelegramImportFigures, std::string>(
    const graph::Store& store, TelegramImportRequest request)>;

// After a committed import: asks the background runner for the identity pass
// and the projection refresh. The default does nothing.
using SubstrateRunPort = std::function<void(const graph::Store& store)>;

}  // namespace velk::desktop::source_import
