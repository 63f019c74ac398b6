#include "velk-graph/src/storage/migration/ensure_owner_gmail.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph::schema {
namespace {

using test::all_rows;

using test::error_message;
using test::query_rows;
using test::schema_objects;

// The owner annotation event tables come from a step built elsewhere; these
// carry the columns the labeling links and triggers read.
constexpr std::string_view kOwnerEventFixture = R"SQL(
CREATE TABLE owner_label_event (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  axis TEXT NOT NULL,
  value TEXT,
  op TEXT NOT NULL,
  origin TEXT NOT NULL CHECK(origin IN ('owner','accepted_suggestion','labeling')),
  created_at INTEGER NOT NULL
);
CREATE TABLE owner_rating_event (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  card_identity_id INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  dimension TEXT NOT NULL,
  value INTEGER,
  question_version INTEGER NOT NULL,
  origin TEXT NOT NULL CHECK(origin IN ('owner','note_suggestion','labeling')),
  created_at INTEGER NOT NULL
);
)SQL";

// Cards: 10 a contact card of a manual account, 11 the owner's card on it,
// 12 a contact of a telegram account.
constexpr std::string_view kCards = R"SQL(
INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES
  (1, 'manual', 'm', 'Manual', 0), (2, 'telegram', 't', 'Telegram', 0);
INSERT INTO source_identity(id, public_id, account_id, external_id, is_owner) VALUES
  (10, 'card-10', 1, 'c10', 0), (11, 'card-11', 1, 'c11', 1), (12, 'card-12', 2, 'c12', 0);
)SQL";

// A workspace as creation leaves it before these steps, foreign keys on as
// the open-time chain has them.
Connection open_fixture() {
  Connection db = test::open_through_search_map();
  EXPECT_TRUE(db.exec(kOwnerEventFixture).has_value());
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=ON").has_value());
  return db;
}

StoreResult<bool> run_all(Connection& db) {
  auto affiliation = ensure_owner_affiliation_tables(db);
  if (!affiliation) return affiliation;
  if (auto map = ensure_connection_map_tables(db); !map) return fail(map.error());
  auto gmail = ensure_gmail_classification(db);
  if (!gmail) return gmail;
  return *affiliation || *gmail;
}

std::int64_t foreign_key_violations(Connection& db) {
  return db.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check").value_or(-1);
}

TEST(EnsureOwnerGmailTest, SecondRunChangesNothing) {
  Connection db = open_fixture();
  ASSERT_TRUE(db.exec(kCards).has_value());
  ASSERT_TRUE(db.exec("INSERT INTO owner_identifier(kind, normalized_value, display_value, status, source, "
                      "created_at, updated_at) VALUES('email', 'me@example.org', 'Me@example.org', 'confirmed', "
                      "'gmail_import', 1, 2)")
                  .has_value());

  auto first_affiliation = ensure_owner_affiliation_tables(db);
  ASSERT_TRUE(first_affiliation.has_value()) << first_affiliation.error().describe();
  EXPECT_TRUE(*first_affiliation) << "the created owner_identifier lacks linkedin_import";
  ASSERT_TRUE(ensure_connection_map_tables(db).has_value());
  auto first_gmail = ensure_gmail_classification(db);
  ASSERT_TRUE(first_gmail.has_value()) << first_gmail.error().describe();
  EXPECT_TRUE(*first_gmail);
  EXPECT_EQ(foreign_key_violations(db), 0);

  // The rebuilt identifier table keeps its rows and takes the new source.
  EXPECT_EQ(query_rows(db, "SELECT * FROM owner_identifier"), "1|email|me@example.org|Me@example.org|confirmed|"
                                                              "gmail_import|1|2;");
  EXPECT_NE(db.query_text("SELECT sql FROM sqlite_master WHERE name='owner_identifier'")
                .value_or(std::nullopt)
                .value_or("")
                .find("'gmail_import','linkedin_import'"),
            std::string::npos);
  // No copy is left behind, and the unique index moved with the table.
  EXPECT_EQ(query_rows(db, "SELECT type, name, tbl_name FROM sqlite_master WHERE name LIKE '%owner_identifier%' "
                           "ORDER BY name"),
            "table|owner_identifier|owner_identifier;index|sqlite_autoindex_owner_identifier_1|owner_identifier;");

  const auto schema = schema_objects(db);
  const auto rows = all_rows(db);
  auto second = run_all(db);
  ASSERT_TRUE(second.has_value()) << second.error().describe();
  EXPECT_FALSE(*second);
  EXPECT_EQ(schema_objects(db), schema);
  EXPECT_EQ(all_rows(db), rows);
}

TEST(EnsureOwnerGmailTest, ObjectsAreWhereTheyBelong) {
  Connection db = open_fixture();
  ASSERT_TRUE(run_all(db).has_value());
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"labeling_exposure", "selected_slot_id"},      {"owner_label_event", "labeling_exposure_id"},
      {"owner_rating_event", "labeling_exposure_id"}, {"agent_access_consent", "owner_profile"},
      {"agent_access_consent", "owner_identifiers"},  {"agent_access_consent", "share_connection_map"},
      {"gmail_mail_revision", "in_reply_to"},         {"gmail_mail_revision", "references_json"},
      {"gmail_mail_revision", "date_source"},         {"gmail_mail_revision", "plain_text_flow"},
      {"gmail_mail_revision", "html_text_fallback"},  {"gmail_correspondent_class", "basis_revision_id"},
      {"contact_projection", "is_service"},
  };
  for (const auto& [table, column] : columns) {
    EXPECT_TRUE(table_has_column(db, table, column).value_or(false)) << table << "." << column;
  }
  // No trigger text keeps the IF NOT EXISTS the batches run with.
  EXPECT_EQ(db.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE sql LIKE '%IF NOT EXISTS%'").value_or(-1), 0);
}

struct Case {
  const char* name;
  std::string sql;
  const char* error;  // empty: must succeed
};

void run_cases(Connection& db, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto ran = db.exec(c.sql);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(ran.has_value()) << c.name << ": " << error_message(ran);
    } else {
      EXPECT_FALSE(ran.has_value()) << c.name;
      EXPECT_NE(error_message(ran).find(c.error), std::string::npos) << c.name << ": " << error_message(ran);
    }
  }
}

std::string n_rows(int count, const std::string& select) {
  return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) + ") " +
         select + " FROM n";
}

std::string exposure(int card, const char* extra_columns = "", const char* extra_values = "") {
  return std::string("INSERT INTO labeling_exposure(card_identity_id, shown_at, session_id, stratum, cell, "
                     "inclusion_probability, queue_version") +
         extra_columns + ") VALUES(" + std::to_string(card) +
         ", 100, 's1', 'priority', 'direct:manual:recent', 1, 'proportional-srswor.v1'" + extra_values + ")";
}

std::string selected_slot(int card, int slot_index, const char* session) {
  std::string zeros = "[";
  for (int i = 0; i < 132; ++i) zeros += i == 0 ? "0" : ",0";
  zeros += "]";
  return "INSERT INTO labeling_selected_slot(session_id, slot_index, card_identity_id, selected_at, seed_hex, "
         "design_version, frame_population, residual_population, residual_cell_counts_json, priority_count, "
         "explore_count, stratum, cell, inclusion_probability) VALUES('" +
         std::string(session) + "', " + std::to_string(slot_index) + ", " + std::to_string(card) + ", 50, '" +
         std::string(64, 'a') + "', 'proportional-srswor.v1', 2, 0, '" + zeros +
         "', 2, 0, 'priority', 'direct:manual:recent', 1)";
}

std::string label_event(const char* public_id, int card, const char* origin, int exposure_id, int created_at) {
  return std::string("INSERT INTO owner_label_event(public_id, card_identity_id, axis, value, op, origin, "
                     "created_at, labeling_exposure_id) VALUES('") +
         public_id + "', " + std::to_string(card) + ", 'closeness', 'close', 'set', '" + origin + "', " +
         std::to_string(created_at) + ", " + std::to_string(exposure_id) + ")";
}

TEST(EnsureOwnerGmailTest, OwnerAndLabelingRules) {
  Connection db = open_fixture();
  ASSERT_TRUE(db.exec(kCards).has_value());
  ASSERT_TRUE(run_all(db).has_value());
  const char* session = "0a1b2c3d-0000-4000-8000-00000000abcd";
  run_cases(
      db,
      {
          {"200 affiliations",
           n_rows(200, "INSERT INTO owner_affiliation(public_id, org_label, org_key, org_key_version, kind, status, "
                       "source, created_at, updated_at) SELECT 'a'||i, 'Org', 'org'||i, 'org-key-v1', "
                       "'employment', 'confirmed', 'owner_settings', 0, 0"),
           ""},
          {"the 201st affiliation",
           "INSERT INTO owner_affiliation(public_id, org_label, org_key, org_key_version, kind, status, source, "
           "created_at, updated_at) VALUES('a201', 'Org', 'org201', 'org-key-v1', 'founder', 'confirmed', "
           "'linkedin_import', 0, 0)",
           "owner affiliation limit"},
          {"300 topics",
           n_rows(300, "INSERT INTO owner_topic(public_id, kind, label, normalized, weight, status, source, "
                       "created_at, updated_at) SELECT 't'||i, 'interest', 'T', 't'||i, 'primary', 'confirmed', "
                       "'owner_settings', 0, 0"),
           ""},
          {"the 301st topic",
           "INSERT INTO owner_topic(public_id, kind, label, normalized, weight, status, source, created_at, "
           "updated_at) VALUES('t301', 'expertise', 'T', 't301', 'primary', 'confirmed', 'owner_settings', 0, 0)",
           "owner topic limit"},
          {"exposure of a telegram card", exposure(12), "manual contact card required"},
          {"exposure of the owner's manual card", exposure(11), "manual contact card required"},
          {"exposure of a manual contact card", exposure(10), ""},
          {"judgement of a telegram card",
           "INSERT INTO goal_candidate_judgement(public_id, goal_id, card_identity_id, judgement, strategy_version, "
           "created_at) VALUES('j1', 'g1', 12, 'useful', 'v1', 0)",
           "manual contact card required"},
          {"selected slot of a telegram card", selected_slot(12, 1, session), "manual contact card required"},
          {"selected slot of a manual contact card", selected_slot(10, 1, session), ""},
          {"exposure whose slot names another card", exposure(10, ", selected_slot_id", ", 1") + ";",
           "invalid selected exposure"},
          {"label answer from the owner, not the labeling", label_event("l1", 10, "owner", 1, 200),
           "invalid labeling answer"},
          {"label answer before the exposure was shown", label_event("l2", 10, "labeling", 1, 99),
           "invalid labeling answer"},
          {"label answer for another card", label_event("l3", 12, "labeling", 1, 200), "invalid labeling answer"},
          {"label answer from the labeling after showing", label_event("l4", 10, "labeling", 1, 100), ""},
          {"rating answer from the owner",
           "INSERT INTO owner_rating_event(public_id, card_identity_id, dimension, value, question_version, origin, "
           "created_at, labeling_exposure_id) VALUES('r1', 10, 'trust', 2, 1, 'owner', 200, 1)",
           "invalid labeling answer"},
          {"exposures are immutable", "UPDATE labeling_exposure SET shown_at = 101", "labeling exposure is immutable"},
          {"slots are immutable", "DELETE FROM labeling_selected_slot", "labeling slot is immutable"},
          {"owner identifiers from the LinkedIn import",
           "INSERT INTO owner_identifier(kind, normalized_value, display_value, status, source, created_at, "
           "updated_at) VALUES('email', 'li@example.org', 'li@example.org', 'confirmed', 'linkedin_import', 0, 0)",
           ""},
          {"map sharing is a flag",
           "INSERT OR REPLACE INTO agent_access_consent(id, version, share_profile, share_mail, share_strategy, "
           "share_provenance, message_corpus_version, topics_corpus_version, updated_at, share_connection_map) "
           "VALUES('default', 2, 0, 0, 0, 0, 0, 0, 0, 2)",
           "CHECK constraint failed"},
          {"owner profile needs consent version 2",
           "INSERT OR REPLACE INTO agent_access_consent(id, version, share_profile, share_mail, share_strategy, "
           "share_provenance, message_corpus_version, topics_corpus_version, updated_at, owner_profile) "
           "VALUES('default', 1, 0, 0, 0, 0, 0, 0, 0, 1)",
           "CHECK constraint failed"},
          {"node positions", "INSERT INTO connection_map_node_position(scope, node_ref, x, y) VALUES('map', 'p1', 3, -4)",
           ""},
      });
}

// Revisions of one mail as an older file holds them: no threading columns.
constexpr std::string_view kMailFixture = R"SQL(
INSERT INTO source_account(id, platform, external_id, owner_label, created_at) VALUES (3, 'gmail', 'g', 'Mail', 0);
INSERT INTO gmail_mail(id, account_id, stable_key, body_digest, created_at)
  VALUES (1, 3, printf('%064d', 1), printf('%064d', 1), 0);
)SQL";

void add_revision(Connection& db, int id, std::optional<int> occurred_at, const std::string& headers_json) {
  auto added = db.execute(
      "INSERT INTO gmail_mail_revision(id, mail_id, raw_digest, occurred_at, body_text, headers_json, labels_json, "
      "review_reasons_json, attachment_parts, classifier_version, recorded_at) "
      "VALUES(?1, 1, printf('%064d', ?1), ?2, '', ?3, '[]', '[]', 0, 1, 0)",
      id, occurred_at, headers_json);
  ASSERT_TRUE(added.has_value()) << error_message(added);
}

TEST(EnsureOwnerGmailTest, BackfillsThreadingFromStoredHeaders) {
  Connection db = open_fixture();
  ASSERT_TRUE(db.exec(kMailFixture).has_value());
  std::string many = "[[\"References\",\"";
  for (int n = 1; n <= 150; ++n) many += "<r" + std::to_string(n) + "@x> ";
  many += "\"]]";
  add_revision(db, 1, 100, R"([["From","a@x"],["in-reply-to","<parent@x>"],["references","<root@x> <parent@x>"]])");
  add_revision(db, 2, 100, many);
  add_revision(db, 3, 5, R"([["Subject","hello"]])");
  add_revision(db, 4, std::nullopt, "[]");
  add_revision(db, 5, 7, R"([["References","no ids here"],["In-Reply-To","<  >"]])");
  add_revision(db, 6, std::nullopt, R"([["IN-REPLY-TO","<p@x> <q@x>"],["Bogus"]])");

  auto changed = ensure_gmail_classification(db);
  ASSERT_TRUE(changed.has_value()) << changed.error().describe();
  EXPECT_TRUE(*changed);

  std::string expected_many = "[\"<r1@x>\"";
  for (int n = 52; n <= 150; ++n) expected_many += ",\"<r" + std::to_string(n) + "@x>\"";
  expected_many += "]";
  EXPECT_EQ(query_rows(db, "SELECT id, in_reply_to, references_json, date_source FROM gmail_mail_revision ORDER BY id"),
            "1|<parent@x>|[\"<root@x>\",\"<parent@x>\"]|header;"
            "2|<null>|" + expected_many + "|header;"
            "3|<null>|<null>|header;"
            "4|<null>|<null>|<null>;"
            "5|<null>|<null>|header;"
            "6|<p@x>|<null>|<null>;");
}

TEST(EnsureOwnerGmailTest, BackfillWalksEveryPage) {
  Connection db = open_fixture();
  ASSERT_TRUE(db.exec(kMailFixture).has_value());
  // Ids with gaps and more than two pages' worth of rows.
  ASSERT_TRUE(db.exec(n_rows(2345, "INSERT INTO gmail_mail_revision(id, mail_id, raw_digest, occurred_at, "
                                   "body_text, headers_json, labels_json, review_reasons_json, attachment_parts, "
                                   "classifier_version, recorded_at) SELECT i*3, 1, printf('%064d', i), i, '', "
                                   "json_array(json_array('In-Reply-To', '<m'||i||'@x>')), '[]', '[]', 0, 1, 0"))
                  .has_value());
  ASSERT_TRUE(ensure_gmail_classification(db).has_value());
  EXPECT_EQ(query_rows(db, "SELECT COUNT(*), SUM(in_reply_to = '<m'||(id/3)||'@x>') FROM gmail_mail_revision"),
            "2345|2345;");
}

TEST(EnsureOwnerGmailTest, BackfillNeverOverwrites) {
  Connection db = open_fixture();
  ASSERT_TRUE(db.exec(kMailFixture).has_value());
  ASSERT_TRUE(ensure_gmail_classification(db).has_value());
  const std::string headers = R"([["In-Reply-To","<new@x>"],["References","<new-root@x>"]])";
  add_revision(db, 1, 10, headers);
  add_revision(db, 2, 10, headers);
  add_revision(db, 3, 10, headers);
  ASSERT_TRUE(db.exec("UPDATE gmail_mail_revision SET in_reply_to='<kept@x>' WHERE id=1; "
                      "UPDATE gmail_mail_revision SET references_json='[\"<kept@x>\"]' WHERE id=2; "
                      "UPDATE gmail_mail_revision SET date_source='envelope' WHERE id=3")
                  .has_value());
  ASSERT_TRUE(backfill_mail_threading(db).has_value());
  EXPECT_EQ(query_rows(db, "SELECT id, in_reply_to, references_json, date_source FROM gmail_mail_revision ORDER BY id"),
            "1|<kept@x>|<null>|header;"
            "2|<null>|[\"<kept@x>\"]|header;"
            "3|<new@x>|[\"<new-root@x>\"]|envelope;");
}

TEST(EnsureOwnerGmailTest, GmailChangeReport) {
  Connection db = open_fixture();
  ASSERT_TRUE(ensure_gmail_classification(db).value_or(false));
  EXPECT_FALSE(ensure_gmail_classification(db).value_or(true));

  // One classification table missing: created again and reported.
  ASSERT_TRUE(db.exec("DROP TABLE gmail_mail_owner_override").has_value());
  EXPECT_TRUE(ensure_gmail_classification(db).value_or(false));
  EXPECT_TRUE(table_exists(db, "gmail_mail_owner_override").value_or(false));
  EXPECT_FALSE(ensure_gmail_classification(db).value_or(true));
}

TEST(EnsureOwnerGmailTest, ServiceFlagOnlyWhereTheProjectionExists) {
  Connection db = open_fixture();
  ASSERT_TRUE(db.exec("DROP TABLE contact_projection").has_value());
  auto changed = ensure_gmail_classification(db);
  ASSERT_TRUE(changed.has_value()) << changed.error().describe();
  EXPECT_FALSE(table_exists(db, "contact_projection").value_or(true));
}

TEST(EnsureOwnerGmailTest, IdentifierTableWithLinkedInSourceIsKept) {
  Connection db = open_fixture();
  ASSERT_TRUE(db.exec("DROP TABLE owner_identifier; CREATE TABLE owner_identifier (\n  id INTEGER PRIMARY KEY,\n"
                      "  source TEXT NOT NULL CHECK(source IN ('owner_settings','linkedin_import'))\n)")
                  .has_value());
  const auto before = schema_objects(db);
  auto rebuilt = ensure_owner_affiliation_tables(db);
  ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error().describe();
  EXPECT_FALSE(*rebuilt);
  EXPECT_EQ(db.query_text("SELECT sql FROM sqlite_master WHERE name='owner_identifier'").value_or(std::nullopt),
            "CREATE TABLE owner_identifier (\n  id INTEGER PRIMARY KEY,\n"
            "  source TEXT NOT NULL CHECK(source IN ('owner_settings','linkedin_import'))\n)");
  EXPECT_NE(schema_objects(db), before);  // the labeling objects were created

  // No identifier table at all: nothing to rebuild.
  ASSERT_TRUE(db.exec("DROP TABLE owner_identifier").has_value());
  EXPECT_FALSE(ensure_owner_affiliation_tables(db).value_or(true));
}

}  // namespace
}  // namespace velk::graph::schema
