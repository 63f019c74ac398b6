#pragma once
// Sinks of the export walk that write nothing themselves: the counting sink
// of the pre-pass and scan pass, and the record stream of the pipelined
// import's parse thread.
#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"
#include "velk-graph/src/ingest/import_sink/export_reader.h"

namespace velk::graph::import_sink {

// Checks cancellation on every record that carries data; writes nothing.
class CountingSink final : public ExportSink {
 public:
  explicit CountingSink(CancelFlags flags = {}) : flags_(std::move(flags)) {}
  StoreStatus owner(const TelegramOwner&) override { return check(); }
  StoreStatus owner_phone(std::string_view) override { return check(); }
  StoreStatus owner_bio(std::string_view) override { return check(); }
  StoreStatus contact(const ContactRow&) override { return check(); }
  StoreStatus top_peer(const TopPeerEntry&) override { return check(); }
  StoreStatus chat_start(const TelegramChatHeader&) override { return {}; }
  StoreStatus message(ExportMessage&&) override { return check(); }
  StoreStatus chat_end() override { return {}; }

 private:
  StoreStatus check() const {
    if (any_cancelled(flags_)) return fail(StoreErrorKind::cancelled);
    return {};
  }
  CancelFlags flags_;
};
using CountingExportSink = CountingSink;

struct OwnerRecord {
  TelegramOwner owner;
};
struct OwnerPhoneRecord {
  std::string phone;
};
struct OwnerBioRecord {
  std::string bio;
};
struct ChatEndRecord {};
using StreamRecord = std::variant<OwnerRecord, OwnerPhoneRecord, OwnerBioRecord, ContactRow, TelegramChatHeader,
                                  ExportMessage, ChatEndRecord>;

// The estimated weight of a record in bytes.
std::uint64_t stream_record_weight(const StreamRecord& record);

// Turns every call except `top_peer` into a record and sends them in
// batches of at most `batch_limit` records (clamped to 1..1000) or about
// 4 MiB of estimated weight. `finish` sends the last batch.
class RecordStream final : public ExportSink {
 public:
  static constexpr std::uint64_t kMaxBatchWeight = 4'194'304;
  using Send = std::function<StoreStatus(std::vector<StreamRecord>&& batch)>;

  RecordStream(std::size_t batch_limit, Send send, CancelFlags flags = {});

  StoreStatus owner(const TelegramOwner& owner) override;
  StoreStatus owner_phone(std::string_view phone) override;
  StoreStatus owner_bio(std::string_view bio) override;
  StoreStatus contact(const ContactRow& row) override;
  StoreStatus top_peer(const TopPeerEntry& entry) override;
  StoreStatus chat_start(const TelegramChatHeader& header) override;
  StoreStatus message(ExportMessage&& message) override;
  StoreStatus chat_end() override;

  // Sends what is left; the frequent contacts go back to the job.
  StoreStatus finish();
  std::vector<TopPeerEntry> take_top_peers() { return std::move(top_peers_); }
  std::size_t batch_limit() const { return limit_; }

 private:
  StoreStatus push(StreamRecord&& record);
  StoreStatus flush();

  std::size_t limit_;
  Send send_;
  CancelFlags flags_;
  std::vector<StreamRecord> batch_;
  std::uint64_t weight_ = 0;
  std::vector<TopPeerEntry> top_peers_;
};

}  // namespace velk::graph::import_sink
