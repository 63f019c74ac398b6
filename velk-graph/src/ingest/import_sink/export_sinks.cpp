#include "velk-graph/src/ingest/import_sink/export_sinks.h"

#include <algorithm>

namespace velk::graph::import_sink {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

std::uint64_t size_of(const std::optional<std::string>& text) { return text ? text->size() : 0; }

std::uint64_t message_weight(const ExportMessage& m) {
  std::uint64_t w = 256;
  for (std::uint64_t part : {std::uint64_t{m.external_id.size()}, std::uint64_t{m.message_type.size()},
                             std::uint64_t{m.content_hash.size()}, std::uint64_t{m.payload_metadata_json.size()},
                             size_of(m.author_external_id), size_of(m.author_label), size_of(m.content_text),
                             size_of(m.search_text)})
    w = saturating_add(w, part);
  for (const auto& r : m.relations) {
    std::uint64_t rel = 120 + r.kind.size() + size_of(r.target_external_id) + size_of(r.target_label) +
                        size_of(r.target_message_external_id) + size_of(r.reaction);
    w = saturating_add(w, rel);
  }
  return w;
}

struct Weigher {
  std::uint64_t operator()(const OwnerRecord& r) const { return r.owner.external_id.size() + r.owner.display_name.size(); }
  std::uint64_t operator()(const OwnerPhoneRecord& r) const { return r.phone.size(); }
  std::uint64_t operator()(const OwnerBioRecord& r) const { return r.bio.size(); }
  std::uint64_t operator()(const ContactRow&) const { return 65'536; }
  std::uint64_t operator()(const TelegramChatHeader&) const { return 4'096; }
  std::uint64_t operator()(const ExportMessage& m) const { return message_weight(m); }
  std::uint64_t operator()(const ChatEndRecord&) const { return 0; }
};

}  // namespace

std::uint64_t stream_record_weight(const StreamRecord& record) { return std::visit(Weigher{}, record); }

RecordStream::RecordStream(std::size_t batch_limit, Send send, CancelFlags flags)
    : limit_(std::clamp<std::size_t>(batch_limit, 1, 1000)), send_(std::move(send)), flags_(std::move(flags)) {}

StoreStatus RecordStream::flush() {
  if (batch_.empty()) return {};
  std::vector<StreamRecord> out;
  out.swap(batch_);
  weight_ = 0;
  return send_(std::move(out));
}

StoreStatus RecordStream::push(StreamRecord&& record) {
  if (any_cancelled(flags_)) return fail(StoreErrorKind::cancelled);
  std::uint64_t w = stream_record_weight(record);
  if (!batch_.empty() && (batch_.size() >= limit_ || saturating_add(weight_, w) > kMaxBatchWeight)) {
    if (auto s = flush(); !s) return s;
  }
  weight_ = saturating_add(weight_, w);
  batch_.push_back(std::move(record));
  return {};
}

StoreStatus RecordStream::owner(const TelegramOwner& owner) { return push(OwnerRecord{owner}); }
StoreStatus RecordStream::owner_phone(std::string_view phone) { return push(OwnerPhoneRecord{std::string(phone)}); }
StoreStatus RecordStream::owner_bio(std::string_view bio) { return push(OwnerBioRecord{std::string(bio)}); }
StoreStatus RecordStream::contact(const ContactRow& row) { return push(row); }
StoreStatus RecordStream::chat_start(const TelegramChatHeader& header) { return push(header); }
StoreStatus RecordStream::message(ExportMessage&& message) { return push(std::move(message)); }
StoreStatus RecordStream::chat_end() { return push(ChatEndRecord{}); }

StoreStatus RecordStream::top_peer(const TopPeerEntry& entry) {
  if (any_cancelled(flags_)) return fail(StoreErrorKind::cancelled);
  top_peers_.push_back(entry);
  return {};
}

StoreStatus RecordStream::finish() { return flush(); }

}  // namespace velk::graph::import_sink
