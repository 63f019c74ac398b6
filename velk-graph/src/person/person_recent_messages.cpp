#include "velk-graph/src/person/person_recent_messages.h"

#include <algorithm>

#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr std::string_view kGroupKinds =
    "'private_group','private_supergroup','public_supergroup','private_channel','public_channel'";
constexpr std::string_view kSharedKinds = "'private_supergroup','public_supergroup','private_channel','public_channel'";

std::string joined_ids(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (const auto id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

StoreResult<std::vector<std::int64_t>> person_identity_ids(Connection& connection, std::int64_t person_id) {
  auto s = connection.cached("SELECT id FROM source_identity WHERE person_id = ?1 ORDER BY id");
  if (!s) return fail(s.error());
  if (auto b = s->bind_all(person_id); !b) return fail(b.error());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto step = s->step();
    if (!step) return fail(step.error());
    if (!*step) return ids;
    ids.push_back(s->column_int64(0));
  }
}

// The candidate messages of the subject identities (written into the text
// as decimal numbers): what they wrote outside group chats, every message of
// a direct chat with them, and what they wrote in groups once per event;
// only Telegram and WhatsApp accounts.
std::string candidate_messages_sql(const std::string& subject) {
  const std::string groups(kGroupKinds);
  return "WITH subject(id) AS MATERIALIZED (SELECT value FROM json_each('[" + subject +
         "]')), "
         "raw_candidate_message(id, occurred_at) AS MATERIALIZED ("
         " SELECT m.id, m.occurred_at FROM message m JOIN chat c ON c.id = m.chat_id"
         " WHERE m.author_identity_id IN (SELECT id FROM subject)"
         " AND c.kind NOT IN ('linkedin_conversation'," +
         groups +
         ")"
         " UNION SELECT m.id, m.occurred_at FROM chat c JOIN message m ON m.chat_id = c.id"
         " WHERE c.kind = 'personal_chat' AND c.direct_peer_identity_id IN (SELECT id FROM subject)"
         " UNION SELECT m.id, m.occurred_at FROM chat c JOIN message m ON m.chat_id = c.id"
         " WHERE c.kind = 'whatsapp_chat' AND c.container_kind = 'dm' AND m.message_type IN ('message','media')"
         " AND c.direct_peer_identity_id IN (SELECT id FROM subject)"
         " UNION SELECT MIN(m.id), MIN(m.occurred_at) FROM message m JOIN chat c ON c.id = m.chat_id"
         " WHERE m.author_identity_id IN (SELECT id FROM subject) AND c.kind IN (" +
         groups +
         ")"
         " GROUP BY c.external_id, m.external_id), "
         "candidate_message(id, occurred_at) AS MATERIALIZED ("
         " SELECT r.id, r.occurred_at FROM raw_candidate_message r JOIN message m ON m.id = r.id"
         " JOIN source_account a ON a.id = m.account_id WHERE a.platform IN ('telegram','whatsapp')) ";
}

std::string deleted_observed_sql() {
  const std::string shared(kSharedKinds);
  return "(m.deleted_observed_at IS NOT NULL"
         " OR EXISTS (SELECT 1 FROM message_deletion_observation o WHERE o.message_id = m.id AND o.restored_at IS NULL)"
         " OR (m.external_id GLOB '[0-9]*' AND c.kind IN (" +
         shared +
         ") AND EXISTS (SELECT 1 FROM message copy JOIN chat copy_chat ON copy_chat.id = copy.chat_id"
         " JOIN source_account copy_account ON copy_account.id = copy.account_id"
         " JOIN source_account own_account ON own_account.id = m.account_id"
         " WHERE copy_chat.external_id = c.external_id AND copy.external_id = m.external_id"
         " AND copy_chat.kind IN (" +
         shared +
         ") AND copy_account.platform = own_account.platform AND copy.deleted_observed_at IS NOT NULL"
         " AND EXISTS (SELECT 1 FROM message_deletion_observation co WHERE co.message_id = copy.id"
         " AND co.restored_at IS NULL))))";
}

}  // namespace

std::string author_filter_sql(const std::optional<std::vector<std::int64_t>>& identity_ids) {
  if (!identity_ids) return "0";
  return "author.id IN (" + joined_ids(*identity_ids) + ")";
}

StoreResult<RecentMessagesPage> list_person_recent_messages(Connection& connection, const QueryContext& query,
                                                            std::string_view person_ref,
                                                            const std::optional<RecentMessagesCursor>& cursor,
                                                            std::uint64_t page_size) {
  if (auto in_time = check_query_deadline(query); !in_time) return fail(in_time.error());
  auto person = resolve_eligible_person_ref(connection, person_ref);
  if (!person) return fail(person.error());
  if (!person->person || !person->eligible) return RecentMessagesPage{};
  auto ids = person_identity_ids(connection, person->person->id);
  if (!ids) return fail(ids.error());
  if (ids->empty()) return RecentMessagesPage{};
  const std::uint64_t size = std::clamp<std::uint64_t>(page_size, 1, kMaxRecentMessagesPage);

  const std::string subject = joined_ids(*ids);
  // Only the identity ids (decimal numbers) are written into the text; the
  // cursor and the limit are bound.
  const std::string sql =
      candidate_messages_sql(subject) +
      "SELECT m.id, c.public_id, c.label, author.public_id, author.label, m.message_type, m.occurred_at, "
      "revision.content_text, revision.payload_metadata_json, revision.evidence_status, revision.artifact_id, "
      "c.external_id, m.external_id, revision.revision_no, " +
      deleted_observed_sql() + ", (c.container_kind <> 'dm' OR c.kind IN (" + std::string(kGroupKinds) +
      ")), COALESCE(" + author_filter_sql(*ids) +
      ", 0) "
      "FROM candidate_message cm JOIN message m ON m.id = cm.id JOIN chat c ON c.id = m.chat_id "
      "LEFT JOIN message_revision revision ON revision.id = m.current_revision_id "
      "LEFT JOIN source_identity author ON author.id = m.author_identity_id "
      "WHERE ((?1 IS NOT NULL AND cm.occurred_at IS NOT NULL AND (cm.occurred_at < ?1 OR (cm.occurred_at = ?1 "
      "AND cm.id < ?2))) OR (?1 IS NOT NULL AND cm.occurred_at IS NULL) "
      "OR (?1 IS NULL AND ?2 IS NOT NULL AND cm.occurred_at IS NULL AND cm.id < ?2) OR (?1 IS NULL AND ?2 IS NULL)) "
      "ORDER BY (cm.occurred_at IS NULL), cm.occurred_at DESC, cm.id DESC LIMIT ?3";
  auto s = connection.prepare(sql);
  if (!s) return fail(s.error());
  std::optional<std::int64_t> at;
  std::optional<std::int64_t> after_id;
  if (cursor) {
    at = cursor->occurred_at;
    after_id = cursor->id;
  }
  if (auto b = s->bind_all(at, after_id, static_cast<std::int64_t>(size + 1)); !b) return fail(b.error());
  RecentMessagesPage page;
  page.rows.reserve(size + 1);
  for (;;) {
    auto step = s->step();
    if (!step) return fail(step.error());
    if (!*step) break;
    RecentMessageRow row;
    row.id = s->column_int64(0);
    row.chat_public_id = s->column_text_or_empty(1);
    row.chat_label = s->column_text(2);
    row.author_public_id = s->column_text(3);
    row.author_label = s->column_text(4);
    row.message_type = s->column_text_or_empty(5);
    if (!s->column_is_null(6)) row.occurred_at = s->column_int64(6);
    row.content_text = s->column_text(7);
    row.payload_metadata_json = s->column_text_or_empty(8);
    row.evidence_status = s->column_text_or_empty(9);
    row.artifact_id = s->column_text_or_empty(10);
    row.chat_external_id = s->column_text_or_empty(11);
    row.message_external_id = s->column_text_or_empty(12);
    row.revision_no = s->column_int64(13);
    row.deleted_observed = s->column_int64(14) != 0;
    row.chat_is_group = s->column_int64(15) != 0;
    row.from_person = s->column_int64(16) != 0;
    page.rows.push_back(std::move(row));
  }
  if (page.rows.size() > size) {
    page.rows.resize(size);
    page.next = RecentMessagesCursor{page.rows.back().occurred_at, page.rows.back().id};
  }
  return page;
}

}  // namespace velk::graph
