#include "velk-graph/src/layers/group_tier_layers.h"

#include <limits>

#include "velk-graph/src/ingest/import_sink/chat_aggregates.h"

namespace velk::graph {
namespace {

bool cancelled(std::span<const CancellationToken> run) {
  for (const auto& token : run) {
    if (token && token->load()) return true;
  }
  return false;
}

std::int64_t saturating_sum(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}

// Group container kinds; the shared ones name one server event by its id in
// every account.
constexpr std::string_view kTelegramGroupRows = R"SQL(
WITH group_event_source AS MATERIALIZED (
  SELECT author.person_id AS person_id, account.platform AS platform, chat.external_id AS chat_external_id,
         message.id AS message_id, message.external_id AS message_external_id, message.occurred_at AS occurred_at,
         message.message_type AS message_type, revision.content_hash AS content_hash,
         revision.revision_no AS revision_no, revision.edited_at AS edited_at,
         account.platform || ':' || account.id AS account_key, account.external_id AS account_external_id,
         CASE WHEN chat.kind IN ('private_supergroup','public_supergroup','private_channel','public_channel')
                   AND message.external_id <> '' AND message.external_id NOT GLOB '*[^0-9]*'
              THEN 'shared' ELSE 'account:' || account.id END AS event_scope,
         CASE WHEN chat.kind IN ('private_supergroup','public_supergroup','private_channel','public_channel')
                   AND message.external_id <> '' AND message.external_id NOT GLOB '*[^0-9]*'
              THEN message.external_id ELSE CAST(message.id AS TEXT) END AS event_key
  FROM chat
  JOIN source_account account ON account.id = chat.account_id
  JOIN message INDEXED BY message_by_chat_time ON message.chat_id = chat.id
  JOIN source_identity author ON author.id = message.author_identity_id
  LEFT JOIN message_revision revision ON revision.id = message.current_revision_id
  WHERE account.platform = 'telegram'
    AND chat.kind IN ('private_group','private_supergroup','public_supergroup','private_channel','public_channel')
    AND author.person_id IS NOT NULL
), group_event_claim AS (
  SELECT platform, chat_external_id, event_scope, event_key,
         CASE WHEN COUNT(DISTINCT person_id) = 1 THEN MAX(person_id) END AS person_id,
         COUNT(DISTINCT person_id) > 1 AS author_conflict
  FROM group_event_source GROUP BY platform, chat_external_id, event_scope, event_key
), ranked_group_events AS (
  SELECT source.*, ROW_NUMBER() OVER (
           PARTITION BY platform, chat_external_id, event_scope, event_key
           ORDER BY COALESCE(edited_at, occurred_at, -1) DESC, revision_no DESC, content_hash DESC,
                    account_external_id, message_id) AS copy_rank
  FROM group_event_source source
), canonical_group_events AS (
  SELECT ranked.*, claim.person_id AS claim_person,
         ranked.message_type IN ('message','media') AS authored
  FROM ranked_group_events ranked
  JOIN group_event_claim claim USING (platform, chat_external_id, event_scope, event_key)
  WHERE ranked.copy_rank = 1 AND claim.person_id IS NOT NULL AND NOT claim.author_conflict
), latest AS (
  SELECT canonical_group_events.*, ROW_NUMBER() OVER (
           PARTITION BY claim_person, platform, chat_external_id
           ORDER BY authored DESC, occurred_at DESC, message_external_id DESC, message_id DESC) AS newest
  FROM canonical_group_events
), copy_keys AS (
  SELECT claim.person_id, source.platform, source.chat_external_id,
         group_concat(DISTINCT source.account_key ORDER BY source.account_key) AS account_keys
  FROM group_event_source source
  JOIN group_event_claim claim USING (platform, chat_external_id, event_scope, event_key)
  WHERE claim.person_id IS NOT NULL AND NOT claim.author_conflict
  GROUP BY claim.person_id, source.platform, source.chat_external_id
)
INSERT INTO person_group_aggregate(person_id, platform, chat_external_id, message_count, first_interaction_at,
                                   last_interaction_at, latest_message_id, account_keys)
SELECT latest.claim_person, latest.platform, latest.chat_external_id, SUM(latest.authored),
       MIN(CASE WHEN latest.authored THEN latest.occurred_at END),
       MAX(CASE WHEN latest.authored THEN latest.occurred_at END),
       MAX(CASE WHEN latest.authored AND latest.newest = 1 THEN latest.message_id END),
       COALESCE(MAX(keys.account_keys), '')
FROM latest
LEFT JOIN copy_keys keys ON keys.person_id = latest.claim_person AND keys.platform = latest.platform
                         AND keys.chat_external_id = latest.chat_external_id
GROUP BY latest.claim_person, latest.platform, latest.chat_external_id
)SQL";

}  // namespace

StoreResult<bool> person_group_layer_stale(Connection& connection) {
  return connection.query_bool(
      "SELECT (EXISTS (SELECT 1 FROM chat WHERE kind IN ('twitter_conversation','facebook_conversation'))"
      "  OR EXISTS (SELECT 1 FROM gmail_mail))"
      " AND NOT EXISTS (SELECT 1 FROM derived_layer_state state"
      "  WHERE state.layer = 'person_group_aggregate' AND state.version = ?1"
      "   AND state.source_change_seq = (SELECT seq FROM source_change_state WHERE id = 'default'))",
      kPersonGroupLayerVersion);
}

StoreResult<std::int64_t> rebuild_telegram_group_rows(Connection& connection) {
  if (auto s = connection.exec(kTelegramGroupRows); !s) return fail(s.error());
  return connection.changes();
}

StoreStatus rebuild_group_tier_layers(const Store& store, std::int64_t now, std::span<const CancellationToken> run) {
  if (cancelled(run)) return fail(StoreErrorKind::cancelled);
  auto pooled = store.connection();
  if (!pooled) return fail(pooled.error());
  Connection& c = **pooled;
  if (auto s = c.exec("BEGIN IMMEDIATE"); !s) return s;
  auto body = [&]() -> StoreStatus {
    if (auto s = c.exec("DELETE FROM person_group_aggregate WHERE platform = 'telegram'"); !s) return s;
    if (auto s = c.exec("DELETE FROM person_channel_aggregate WHERE channel = 'telegram_direct'"); !s) return s;
    auto groups = rebuild_telegram_group_rows(c);
    if (!groups) return fail(groups.error());
    if (cancelled(run)) return fail(StoreErrorKind::cancelled);
    auto direct = import_sink::rebuild_telegram_direct_channels(c, "1");
    if (!direct) return fail(direct.error());
    const std::int64_t rows = saturating_sum(
        *groups, static_cast<std::int64_t>(std::min<std::uint64_t>(*direct, std::numeric_limits<std::int64_t>::max())));
    auto seq = c.query_int64("SELECT seq FROM source_change_state WHERE id = 'default'");
    if (!seq) return fail(seq.error());
    if (auto s = c.execute(
            "INSERT INTO derived_layer_state(layer, version, rows_written, rebuilt_at, source_change_seq) "
            "VALUES ('person_group_aggregate', ?1, ?2, ?3, ?4) ON CONFLICT(layer) DO UPDATE SET "
            "version = excluded.version, rows_written = excluded.rows_written, rebuilt_at = excluded.rebuilt_at, "
            "source_change_seq = excluded.source_change_seq",
            kPersonGroupLayerVersion, rows, now, *seq);
        !s) {
      return s;
    }
    if (auto s = c.exec("DELETE FROM person_dirty_layer WHERE layer IN ('group','tier')"); !s) return s;
    if (cancelled(run)) return fail(StoreErrorKind::cancelled);
    return c.exec("COMMIT");
  };
  auto status = body();
  if (!c.autocommit()) (void)c.exec("ROLLBACK");
  return status;
}

}  // namespace velk::graph
