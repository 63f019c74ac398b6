#pragma once
// The record sinks archive readers emit into. Each checks a record against
// the size limits, the order of the run and what the run already declared,
// then writes it at once (direct), keeps it for a batch (buffered) or only
// checks it (validating). The first stop status ends the sink for good.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/ingest/progressive/progressive_records.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

inline constexpr std::size_t kMaxRecordNameBytes = 1024;
inline constexpr std::size_t kMaxRecordListEntries = 4096;
inline constexpr std::uint64_t kMaxRecordBytes = 4'194'304;
inline constexpr std::size_t kMaxArtifactFiles = 4096;
inline constexpr std::size_t kArchiveIdentityLimit = 250'000;
inline constexpr std::uint64_t kProgressEveryRecords = 256;

// The table of operations a reader emits into.
class ProgressiveSourceAdapter {
 public:
  virtual ~ProgressiveSourceAdapter() = default;
  virtual RecordStatus emit_account(const AccountRecord& record) = 0;
  virtual RecordStatus emit_identity(const IdentityRecord& record) = 0;
  virtual RecordStatus emit_identifier(const IdentifierRecord& record) = 0;
  virtual RecordStatus emit_attribute(const AttributeRecord& record) = 0;
  virtual RecordStatus emit_relation(const RelationRecord& record) = 0;
  virtual RecordStatus emit_artifact_file(const ArtifactFileRecord& record) = 0;
  virtual RecordStatus emit_artifact_row(const ArtifactRowRecord& record) = 0;
  virtual RecordStatus emit_chat(const ChatRecord& record) = 0;
  virtual RecordStatus emit_message(const MessageRecord& record) = 0;
  virtual RecordStatus emit_chat_end() = 0;
};

// The writers of chats and messages, which belong to the social-archive
// readers; a sink without them refuses conversation records as out of order.
class ConversationRecordWriter {
 public:
  virtual ~ConversationRecordWriter() = default;
  virtual RecordStatus write_chat(ProgressiveWriteContext& context, const ChatRecord& record) = 0;
  virtual RecordStatus write_message(ProgressiveWriteContext& context, const MessageRecord& record) = 0;
  virtual RecordStatus write_chat_end(ProgressiveWriteContext& context) = 0;
};

// The weight of a buffered record: 224 plus its texts (24 more per list entry).
std::uint64_t buffered_record_weight(const BufferedRecord& record);

// Writes one buffered record through the writer of its kind.
RecordStatus route_buffered_record(ProgressiveWriteContext& context, const BufferedRecord& record,
                                   ConversationRecordWriter* conversations);

// The bidirectional-control and invisible characters of a text (a byte
// order mark at its very start excepted).
std::uint64_t count_format_characters(std::string_view text);

// What every sink keeps and checks alike.
class SinkCore {
 public:
  explicit SinkCore(std::size_t identity_limit) : identity_limit_(identity_limit) {}

  enum class Slot : std::uint8_t { account, identity, identifier, attribute, relation, file, row, chat, message, chat_end };

  // The common entry: stopped, aborted and phase checks.
  RecordStatus enter(Slot slot) const;
  // Every answer passes here; a stop status makes the sink stop for good.
  RecordStatus answer(RecordStatus status);

  // The slot checks before any write (sizes, references, declarations).
  RecordStatus check_account(const AccountRecord& record) const;
  RecordStatus check_identity(const IdentityRecord& record) const;
  RecordStatus check_identifier(const IdentifierRecord& record) const;
  RecordStatus check_attribute(const AttributeRecord& record) const;
  RecordStatus check_relation(const RelationRecord& record) const;
  RecordStatus check_file(const ArtifactFileRecord& record) const;
  RecordStatus check_row(const ArtifactRowRecord& record) const;
  RecordStatus check_chat(const ChatRecord& record) const;
  RecordStatus check_message(const MessageRecord& record) const;

  // After an accepted record.
  void accepted_account(const AccountRecord& record);
  void accepted_identity(const IdentityRecord& record);
  void accepted_file(const ArtifactFileRecord& record) { files_.emplace(record.file_name, record.file_kind); }
  void accepted_chat() { phase_ = 2; chat_open_ = true; }
  void accepted_chat_end() { chat_open_ = false; }

  // True when the identity record repeats a declared one (same strength and label).
  bool repeats_declared(const IdentityRecord& record) const;
  void abort() { aborted_ = true; }
  bool stopped() const { return stopped_; }
  bool aborted() const { return aborted_; }
  void stop() { stopped_ = true; }
  const std::optional<std::string>& owner_external_id() const { return owner_external_id_; }
  bool is_declared(std::string_view external_id) const { return declared(external_id); }
  bool chat_open() const { return chat_open_; }
  int phase() const { return phase_; }
  std::size_t declared_count() const { return declared_.size(); }

 private:
  bool declared(std::string_view external_id) const { return declared_.contains(external_id); }

  struct Declared {
    std::string strength;
    std::optional<std::string> label;
  };
  std::size_t identity_limit_;
  int phase_ = 0;
  bool chat_open_ = false;
  bool stopped_ = false;
  bool aborted_ = false;
  std::optional<std::string> owner_external_id_;
  std::map<std::string, Declared, std::less<>> declared_;
  std::map<std::string, std::string, std::less<>> files_;
};

// What a finished direct sink hands back.
struct SinkRunResult {
  std::int64_t identities_written = 0;
  std::int64_t chats_written = 0;
  std::int64_t messages_written = 0;
  ChangedIdentifiers changed_identifiers;
  std::uint64_t format_characters = 0;
};

// Writes each accepted record at once through the record writers.
class DirectRecordSink final : public ProgressiveSourceAdapter {
 public:
  DirectRecordSink(ProgressiveWriteContext& context, ConversationRecordWriter* conversations,
                   std::size_t identity_limit = kArchiveIdentityLimit)
      : context_(context), conversations_(conversations), core_(identity_limit) {}
  RecordStatus emit_account(const AccountRecord& record) override;
  RecordStatus emit_identity(const IdentityRecord& record) override;
  RecordStatus emit_identifier(const IdentifierRecord& record) override;
  RecordStatus emit_attribute(const AttributeRecord& record) override;
  RecordStatus emit_relation(const RelationRecord& record) override;
  RecordStatus emit_artifact_file(const ArtifactFileRecord& record) override;
  RecordStatus emit_artifact_row(const ArtifactRowRecord& record) override;
  RecordStatus emit_chat(const ChatRecord& record) override;
  RecordStatus emit_message(const MessageRecord& record) override;
  RecordStatus emit_chat_end() override;
  SinkCore& core() { return core_; }
  std::uint64_t format_characters() const { return format_characters_; }

  // Whether the walk ended whole: an account came, no chat is left open and
  // the owner's identity was declared.
  RecordStatus finish_status() const;
  // Ends the sink: the run's totals, or the status that stopped it. Later
  // records are refused as out of order.
  std::expected<SinkRunResult, RecordStatus> finish();

 private:
  // A stop status a writer answered, kept for `finish`.
  RecordStatus written(RecordStatus status);
  std::optional<RecordStatus> writer_failure_;
  void count_format(std::string_view text);
  void count_format(const std::optional<std::string>& text) {
    if (text) count_format(std::string_view(*text));
  }

  ProgressiveWriteContext& context_;
  ConversationRecordWriter* conversations_;
  SinkCore core_;
  std::uint64_t format_characters_ = 0;
};

// Keeps accepted records and hands them to `flush` in batches of at most
// `batch_limit` records and 4 MiB of weight. The flush writes one batch in
// one transaction (`write_buffered_batch` is the usual body).
class BufferedRecordSink final : public ProgressiveSourceAdapter {
 public:
  using Flush = std::function<StoreStatus(const std::vector<BufferedRecord>& batch)>;
  BufferedRecordSink(Flush flush, std::size_t batch_limit, import_sink::CancelFlags flags,
                     std::size_t identity_limit = kArchiveIdentityLimit)
      : flush_(std::move(flush)), batch_limit_(batch_limit), flags_(std::move(flags)), core_(identity_limit) {}
  RecordStatus emit_account(const AccountRecord& record) override;
  RecordStatus emit_identity(const IdentityRecord& record) override;
  RecordStatus emit_identifier(const IdentifierRecord& record) override;
  RecordStatus emit_attribute(const AttributeRecord& record) override;
  RecordStatus emit_relation(const RelationRecord& record) override;
  RecordStatus emit_artifact_file(const ArtifactFileRecord& record) override;
  RecordStatus emit_artifact_row(const ArtifactRowRecord& record) override;
  RecordStatus emit_chat(const ChatRecord& record) override;
  RecordStatus emit_message(const MessageRecord& record) override;
  RecordStatus emit_chat_end() override;

  // Writes what is buffered (the run calls it at the end).
  StoreStatus flush();
  const std::optional<StoreError>& flush_error() const { return flush_error_; }
  std::size_t buffered() const { return buffer_.size(); }
  std::uint64_t buffered_bytes() const { return buffered_bytes_; }
  SinkCore& core() { return core_; }

 private:
  RecordStatus push(BufferedRecord record);

  Flush flush_;
  std::size_t batch_limit_;
  import_sink::CancelFlags flags_;
  SinkCore core_;
  std::vector<BufferedRecord> buffer_;
  std::uint64_t buffered_bytes_ = 0;
  std::optional<StoreError> flush_error_;
};

// One batch in one transaction on the context's connection: every record
// through its writer, then the changed identifiers' frequency and one
// covered change-sequence step. A stop status of a record is a store error:
// "cancelled", "database_error" for a storage failure, else
// "invalid_selection". Nothing of a failed batch stays.
StoreStatus write_buffered_batch(ProgressiveWriteContext& context, const std::vector<BufferedRecord>& batch,
                                 ConversationRecordWriter* conversations);

// Checks records without writing them, also against the account and the
// identities already stored, reporting progress every 256 records.
class ValidatingRecordSink final : public ProgressiveSourceAdapter {
 public:
  using Report = std::function<StoreStatus(std::uint64_t checked)>;
  ValidatingRecordSink(Connection& connection, import_sink::CancelFlags flags, Report report,
                       std::size_t identity_limit = kArchiveIdentityLimit)
      : connection_(connection), flags_(std::move(flags)), report_(std::move(report)), core_(identity_limit) {}
  RecordStatus emit_account(const AccountRecord& record) override;
  RecordStatus emit_identity(const IdentityRecord& record) override;
  RecordStatus emit_identifier(const IdentifierRecord& record) override;
  RecordStatus emit_attribute(const AttributeRecord& record) override;
  RecordStatus emit_relation(const RelationRecord& record) override;
  RecordStatus emit_artifact_file(const ArtifactFileRecord& record) override;
  RecordStatus emit_artifact_row(const ArtifactRowRecord& record) override;
  RecordStatus emit_chat(const ChatRecord& record) override;
  RecordStatus emit_message(const MessageRecord& record) override;
  RecordStatus emit_chat_end() override;

  // The per-record progress hook.
  RecordStatus tick_progressive_import();
  const std::optional<StoreError>& report_error() const { return report_error_; }
  std::uint64_t checked() const { return checked_; }

 private:
  Connection& connection_;
  import_sink::CancelFlags flags_;
  Report report_;
  SinkCore core_;
  std::optional<std::string> platform_;
  std::optional<std::string> account_external_id_;
  std::optional<std::string> owner_external_id_;
  std::uint64_t checked_ = 0;
  std::optional<StoreError> report_error_;
};

}  // namespace velk::graph
