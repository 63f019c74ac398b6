// The restore classes of the workspace tables and the schema comparison that
// a foreign database must pass before its rows are merged.
#include "velk-graph/src/storage/restore_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>

#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

Connection memory_db() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c) << c.error().describe();
  return std::move(*c);
}

Connection copy_of(Connection& source) {
  Connection copy = memory_db();
  sqlite3_backup* backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
  EXPECT_NE(backup, nullptr);
  if (backup != nullptr) {
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    sqlite3_backup_finish(backup);
  }
  return copy;
}

// ---- classes ----

TEST(WorkspaceTableClass, NamesAreComparedWholeAndCaseSensitive) {
  struct Case {
    const char* name;
    std::optional<WorkspaceTableClass> expected;
  };
  const Case cases[] = {
      {"circle_v2_task_side", WorkspaceTableClass::snapshot},
      {"person", WorkspaceTableClass::snapshot},
      {"circle_v2_model_task_policy", WorkspaceTableClass::device_local},
      {"workspace_security", WorkspaceTableClass::device_local},
      {"context_claim_fts", WorkspaceTableClass::derived},
      {"zwamessage", WorkspaceTableClass::snapshot},
      {"Person", std::nullopt},
      {"perso", std::nullopt},
      {"person ", std::nullopt},
      {"context_claim_fts_data", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_table_class(c.name), c.expected) << c.name;
    EXPECT_EQ(restore_table_class(c.name), c.expected) << c.name;
  }
}

TEST(WorkspaceTableClass, ListsAreDisjointAndComplete) {
  EXPECT_EQ(tables_of_class(WorkspaceTableClass::snapshot).size(), 231u);
  EXPECT_EQ(tables_of_class(WorkspaceTableClass::device_local).size(), 119u);
  EXPECT_EQ(tables_of_class(WorkspaceTableClass::derived).size(), 133u);
  std::set<std::string_view> seen;
  for (auto table_class :
       {WorkspaceTableClass::snapshot, WorkspaceTableClass::device_local, WorkspaceTableClass::derived}) {
    for (auto name : tables_of_class(table_class)) {
      EXPECT_TRUE(seen.insert(name).second) << name << " is in two lists";
      EXPECT_EQ(workspace_table_class(name), table_class) << name;
    }
  }
}

// ---- the complete current schema ----

TEST(RestoreSchemaCurrent, EveryTableHasAClassAndTheSchemaComparesWithItself) {
  // A plain database created at the current version (the engine's copy
  // interface does not copy between differently keyed databases).
  Connection created = memory_db();
  auto initialized = initialize_empty_workspace(created, kCurrentSchemaVersion);
  ASSERT_TRUE(initialized) << initialized.error().describe();
  Connection* reference = &created;

  auto tables = list_schema_tables(*reference);
  ASSERT_TRUE(tables) << tables.error().describe();
  // Every non-shadow table of the schema is listed, each with its class.
  auto expected = test::query_rows(*reference,
                                   "SELECT m.name FROM sqlite_master m JOIN pragma_table_list t ON t.name=m.name "
                                   "AND t.schema='main' WHERE m.type='table' AND m.name NOT LIKE 'sqlite_%' "
                                   "AND t.type!='shadow' ORDER BY m.name");
  std::string listed;
  for (const auto& table : *tables) {
    listed += table.name + ";";
    EXPECT_EQ(restore_table_class(table.name), table.table_class);
  }
  EXPECT_EQ(listed, expected);
  EXPECT_GT(tables->size(), 400u);

  Connection backup = copy_of(*reference);
  EXPECT_TRUE(compare_schema_to_reference(backup, *reference));
  // A workspace that never got the claim-run index compares equal.
  ASSERT_TRUE(backup.exec("DROP INDEX intelligence_claim_run"));
  auto without_index = compare_schema_to_reference(backup, *reference);
  EXPECT_TRUE(without_index) << without_index.error().describe();

  ASSERT_TRUE(backup.exec("ALTER TABLE person ADD COLUMN nickname TEXT"));
  auto extra = compare_schema_to_reference(backup, *reference);
  ASSERT_FALSE(extra);
  EXPECT_EQ(extra.error().kind, StoreErrorKind::schema_error);
}

// ---- small schemas: one difference at a time ----

constexpr const char* kSmallSchema = R"SQL(
CREATE TABLE person(id INTEGER PRIMARY KEY, public_id TEXT NOT NULL, status TEXT NOT NULL DEFAULT 'active');
CREATE TABLE owner_tag(id INTEGER PRIMARY KEY, person_id INTEGER REFERENCES person(id) ON DELETE CASCADE, name TEXT);
CREATE TABLE intelligence_claim(id INTEGER PRIMARY KEY, run_id INTEGER);
CREATE INDEX intelligence_claim_run ON intelligence_claim(run_id,id);
CREATE INDEX owner_tag_by_person ON owner_tag(person_id);
CREATE TRIGGER person_touch AFTER UPDATE ON person BEGIN SELECT 1; END;
CREATE VIRTUAL TABLE context_memory_search_fts USING fts5(body);
CREATE VIEW all_call_events AS SELECT id FROM person UNION ALL SELECT id FROM owner_tag;
)SQL";

Connection small_db(const std::string& schema) {
  Connection c = memory_db();
  EXPECT_TRUE(c.exec(schema)) << schema;
  return c;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ListSchemaTables, SkipsShadowTablesAndRefusesUnknownTables) {
  Connection db = small_db(kSmallSchema);
  auto tables = list_schema_tables(db);
  ASSERT_TRUE(tables) << tables.error().describe();
  std::vector<SchemaTable> expected = {
      {"context_memory_search_fts", WorkspaceTableClass::derived},
      {"intelligence_claim", WorkspaceTableClass::snapshot},
      {"owner_tag", WorkspaceTableClass::snapshot},
      {"person", WorkspaceTableClass::snapshot},
  };
  EXPECT_EQ(*tables, expected);

  ASSERT_TRUE(db.exec("CREATE TABLE \"person\"\"x\"(a)"));
  auto refused = list_schema_tables(db);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::schema_error);
}

TEST(CompareSchemaToReference, RefusesEveryDifference) {
  const std::string base = kSmallSchema;
  struct Case {
    const char* what;
    std::string live_schema;
  };
  const Case cases[] = {
      {"extra view", base + "CREATE VIEW person_ids AS SELECT id FROM person;"},
      {"call view without its second part",
       replaced(base, " UNION ALL SELECT id FROM owner_tag", "")},
      {"missing call view", replaced(base, "CREATE VIEW all_call_events AS SELECT id FROM person UNION ALL "
                                           "SELECT id FROM owner_tag;", "")},
      {"extra table", base + "CREATE TABLE chat(id INTEGER PRIMARY KEY);"},
      {"missing table", replaced(base, "CREATE TABLE intelligence_claim(id INTEGER PRIMARY KEY, run_id INTEGER);\n"
                                       "CREATE INDEX intelligence_claim_run ON intelligence_claim(run_id,id);", "")},
      {"extra column", replaced(base, "status TEXT NOT NULL DEFAULT 'active')",
                                "status TEXT NOT NULL DEFAULT 'active', nickname TEXT)")},
      {"other default", replaced(base, "DEFAULT 'active'", "DEFAULT 'merged'")},
      {"no default", replaced(base, " DEFAULT 'active'", "")},
      {"other column type", replaced(base, "name TEXT)", "name BLOB)")},
      {"nullable column", replaced(base, "public_id TEXT NOT NULL", "public_id TEXT")},
      {"other delete action", replaced(base, "ON DELETE CASCADE", "ON DELETE SET NULL")},
      {"no foreign key", replaced(base, " REFERENCES person(id) ON DELETE CASCADE", "")},
      {"ordinary table for a full-text table",
       replaced(base, "CREATE VIRTUAL TABLE context_memory_search_fts USING fts5(body);",
                "CREATE TABLE context_memory_search_fts(body);")},
      {"extra index", base + "CREATE INDEX person_by_status ON person(status);"},
      {"missing index", replaced(base, "CREATE INDEX owner_tag_by_person ON owner_tag(person_id);", "")},
      {"extra trigger", base + "CREATE TRIGGER tag_touch AFTER UPDATE ON owner_tag BEGIN SELECT 1; END;"},
      {"missing trigger", replaced(base, "CREATE TRIGGER person_touch AFTER UPDATE ON person BEGIN SELECT 1; END;",
                                   "")},
      {"unknown table", base + "CREATE TABLE scratch(a);"},
  };
  Connection reference = small_db(base);
  for (const auto& c : cases) {
    Connection live = small_db(c.live_schema);
    auto compared = compare_schema_to_reference(live, reference);
    ASSERT_FALSE(compared) << c.what;
    EXPECT_EQ(compared.error().kind, StoreErrorKind::schema_error) << c.what;
  }
}

TEST(CompareSchemaToReference, ToleratesOnlyTheMissingClaimRunIndex) {
  const std::string base = kSmallSchema;
  Connection reference = small_db(base);
  Connection same = small_db(base);
  EXPECT_TRUE(compare_schema_to_reference(same, reference));

  Connection without_index =
      small_db(replaced(base, "CREATE INDEX intelligence_claim_run ON intelligence_claim(run_id,id);", ""));
  EXPECT_TRUE(compare_schema_to_reference(without_index, reference));

  // The reference itself must hold the canonical index.
  auto no_reference_index = compare_schema_to_reference(without_index, without_index);
  ASSERT_FALSE(no_reference_index);
  EXPECT_EQ(no_reference_index.error().kind, StoreErrorKind::schema_error);
  Connection other_index = small_db(replaced(base, "intelligence_claim(run_id,id)", "intelligence_claim(run_id)"));
  auto not_canonical = compare_schema_to_reference(same, other_index);
  ASSERT_FALSE(not_canonical);
  EXPECT_EQ(not_canonical.error().kind, StoreErrorKind::schema_error);

  // Rows and shadow tables play no part: the full-text index holds rows only
  // in one of the two.
  ASSERT_TRUE(same.exec("INSERT INTO context_memory_search_fts(body) VALUES('hello world');"
                        "INSERT INTO person(public_id) VALUES('p')"));
  EXPECT_TRUE(compare_schema_to_reference(same, reference));
}

}  // namespace
}  // namespace velk::graph
