#include "velk-graph/src/ingest/import_sink/chat_aggregates.h"

#include <algorithm>
#include <charconv>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::import_sink {
namespace {

// Joins fixed SQL pieces (appending avoids a false array-bounds warning of
// the compiler on chained string concatenation).
std::string sql_of(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out.append(piece);
  return out;
}

std::optional<std::int64_t> decimal_id(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

StoreResult<std::optional<std::int64_t>> optional_time(Connection& connection, std::string_view sql,
                                                       auto... args) {
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row || stmt->column_is_null(0)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{stmt->column_int64(0)};
}

constexpr std::string_view kStoredChannelRow =
    "FROM chat JOIN source_identity peer ON peer.id = chat.direct_peer_identity_id "
    "JOIN person_channel_aggregate channel ON channel.person_id = peer.person_id "
    "AND channel.channel = 'telegram_direct' AND channel.conversation = chat.public_id WHERE chat.id = ?1";

constexpr std::string_view kEdgeInsert =
    "INSERT INTO graph_edge_aggregate( account_id, edge_kind, source_identity_id, target_identity_id, "
    "target_chat_id, message_count, last_interaction_at, first_interaction_at ) ";

constexpr std::string_view kEdgeMerge =
    " ON CONFLICT DO UPDATE SET message_count = graph_edge_aggregate.message_count + excluded.message_count, "
    "last_interaction_at = CASE WHEN graph_edge_aggregate.last_interaction_at IS NULL THEN "
    "excluded.last_interaction_at WHEN excluded.last_interaction_at IS NULL THEN "
    "graph_edge_aggregate.last_interaction_at ELSE MAX(graph_edge_aggregate.last_interaction_at, "
    "excluded.last_interaction_at) END, first_interaction_at = CASE WHEN graph_edge_aggregate.first_interaction_at "
    "IS NULL THEN excluded.first_interaction_at WHEN excluded.first_interaction_at IS NULL THEN "
    "graph_edge_aggregate.first_interaction_at ELSE MIN(graph_edge_aggregate.first_interaction_at, "
    "excluded.first_interaction_at) END";

StoreStatus rebuild_direct_channel(Connection& connection, std::int64_t chat_id) {
  if (auto s = connection.execute(
          "DELETE FROM person_channel_aggregate WHERE channel = 'telegram_direct' AND person_id = (SELECT "
          "peer.person_id FROM chat JOIN source_identity peer ON peer.id = chat.direct_peer_identity_id WHERE "
          "chat.id = ?1) AND conversation = (SELECT public_id FROM chat WHERE id = ?1)",
          chat_id);
      !s) {
    return s;
  }
  return connection.execute(telegram_direct_rebuild_sql("chat.id = ?1"), chat_id);
}

// The channel step: true when the row was brought up to date incrementally
// or needed nothing, false when it must be rebuilt.
StoreResult<bool> append_direct_channel(Connection& connection, std::int64_t owner_identity_id,
                                        const ClosedChat& chat) {
  if (chat.changed || !chat.first_at || !chat.last_at || !chat.lowest_message_id || chat.needs_rebuild) return false;
  auto stored = connection.cached(
      sql_of({"SELECT channel.person_id, channel.conversation, chat.direct_peer_identity_id, "
              "channel.last_interaction_at, channel.message_count ",
              kStoredChannelRow, " AND chat.kind = 'personal_chat'"}));
  if (!stored) return fail(stored.error());
  if (auto b = stored->bind_all(chat.chat_id); !b) return fail(b.error());
  auto row = stored->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  const std::int64_t person_id = stored->column_int64(0);
  const std::string conversation = stored->column_text_or_empty(1);
  const std::int64_t peer_id = stored->column_int64(2);
  const std::optional<std::int64_t> stored_last =
      stored->column_is_null(3) ? std::nullopt : std::optional<std::int64_t>(stored->column_int64(3));
  const std::int64_t stored_count = stored->column_int64(4);
  stored->reset();

  auto untimed = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM message INDEXED BY message_by_chat_time WHERE message.chat_id = ?1 AND "
      "message.occurred_at IS NULL)",
      chat.chat_id);
  if (!untimed) return fail(untimed.error());
  if (*untimed) return false;
  const bool append = stored_last ? *chat.first_at >= *stored_last : stored_count == 0;
  if (!append) return false;

  auto previous =
      previous_conversation_time(connection, chat.chat_id, *chat.lowest_message_id, owner_identity_id, peer_id);
  if (!previous) return fail(previous.error());
  std::vector<ConversationEvent> events = chat.events;
  std::stable_sort(events.begin(), events.end(),
                   [](const ConversationEvent& a, const ConversationEvent& b) { return a.at < b.at; });
  std::int64_t owner_count = 0;
  std::int64_t peer_count = 0;
  std::int64_t initiated = 0;
  std::optional<std::int64_t> prior = *previous;
  for (const ConversationEvent& event : events) {
    if (event.by_owner) {
      ++owner_count;
      if (!prior || event.at - *prior > kConversationGapSeconds - 1) ++initiated;
    } else {
      ++peer_count;
    }
    prior = event.at;
  }
  auto owner_latest = latest_message_time_of(connection, chat.chat_id, owner_identity_id);
  if (!owner_latest) return fail(owner_latest.error());
  auto peer_latest = latest_message_time_of(connection, chat.chat_id, peer_id);
  if (!peer_latest) return fail(peer_latest.error());
  std::optional<std::int64_t> two_way;
  if (*owner_latest && *peer_latest) two_way = std::min(**owner_latest, **peer_latest);
  if (auto s = connection.execute(
          "UPDATE person_channel_aggregate SET message_count = message_count + ?3, owner_sent_count = "
          "owner_sent_count + ?4, peer_sent_count = peer_sent_count + ?5, first_interaction_at = "
          "COALESCE(MIN(first_interaction_at, ?6), ?6), last_interaction_at = COALESCE(MAX(last_interaction_at, "
          "?7), ?7), owner_initiated_count = owner_initiated_count + ?8, last_two_way_at = ?9 WHERE person_id = ?1 "
          "AND channel = 'telegram_direct' AND conversation = ?2",
          person_id, conversation, chat.entries, owner_count, peer_count, chat.first_at, chat.last_at, initiated,
          two_way);
      !s) {
    return fail(s.error());
  }
  return true;
}

StoreStatus channel_step(Connection& connection, std::int64_t owner_identity_id, const ClosedChat& chat) {
  if (!chat.needs_rebuild && chat.entries == 0) {
    auto exists = connection.query_bool(sql_of({"SELECT EXISTS( SELECT 1 ", kStoredChannelRow, ")"}),
                                        chat.chat_id);
    if (!exists) return fail(exists.error());
    if (*exists) return {};
  }
  auto appended = append_direct_channel(connection, owner_identity_id, chat);
  if (!appended) return fail(appended.error());
  if (*appended) return {};
  return rebuild_direct_channel(connection, chat.chat_id);
}

StoreStatus rebuild_edges(Connection& connection, std::int64_t account_id, const ClosedChat& chat) {
  if (auto s = connection.execute("DELETE FROM graph_edge_aggregate WHERE account_id = ?1 AND target_chat_id = ?2",
                                  account_id, chat.chat_id);
      !s) {
    return s;
  }
  if (chat.chat_class == ChatClass::direct) {
    return connection.execute(
        sql_of({kEdgeInsert,
                "SELECT chat.account_id, 'direct', owner.id, chat.direct_peer_identity_id, chat.id, COUNT(message.id), "
            "MAX(message.occurred_at), MIN(message.occurred_at) FROM chat JOIN source_identity owner ON "
            "owner.account_id = chat.account_id AND owner.is_owner = 1 CROSS JOIN message INDEXED BY "
            "message_by_chat_time WHERE chat.account_id = ?1 AND chat.id = ?2 AND chat.kind = 'personal_chat' AND "
            "chat.direct_peer_identity_id IS NOT NULL AND message.chat_id = chat.id GROUP BY chat.id"}),
        account_id, chat.chat_id);
  }
  if (chat.chat_class == ChatClass::private_group) {
    return connection.execute(
        sql_of({kEdgeInsert,
                "SELECT chat.account_id, 'participated_in', message.author_identity_id, NULL, chat.id, "
            "COUNT(message.id), MAX(message.occurred_at), MIN(message.occurred_at) FROM chat CROSS JOIN message "
            "INDEXED BY message_by_chat_author_time WHERE chat.account_id = ?1 AND chat.id = ?2 AND chat.kind IN "
            "('private_group', 'private_supergroup') AND message.author_identity_id IS NOT NULL AND "
            "message.chat_id = chat.id GROUP BY chat.id, message.author_identity_id"}),
        account_id, chat.chat_id);
  }
  return {};
}

StoreStatus write_group_edges(Connection& connection, std::int64_t account_id, const ClosedChat& chat,
                              bool unique_index) {
  for (const auto& [sender, stats] : chat.senders) {
    if (stats.count < 0) return fail(StoreErrorKind::record_limit);
  }
  auto it = chat.senders.begin();
  while (it != chat.senders.end()) {
    const std::size_t rows =
        std::min<std::size_t>(kEdgeRowsPerStatement, static_cast<std::size_t>(std::distance(it, chat.senders.end())));
    std::string sql(kEdgeInsert);
    sql += "VALUES ";
    for (std::size_t i = 0; i < rows; ++i) {
      const std::size_t p = i * 6;
      if (i > 0) sql += ", ";
      sql += "(?" + std::to_string(p + 1) + ", 'participated_in', ?" + std::to_string(p + 2) + ", NULL, ?" +
             std::to_string(p + 3) + ", ?" + std::to_string(p + 4) + ", ?" + std::to_string(p + 5) + ", ?" +
             std::to_string(p + 6) + ")";
    }
    if (unique_index) sql += kEdgeMerge;
    auto stmt = connection.prepare(sql);
    if (!stmt) return fail(stmt.error());
    int index = 0;
    for (std::size_t i = 0; i < rows; ++i, ++it) {
      const SenderStats& stats = it->second;
      StoreStatus bound = stmt->bind_value(++index, account_id);
      if (bound) bound = stmt->bind_value(++index, it->first);
      if (bound) bound = stmt->bind_value(++index, chat.chat_id);
      if (bound) bound = stmt->bind_value(++index, stats.count);
      if (bound) bound = stmt->bind_value(++index, stats.last_at);
      if (bound) bound = stmt->bind_value(++index, stats.first_at);
      if (!bound) return bound;
    }
    if (auto s = stmt->run(); !s) return s;
  }
  return {};
}

StoreStatus edge_step(Connection& connection, std::int64_t account_id, std::int64_t owner_identity_id,
                      const ClosedChat& chat, bool unique_index) {
  if (chat.changed) return rebuild_edges(connection, account_id, chat);
  if (chat.chat_class == ChatClass::direct) {
    if (chat.entries == 0) return {};
    if (!chat.direct_peer) return fail(StoreErrorKind::schema_error);
    std::string sql(kEdgeInsert);
    sql += "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
    if (unique_index) sql += kEdgeMerge;
    return connection.execute(sql, account_id, "direct", owner_identity_id, *chat.direct_peer, chat.chat_id,
                              chat.entries, chat.last_at, chat.first_at);
  }
  if (chat.chat_class == ChatClass::private_group) return write_group_edges(connection, account_id, chat, unique_index);
  return {};
}

}  // namespace

void ChatRange::widen(std::optional<ChatRange>& range, std::string_view message_external_id,
                      std::optional<std::int64_t> occurred_at) {
  const std::optional<std::int64_t> id = decimal_id(message_external_id);
  if (!id) return;
  if (!range) {
    range = ChatRange{*id, *id, occurred_at, occurred_at};
    return;
  }
  range->min_message_id = std::min(range->min_message_id, *id);
  range->max_message_id = std::max(range->max_message_id, *id);
  if (occurred_at) {
    range->min_occurred_at = range->min_occurred_at ? std::min(*range->min_occurred_at, *occurred_at) : *occurred_at;
    range->max_occurred_at = range->max_occurred_at ? std::max(*range->max_occurred_at, *occurred_at) : *occurred_at;
  }
}

StoreStatus record_chat_range(Connection& connection, std::int64_t chat_id, std::string_view artifact_id,
                              const std::optional<ChatRange>& range, bool pending_mode) {
  if (!range) return {};
  // Two fixed statements: the table name is never built from input.
  static constexpr std::string_view kPending =
      "INSERT INTO import_pending_range( chat_id, artifact_id, min_message_id, max_message_id, min_occurred_at, "
      "max_occurred_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(chat_id, artifact_id) DO UPDATE SET "
      "min_message_id = MIN(min_message_id, excluded.min_message_id), max_message_id = MAX(max_message_id, "
      "excluded.max_message_id), min_occurred_at = COALESCE(MIN(min_occurred_at, excluded.min_occurred_at), "
      "min_occurred_at, excluded.min_occurred_at), max_occurred_at = COALESCE(MAX(max_occurred_at, "
      "excluded.max_occurred_at), max_occurred_at, excluded.max_occurred_at)";
  static constexpr std::string_view kArchive =
      "INSERT INTO archive_chat_range( chat_id, artifact_id, min_message_id, max_message_id, min_occurred_at, "
      "max_occurred_at ) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(chat_id, artifact_id) DO UPDATE SET "
      "min_message_id = MIN(min_message_id, excluded.min_message_id), max_message_id = MAX(max_message_id, "
      "excluded.max_message_id), min_occurred_at = COALESCE(MIN(min_occurred_at, excluded.min_occurred_at), "
      "min_occurred_at, excluded.min_occurred_at), max_occurred_at = COALESCE(MAX(max_occurred_at, "
      "excluded.max_occurred_at), max_occurred_at, excluded.max_occurred_at)";
  return connection.execute(pending_mode ? kPending : kArchive, chat_id, artifact_id, range->min_message_id,
                            range->max_message_id, range->min_occurred_at, range->max_occurred_at);
}

ChatClass chat_class_of(std::string_view kind) {
  if (kind == "personal_chat") return ChatClass::direct;
  if (kind == "private_group" || kind == "private_supergroup") return ChatClass::private_group;
  return ChatClass::other;
}

std::string_view container_kind_of(std::string_view kind) {
  if (kind.find("channel") != std::string_view::npos) return "channel";
  if (kind.find("group") != std::string_view::npos) return "group";
  return "dm";
}

StoreStatus apply_closed_chat_aggregates(Connection& connection, std::int64_t account_id,
                                         std::int64_t owner_identity_id, const ClosedChat& chat, bool unique_index,
                                         bool channel) {
  if (channel && chat.chat_class == ChatClass::direct) {
    if (auto s = channel_step(connection, owner_identity_id, chat); !s) return s;
  }
  return edge_step(connection, account_id, owner_identity_id, chat, unique_index);
}

std::string telegram_direct_rebuild_sql(std::string_view filter) {
  const std::string opens =
      "(ROW_NUMBER() OVER turn = 1 OR occurred_at - LAG(occurred_at) OVER turn >= " +
      std::to_string(kConversationGapSeconds) + ")";
  std::string sql =
      "WITH scoped AS MATERIALIZED (\n"
      "  SELECT chat.id AS chat_id, chat.public_id AS conversation, chat.account_id,\n"
      "         chat.direct_peer_identity_id AS peer_identity_id, peer.person_id, owner.id AS owner_identity_id\n"
      "  FROM chat\n"
      "  JOIN source_identity peer ON peer.id = chat.direct_peer_identity_id\n"
      "  JOIN source_identity owner ON owner.account_id = chat.account_id AND owner.is_owner = 1\n"
      "  WHERE chat.kind = 'personal_chat' AND peer.is_owner = 0 AND peer.person_id IS NOT NULL AND (";
  sql += filter;
  sql +=
      ")\n"
      "), entry AS (\n"
      "  SELECT scoped.person_id, scoped.conversation, scoped.account_id, message.id AS message_id,\n"
      "         message.occurred_at,\n"
      "         COALESCE(message.message_type = 'message' AND message.author_identity_id = scoped.owner_identity_id, "
      "0) AS owner_sent,\n"
      "         COALESCE(message.message_type = 'message' AND message.author_identity_id = scoped.peer_identity_id, "
      "0) AS peer_sent\n"
      "  FROM scoped LEFT JOIN message INDEXED BY message_by_chat_time ON message.chat_id = scoped.chat_id\n"
      "), sequenced AS (\n"
      "  SELECT entry.*, ";
  sql += opens;
  sql +=
      " AS opens FROM entry\n"
      "  WINDOW turn AS (PARTITION BY person_id, conversation, owner_sent OR peer_sent\n"
      "                  ORDER BY occurred_at IS NULL, occurred_at, message_id)\n"
      ")\n"
      "INSERT INTO person_channel_aggregate(\n"
      "  person_id, channel, conversation, message_count, owner_sent_count, peer_sent_count, interaction_count,\n"
      "  first_interaction_at, last_interaction_at, account_keys, owner_initiated_count, last_two_way_at\n"
      ")\n"
      "SELECT person_id, 'telegram_direct', conversation, COUNT(message_id), SUM(owner_sent), SUM(peer_sent), 0,\n"
      "       MIN(occurred_at), MAX(occurred_at), 'telegram:' || MAX(account_id),\n"
      "       COALESCE(SUM(owner_sent AND opens), 0),\n"
      "       MIN(MAX(CASE WHEN owner_sent THEN occurred_at END), MAX(CASE WHEN peer_sent THEN occurred_at END))\n"
      "FROM sequenced GROUP BY person_id, conversation";
  return sql;
}

StoreResult<std::uint64_t> rebuild_telegram_direct_channels(Connection& connection, std::string_view filter) {
  auto stmt = connection.prepare(telegram_direct_rebuild_sql(filter));
  if (!stmt) return fail(stmt.error());
  if (stmt->parameter_count() != 0) return fail(StoreErrorKind::invalid_selection);
  if (auto s = stmt->run(); !s) return fail(s.error());
  return static_cast<std::uint64_t>(connection.changes());
}

StoreResult<std::optional<std::int64_t>> previous_conversation_time(Connection& connection, std::int64_t chat_id,
                                                                    std::int64_t message_id,
                                                                    std::int64_t owner_identity_id,
                                                                    std::int64_t peer_identity_id) {
  return optional_time(connection,
                       "SELECT message.occurred_at FROM message INDEXED BY message_by_chat_time WHERE "
                       "message.chat_id = ?1 AND message.id < ?2 AND message.message_type = 'message' AND "
                       "message.author_identity_id IN (?3, ?4) ORDER BY message.occurred_at DESC, message.id DESC "
                       "LIMIT 1",
                       chat_id, message_id, owner_identity_id, peer_identity_id);
}

StoreResult<std::optional<std::int64_t>> latest_message_time_of(Connection& connection, std::int64_t chat_id,
                                                                std::int64_t author_identity_id) {
  return optional_time(connection,
                       "SELECT message.occurred_at FROM message INDEXED BY message_by_chat_author_time WHERE "
                       "message.chat_id = ?1 AND message.author_identity_id = ?2 AND message.message_type = "
                       "'message' ORDER BY message.occurred_at DESC, message.id DESC LIMIT 1",
                       chat_id, author_identity_id);
}

}  // namespace velk::graph::import_sink
