#include "velk-graph/src/ingest/import_sink/message_sink.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "velk-graph/src/ingest/import_sink/call_metadata.h"
#include "velk-graph/src/ingest/import_sink/export_text.h"
#include "velk-graph/src/ingest/import_sink/message_search_index.h"
#include "velk-graph/src/mesh/untrusted_json.h"
#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph::import_sink {

namespace {

using Json = nlohmann::ordered_json;

std::optional<Json> parse_payload(std::string_view text) {
  return parse_untrusted_ordered_json(text, kPayloadJsonMaxBytes);
}

void add_saturating(std::int64_t& counter) {
  if (counter < std::numeric_limits<std::int64_t>::max()) ++counter;
}

// "live" / "archive"
std::string_view family_of(bool is_live) { return is_live ? "live" : "archive"; }

template <class T>
std::optional<T> column_opt(const Statement& stmt, int index);
template <>
std::optional<std::int64_t> column_opt(const Statement& stmt, int index) {
  if (stmt.column_is_null(index)) return std::nullopt;
  return stmt.column_int64(index);
}

struct StoredMessage {
  std::int64_t message_id = 0;
  std::optional<std::string> content_hash;
  std::optional<std::int64_t> author_identity_id;
  std::optional<std::int64_t> occurred_at;
  std::string message_type;
  std::optional<std::int64_t> revision_id;
  std::optional<std::string> evidence_status;
  std::optional<std::string> content_text;
  std::optional<std::string> search_text;
  std::optional<std::string> source_family;
  std::optional<std::string> cross_source_hash;
};

StoreResult<std::optional<StoredMessage>> find_stored(Connection& c, std::int64_t account_id, std::int64_t chat_id,
                                                      std::string_view external_id) {
  auto stmt = c.cached(
      "SELECT m.id, r.content_hash, m.author_identity_id, m.occurred_at, m.message_type, r.id, r.evidence_status, "
      "r.content_text, r.search_text, r.source_family, r.cross_source_hash FROM message m "
      "LEFT JOIN message_revision r ON r.message_id = m.id AND r.is_current = 1 "
      "WHERE m.account_id = ?1 AND m.chat_id = ?2 AND m.external_id = ?3");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(account_id, chat_id, external_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<StoredMessage>{};
  StoredMessage s;
  s.message_id = stmt->column_int64(0);
  s.content_hash = stmt->column_text(1);
  s.author_identity_id = column_opt<std::int64_t>(*stmt, 2);
  s.occurred_at = column_opt<std::int64_t>(*stmt, 3);
  s.message_type = stmt->column_text_or_empty(4);
  s.revision_id = column_opt<std::int64_t>(*stmt, 5);
  s.evidence_status = stmt->column_text(6);
  s.content_text = stmt->column_text(7);
  s.search_text = stmt->column_text(8);
  s.source_family = stmt->column_text(9);
  s.cross_source_hash = stmt->column_text(10);
  return std::optional<StoredMessage>{std::move(s)};
}

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// Step 1: resolve the relation targets and write them into the payload.
StoreResult<std::string> resolve_relations(Connection& c, std::int64_t account_id, const ChatRef& chat,
                                           const ImportedMessage& message, std::string_view artifact_id,
                                           SinkStats* stats, IdentityCache& identities) {
  if (message.relations.empty()) return message.payload_metadata_json;
  std::vector<MessageRelation> relations = message.relations;  // a plain copy
  for (MessageRelation& relation : relations) {
    if (relation.kind == "reply_to" && relation.target_message_external_id) {
      auto stmt = c.cached(
          "SELECT i.external_id, i.label FROM message m JOIN source_identity i ON i.id = m.author_identity_id "
          "WHERE m.account_id = ?1 AND m.chat_id = ?2 AND m.external_id = ?3");
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind_all(account_id, chat.chat_id, *relation.target_message_external_id); !b) {
        return fail(b.error());
      }
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (*row) {
        relation.target_external_id = stmt->column_text_or_empty(0);
        if (!relation.target_label) relation.target_label = stmt->column_text(1);
      }
    }
    if (!relation.target_external_id) {
      if (!relation.target_label) continue;
      relation.target_external_id = scoped_label_external_id(chat.external_id, *relation.target_label);
    }
    std::optional<std::string_view> label;
    if (relation.target_label) label = *relation.target_label;
    auto identity =
        ensure_participant_identity(identities, c, account_id, *relation.target_external_id, label, artifact_id);
    if (!identity) return fail(identity.error());
    if (stats) stats->touched_identities.insert(identity->identity_id);
  }
  Json payload = parse_payload(message.payload_metadata_json).value_or(Json::object());
  if (!payload.is_object()) return fail(StoreErrorKind::schema_error);
  Json array = Json::array();
  for (const MessageRelation& relation : relations) {
    auto one = parse_payload(message_relation_json(relation));
    if (!one) return fail(StoreErrorKind::schema_error);
    array.push_back(std::move(*one));
  }
  payload["relations"] = std::move(array);
  try {
    return payload.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(StoreErrorKind::schema_error);
  }
}

bool same_optional(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) { return a == b; }

// Step 6.2: is the incoming copy the stored revision seen through the
// other source family? Records the incoming hash as the twin hash when the
// match is made for the first time.
StoreResult<bool> recognise_twin(Connection& c, const StoredMessage& stored, const ImportedMessage& message,
                                 std::optional<std::int64_t> author_id, std::string_view payload, bool is_live) {
  if (!stored.revision_id || stored.content_hash == message.content_hash) return false;
  if (stored.source_family && *stored.source_family == family_of(is_live)) return false;
  if (stored.cross_source_hash) return *stored.cross_source_hash == message.content_hash;
  if (stored.message_type != message.message_type || !same_optional(stored.author_identity_id, author_id) ||
      !same_optional(stored.occurred_at, message.occurred_at) || stored.content_text != message.content_text) {
    return false;
  }
  auto stmt = c.cached(
      "SELECT edited_at, edit_recorded, payload_metadata_json FROM message_revision WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(*stored.revision_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  const auto stored_edited = column_opt<std::int64_t>(*stmt, 0);
  const bool edit_recorded = stmt->column_int64(1) == 1;
  const std::string stored_payload = stmt->column_text_or_empty(2);
  stmt->reset();
  if (edit_recorded && stored_edited) {
    if (message.edited_at != stored_edited) return false;
  } else if (message.edited_at) {
    return false;
  }
  if (message.message_type == "service" && is_phone_call_action(stored_payload) != is_phone_call_action(payload)) {
    return false;
  }
  const bool stored_live = stored.source_family && *stored.source_family == "live";
  const int stored_code = media_kind_code(stored_live, stored_payload);
  const int incoming_code = media_kind_code(is_live, payload);
  if (stored_code != incoming_code) {
    const int live_code = is_live ? incoming_code : stored_code;
    const int archive_code = is_live ? stored_code : incoming_code;
    if (!(live_code == 3 && archive_code == 0)) return false;
  }
  if (auto s = c.execute("UPDATE message_revision SET cross_source_hash = ?2 WHERE id = ?1", *stored.revision_id,
                         message.content_hash);
      !s) {
    return fail(s.error());
  }
  return true;
}

StoreResult<bool> stored_edit_is_newer(Connection& c, std::optional<std::int64_t> revision_id,
                                       std::optional<std::int64_t> incoming_edited_at) {
  if (!revision_id) return false;
  auto stmt = c.cached("SELECT edited_at, edit_recorded FROM message_revision WHERE id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(*revision_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return false;
  const auto stored_edited = column_opt<std::int64_t>(*stmt, 0);
  if (stmt->column_int64(1) != 1 || !stored_edited) return false;
  return !incoming_edited_at || *incoming_edited_at < *stored_edited;
}

StoreResult<std::int64_t> next_revision_no(Connection& c, std::int64_t message_id) {
  return c.query_int64("SELECT COALESCE(MAX(revision_no), 0) + 1 FROM message_revision WHERE message_id = ?1",
                       message_id);
}

// Inserts a revision of an existing message and indexes its text.
StoreResult<std::int64_t> insert_revision(Connection& c, std::int64_t message_id, const ImportedMessage& message,
                                          std::string_view artifact_id, std::string_view payload, bool is_live,
                                          bool is_current) {
  auto revision_no = next_revision_no(c, message_id);
  if (!revision_no) return fail(revision_no.error());
  auto id = c.query_int64(
      "INSERT INTO message_revision(message_id, revision_no, content_hash, artifact_id, is_current, content_text, "
      "search_text, payload_metadata_json, evidence_status, source_family, edited_at, edit_recorded) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'complete', ?9, ?10, 1) RETURNING id",
      message_id, *revision_no, message.content_hash, artifact_id, is_current, message.content_text,
      message.search_text, payload, family_of(is_live), message.edited_at);
  if (!id) return fail(id.error());
  std::optional<std::string_view> text;
  if (message.search_text) text = *message.search_text;
  if (auto s = index_revision_search_text(c, *id, text); !s) return fail(s.error());
  return *id;
}

StoreStatus insert_older_revision(Connection& c, std::int64_t message_id, const ImportedMessage& message,
                                  std::string_view artifact_id, std::string_view payload, bool is_live,
                                  SinkStats* stats) {
  std::optional<std::int64_t> known;
  {
    auto stmt = c.cached(
        "SELECT id FROM message_revision WHERE message_id = ?1 AND (content_hash = ?2 OR cross_source_hash = ?2) "
        "ORDER BY revision_no LIMIT 1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(message_id, message.content_hash); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) known = stmt->column_int64(0);
  }
  if (known) {
    auto enriched = enrich_phone_call_metadata(c, *known, message.message_type, payload);
    if (!enriched) return fail(enriched.error());
    return {};
  }
  auto id = insert_revision(c, message_id, message, artifact_id, payload, is_live, false);
  if (!id) return fail(id.error());
  if (stats) add_saturating(stats->inserted_revisions);
  return {};
}

bool is_reaction_relation(const Json& value) {
  if (!value.is_object()) return false;
  auto kind = value.find("kind");
  return kind != value.end() && kind->is_string() && kind->get_ref<const std::string&>() == "reaction";
}

bool is_wildcard_reaction(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text == "paid" || text.starts_with("custom:");
}

// Missing equals missing; a missing reaction also equals a "custom:..." or
// "paid" reaction on the other side.
bool same_reaction(const Json& stored, const Json& incoming) {
  auto member_equal = [](const Json& a, const Json& b, const char* key) {
    const bool has_a = a.contains(key);
    const bool has_b = b.contains(key);
    if (has_a != has_b) return false;
    return !has_a || a.at(key) == b.at(key);
  };
  if (!stored.is_object()) return false;
  if (!member_equal(stored, incoming, "kind") || !member_equal(stored, incoming, "targetExternalId")) return false;
  const bool stored_has = stored.contains("reaction");
  const bool incoming_has = incoming.contains("reaction");
  if (stored_has && incoming_has) return stored.at("reaction") == incoming.at("reaction");
  if (!stored_has && !incoming_has) return true;
  return stored_has ? is_wildcard_reaction(stored.at("reaction")) : is_wildcard_reaction(incoming.at("reaction"));
}

StoreResult<bool> merge_reaction_relations(Connection& c, std::int64_t revision_id,
                                           const std::vector<MessageRelation>& incoming_relations,
                                           std::string_view incoming_payload) {
  bool any_reaction = false;
  for (const auto& relation : incoming_relations) any_reaction = any_reaction || relation.kind == "reaction";
  if (!any_reaction) return false;
  auto incoming = parse_payload(incoming_payload);
  if (!incoming) return fail(StoreErrorKind::schema_error);
  auto stored_text = c.query_text("SELECT payload_metadata_json FROM message_revision WHERE id = ?1", revision_id);
  if (!stored_text) return fail(stored_text.error());
  Json stored = parse_payload(stored_text->value_or("")).value_or(Json::object());
  if (!stored.is_object()) return fail(StoreErrorKind::schema_error);
  if (!stored.contains("relations")) stored["relations"] = Json::array();
  Json& stored_relations = stored["relations"];
  if (!stored_relations.is_array()) return fail(StoreErrorKind::schema_error);
  bool appended = false;
  if (incoming->is_object() && incoming->contains("relations") && incoming->at("relations").is_array()) {
    for (const Json& element : incoming->at("relations")) {
      if (!is_reaction_relation(element)) continue;
      bool present = false;
      for (const Json& existing : stored_relations) present = present || same_reaction(existing, element);
      if (present) continue;
      stored_relations.push_back(element);
      appended = true;
    }
  }
  if (!appended) return false;
  std::string text;
  try {
    text = stored.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(StoreErrorKind::schema_error);
  }
  if (auto s = c.execute("UPDATE message_revision SET payload_metadata_json = ?2 WHERE id = ?1", revision_id, text);
      !s) {
    return fail(s.error());
  }
  return true;
}

StoreStatus mark_owner_group_participation(Connection& c, std::int64_t message_id) {
  auto first = c.query_int64(
      "SELECT EXISTS(SELECT 1 FROM message m "
      "JOIN source_identity i ON i.id = m.author_identity_id AND i.account_id = m.account_id AND i.is_owner = 1 "
      "JOIN chat ch ON ch.id = m.chat_id "
      "WHERE m.id = ?1 AND m.message_type IN ('message', 'media') AND m.deleted_observed_at IS NULL "
      "AND ch.container_kind = 'group' AND NOT EXISTS(SELECT 1 FROM message o "
      "JOIN source_identity oi ON oi.id = o.author_identity_id AND oi.account_id = m.account_id AND oi.is_owner = 1 "
      "WHERE o.chat_id = m.chat_id AND o.id <> m.id AND o.message_type IN ('message', 'media') "
      "AND o.deleted_observed_at IS NULL "
      "AND EXISTS(SELECT 1 FROM message_revision r WHERE r.message_id = o.id AND r.is_current = 1)))",
      message_id);
  if (!first) return fail(first.error());
  if (*first == 0) return {};
  if (auto s = c.execute(
          "INSERT INTO context_memory_projection_state(id, revision, priority_revision) VALUES ('default', 0, 1) "
          "ON CONFLICT(id) DO UPDATE SET priority_revision = priority_revision + 1");
      !s) {
    return s;
  }
  return c.execute(
      "INSERT INTO context_memory_participation_dirty(chat_id, revision) "
      "SELECT m.chat_id, s.priority_revision FROM message m, context_memory_projection_state s "
      "WHERE m.id = ?1 AND s.id = 'default' "
      "ON CONFLICT(chat_id) DO UPDATE SET revision = excluded.revision",
      message_id);
}

// Step 8: the observation, and the analysis mark only for a first sighting.
StoreStatus observe(Connection& c, std::int64_t message_id, std::string_view artifact_id) {
  if (auto s = c.execute(
          "INSERT OR IGNORE INTO message_artifact_observation(message_id, artifact_id) VALUES (?1, ?2)", message_id,
          artifact_id);
      !s) {
    return s;
  }
  if (c.changes() == 0) return {};
  return c.execute(
      "INSERT INTO intelligence_analysis_dirty(kind, entity_key, changed_at) VALUES ('message', ?1, unixepoch()) "
      "ON CONFLICT(kind, entity_key) DO UPDATE SET version = version + 1, cursor_id = 0, "
      "changed_at = excluded.changed_at",
      std::to_string(message_id));
}

StoreResult<SinkOutcome> insert_new_message(Connection& c, std::int64_t account_id, const ChatRef& chat,
                                            const ImportedMessage& message, std::string_view artifact_id,
                                            bool is_live, SinkStats* stats,
                                            std::vector<std::int64_t>& pending_observations,
                                            std::optional<UpsertedIdentity> author, std::string_view payload) {
  std::optional<std::int64_t> author_id;
  if (author) author_id = author->identity_id;
  std::int64_t message_id = 0;
  std::int64_t revision_id = 0;
  {
    auto stmt = c.cached(
        "INSERT INTO message(account_id, chat_id, external_id, message_type, author_identity_id, occurred_at, "
        "current_revision_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
        "(SELECT COALESCE(MAX(id), 0) + 1 FROM message_revision)) RETURNING id, current_revision_id");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(account_id, chat.chat_id, message.external_id, message.message_type, author_id,
                                message.occurred_at);
        !b) {
      return fail(b.error());
    }
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(StoreErrorKind::database_error);
    message_id = stmt->column_int64(0);
    revision_id = stmt->column_int64(1);
    if (auto done = stmt->step(); !done) return fail(done.error());
  }
  if (auto s = c.execute(
          "INSERT INTO message_revision(id, message_id, revision_no, content_hash, artifact_id, is_current, "
          "content_text, search_text, payload_metadata_json, evidence_status, source_family, edited_at, "
          "edit_recorded) VALUES (?1, ?2, 1, ?3, ?4, 1, ?5, ?6, ?7, 'complete', ?8, ?9, 1)",
          revision_id, message_id, message.content_hash, artifact_id, message.content_text, message.search_text,
          payload, family_of(is_live), message.edited_at);
      !s) {
    return fail(s.error());
  }
  std::optional<std::string_view> text;
  if (message.search_text) text = *message.search_text;
  if (auto s = index_revision_search_text(c, revision_id, text); !s) return fail(s.error());
  if (author && author->is_owner && chat.owner_participation_tracked &&
      (message.message_type == "media" || message.message_type == "message")) {
    if (auto s = mark_owner_group_participation(c, message_id); !s) return fail(s.error());
  }
  if (stats) {
    add_saturating(stats->changed_messages);
    add_saturating(stats->inserted_revisions);
  }
  pending_observations.push_back(message_id);
  return SinkOutcome{Inserted{author_id, message.occurred_at, message_id, message.message_type == "message"}};
}

// Step 6.4: the incoming copy becomes the current revision.
StoreResult<SinkOutcome> replace_current(Connection& c, const StoredMessage& stored, const ImportedMessage& message,
                                         std::string_view artifact_id, bool is_live, SinkStats* stats,
                                         std::optional<std::int64_t> author_id, std::string_view payload,
                                         const SinkPorts& ports) {
  if (stats) add_saturating(stats->changed_messages);
  if (auto s = c.execute("UPDATE message_revision SET is_current = 0 WHERE message_id = ?1 AND is_current = 1",
                         stored.message_id);
      !s) {
    return fail(s.error());
  }
  std::optional<std::int64_t> existing;
  std::optional<std::string> existing_search;
  {
    auto stmt = c.cached("SELECT id, search_text FROM message_revision WHERE message_id = ?1 AND content_hash = ?2");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(stored.message_id, message.content_hash); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      existing = stmt->column_int64(0);
      existing_search = stmt->column_text(1);
    }
  }
  std::optional<std::string_view> text;
  if (message.search_text) text = *message.search_text;
  std::int64_t current = 0;
  if (existing) {
    if (auto s = c.execute(
            "UPDATE message_revision SET is_current = 1, content_text = ?2, search_text = ?3, "
            "payload_metadata_json = ?4, evidence_status = 'complete', artifact_id = ?5, edited_at = ?6, "
            "edit_recorded = 1 WHERE id = ?1",
            *existing, message.content_text, message.search_text, payload, artifact_id, message.edited_at);
        !s) {
      return fail(s.error());
    }
    if (auto s = replace_revision_search_text(c, *existing, non_empty(existing_search), text); !s) {
      return fail(s.error());
    }
    current = *existing;
  } else {
    auto id = insert_revision(c, stored.message_id, message, artifact_id, payload, is_live, true);
    if (!id) return fail(id.error());
    if (stats) add_saturating(stats->inserted_revisions);
    current = *id;
  }
  if (auto s = c.execute(
          "UPDATE message SET message_type = ?2, author_identity_id = ?3, occurred_at = ?4, current_revision_id = ?5 "
          "WHERE id = ?1",
          stored.message_id, message.message_type, author_id, message.occurred_at, current);
      !s) {
    return fail(s.error());
  }
  if (ports.reanchor_message_claim_quotes) {
    if (auto s = ports.reanchor_message_claim_quotes(c, stored.message_id, unix_now_secs()); !s) {
      return fail(s.error());
    }
  }
  if (stored.author_identity_id != author_id || stored.occurred_at != message.occurred_at) {
    return SinkOutcome{TimelineChanged{}};
  }
  return SinkOutcome{SameTimeline{}};
}

}  // namespace

std::string message_relation_json(const MessageRelation& relation) {
  Json out = Json::object();
  out["kind"] = relation.kind;
  if (relation.target_external_id) out["targetExternalId"] = *relation.target_external_id;
  if (relation.target_label) out["targetLabel"] = *relation.target_label;
  if (relation.target_message_external_id) out["targetMessageExternalId"] = *relation.target_message_external_id;
  if (relation.reaction) out["reaction"] = *relation.reaction;
  // Invalid UTF-8 from a source is replaced rather than failing the dump.
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

StoreResult<UpsertedIdentity> ensure_participant_identity(IdentityCache& cache, Connection& connection,
                                                          std::int64_t account_id, std::string_view external_id,
                                                          std::optional<std::string_view> label,
                                                          std::string_view artifact_id) {
  return upsert_export_identity(cache, connection, account_id, external_id, label, artifact_id);
}

std::string scoped_label_external_id(std::string_view chat_external_id, std::string_view label) {
  const std::string folded = unicode_lower(trim_unicode(label));
  std::string bytes("telegram-scoped-label-v1");
  bytes.push_back('\0');
  bytes.append(chat_external_id);
  bytes.push_back('\0');
  bytes.append(folded);
  return "scoped:" + blake3_out_hex(blake3_hash(bytes)).substr(0, 24);
}

int media_kind_code(bool live_rules, std::string_view payload_json) {
  auto payload = parse_payload(payload_json);
  if (!payload || !payload->is_object()) return 0;
  if (live_rules) {
    auto it = payload->find("media_type");
    if (it == payload->end() || !it->is_string()) return 0;
    const auto& type = it->get_ref<const std::string&>();
    if (type == "photo") return 1;
    if (type == "web_page") return 0;
    if (type == "document" || type == "video_file" || type == "voice_message" || type == "video_message") return 2;
    return 3;
  }
  if (payload->contains("photo")) return 1;
  if (payload->contains("file") || payload->contains("media_type") || payload->contains("mime_type")) return 2;
  return 0;
}

bool is_phone_call_action(std::string_view payload_json) {
  auto payload = parse_payload(payload_json);
  if (!payload || !payload->is_object()) return false;
  auto it = payload->find("action");
  return it != payload->end() && it->is_string() && it->get_ref<const std::string&>() == "phone_call";
}

StoreStatus record_message_observations(Connection& connection, std::string_view artifact_id,
                                        std::vector<std::int64_t>& pending_observations) {
  if (pending_observations.empty()) return {};
  const std::string ids = nlohmann::json(pending_observations).dump();
  if (auto s = connection.execute(
          "INSERT OR IGNORE INTO message_artifact_observation(message_id, artifact_id) "
          "SELECT value, ?2 FROM json_each(?1)",
          ids, artifact_id);
      !s) {
    return s;
  }
  pending_observations.clear();
  return {};
}

StoreResult<SinkOutcome> sink_message(Connection& connection, std::int64_t account_id, const ChatRef& chat,
                                      const ImportedMessage& message, std::string_view artifact_id, bool is_live,
                                      SinkStats* stats, IdentityCache& identities,
                                      std::vector<std::int64_t>& pending_observations, const SinkPorts& ports) {
  // The next revision id is read from the table: only safe while this
  // connection holds the store's writer lock.
  if (connection.autocommit()) return fail(StoreErrorKind::internal_error);
  auto payload = resolve_relations(connection, account_id, chat, message, artifact_id, stats, identities);
  if (!payload) return fail(payload.error());

  std::optional<UpsertedIdentity> author;
  if (message.author) {
    std::optional<std::string_view> label;
    if (message.author->label) label = *message.author->label;
    auto identity = ensure_participant_identity(identities, connection, account_id, message.author->external_id,
                                                label, artifact_id);
    if (!identity) return fail(identity.error());
    if (stats) stats->touched_identities.insert(identity->identity_id);
    author = *identity;
  }
  std::optional<std::int64_t> author_id;
  if (author) author_id = author->identity_id;

  auto found = find_stored(connection, account_id, chat.chat_id, message.external_id);
  if (!found) return fail(found.error());
  if (!*found) {
    return insert_new_message(connection, account_id, chat, message, artifact_id, is_live, stats,
                              pending_observations, author, *payload);
  }
  const StoredMessage& stored = **found;
  if (auto s = record_message_observations(connection, artifact_id, pending_observations); !s) return fail(s.error());

  SinkOutcome outcome = SameTimeline{};
  bool unchanged = false;
  if (stored.revision_id && stored.content_hash == message.content_hash) {
    if (stored.evidence_status == "complete") {
      unchanged = true;
    } else {
      if (stats) add_saturating(stats->changed_messages);
      if (auto s = connection.execute(
              "UPDATE message_revision SET content_text = ?2, search_text = ?3, payload_metadata_json = ?4, "
              "evidence_status = 'complete', artifact_id = ?5 WHERE id = ?1",
              *stored.revision_id, message.content_text, message.search_text, *payload, artifact_id);
          !s) {
        return fail(s.error());
      }
      std::optional<std::string_view> text;
      if (message.search_text) text = *message.search_text;
      if (auto s = replace_revision_search_text(connection, *stored.revision_id, non_empty(stored.search_text), text);
          !s) {
        return fail(s.error());
      }
    }
  } else {
    auto twin = recognise_twin(connection, stored, message, author_id, *payload, is_live);
    if (!twin) return fail(twin.error());
    if (*twin) {
      unchanged = true;
    } else {
      auto older = stored_edit_is_newer(connection, stored.revision_id, message.edited_at);
      if (!older) return fail(older.error());
      if (*older) {
        if (auto s = insert_older_revision(connection, stored.message_id, message, artifact_id, *payload, is_live,
                                           stats);
            !s) {
          return fail(s.error());
        }
      } else {
        auto replaced = replace_current(connection, stored, message, artifact_id, is_live, stats, author_id,
                                        *payload, ports);
        if (!replaced) return fail(replaced.error());
        outcome = *replaced;
      }
    }
  }
  if (unchanged && stored.revision_id) {
    auto merged = merge_reaction_relations(connection, *stored.revision_id, message.relations, *payload);
    if (!merged) return fail(merged.error());
    auto enriched = enrich_phone_call_metadata(connection, *stored.revision_id, message.message_type, *payload);
    if (!enriched) return fail(enriched.error());
    if (stats && (*merged || *enriched)) add_saturating(stats->changed_messages);
  }
  if (auto s = observe(connection, stored.message_id, artifact_id); !s) return fail(s.error());
  return outcome;
}

}  // namespace velk::graph::import_sink
