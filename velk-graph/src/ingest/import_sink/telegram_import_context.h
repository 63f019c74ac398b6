#pragma once
// The sink of a Telegram export import: chat rows and their artifact
// observations, messages through the batch writer (250 at a time), the
// chats' ranges and summary rows when a chat closes, the owner's phone and
// bio, address-book rows and the frequent-contacts list. One body serves the
// whole import (one transaction, fed by the export walk) and the sliced
// import (one transaction per slice, fed record by record; `end_slice`
// closes each slice). It writes through one connection, inside a
// transaction the driver holds.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "velk-graph/src/ingest/artifacts/import_progress.h"
#include "velk-graph/src/ingest/import_sink/chat_aggregates.h"
#include "velk-graph/src/ingest/import_sink/export_sinks.h"
#include "velk-graph/src/ingest/import_sink/message_batch_writer.h"

namespace velk::graph::import_sink {

struct TelegramImportSettings {
  std::int64_t account_id = 0;
  std::int64_t owner_identity_id = 0;
  // The owner the counting pass found; the walk's owner must equal it.
  std::string owner_external_id;
  // Present when the export has a contact list.
  std::optional<std::int64_t> address_book_account_id;
  std::string artifact_id;
  // The observation time of owner and address-book records.
  std::int64_t artifact_created_at = 0;
  std::uint64_t total_bytes = 0;
  CancelFlags stop_chain;
  // Ranges and contact occurrences are staged for the attempt's commit.
  bool pending_mode = false;
  // `graph_edge_unique` exists (edges merge into stored rows).
  bool unique_index = true;
  // What `finish` undoes of the whole import's set-up.
  bool drop_seen_table = false;
  bool restore_edge_index = false;
};

// The message sink's form of an export message.
ImportedMessage imported_message_of(ExportMessage&& message);

class TelegramImportContext final : public ExportSink {
 public:
  // At most this many touched identifiers are kept for the frequency refresh.
  static constexpr std::size_t kTouchedIdentifierCap = 128;
  using Publish = std::function<void(const ImportProgress&)>;

  TelegramImportContext(Connection& connection, TelegramImportSettings settings, Publish publish = {});

  StoreStatus owner(const TelegramOwner& owner) override;
  StoreStatus owner_phone(std::string_view phone) override;
  StoreStatus owner_bio(std::string_view bio) override;
  StoreStatus contact(const ContactRow& row) override;
  StoreStatus top_peer(const TopPeerEntry& entry) override;
  StoreStatus chat_start(const TelegramChatHeader& header) override;
  StoreStatus message(ExportMessage&& message) override;
  StoreStatus chat_end() override;

  // One record of a slice.
  StoreStatus apply(StreamRecord&& record);
  // The end of a committed slice: flush, the open chat's statistics so far
  // as a partial update, the touched identifiers' frequency.
  StoreStatus end_slice();
  // The end of the whole import: flush, top peers, identifier frequency,
  // the scratch table and the edge index as asked, the change sequence.
  StoreStatus finish();

  bool chat_open() const { return open_.has_value(); }
  std::uint64_t chats_opened() const { return chats_opened_; }
  std::uint64_t messages_processed() const { return messages_processed_; }
  std::vector<TopPeerEntry>& top_peers() { return writer_.top_peers(); }

 private:
  struct OpenChat {
    std::optional<std::int64_t> direct_peer;
    std::string external_id;
    std::int64_t chat_id = 0;
    bool is_group = false;
    ChatClass chat_class = ChatClass::other;
    std::optional<ChatRange> range;
    bool changed = false;
  };

  StoreStatus check_cancel() const;
  StoreStatus outside_chat() const;
  StoreStatus flush();
  StoreStatus apply_statistics(bool final);
  void touch(std::int64_t identifier_id);
  void publish_progress();

  Connection& connection_;
  TelegramImportSettings settings_;
  Publish publish_;
  MessageBatchWriter writer_;
  std::optional<OpenChat> open_;
  std::uint64_t chats_opened_ = 0;
  std::uint64_t messages_processed_ = 0;
};

}  // namespace velk::graph::import_sink
