#pragma once
// The walk over one Telegram desktop export: the top-level object, the
// owner, address book and frequent contacts, the chats with their messages,
// all within byte windows and a nesting limit, handed to a sink record by
// record. The export is never held whole.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "velk-graph/src/ingest/import_sink/byte_input.h"
#include "velk-graph/src/ingest/import_sink/export_message.h"
#include "velk-graph/src/ingest/import_sink/export_owner.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::import_sink {

struct TelegramChatHeader {
  std::string external_id;
  std::string kind;
  std::optional<std::string> label;
  bool operator==(const TelegramChatHeader&) const = default;
};

// The header of a chat from its optional id, type and name texts.
std::expected<TelegramChatHeader, StoreErrorKind> build_chat_header(const std::optional<std::string>& id,
                                                                    const std::optional<std::string>& type,
                                                                    const std::optional<std::string>& name);

// Where the walk hands its records, in document order. A failed call stops
// the walk with the call's code.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  virtual StoreStatus owner(const TelegramOwner& owner) = 0;
  virtual StoreStatus owner_phone(std::string_view phone) = 0;
  virtual StoreStatus owner_bio(std::string_view bio) = 0;
  virtual StoreStatus contact(const ContactRow& row) = 0;
  virtual StoreStatus top_peer(const TopPeerEntry& entry) = 0;
  virtual StoreStatus chat_start(const TelegramChatHeader& header) = 0;
  virtual StoreStatus message(ExportMessage&& message) = 0;
  virtual StoreStatus chat_end() = 0;
};

struct ExportReadOutcome {
  std::string owner_external_id;
  std::string owner_display_name;
  std::uint64_t chats = 0;
  std::uint64_t messages = 0;
  std::uint64_t contacts = 0;
  std::uint64_t contacts_without_phone = 0;
  std::uint64_t unknown_fields = 0;
  std::uint64_t unknown_chat_types = 0;
  bool has_frequent_contacts = false;
};

// The walk's state; exposed for the sinks' tests and the drivers.
struct ExportReadState {
  std::optional<TelegramOwner> owner;
  ExportSink* sink = nullptr;
  std::shared_ptr<ReadWindow> window;
  std::uint64_t chats = 0;
  std::uint64_t messages = 0;
  std::uint64_t contacts = 0;
  std::uint64_t contacts_without_phone = 0;
  std::uint64_t contact_rows = 0;
  std::uint64_t unknown_fields = 0;
  std::uint64_t unknown_chat_types = 0;
  std::optional<OwnerMarker> owner_marker;
  bool has_frequent_contacts = false;
  std::optional<StoreErrorKind> error_code;
};

// Walks one export from `source` into `sink`. On failure: the selected code
// (a store failure of the source, then an exceeded window, then the code a
// step recorded, else "malformed_json") with the error that stopped the walk
// as its source (none when the document names no owner).
StoreResult<ExportReadOutcome> read_telegram_export(ByteStream& source, ExportSink& sink);

// Skips one value with an 8 MiB window around every scalar, every key and
// every element, at every depth. Exposed for tests.
JsonStatus skip_bounded_value(JsonPull& reader, ReadWindow& window);

// Names the other readers of the same walk use.
using ExportRecordSink = ExportSink;
using ExportReadCounts = ExportReadOutcome;
using ExportOwner = TelegramOwner;
using OwnerMentionMarker = OwnerMarker;
using ExportChatHeader = TelegramChatHeader;
using ExportContact = ContactRow;
using ExportFrequentContact = TopPeerEntry;
inline constexpr unsigned ExportReadBudget = kExportNestingBudget;

}  // namespace velk::graph::import_sink
