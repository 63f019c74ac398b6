// The ensure step of the contact projection's membership revision: its two
// columns, its two triggers and the adoption of a still-fresh stored state.
#include "velk-graph/src/storage/migration/contact_projection_membership.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/migration/creation_batches_sources.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

// Persons 1 to 3 are contacts; identities 1 and 2 have open links, identity 3
// a closed one. Two projection rows.
constexpr const char* kSeed = R"SQL(
INSERT INTO source_account(id, external_id, owner_label, created_at) VALUES (1, 'acct', 'Owner', 0);
INSERT INTO person(id, public_id, kind, created_at, updated_at) VALUES
  (1, 'p1', 'contact', 0, 0), (2, 'p2', 'contact', 0, 0), (3, 'p3', 'contact', 0, 0);
INSERT INTO source_identity(id, public_id, account_id, external_id, person_id) VALUES
  (1, 'i1', 1, 'x1', 1), (2, 'i2', 1, 'x2', 2), (3, 'i3', 1, 'x3', 3);
INSERT INTO person_identity_link(id, identity_id, person_id, method, evidence_strength, actor, valid_from, valid_to)
  VALUES (1, 1, 1, 'bootstrap', 1, 'system', 0, NULL), (2, 2, 2, 'bootstrap', 1, 'system', 0, NULL),
         (3, 3, 3, 'bootstrap', 1, 'system', 0, 5);
INSERT INTO contact_projection(person_id, public_id, external_id, label, tier, direct_count, group_count,
  shared_group_count, owner_active_group_count, contactability, strength)
  VALUES (1, 'p1', 'x1', 'Ann', 'direct', 1, 0, 0, 0, 0, 0.5), (2, 'p2', 'x2', 'Bo', 'observed', 0, 0, 0, 0, 0, 0.1);
)SQL";

constexpr const char* kMembership = "SELECT membership_revision FROM contact_projection_revision";
constexpr const char* kStateMembership = "SELECT membership_revision FROM contact_projection_state";

class ContactProjectionMembership : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value()) << opened.error().describe();
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
    auto base = schema::run_base_schema(db);
    ASSERT_TRUE(base.has_value()) << base.error().describe();
    auto sources = schema::run_source_creation_batches(db);
    ASSERT_TRUE(sources.has_value()) << sources.error().describe();
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
    auto seeded = db.exec(kSeed);
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
  }

  void ensure() {
    auto done = schema::ensure_contact_projection_membership(db);
    ASSERT_TRUE(done.has_value()) << done.error().describe();
  }
  void run(const std::string& sql) {
    auto done = db.exec(sql);
    ASSERT_TRUE(done.has_value()) << sql << "\n  -> " << done.error().describe();
  }
  std::string rows(const std::string& sql) { return test::query_rows(db, sql); }

  Connection db;
};

TEST_F(ContactProjectionMembership, AddsColumnsOnceAndStaysIdempotent) {
  // A state written before the counter existed, and fresh in every respect.
  run("INSERT INTO contact_projection_state(id, revision, algorithm_version, row_count) VALUES ('default', 0, 15, 2)");
  ASSERT_EQ(table_has_column(db, "contact_projection_revision", "membership_revision"), false);
  ASSERT_EQ(table_has_column(db, "contact_projection_state", "membership_revision"), false);

  ensure();
  auto revision_columns = table_columns(db, "contact_projection_revision");
  ASSERT_TRUE(revision_columns.has_value());
  ASSERT_EQ(revision_columns->size(), 3u);
  EXPECT_EQ(revision_columns->back(), (ColumnInfo{"membership_revision", "INTEGER", 1, "0", 0, 0}));
  auto state_columns = table_columns(db, "contact_projection_state");
  ASSERT_TRUE(state_columns.has_value());
  ASSERT_EQ(state_columns->size(), 5u);
  EXPECT_EQ(state_columns->back(), (ColumnInfo{"membership_revision", "INTEGER", 0, std::nullopt, 0, 0}));
  EXPECT_EQ(rows(kMembership), "0;");
  EXPECT_EQ(rows(kStateMembership), "0;");

  // The counter moves on; the adopted state keeps the value it was adopted with.
  run("UPDATE person_identity_link SET valid_to = 9 WHERE id = 1");
  ensure();
  const char* objects =
      "SELECT type, name FROM sqlite_master WHERE name LIKE 'contact_projection_membership%' ORDER BY name";
  EXPECT_EQ(rows(objects), "trigger|contact_projection_membership_link;trigger|contact_projection_membership_person;");
  EXPECT_EQ(table_columns(db, "contact_projection_revision")->size(), 3u);
  EXPECT_EQ(table_columns(db, "contact_projection_state")->size(), 5u);
  EXPECT_EQ(rows(kMembership), "1;");
  EXPECT_EQ(rows(kStateMembership), "0;");

  // Recreated triggers still count exactly once per change.
  run("UPDATE person SET status = 'merged', merged_into = 1 WHERE id = 2");
  EXPECT_EQ(rows(kMembership), "2;");
}

TEST_F(ContactProjectionMembership, TriggersCountEndedLinksAndPersonStatusOrKindChanges) {
  ensure();
  struct Case {
    const char* what;
    const char* sql;
    const char* membership;
  };
  const Case cases[] = {
      {"ending an open link counts", "UPDATE person_identity_link SET valid_to = 9 WHERE id = 1", "1;"},
      {"ending two links in one statement counts twice",
       "UPDATE person_identity_link SET valid_to = 9 WHERE valid_to IS NULL", "2;"},
      {"writing NULL over an open link does not count", "UPDATE person_identity_link SET valid_to = NULL WHERE id = 1",
       "0;"},
      {"another column of a link does not count", "UPDATE person_identity_link SET merge_event_id = NULL", "0;"},
      // Without the close-once guard, the trigger's own condition must hold.
      {"ending an ended link again does not count",
       "DROP TRIGGER person_identity_link_close_once; UPDATE person_identity_link SET valid_to = 7 WHERE id = 3", "0;"},
      {"reopening an ended link does not count",
       "DROP TRIGGER person_identity_link_close_once; UPDATE person_identity_link SET valid_to = NULL WHERE id = 3",
       "0;"},
      {"a status change counts", "UPDATE person SET status = 'merged', merged_into = 1 WHERE id = 3", "1;"},
      {"a kind change counts", "UPDATE person SET kind = 'owner' WHERE id = 1", "1;"},
      {"a change of status and kind together counts once",
       "UPDATE person SET kind = 'owner', status = 'merged', merged_into = 2 WHERE id = 1", "1;"},
      {"a status change of two persons counts twice",
       "UPDATE person SET status = 'merged', merged_into = 1 WHERE id IN (2, 3)", "2;"},
      {"writing the same status and kind does not count", "UPDATE person SET status = status, kind = kind", "0;"},
      {"another column of a person does not count", "UPDATE person SET updated_at = 5", "0;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("SAVEPOINT membership_case");
    run(c.sql);
    EXPECT_EQ(rows(kMembership), c.membership);
    run("ROLLBACK TO membership_case; RELEASE membership_case");
  }
}

TEST_F(ContactProjectionMembership, AdoptsOnlyAFreshStateWithoutMembership) {
  ensure();
  // Revision 4 and membership revision 7 are current; the projection has 2 rows.
  run("UPDATE contact_projection_revision SET revision = 4, membership_revision = 7");
  struct Case {
    const char* what;
    const char* state;  // values of (revision, algorithm_version, row_count, membership_revision)
    const char* after;
  };
  const Case cases[] = {
      {"a fresh state takes the current membership revision", "(4, 15, 2, NULL)", "7;"},
      {"another algorithm version stays NULL", "(4, 14, 2, NULL)", "<null>;"},
      {"another revision stays NULL", "(3, 15, 2, NULL)", "<null>;"},
      {"another row count stays NULL", "(4, 15, 1, NULL)", "<null>;"},
      {"a recorded membership revision is kept", "(4, 15, 2, 5)", "5;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("SAVEPOINT fill_case");
    run(std::string("INSERT INTO contact_projection_state(id, revision, algorithm_version, row_count,"
                    " membership_revision) VALUES ('default', ") +
        (c.state + 1));
    ensure();
    EXPECT_EQ(rows(kStateMembership), c.after);
    run("ROLLBACK TO fill_case; RELEASE fill_case");
  }
  // No state row: nothing to adopt, nothing created.
  ensure();
  EXPECT_EQ(rows("SELECT count(*) FROM contact_projection_state"), "0;");
}

}  // namespace
}  // namespace velk::graph
