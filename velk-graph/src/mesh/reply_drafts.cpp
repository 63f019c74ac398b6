#include "velk-graph/src/mesh/reply_drafts.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

using Json = nlohmann::json;
namespace col = row_columns;

constexpr std::size_t kMaxCardSourceLength = 1000;

// True when nothing but Unicode white space (no-break and ideographic spaces
// included) remains after trimming; ill-formed bytes are not white space.
bool is_blank(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

// Unicode scalar values of UTF-8 text: every byte that does not continue a
// sequence starts one.
std::size_t scalar_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

const ContactCardFieldLimit* card_field(std::string_view name) {
  for (const auto& field : kContactCardFields)
    if (field.name == name) return &field;
  return nullptr;
}

std::optional<std::string_view> card_field_of_identifier(std::string_view kind) {
  if (kind == "phone") return "phone";
  if (kind == "email") return "email";
  if (kind == "telegram_user" || kind == "telegram_username") return "telegram";
  if (kind == "linkedin_url") return "profile_url";
  return std::nullopt;
}

std::optional<std::string_view> card_field_of_attribute(std::string_view field) {
  if (field == "display_name" || field == "given_name" || field == "family_name") return "name";
  if (field == "headline" || field == "job_title") return "role";
  if (field == "organization") return "organization";
  return std::nullopt;
}

// Takes `value` for `field` unless a value is already there or it does not
// qualify.
void offer(ReplyContactCard& card, std::string_view field, const std::string& value) {
  if (card.fields.contains(std::string(field))) return;
  if (is_blank(value) || scalar_count(value) > kMaxCardSourceLength) return;
  if (!contact_field_fits(field, value)) return;
  card.fields.emplace(std::string(field), value);
}

constexpr const char* kCardTierSql =
    "SELECT feature.tier, person.id FROM person "
    "JOIN person_profile_feature feature ON feature.person_id=person.id "
    "WHERE person.public_id=?1 AND person.status='active' AND person.kind='contact' "
    "AND NOT EXISTS(SELECT 1 FROM person_owner_state owner_state "
    "WHERE owner_state.person_id=person.id AND owner_state.hidden = 1)";

constexpr const char* kCardIdentifiersSql =
    "SELECT identifier.kind, identity_identifier.display_value FROM source_identity "
    "JOIN identity_identifier ON identity_identifier.identity_id=source_identity.id "
    "JOIN identifier ON identifier.id=identity_identifier.identifier_id "
    "WHERE source_identity.person_id=?1 AND source_identity.is_owner=0 "
    "AND identity_identifier.valid_to IS NULL "
    "AND identity_identifier.provenance IN ('live','owner') "
    "AND identifier.kind IN ('phone','email','telegram_user','telegram_username','linkedin_url') "
    "ORDER BY identity_identifier.id";

constexpr const char* kCardAttributesSql =
    "SELECT identity_attribute_observation.field, identity_attribute_observation.value "
    "FROM source_identity JOIN identity_attribute_observation "
    "ON identity_attribute_observation.identity_id=source_identity.id "
    "WHERE source_identity.person_id=?1 AND source_identity.is_owner=0 "
    "AND identity_attribute_observation.provenance IN ('live','owner') "
    "ORDER BY identity_attribute_observation.recorded_at DESC, identity_attribute_observation.id DESC";

// Runs `sql` with the person id and offers each (kind, value) row mapped by
// `map` to the card.
template <class Map>
StoreStatus offer_rows(Connection& connection, const char* sql, std::int64_t person_id, ReplyContactCard& card,
                       Map map) {
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(person_id); !b) return b;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    auto kind = col::text(*stmt, 0);
    if (!kind) return fail(kind.error());
    auto value = col::text(*stmt, 1);
    if (!value) return fail(value.error());
    if (auto field = map(*kind)) offer(card, *field, *value);
  }
}

constexpr const char* kActiveIntentSql =
    "SELECT i.intent_id, i.ticket_id, i.draft_revision, i.message_id, i.reply_origin, i.source_revision, "
    "i.field_mask, i.approved_at, i.state, i.first_attempt_at, "
    "(SELECT o.message_id FROM mesh_outbox o WHERE o.account_id=i.account_id AND o.device_id=i.device_id "
    "AND o.workspace_generation=i.workspace_generation AND o.ticket_id=i.ticket_id AND o.kind='reply'), "
    "i.approved_answer_json FROM mesh_reply_intent i "
    "WHERE i.account_id=?1 AND i.device_id=?2 AND i.workspace_generation=?3 AND i.ticket_id=?4 "
    "AND i.state != 'cancelled'";

StoreResult<ReplyIntentRow> read_intent_row(const Statement& row) {
  ReplyIntentRow out;
  RowFieldReader read(row);
  read(out.intent_id, col::text, 0);
  read(out.ticket_id, col::text, 1);
  read(out.draft_revision, col::int64, 2);
  read(out.message_id, col::text, 3);
  read(out.reply_origin, col::text, 4);
  read(out.source_revision, col::optional_text, 5);
  read(out.field_mask, col::text, 6);
  read(out.approved_at, col::int64, 7);
  read(out.state, col::text, 8);
  read(out.first_attempt_at, col::optional_int64, 9);
  read(out.outbox_message_id, col::optional_text, 10);
  read(out.approved_answer_json, col::optional_text, 11);
  if (!read.status()) return fail(read.status().error());
  return out;
}

StoreResult<ReceivedAnswerRow> read_answer_row(const Statement& row) {
  ReceivedAnswerRow out;
  RowFieldReader read(row);
  read(out.ticket_id, col::text, 0);
  read(out.outcome, col::text, 1);
  read(out.fields_json, col::text, 2);
  read(out.received_at, col::int64, 3);
  read(out.viewed_at, col::optional_int64, 4);
  read(out.helpful_at, col::optional_int64, 5);
  if (!read.status()) return fail(read.status().error());
  return out;
}

StoreStatus bind_scope(Statement& stmt, const MeshScope& scope) {
  if (auto b = stmt.bind_text(1, scope.account_id); !b) return b;
  if (auto b = stmt.bind_text(2, scope.device_id); !b) return b;
  return stmt.bind_text(3, scope.workspace_generation);
}

StoreStatus read_answer_chunks(Connection& connection, const MeshScope& scope, const std::set<std::string>& ids,
                               std::map<std::string, ReceivedAnswerRow>& out) {
  auto next = ids.begin();
  while (next != ids.end()) {
    const auto count =
        std::min<std::size_t>(kReceivedAnswerChunk, static_cast<std::size_t>(std::distance(next, ids.end())));
    auto stmt = connection.prepare(received_answers_chunk_sql(count));
    if (!stmt) return fail(stmt.error());
    if (auto b = bind_scope(*stmt, scope); !b) return b;
    for (std::size_t i = 0; i < count; ++i, ++next) {
      if (auto b = stmt->bind_text(static_cast<int>(4 + i), *next); !b) return b;
    }
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      auto answer = read_answer_row(*stmt);
      if (!answer) return fail(answer.error());
      auto key = answer->ticket_id;
      out.insert_or_assign(std::move(key), std::move(*answer));
    }
  }
  return {};
}

}  // namespace

bool contact_field_fits(std::string_view field, std::string_view value) {
  const auto* limit = card_field(field);
  if (limit == nullptr) return false;
  return !is_blank(value) && scalar_count(value) <= limit->max_length;
}

StoreResult<std::vector<std::string>> parse_selected_field_mask(std::string_view text) {
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return fail(StoreErrorKind::invalid_selection);
  std::vector<std::string> names;
  for (const auto& item : parsed) {
    if (!item.is_string()) return fail(StoreErrorKind::invalid_selection);
    names.push_back(item.get<std::string>());
  }
  if (names.empty() || names.size() > std::size(kContactCardFields)) return fail(StoreErrorKind::merge_conflict);
  std::set<std::string_view> seen;
  for (const auto& name : names) {
    if (card_field(name) == nullptr || !seen.insert(name).second) return fail(StoreErrorKind::merge_conflict);
  }
  if (!seen.contains("name")) return fail(StoreErrorKind::merge_conflict);
  return names;
}

StoreResult<std::optional<ReplyContactCard>> load_reply_contact_card(Connection& connection,
                                                                     std::string_view person_public_id) {
  ReplyContactCard card;
  std::int64_t person_id = 0;
  {
    auto stmt = connection.cached(kCardTierSql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(person_public_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<ReplyContactCard>();
    auto tier = col::text(*stmt, 0);
    if (!tier) return fail(tier.error());
    auto id = col::int64(*stmt, 1);
    if (!id) return fail(id.error());
    card.tier = std::move(*tier);
    person_id = *id;
  }
  auto eligible = connection.query_bool(
      "SELECT " + person_eligibility_predicate("person") + " FROM person WHERE person.id=?1", person_id);
  if (!eligible) return fail(eligible.error());
  if (!*eligible) return std::optional<ReplyContactCard>(std::move(card));

  if (auto s = offer_rows(connection, kCardIdentifiersSql, person_id, card, card_field_of_identifier); !s)
    return fail(s.error());
  if (auto s = offer_rows(connection, kCardAttributesSql, person_id, card, card_field_of_attribute); !s)
    return fail(s.error());
  return std::optional<ReplyContactCard>(std::move(card));
}

std::optional<nlohmann::json> find_candidate_by_person_ref(const nlohmann::json& candidates,
                                                           std::string_view person_ref) {
  if (!candidates.is_array()) return std::nullopt;
  for (const auto& candidate : candidates) {
    if (!candidate.is_object()) continue;
    const auto ref = candidate.find("person_ref");
    if (ref != candidate.end() && ref->is_string() && ref->get_ref<const std::string&>() == person_ref)
      return candidate;
  }
  return std::nullopt;
}

bool is_pristine_prepared_draft(std::string_view editor_mode, std::string_view reply_origin,
                                const std::optional<std::string>& bound_source_revision,
                                const std::optional<std::string>& selected_person_ref,
                                std::string_view selected_field_mask) {
  return editor_mode == "text" && reply_origin == "search" && bound_source_revision == "circle_prepared_v1" &&
         !selected_person_ref.has_value() && selected_field_mask == "[]";
}

StoreResult<std::optional<ReplyIntentRow>> load_active_reply_intent(const Store& store, const MeshScope& scope,
                                                                    std::string_view ticket_id) {
  if (auto s = validate_mesh_scope(scope); !s) return fail(s.error());
  if (!is_printable_id(ticket_id)) return fail(StoreErrorKind::invalid_selection);
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached(kActiveIntentSql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(scope.account_id, scope.device_id, scope.workspace_generation, ticket_id); !b)
    return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ReplyIntentRow>();
  auto intent = read_intent_row(*stmt);
  if (!intent) return fail(intent.error());
  return std::optional<ReplyIntentRow>(std::move(*intent));
}

std::string received_answers_chunk_sql(std::size_t count) {
  std::string sql =
      "SELECT ticket_id,outcome,fields_json,received_at,viewed_at,helpful_at FROM mesh_received_answer "
      "WHERE account_id=?1 AND device_id=?2 AND workspace_generation=?3 AND ticket_id IN (";
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) sql += ",";
    sql += "?" + std::to_string(4 + i);
  }
  sql += ")";
  return sql;
}

StoreResult<std::map<std::string, ReceivedAnswerRow>> load_received_answers(
    const Store& store, const MeshScope& scope, const std::vector<std::string>& ticket_ids) {
  if (auto s = validate_mesh_scope(scope); !s) return fail(s.error());
  if (ticket_ids.size() > kMaxReceivedAnswerTickets) return fail(StoreErrorKind::invalid_selection);
  std::set<std::string> ids;
  for (const auto& id : ticket_ids) {
    if (!is_printable_id(id)) return fail(StoreErrorKind::invalid_selection);
    ids.insert(id);
  }
  std::map<std::string, ReceivedAnswerRow> out;
  if (ids.empty()) return out;

  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  Connection& connection = conn->get();
  if (auto s = connection.exec("BEGIN"); !s) return fail(s.error());
  auto read = read_answer_chunks(connection, scope, ids, out);
  if (!read) {
    (void)connection.exec("ROLLBACK");
    return fail(read.error());
  }
  if (auto s = connection.exec("COMMIT"); !s) {
    (void)connection.exec("ROLLBACK");
    return fail(s.error());
  }
  return out;
}

std::optional<MeshSearchRevisionV1> decode_search_revision(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const Json record = Json::parse(*text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  MeshSearchRevisionV1 out;
  const auto generation = record.find("workspace_generation");
  if (generation == record.end() || !generation->is_string()) return std::nullopt;
  out.workspace_generation = generation->get<std::string>();
  const std::pair<const char*, std::int64_t*> numbers[] = {
      {"source_change_seq", &out.source_change_seq}, {"profile_source_seq", &out.profile_source_seq},
      {"card_version", &out.card_version},           {"identity_revision", &out.identity_revision},
      {"profile_revision", &out.profile_revision}};
  for (const auto& [name, target] : numbers) {
    const auto member = record.find(name);
    if (member == record.end() || !member->is_number_integer()) return std::nullopt;
    if (member->is_number_unsigned() && member->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    *target = member->get<std::int64_t>();
  }
  return out;
}

}  // namespace velk::graph
