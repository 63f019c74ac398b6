#include "velk-graph/src/ingest/progressive/record_sinks.h"

#include <limits>

#include "velk-graph/src/identity/attribute_observation.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/ingest/progressive/import_followups.h"
#include "velk-graph/src/ingest/progressive/record_writers.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/saturating_add.h"

namespace velk::graph {
namespace {

// The size rules of one record: names, keys and labels of 1 to 1024 bytes,
// lists of at most 4096 such entries, and at most 4 MiB of text in all.
class RecordSize {
 public:
  RecordSize& name(std::string_view text) {
    if (text.empty() || text.size() > kMaxRecordNameBytes) ok_ = false;
    return value(text);
  }
  RecordSize& label(const std::optional<std::string>& text) {
    if (text && text->size() > kMaxRecordNameBytes) ok_ = false;
    return text ? value(std::string_view(*text)) : *this;
  }
  RecordSize& value(std::string_view text) {
    total_ = saturating_add(total_, text.size());
    return *this;
  }
  RecordSize& value(const std::string& text) { return value(std::string_view(text)); }
  RecordSize& value(const std::optional<std::string>& text) { return text ? value(std::string_view(*text)) : *this; }
  RecordSize& names(const std::vector<std::string>& list) {
    if (list.size() > kMaxRecordListEntries) ok_ = false;
    for (const auto& entry : list) name(entry);
    return *this;
  }
  RecordStatus status() const {
    return ok_ && total_ <= kMaxRecordBytes ? RecordStatus::continue_ : RecordStatus::invalid_record;
  }

 private:
  bool ok_ = true;
  std::uint64_t total_ = 0;
};

bool valid_file_kind(std::string_view kind) {
  if (kind.empty() || kind.size() > 64) return false;
  for (char c : kind)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// A member name of an archive: 1 to 512 bytes, no NUL.
bool valid_member_name(std::string_view name) {
  return !name.empty() && name.size() <= 512 && name.find('\0') == std::string_view::npos;
}

struct WeightOf {
  std::uint64_t total = 224;
  void add(std::string_view text) { total = saturating_add(total, text.size()); }
  void add(const std::string& text) { add(std::string_view(text)); }
  void add(const std::optional<std::string>& text) {
    if (text) add(std::string_view(*text));
  }
  void add(const std::vector<std::string>& list) {
    for (const auto& entry : list) {
      total = saturating_add(total, 24);
      add(entry);
    }
  }
  void operator()(const AccountRecord& r) {
    add(r.platform), add(r.account_external_id), add(r.owner_external_id), add(r.label);
  }
  void operator()(const IdentityRecord& r) { add(r.external_id), add(r.strength), add(r.label); }
  void operator()(const IdentifierRecord& r) { add(r.identity_external_id), add(r.kind), add(r.value), add(r.label); }
  void operator()(const AttributeRecord& r) { add(r.identity_external_id), add(r.field), add(r.value); }
  void operator()(const RelationRecord& r) { add(r.from_external_id), add(r.to_external_id), add(r.kind); }
  void operator()(const ArtifactFileRecord& r) { add(r.file_name), add(r.file_kind); }
  void operator()(const ArtifactRowRecord& r) {
    add(r.file_name), add(r.file_kind), add(r.fields_json), add(r.semantic_kind), add(r.subject_external_id),
        add(r.object_external_id), add(r.search_text);
  }
  void operator()(const ChatRecord& r) {
    add(r.external_id), add(r.kind), add(r.container_kind), add(r.label), add(r.member_external_ids);
  }
  void operator()(const MessageRecord& r) {
    add(r.external_id), add(r.message_type), add(r.content_hash), add(r.author_external_id),
        add(r.participant_external_ids), add(r.text);
  }
  void operator()(const ChatEndRecord&) {}
};

}  // namespace

std::uint64_t buffered_record_weight(const BufferedRecord& record) {
  WeightOf weight;
  std::visit(weight, record);
  return weight.total;
}

std::uint64_t count_format_characters(std::string_view text) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    bool hit = false;
    if (b0 == 0xE2 && b1 == 0x80) hit = b2 == 0x8B || (b2 >= 0xAA && b2 <= 0xAE);
    if (b0 == 0xE2 && b1 == 0x81) hit = b2 == 0xA0 || (b2 >= 0xA6 && b2 <= 0xA9);
    if (b0 == 0xEF && b1 == 0xBB && b2 == 0xBF) hit = i != 0;
    if (hit) {
      ++count;
      i += 2;
    }
  }
  return count;
}

RecordStatus route_buffered_record(ProgressiveWriteContext& context, const BufferedRecord& record,
                                   ConversationRecordWriter* conversations) {
  struct Router {
    ProgressiveWriteContext& context;
    ConversationRecordWriter* conversations;
    RecordStatus operator()(const AccountRecord& r) { return write_account_record(context, r); }
    RecordStatus operator()(const IdentityRecord& r) { return record_archive_identity(context, r); }
    RecordStatus operator()(const IdentifierRecord& r) { return record_archive_identifier(context, r); }
    RecordStatus operator()(const AttributeRecord& r) { return record_archive_attribute(context, r); }
    RecordStatus operator()(const RelationRecord& r) { return record_archive_relation(context, r); }
    RecordStatus operator()(const ArtifactFileRecord& r) { return record_artifact_file(context, r); }
    RecordStatus operator()(const ArtifactRowRecord& r) { return record_artifact_row(context, r); }
    RecordStatus operator()(const ChatRecord& r) {
      return conversations ? conversations->write_chat(context, r) : RecordStatus::out_of_order;
    }
    RecordStatus operator()(const MessageRecord& r) {
      return conversations ? conversations->write_message(context, r) : RecordStatus::out_of_order;
    }
    RecordStatus operator()(const ChatEndRecord&) {
      return conversations ? conversations->write_chat_end(context) : RecordStatus::out_of_order;
    }
  };
  return std::visit(Router{context, conversations}, record);
}

RecordStatus SinkCore::enter(Slot slot) const {
  if (stopped_) return RecordStatus::already_stopped;
  if (aborted_) return RecordStatus::out_of_order;
  bool fits = false;
  switch (slot) {
    case Slot::account: fits = phase_ == 0; break;
    case Slot::identity:
    case Slot::identifier:
    case Slot::attribute:
    case Slot::relation:
    case Slot::file:
    case Slot::row: fits = phase_ == 1 && !chat_open_; break;
    case Slot::chat: fits = (phase_ == 1 || phase_ == 2) && !chat_open_; break;
    case Slot::message:
    case Slot::chat_end: fits = chat_open_; break;
  }
  return fits ? RecordStatus::continue_ : RecordStatus::out_of_order;
}

RecordStatus SinkCore::answer(RecordStatus status) {
  if (!is_continue(status)) stopped_ = true;
  return status;
}

RecordStatus SinkCore::check_account(const AccountRecord& r) const {
  return RecordSize().name(r.platform).name(r.account_external_id).name(r.owner_external_id).label(r.label).status();
}

RecordStatus SinkCore::check_identity(const IdentityRecord& r) const {
  if (auto s = RecordSize().name(r.external_id).value(r.strength).label(r.label).status(); !is_continue(s)) return s;
  if (r.strength != "stable" && r.strength != "handle" && r.strength != "scoped") return RecordStatus::invalid_record;
  if (auto it = declared_.find(r.external_id); it != declared_.end()) {
    return it->second.strength == r.strength && it->second.label == r.label ? RecordStatus::continue_
                                                                             : RecordStatus::conflict;
  }
  if (declared_.size() >= identity_limit_) return RecordStatus::limit_reached;
  return RecordStatus::continue_;
}

bool SinkCore::repeats_declared(const IdentityRecord& r) const { return declared_.contains(r.external_id); }

RecordStatus SinkCore::check_identifier(const IdentifierRecord& r) const {
  if (!declared(r.identity_external_id)) return RecordStatus::unknown_identity;
  return RecordSize().name(r.identity_external_id).name(r.kind).value(r.value).label(r.label).status();
}

RecordStatus SinkCore::check_attribute(const AttributeRecord& r) const {
  if (!declared(r.identity_external_id)) return RecordStatus::unknown_identity;
  return RecordSize().name(r.identity_external_id).name(r.field).value(r.value).status();
}

RecordStatus SinkCore::check_relation(const RelationRecord& r) const {
  if (!declared(r.from_external_id) || !declared(r.to_external_id)) return RecordStatus::unknown_identity;
  return RecordSize().name(r.from_external_id).name(r.to_external_id).name(r.kind).status();
}

RecordStatus SinkCore::check_file(const ArtifactFileRecord& r) const {
  if (auto s = RecordSize().name(r.file_name).name(r.file_kind).status(); !is_continue(s)) return s;
  if (!valid_member_name(r.file_name) || !valid_file_kind(r.file_kind)) return RecordStatus::invalid_record;
  if (auto it = files_.find(r.file_name); it != files_.end()) {
    return it->second == r.file_kind ? RecordStatus::continue_ : RecordStatus::invalid_record;
  }
  if (files_.size() >= kMaxArtifactFiles) return RecordStatus::too_many_files;
  return RecordStatus::continue_;
}

RecordStatus SinkCore::check_row(const ArtifactRowRecord& r) const {
  if ((r.subject_external_id && !declared(*r.subject_external_id)) ||
      (r.object_external_id && !declared(*r.object_external_id))) {
    return RecordStatus::unknown_identity;
  }
  RecordSize size;
  size.name(r.file_name).name(r.file_kind).name(r.semantic_kind).value(r.fields_json).value(r.search_text);
  if (r.subject_external_id) size.name(*r.subject_external_id);
  if (r.object_external_id) size.name(*r.object_external_id);
  if (auto s = size.status(); !is_continue(s)) return s;
  if (r.row_number <= 0) return RecordStatus::invalid_record;
  auto it = files_.find(r.file_name);
  if (it == files_.end() || it->second != r.file_kind) return RecordStatus::invalid_record;
  return RecordStatus::continue_;
}

RecordStatus SinkCore::check_chat(const ChatRecord& r) const {
  for (const auto& member : r.member_external_ids)
    if (!declared(member)) return RecordStatus::unknown_identity;
  if (auto s = RecordSize().name(r.external_id).name(r.kind).name(r.container_kind).label(r.label).names(
          r.member_external_ids).status();
      !is_continue(s)) {
    return s;
  }
  if (!owner_external_id_ || !declared(*owner_external_id_)) return RecordStatus::owner_identity_missing;
  return RecordStatus::continue_;
}

RecordStatus SinkCore::check_message(const MessageRecord& r) const {
  if (r.author_external_id && !declared(*r.author_external_id)) return RecordStatus::unknown_identity;
  for (const auto& participant : r.participant_external_ids)
    if (!declared(participant)) return RecordStatus::unknown_identity;
  RecordSize size;
  size.name(r.external_id).name(r.message_type).name(r.content_hash).names(r.participant_external_ids).value(r.text);
  if (r.author_external_id) size.name(*r.author_external_id);
  return size.status();
}

void SinkCore::accepted_account(const AccountRecord& r) {
  owner_external_id_ = r.owner_external_id;
  phase_ = 1;
}

void SinkCore::accepted_identity(const IdentityRecord& r) {
  declared_.emplace(r.external_id, Declared{r.strength, r.label});
}

// ---- direct sink

void DirectRecordSink::count_format(std::string_view text) {
  format_characters_ = saturating_add(format_characters_, count_format_characters(text));
}

RecordStatus DirectRecordSink::written(RecordStatus status) {
  if (!is_continue(status) && !writer_failure_) writer_failure_ = status;
  return core_.answer(status);
}

RecordStatus DirectRecordSink::finish_status() const {
  if (core_.phase() == 0) return RecordStatus::out_of_order;
  if (core_.chat_open()) return RecordStatus::chat_left_open;
  const auto& owner = core_.owner_external_id();
  if (!owner || !core_.is_declared(*owner)) return RecordStatus::owner_identity_missing;
  return RecordStatus::continue_;
}

std::expected<SinkRunResult, RecordStatus> DirectRecordSink::finish() {
  if (core_.stopped()) return std::unexpected(RecordStatus::already_stopped);
  if (!core_.aborted()) {
    if (auto s = finish_status(); !is_continue(s)) {
      core_.stop();
      return std::unexpected(s);
    }
    core_.abort();
  }
  if (writer_failure_) return std::unexpected(*writer_failure_);
  auto clamp = [](std::uint64_t v) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
  };
  return SinkRunResult{clamp(context_.identities_written), clamp(context_.chats_written),
                       clamp(context_.messages_written), std::move(context_.changed_identifiers),
                       format_characters_};
}

#define VELK_SINK_ENTER(slot, check)                                    \
  if (auto s = core_.enter(SinkCore::Slot::slot); !is_continue(s)) {    \
    return core_.answer(s);                                             \
  }                                                                     \
  if (auto s = core_.check; !is_continue(s)) return core_.answer(s)

RecordStatus DirectRecordSink::emit_account(const AccountRecord& r) {
  VELK_SINK_ENTER(account, check_account(r));
  count_format(r.label);
  auto s = write_account_record(context_, r);
  if (is_continue(s)) core_.accepted_account(r);
  return written(s);
}

RecordStatus DirectRecordSink::emit_identity(const IdentityRecord& r) {
  VELK_SINK_ENTER(identity, check_identity(r));
  if (core_.repeats_declared(r)) return RecordStatus::continue_;
  count_format(r.label);
  auto s = record_archive_identity(context_, r);
  if (is_continue(s)) core_.accepted_identity(r);
  return written(s);
}

RecordStatus DirectRecordSink::emit_identifier(const IdentifierRecord& r) {
  VELK_SINK_ENTER(identifier, check_identifier(r));
  count_format(r.label);
  return written(record_archive_identifier(context_, r));
}

RecordStatus DirectRecordSink::emit_attribute(const AttributeRecord& r) {
  VELK_SINK_ENTER(attribute, check_attribute(r));
  count_format(std::string_view(r.value));
  return written(record_archive_attribute(context_, r));
}

RecordStatus DirectRecordSink::emit_relation(const RelationRecord& r) {
  VELK_SINK_ENTER(relation, check_relation(r));
  return written(record_archive_relation(context_, r));
}

RecordStatus DirectRecordSink::emit_artifact_file(const ArtifactFileRecord& r) {
  VELK_SINK_ENTER(file, check_file(r));
  auto s = record_artifact_file(context_, r);
  if (is_continue(s)) core_.accepted_file(r);
  return written(s);
}

RecordStatus DirectRecordSink::emit_artifact_row(const ArtifactRowRecord& r) {
  VELK_SINK_ENTER(row, check_row(r));
  count_format(r.search_text);
  return written(record_artifact_row(context_, r));
}

RecordStatus DirectRecordSink::emit_chat(const ChatRecord& r) {
  VELK_SINK_ENTER(chat, check_chat(r));
  count_format(r.label);
  auto s = conversations_ ? conversations_->write_chat(context_, r) : RecordStatus::out_of_order;
  if (is_continue(s)) core_.accepted_chat();
  return written(s);
}

RecordStatus DirectRecordSink::emit_message(const MessageRecord& r) {
  VELK_SINK_ENTER(message, check_message(r));
  count_format(r.text);
  return written(conversations_ ? conversations_->write_message(context_, r) : RecordStatus::out_of_order);
}

RecordStatus DirectRecordSink::emit_chat_end() {
  if (auto s = core_.enter(SinkCore::Slot::chat_end); !is_continue(s)) return core_.answer(s);
  auto s = conversations_ ? conversations_->write_chat_end(context_) : RecordStatus::out_of_order;
  if (is_continue(s)) core_.accepted_chat_end();
  return written(s);
}

// ---- buffered sink

RecordStatus BufferedRecordSink::push(BufferedRecord record) {
  if (import_sink::any_cancelled(flags_)) return RecordStatus::cancelled;
  const std::uint64_t weight = buffered_record_weight(record);
  if (!buffer_.empty() &&
      (buffer_.size() >= batch_limit_ || saturating_add(buffered_bytes_, weight) > kMaxRecordBytes)) {
    if (!flush()) return RecordStatus::storage_failed;
  }
  buffer_.push_back(std::move(record));
  buffered_bytes_ = saturating_add(buffered_bytes_, weight);
  return RecordStatus::continue_;
}

StoreStatus BufferedRecordSink::flush() {
  if (buffer_.empty()) return {};
  if (auto s = flush_(buffer_); !s) {
    flush_error_ = s.error();
    return s;
  }
  buffer_.clear();
  buffered_bytes_ = 0;
  return {};
}

RecordStatus BufferedRecordSink::emit_account(const AccountRecord& r) {
  VELK_SINK_ENTER(account, check_account(r));
  auto s = push(r);
  if (is_continue(s)) core_.accepted_account(r);
  return core_.answer(s);
}

RecordStatus BufferedRecordSink::emit_identity(const IdentityRecord& r) {
  VELK_SINK_ENTER(identity, check_identity(r));
  if (core_.repeats_declared(r)) return RecordStatus::continue_;
  auto s = push(r);
  if (is_continue(s)) core_.accepted_identity(r);
  return core_.answer(s);
}

RecordStatus BufferedRecordSink::emit_identifier(const IdentifierRecord& r) {
  VELK_SINK_ENTER(identifier, check_identifier(r));
  return core_.answer(push(r));
}

RecordStatus BufferedRecordSink::emit_attribute(const AttributeRecord& r) {
  VELK_SINK_ENTER(attribute, check_attribute(r));
  return core_.answer(push(r));
}

RecordStatus BufferedRecordSink::emit_relation(const RelationRecord& r) {
  VELK_SINK_ENTER(relation, check_relation(r));
  return core_.answer(push(r));
}

RecordStatus BufferedRecordSink::emit_artifact_file(const ArtifactFileRecord& r) {
  VELK_SINK_ENTER(file, check_file(r));
  auto s = push(r);
  if (is_continue(s)) core_.accepted_file(r);
  return core_.answer(s);
}

RecordStatus BufferedRecordSink::emit_artifact_row(const ArtifactRowRecord& r) {
  VELK_SINK_ENTER(row, check_row(r));
  return core_.answer(push(r));
}

RecordStatus BufferedRecordSink::emit_chat(const ChatRecord& r) {
  VELK_SINK_ENTER(chat, check_chat(r));
  auto s = push(r);
  if (is_continue(s)) core_.accepted_chat();
  return core_.answer(s);
}

RecordStatus BufferedRecordSink::emit_message(const MessageRecord& r) {
  VELK_SINK_ENTER(message, check_message(r));
  return core_.answer(push(r));
}

RecordStatus BufferedRecordSink::emit_chat_end() {
  if (auto s = core_.enter(SinkCore::Slot::chat_end); !is_continue(s)) return core_.answer(s);
  auto s = push(ChatEndRecord{});
  if (is_continue(s)) core_.accepted_chat_end();
  return core_.answer(s);
}

StoreStatus write_buffered_batch(ProgressiveWriteContext& context, const std::vector<BufferedRecord>& batch,
                                 ConversationRecordWriter* conversations) {
  Connection& c = *context.connection;
  if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
  std::uint64_t committed = context.committed_records;
  auto body = [&]() -> StoreStatus {
    auto watermark = max_message_revision_id(c);
    if (!watermark) return fail(watermark.error());
    for (const auto& record : batch) {
      const RecordStatus status = route_buffered_record(context, record, conversations);
      if (is_continue(status)) continue;
      if (status == RecordStatus::cancelled) return fail(StoreErrorKind::cancelled);
      if (status == RecordStatus::storage_failed) return fail(StoreErrorKind::database_error);
      return fail(StoreErrorKind::invalid_selection);
    }
    if (!context.changed_identifiers.empty()) {
      if (auto s = refresh_identifier_frequency(c, context.changed_identifiers); !s) return s;
      context.changed_identifiers.clear();
    } else if (auto s = bump_covered_source_change_seq(c); !s) {
      return s;
    }
    auto requested = request_profile_recompute_after_import(c, *watermark, unix_now_secs());
    if (!requested) return fail(requested.error());
    if (context.attempt_id) {
      if (committed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - batch.size()) {
        return fail(StoreErrorKind::record_limit);
      }
      committed += batch.size();
      if (auto s = c.execute("UPDATE artifact_import_attempt SET state='partial',committed_records=?1 WHERE id=?2",
                             static_cast<std::int64_t>(committed), *context.attempt_id);
          !s) {
        return s;
      }
    }
    return c.exec("COMMIT");
  };
  auto result = body();
  if (!result && !c.autocommit()) (void)c.exec("ROLLBACK");
  if (result) context.committed_records = committed;
  return result;
}

// ---- validating sink

RecordStatus ValidatingRecordSink::tick_progressive_import() {
  if (import_sink::any_cancelled(flags_)) return RecordStatus::cancelled;
  ++checked_;
  if (checked_ % kProgressEveryRecords == 0 && report_) {
    if (auto s = report_(checked_); !s) {
      report_error_ = s.error();
      return RecordStatus::storage_failed;
    }
  }
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_account(const AccountRecord& r) {
  VELK_SINK_ENTER(account, check_account(r));
  platform_ = r.platform;
  account_external_id_ = r.account_external_id;
  owner_external_id_ = r.owner_external_id;
  core_.accepted_account(r);
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_identity(const IdentityRecord& r) {
  VELK_SINK_ENTER(identity, check_identity(r));
  if (core_.repeats_declared(r)) return RecordStatus::continue_;
  if (auto s = tick_progressive_import(); !is_continue(s)) return core_.answer(s);
  if (auto s = archive_identity_strength_allowed(platform_.value_or(""), r); !is_continue(s)) return core_.answer(s);
  auto stmt = connection_.cached(
      "SELECT identity.strength, identity.is_owner FROM source_identity identity JOIN source_account account "
      "ON account.id = identity.account_id WHERE account.platform = ?1 AND account.external_id = ?2 "
      "AND identity.external_id = ?3");
  if (!stmt || !stmt->bind_all(platform_.value_or(""), account_external_id_.value_or(""), r.external_id)) {
    return core_.answer(RecordStatus::storage_failed);
  }
  auto row = stmt->step();
  if (!row) return core_.answer(RecordStatus::storage_failed);
  if (*row) {
    const bool owner = owner_external_id_ == r.external_id;
    if (stmt->column_text_or_empty(0) != r.strength || (stmt->column_int64(1) != 0) != owner) {
      return core_.answer(RecordStatus::conflict);
    }
  }
  core_.accepted_identity(r);
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_identifier(const IdentifierRecord& r) {
  VELK_SINK_ENTER(identifier, check_identifier(r));
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_attribute(const AttributeRecord& r) {
  VELK_SINK_ENTER(attribute, check_attribute(r));
  if (auto s = tick_progressive_import(); !is_continue(s)) return core_.answer(s);
  if (!recordable_attribute(r.field, r.value)) return core_.answer(RecordStatus::invalid_record);
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_relation(const RelationRecord& r) {
  VELK_SINK_ENTER(relation, check_relation(r));
  if (auto s = tick_progressive_import(); !is_continue(s)) return core_.answer(s);
  return core_.answer(archive_relation_kind_allowed(platform_.value_or(""), r));
}

RecordStatus ValidatingRecordSink::emit_artifact_file(const ArtifactFileRecord& r) {
  VELK_SINK_ENTER(file, check_file(r));
  core_.accepted_file(r);
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_artifact_row(const ArtifactRowRecord& r) {
  VELK_SINK_ENTER(row, check_row(r));
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_chat(const ChatRecord& r) {
  VELK_SINK_ENTER(chat, check_chat(r));
  core_.accepted_chat();
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_message(const MessageRecord& r) {
  VELK_SINK_ENTER(message, check_message(r));
  return RecordStatus::continue_;
}

RecordStatus ValidatingRecordSink::emit_chat_end() {
  if (auto s = core_.enter(SinkCore::Slot::chat_end); !is_continue(s)) return core_.answer(s);
  core_.accepted_chat_end();
  return RecordStatus::continue_;
}

#undef VELK_SINK_ENTER

}  // namespace velk::graph
