#pragma once
// The graph a Telegram import leaves, as text that two workspaces can be
// compared by: messages with their current revision, chats, identities,
// observations, ranges, aggregates, edges, top peers, the search index,
// live-export gaps and the artifact's counters.
#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::test {

inline std::string telegram_graph_dump(Connection& c) {
  // Random ids (public ids, artifact and attempt ids, row ids) are left out
  // or named through their natural keys; so are the observation times,
  // which are the artifact's creation time.
  static const char* const kQueries[] = {
      "SELECT c.external_id, c.kind, c.container_kind, ifnull(c.label,'-'), ifnull(p.external_id,'-'), "
      "(SELECT COUNT(*) FROM chat_artifact_observation o WHERE o.chat_id = c.id) FROM chat c "
      "LEFT JOIN source_identity p ON p.id = c.direct_peer_identity_id ORDER BY 1",
      "SELECT a.platform, a.external_id, i.external_id, ifnull(i.label,'-'), i.is_owner, i.strength, "
      "(SELECT COUNT(*) FROM identity_artifact_observation o WHERE o.identity_id = i.id) FROM source_identity i "
      "JOIN source_account a ON a.id = i.account_id ORDER BY 1, 2, 3",
      "SELECT c.external_id, m.external_id, m.message_type, ifnull(au.external_id,'-'), ifnull(m.occurred_at,'-'), "
      "r.content_hash, r.revision_no, ifnull(r.search_text,'-'), r.payload_metadata_json, "
      "(SELECT COUNT(*) FROM message_revision x WHERE x.message_id = m.id), "
      "(SELECT COUNT(*) FROM message_artifact_observation o WHERE o.message_id = m.id) FROM message m "
      "JOIN chat c ON c.id = m.chat_id LEFT JOIN source_identity au ON au.id = m.author_identity_id "
      "JOIN message_revision r ON r.id = m.current_revision_id ORDER BY 1, 2",
      "SELECT i.external_id, f.kind, f.value_norm, ii.display_value, ii.label, ii.provenance, "
      "replace(replace(ii.observation_key, (SELECT id FROM artifact_blob), 'A'), i.public_id, 'P'), "
      "f.frequency_generic FROM identity_identifier ii JOIN source_identity i ON i.id = ii.identity_id "
      "JOIN identifier f ON f.id = ii.identifier_id ORDER BY 1, 7",
      "SELECT i.external_id, a.field, a.value, a.provenance, replace(a.observation_key, (SELECT id FROM "
      "artifact_blob), 'A') FROM identity_attribute_observation a JOIN source_identity i ON i.id = "
      "a.identity_id ORDER BY 1, 2, 5",
      "SELECT c.external_id, r.min_message_id, r.max_message_id, ifnull(r.min_occurred_at,'-'), "
      "ifnull(r.max_occurred_at,'-') FROM archive_chat_range r JOIN chat c ON c.id = r.chat_id ORDER BY 1",
      "SELECT c.external_id, a.channel, a.message_count, a.owner_sent_count, a.peer_sent_count, a.interaction_count, "
      "ifnull(a.first_interaction_at,'-'), ifnull(a.last_interaction_at,'-'), a.owner_initiated_count, "
      "ifnull(a.last_two_way_at,'-') FROM person_channel_aggregate a JOIN chat c ON c.public_id = a.conversation "
      "ORDER BY 1",
      "SELECT e.edge_kind, s.external_id, ifnull(t.external_id,'-'), c.external_id, e.message_count, "
      "ifnull(e.last_interaction_at,'-'), ifnull(e.first_interaction_at,'-') FROM graph_edge_aggregate e "
      "JOIN source_identity s ON s.id = e.source_identity_id LEFT JOIN source_identity t ON t.id = "
      "e.target_identity_id JOIN chat c ON c.id = e.target_chat_id ORDER BY 1, 2, 4",
      "SELECT category, rank, external_id, peer_type, rating FROM telegram_top_peer ORDER BY 1, 2",
      "SELECT search_text FROM message_search_fts ORDER BY 1",
      "SELECT chat_external_id, gap_after, gap_before, next_before, state FROM live_export_gap ORDER BY 1, 2",
      "SELECT chats_count, messages_count, identities_count, unknown_fields, unknown_chat_types, "
      "address_book_observation_count, telegram_has_frequent_contacts, telegram_call_metadata_checked "
      "FROM artifact_blob",
  };
  std::string out;
  for (const char* sql : kQueries) {
    auto stmt = c.prepare(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) continue;
    while (true) {
      auto row = stmt->step();
      EXPECT_TRUE(row) << row.error().describe();
      if (!row || !*row) break;
      for (int i = 0; i < stmt->column_count(); ++i) out += stmt->column_text_or_empty(i) + "|";
      out += "\n";
    }
    out += "--\n";
  }
  return out;
}

}  // namespace velk::graph::test
