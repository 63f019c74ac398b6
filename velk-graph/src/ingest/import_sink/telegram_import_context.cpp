#include "velk-graph/src/ingest/import_sink/telegram_import_context.h"

#include "velk-graph/src/identity/attribute_observation.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/ingest/import_sink/address_book_rows.h"
#include "velk-graph/src/ingest/import_sink/export_text.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid_v7.h"

namespace velk::graph::import_sink {
namespace {

ChatStatsMode stats_mode_of(ChatClass chat_class) {
  switch (chat_class) {
    case ChatClass::direct:
      return ChatStatsMode::aggregate;
    case ChatClass::private_group:
      return ChatStatsMode::per_author;
    case ChatClass::other:
      break;
  }
  return ChatStatsMode::none;
}

struct StoredChat {
  std::string kind;
  std::optional<std::int64_t> direct_peer;
};

StoreResult<std::optional<StoredChat>> read_stored_chat(Connection& connection, std::int64_t account_id,
                                                        std::string_view external_id) {
  auto stmt = connection.cached("SELECT kind, direct_peer_identity_id FROM chat WHERE account_id = ?1 AND external_id = ?2");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(account_id, external_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredChat>{};
  StoredChat stored{stmt->column_text_or_empty(0), std::nullopt};
  if (!stmt->column_is_null(1)) stored.direct_peer = stmt->column_int64(1);
  return std::optional<StoredChat>{std::move(stored)};
}

StoreResult<std::int64_t> upsert_chat_row(Connection& connection, std::int64_t account_id,
                                          const TelegramChatHeader& header, std::string_view container_kind,
                                          std::optional<std::int64_t> direct_peer) {
  auto public_id = new_uuid_v7();
  if (!public_id) return fail(public_id.error());
  {
    auto stmt = connection.cached(
        "INSERT INTO chat(public_id, account_id, external_id, kind, container_kind, label, direct_peer_identity_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(account_id, external_id) DO UPDATE SET "
        "kind = excluded.kind, container_kind = excluded.container_kind, "
        "label = COALESCE(excluded.label, chat.label), "
        "direct_peer_identity_id = COALESCE(excluded.direct_peer_identity_id, chat.direct_peer_identity_id) "
        "WHERE chat.kind IS NOT excluded.kind OR chat.container_kind IS NOT excluded.container_kind "
        "OR chat.label IS NOT COALESCE(excluded.label, chat.label) "
        "OR chat.direct_peer_identity_id IS NOT COALESCE(excluded.direct_peer_identity_id, "
        "chat.direct_peer_identity_id) RETURNING id");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(*public_id, account_id, header.external_id, header.kind, container_kind, header.label,
                                direct_peer);
        !b) {
      return fail(b.error());
    }
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) return stmt->column_int64(0);
  }
  return connection.query_int64("SELECT id FROM chat WHERE account_id = ?1 AND external_id = ?2", account_id,
                                header.external_id);
}

}  // namespace

ImportedMessage imported_message_of(ExportMessage&& message) {
  ImportedMessage out;
  out.occurred_at = message.occurred_at;
  out.edited_at = message.edited_at;
  out.external_id = std::move(message.external_id);
  out.message_type = std::move(message.message_type);
  out.content_hash = std::move(message.content_hash);
  out.payload_metadata_json = std::move(message.payload_metadata_json);
  out.relations = std::move(message.relations);
  if (message.author_external_id) {
    out.author = MessageAuthorRef{std::move(*message.author_external_id), std::move(message.author_label)};
  }
  out.content_text = std::move(message.content_text);
  out.search_text = std::move(message.search_text);
  return out;
}

TelegramImportContext::TelegramImportContext(Connection& connection, TelegramImportSettings settings,
                                             Publish publish)
    : connection_(connection),
      settings_(std::move(settings)),
      publish_(std::move(publish)),
      writer_(connection, settings_.account_id, settings_.owner_identity_id, settings_.artifact_id, false,
              settings_.stop_chain, settings_.drop_seen_table, settings_.restore_edge_index) {}

StoreStatus TelegramImportContext::check_cancel() const {
  if (any_cancelled(settings_.stop_chain)) return fail(StoreErrorKind::cancelled);
  return {};
}

StoreStatus TelegramImportContext::outside_chat() const {
  if (auto s = check_cancel(); !s) return s;
  if (open_) return fail(StoreErrorKind::schema_error);
  return {};
}

void TelegramImportContext::touch(std::int64_t identifier_id) {
  ChangedIdentifiers& touched = writer_.touched_identifiers();
  if (touched.size() <= kTouchedIdentifierCap) touched.insert(identifier_id);
}

void TelegramImportContext::publish_progress() {
  if (!publish_) return;
  publish_(ImportProgress{0, settings_.total_bytes, chats_opened_, messages_processed_, 0, ImportPhase::importing});
}

StoreStatus TelegramImportContext::owner(const TelegramOwner& owner) {
  if (auto s = check_cancel(); !s) return s;
  if (owner.external_id != settings_.owner_external_id) return fail(StoreErrorKind::owner_invariant);
  return {};
}

StoreStatus TelegramImportContext::owner_phone(std::string_view phone) {
  if (auto s = outside_chat(); !s) return s;
  auto recorded = record_export_owner_phone(connection_, settings_.owner_identity_id, settings_.artifact_id,
                                            settings_.artifact_created_at, phone);
  if (!recorded) return fail(recorded.error());
  if (*recorded) touch(**recorded);
  return {};
}

StoreStatus TelegramImportContext::owner_bio(std::string_view bio) {
  if (auto s = outside_chat(); !s) return s;
  auto recorded =
      record_archive_bio(connection_, settings_.account_id, settings_.owner_external_id, bio, settings_.artifact_id);
  if (!recorded) return fail(recorded.error());
  return {};
}

StoreStatus TelegramImportContext::contact(const ContactRow& row) {
  if (auto s = outside_chat(); !s) return s;
  if (!settings_.address_book_account_id) return fail(StoreErrorKind::schema_error);
  auto touched = import_address_book_row(connection_, settings_.pending_mode, *settings_.address_book_account_id,
                                         settings_.artifact_id, settings_.artifact_created_at, row);
  if (!touched) return fail(touched.error());
  for (std::int64_t id : *touched) touch(id);
  return {};
}

StoreStatus TelegramImportContext::top_peer(const TopPeerEntry& entry) {
  if (auto s = outside_chat(); !s) return s;
  writer_.top_peers().push_back(entry);
  return {};
}

StoreStatus TelegramImportContext::flush() {
  if (auto s = writer_.flush(); !s) return s;
  publish_progress();
  return check_cancel();
}

StoreStatus TelegramImportContext::chat_start(const TelegramChatHeader& header) {
  if (auto s = check_cancel(); !s) return s;
  if (auto s = flush(); !s) return s;
  if (open_) return fail(StoreErrorKind::schema_error);
  std::optional<std::int64_t> direct_peer;
  if (header.kind == "personal_chat") {
    std::optional<std::string_view> label;
    if (header.label) label = *header.label;
    auto peer = upsert_export_identity(writer_.identity_cache(), connection_, settings_.account_id,
                                       telegram_user_external_id(header.external_id), label, settings_.artifact_id);
    if (!peer) return fail(peer.error());
    direct_peer = peer->identity_id;
  }
  auto stored = read_stored_chat(connection_, settings_.account_id, header.external_id);
  if (!stored) return fail(stored.error());
  const std::string_view container = container_kind_of(header.kind);
  auto chat_id = upsert_chat_row(connection_, settings_.account_id, header, container, direct_peer);
  if (!chat_id) return fail(chat_id.error());
  if (auto s = connection_.execute("INSERT OR IGNORE INTO chat_artifact_observation(chat_id, artifact_id) VALUES (?1, ?2)",
                                   *chat_id, settings_.artifact_id);
      !s) {
    return s;
  }
  OpenChat chat;
  chat.direct_peer = direct_peer;
  chat.external_id = header.external_id;
  chat.chat_id = *chat_id;
  chat.is_group = container == "group";
  chat.chat_class = chat_class_of(header.kind);
  chat.changed = *stored && ((*stored)->kind != header.kind || (*stored)->direct_peer != direct_peer);
  writer_.begin_chat(chat.chat_id, stats_mode_of(chat.chat_class), direct_peer);
  open_ = std::move(chat);
  ++chats_opened_;
  return {};
}

StoreStatus TelegramImportContext::message(ExportMessage&& message) {
  if (auto s = check_cancel(); !s) return s;
  if (!open_) return fail(StoreErrorKind::schema_error);
  ChatRange::widen(open_->range, message.external_id, message.occurred_at);
  ChatRef chat{open_->external_id, open_->chat_id, open_->is_group};
  ++messages_processed_;
  if (writer_.buffered() + 1 >= MessageBatchWriter::kBatchSize) {
    if (auto s = writer_.push(std::move(chat), imported_message_of(std::move(message))); !s) return s;
    publish_progress();
    return check_cancel();
  }
  return writer_.push(std::move(chat), imported_message_of(std::move(message)));
}

StoreStatus TelegramImportContext::apply_statistics(bool final) {
  ClosedChat closed;
  closed.direct_peer = open_->direct_peer;
  closed.chat_id = open_->chat_id;
  closed.chat_class = open_->chat_class;
  const ChatAggregate& aggregate = writer_.chat_aggregate();
  closed.entries = aggregate.message_count;
  closed.first_at = aggregate.earliest_occurred_at;
  closed.last_at = aggregate.latest_occurred_at;
  closed.lowest_message_id = aggregate.timeline.lowest_message_id;
  closed.needs_rebuild = aggregate.timeline.incomplete;
  closed.events.reserve(aggregate.timeline.points.size());
  for (const ChatTimeline::Point& point : aggregate.timeline.points) {
    closed.events.push_back(ConversationEvent{point.at, point.direction == 1});
  }
  const AuthorActivityMap& authors = writer_.author_activity();
  for (const auto& [author, activity] : authors.authors) {
    closed.senders.emplace(author,
                           SenderStats{activity.message_count, activity.latest_occurred_at, activity.earliest_occurred_at});
  }
  // The writer marks the author map incomplete exactly when a stored message
  // of the chat was revised, in every statistics mode.
  closed.changed = open_->changed || authors.incomplete;
  if (auto s = apply_closed_chat_aggregates(connection_, settings_.account_id, settings_.owner_identity_id, closed,
                                            settings_.unique_index, true);
      !s) {
    return s;
  }
  if (!final) {
    writer_.begin_chat(open_->chat_id, stats_mode_of(open_->chat_class), open_->direct_peer);
    open_->changed = false;
  }
  return {};
}

StoreStatus TelegramImportContext::chat_end() {
  if (auto s = check_cancel(); !s) return s;
  if (auto s = flush(); !s) return s;
  if (!open_) return fail(StoreErrorKind::schema_error);
  if (auto s = record_chat_range(connection_, open_->chat_id, settings_.artifact_id, open_->range,
                                 settings_.pending_mode);
      !s) {
    return s;
  }
  if (auto s = apply_statistics(true); !s) return s;
  open_.reset();
  return check_cancel();
}

StoreStatus TelegramImportContext::apply(StreamRecord&& record) {
  if (auto s = check_cancel(); !s) return s;
  return std::visit(
      [this](auto&& item) -> StoreStatus {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, OwnerRecord>) {
          return owner(item.owner);
        } else if constexpr (std::is_same_v<T, OwnerPhoneRecord>) {
          return owner_phone(item.phone);
        } else if constexpr (std::is_same_v<T, OwnerBioRecord>) {
          return owner_bio(item.bio);
        } else if constexpr (std::is_same_v<T, ContactRow>) {
          return contact(item);
        } else if constexpr (std::is_same_v<T, TelegramChatHeader>) {
          return chat_start(item);
        } else if constexpr (std::is_same_v<T, ExportMessage>) {
          return message(std::move(item));
        } else {
          return chat_end();
        }
      },
      std::move(record));
}

StoreStatus TelegramImportContext::end_slice() {
  if (auto s = flush(); !s) return s;
  if (open_) {
    if (auto s = apply_statistics(false); !s) return s;
  }
  ChangedIdentifiers& touched = writer_.touched_identifiers();
  if (auto s = refresh_identifier_frequency(connection_, touched); !s) return s;
  touched.clear();
  return {};
}

StoreStatus TelegramImportContext::finish() {
  if (auto s = check_cancel(); !s) return s;
  return writer_.finish();
}

}  // namespace velk::graph::import_sink
