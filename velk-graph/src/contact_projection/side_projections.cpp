#include "velk-graph/src/contact_projection/side_projections.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "identity-resolution/src/normalize/identifier.h"
#include "identity-resolution/src/normalize/phone.h"
#include "velk-graph/src/people/people_summaries.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/utf8_text.h"

namespace velk::graph {
namespace {

constexpr std::int64_t kPage = 256;

constexpr std::string_view kCreateNext =
    "DROP TABLE IF EXISTS temp.contact_phone_country_next;"
    "DROP TABLE IF EXISTS temp.contact_scope_next;"
    "DROP TABLE IF EXISTS temp.contact_name_alias_next;"
    "CREATE TEMP TABLE contact_phone_country_next(person_id INTEGER NOT NULL, country TEXT NOT NULL, "
    "PRIMARY KEY(person_id, country));"
    "CREATE TEMP TABLE contact_scope_next(person_id INTEGER NOT NULL, kind TEXT NOT NULL, value TEXT NOT NULL);"
    "CREATE UNIQUE INDEX temp.contact_scope_next_unique ON contact_scope_next(person_id, kind, value COLLATE NOCASE);"
    "CREATE TEMP TABLE contact_name_alias_next(person_id INTEGER NOT NULL, name_norm TEXT NOT NULL);"
    "CREATE UNIQUE INDEX temp.contact_name_alias_next_unique ON contact_name_alias_next(person_id, name_norm);";

constexpr std::string_view kCreateAppleNext =
    "DROP TABLE IF EXISTS temp.apple_group_name_next;"
    "CREATE TEMP TABLE apple_group_name_next(chat_id INTEGER NOT NULL, source_label TEXT NOT NULL, "
    "name_norm TEXT NOT NULL);"
    "CREATE UNIQUE INDEX temp.apple_group_name_next_unique ON apple_group_name_next(chat_id);";

// Current cards of active persons that are neither a company nor the owner's own.
constexpr std::string_view kCardAttributes =
    "SELECT DISTINCT identity.person_id, attribute.kind, value.value "
    "FROM address_book_card card JOIN address_book_card_revision revision ON revision.id=card.current_revision_id "
    "JOIN source_identity identity ON identity.id=card.identity_id JOIN person ON person.id=identity.person_id "
    "AND person.status='active' JOIN (SELECT 'postal_city' AS name, 'city' AS kind UNION ALL "
    "SELECT 'department', 'department' UNION ALL SELECT 'nickname', 'alias' UNION ALL "
    "SELECT 'phonetic_name', 'alias' UNION ALL SELECT 'maiden_name', 'alias') attribute, "
    "json_each(revision.fields_json,'$.fields.attributes.' || attribute.name) value "
    "WHERE card.id>?1 AND card.id<=?2 AND card.observation_state='current' AND card.is_company=0 AND card.is_me=0 "
    "AND value.type='text' AND CASE WHEN attribute.kind IN ('city','department') THEN "
    "value.value=trim(value.value) AND length(CAST(value.value AS BLOB)) BETWEEN 1 AND 128 "
    "ELSE length(CAST(value.value AS BLOB)) BETWEEN 1 AND 16384 END";

constexpr std::string_view kGroupMemberships =
    "SELECT member.id, identity.person_id, account.external_id, groups.stable_key FROM address_book_group_member member "
    "JOIN address_book_group groups ON groups.id=member.group_id JOIN source_account account "
    "ON account.id=groups.account_id JOIN address_book_card card ON card.id=member.card_id "
    "AND card.observation_state='current' AND card.is_company=0 AND card.is_me=0 "
    "JOIN source_identity identity ON identity.id=card.identity_id JOIN person ON person.id=identity.person_id "
    "AND person.status='active' WHERE member.valid_to IS NULL AND member.id>?1 ORDER BY member.id LIMIT 256";

constexpr std::string_view kAppleGroups =
    "SELECT chat.id, substr(CAST(chat.label AS BLOB),1,16385) FROM chat WHERE chat.id>?1 AND chat.kind='apple_chat' "
    "AND chat.container_kind='group' AND chat.label IS NOT NULL "
    "AND EXISTS(SELECT 1 FROM apple_chat_source source WHERE source.chat_id=chat.id) "
    "AND EXISTS(SELECT 1 FROM person_group_aggregate aggregate WHERE aggregate.platform='apple' "
    "AND aggregate.chat_external_id=chat.public_id) ORDER BY chat.id LIMIT 256";

// Every row of one page statement, read through `read` before anything is
// written (the statement stays cached for the next page).
template <class Row, class Read, class... Args>
StoreResult<std::vector<Row>> page_rows(Connection& connection, std::string_view sql, Read read,
                                         const Args&... args) {
  auto statement = connection.cached(sql);
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_all(args...); !b) return fail(b.error());
  std::vector<Row> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return rows;
    rows.push_back(read(*statement));
  }
}

StoreStatus phone_countries(Connection& connection) {
  std::int64_t after = 0;
  for (;;) {
    auto page = page_rows<std::pair<std::int64_t, std::string>>(
        connection, "SELECT id,value_norm FROM identifier WHERE kind='phone' AND id>?1 ORDER BY id LIMIT 256",
        [](const Statement& row) { return std::pair{row.column_int64(0), row.column_text_or_empty(1)}; }, after);
    if (!page) return fail(page.error());
    if (page->empty()) return {};
    for (const auto& [id, value] : *page) {
      const auto region = identity::region_of_e164(value);
      if (!region) continue;
      if (auto s = connection.execute(
              "INSERT OR IGNORE INTO temp.contact_phone_country_next(person_id,country) SELECT si.person_id,?2 "
              "FROM identity_identifier obs JOIN source_identity si ON si.id=obs.identity_id JOIN person p "
              "ON p.id=si.person_id WHERE obs.identifier_id=?1 AND obs.valid_to IS NULL AND si.person_id IS NOT NULL "
              "AND p.status='active'",
              id, *region);
          !s)
        return s;
    }
    after = page->back().first;
  }
}

StoreStatus card_scopes_and_aliases(Connection& connection) {
  std::int64_t after = 0;
  for (;;) {
    auto last = connection.query_int64(
        "SELECT COALESCE(MAX(id), 0) FROM (SELECT id FROM address_book_card WHERE id>?1 ORDER BY id LIMIT 256)",
        after);
    if (!last) return fail(last.error());
    if (*last == 0) return {};
    struct Row {
      std::int64_t person;
      std::string kind;
      std::string value;
    };
    auto rows = page_rows<Row>(
        connection, kCardAttributes,
        [](const Statement& row) {
          return Row{row.column_int64(0), row.column_text_or_empty(1), row.column_text_or_empty(2)};
        },
        after, *last);
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) {
      const std::string folded = identity::fold_name_for_match(row.value);
      if (row.kind == "alias") {
        if (folded.empty() || folded.size() > 49152) continue;
        if (auto s = connection.execute("INSERT OR IGNORE INTO temp.contact_name_alias_next VALUES(?1,?2)", row.person,
                                        folded);
            !s)
          return s;
      } else {
        if (folded.empty() || folded.size() > 128) continue;
        if (auto s = connection.execute("INSERT OR IGNORE INTO temp.contact_scope_next VALUES(?1,?2,?3)", row.person,
                                        row.kind, folded);
            !s)
          return s;
      }
    }
    after = *last;
  }
}

StoreStatus group_scopes(Connection& connection) {
  std::int64_t after = 0;
  for (;;) {
    struct Row {
      std::int64_t member;
      std::int64_t person;
      std::string account;
      std::string stable_key;
    };
    auto rows = page_rows<Row>(
        connection, kGroupMemberships,
        [](const Statement& row) {
          return Row{row.column_int64(0), row.column_int64(1), row.column_text_or_empty(2),
                     row.column_text_or_empty(3)};
        },
        after);
    if (!rows) return fail(rows.error());
    if (rows->empty()) return {};
    for (const auto& row : *rows) {
      if (auto s = connection.execute("INSERT OR IGNORE INTO temp.contact_scope_next VALUES(?1,'group',?2)", row.person,
                                      contact_group_key(row.account, row.stable_key));
          !s)
        return s;
    }
    after = rows->back().member;
  }
}

// The stored table, the next table and the columns that make a row.
struct SidePair {
  std::string_view stored;
  std::string_view next;
  std::string_view columns;
};

constexpr std::array<SidePair, 3> kRowSets{{
    {"contact_phone_country", "contact_phone_country_next", "person_id, country"},
    {"contact_scope_projection", "contact_scope_next", "person_id, kind, value"},
    {"contact_name_alias_projection", "contact_name_alias_next", "person_id, name_norm"},
}};

}  // namespace

StoreStatus build_side_projections(Connection& connection) {
  if (auto s = connection.exec(kCreateNext); !s) return s;
  if (auto s = phone_countries(connection); !s) return s;
  if (auto s = card_scopes_and_aliases(connection); !s) return s;
  if (auto s = group_scopes(connection); !s) return s;
  return build_apple_group_names(connection);
}

StoreStatus build_apple_group_names(Connection& connection) {
  if (auto s = connection.exec(kCreateAppleNext); !s) return s;
  std::int64_t after = 0;
  for (;;) {
    auto page = page_rows<std::pair<std::int64_t, std::string>>(
        connection, kAppleGroups,
        [](const Statement& row) {
          const auto bytes = row.column_blob(1);
          return std::pair{row.column_int64(0), std::string(bytes.begin(), bytes.end())};
        },
        after);
    if (!page) return fail(page.error());
    if (page->empty()) return {};
    for (const auto& [chat, label] : *page) {
      if (label.empty() || label.size() > 16384) continue;
      if (!is_valid_utf8(label)) return fail(StoreErrorKind::schema_error);
      const std::string folded = identity::fold_name_for_match(label);
      if (folded.empty() || folded.size() > 49152) continue;
      if (auto s = connection.execute("INSERT INTO temp.apple_group_name_next VALUES(?1,?2,?3)", chat, label, folded);
          !s)
        return s;
    }
    after = page->back().first;
  }
}

StoreStatus apply_side_projections(Connection& connection) {
  for (const auto& pair : kRowSets) {
    const std::string stored = "main." + std::string(pair.stored);
    const std::string next = "temp." + std::string(pair.next);
    const std::string columns(pair.columns);
    if (auto s = connection.exec("DELETE FROM " + stored + " WHERE (" + columns + ") NOT IN (SELECT " + columns +
                                 " FROM " + next + ");INSERT OR IGNORE INTO " + stored + "(" + columns + ") SELECT " +
                                 columns + " FROM " + next + " fresh WHERE EXISTS (SELECT 1 FROM main.person alive "
                                 "WHERE alive.id = fresh.person_id) AND (" +
                                 columns + ") NOT IN (SELECT " + columns + " FROM " + stored + ")");
        !s)
      return s;
  }
  return connection.exec(
      "DELETE FROM main.apple_group_name_projection WHERE chat_id NOT IN (SELECT chat_id FROM temp.apple_group_name_next);"
      "INSERT INTO main.apple_group_name_projection(chat_id, source_label, name_norm) SELECT chat_id, source_label, "
      "name_norm FROM temp.apple_group_name_next fresh WHERE EXISTS (SELECT 1 FROM main.chat alive WHERE alive.id = "
      "fresh.chat_id) AND NOT EXISTS (SELECT 1 FROM main.apple_group_name_projection kept WHERE kept.chat_id = "
      "fresh.chat_id AND kept.source_label IS fresh.source_label AND kept.name_norm IS fresh.name_norm) "
      "ON CONFLICT(chat_id) DO UPDATE SET source_label = excluded.source_label, name_norm = excluded.name_norm");
}

StoreStatus drop_side_projection_tables(Connection& connection) {
  return connection.exec(
      "DROP TABLE IF EXISTS temp.contact_phone_country_next;DROP TABLE IF EXISTS temp.contact_scope_next;"
      "DROP TABLE IF EXISTS temp.contact_name_alias_next;DROP TABLE IF EXISTS temp.apple_group_name_next;");
}

}  // namespace velk::graph
