#pragma once
// A fixture for tests of the base schema's constraints and triggers: a plain
// in-memory database holding the whole base text (created with foreign keys
// off, as schema creation runs, then checked with them on), a few seed rows,
// and a runner for a table of cases. Each case runs inside a savepoint that
// is rolled back afterwards, so cases never see each other's rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <span>
#include <string>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph::test {

struct SchemaCase {
  const char* what;
  // One or more statements; earlier ones prepare, the last one is the subject.
  const char* sql;
  // nullptr: every statement succeeds; otherwise text the engine's error
  // message must contain (a trigger's message, a constraint's name).
  const char* error = nullptr;
  // Optional query run after `sql` (also after a failure), and the rows it
  // must give in the form of `query_rows`.
  const char* check = nullptr;
  const char* rows = nullptr;
};

inline bool case_field_set(const char* text) { return text != nullptr; }
inline bool case_field_set(const std::string& text) { return !text.empty(); }
inline std::string case_field_text(const char* text) { return text ? text : ""; }
inline const std::string& case_field_text(const std::string& text) { return text; }

// Runs a table of cases (members what, sql, error, check, rows), each inside a
// savepoint rolled back afterwards: `sql` must succeed, or fail with an engine
// message containing `error`; `check`, when set, must give `rows`.
template <class Case>
void run_savepoint_cases(Connection& db, std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(db.exec("SAVEPOINT schema_case"));
    const std::string sql = case_field_text(c.sql);
    auto done = db.exec(sql);
    if (!case_field_set(c.error)) {
      EXPECT_TRUE(done.has_value()) << sql << "\n  -> " << done.error().describe();
    } else if (done.has_value()) {
      ADD_FAILURE() << sql << "\n  succeeded; expected an error containing: " << c.error;
    } else {
      const std::string message = done.error().source ? done.error().source->message : "";
      EXPECT_NE(message.find(c.error), std::string::npos)
          << sql << "\n  error: " << message << "\n  expected to contain: " << c.error;
    }
    if (case_field_set(c.check)) {
      EXPECT_EQ(query_rows(db, case_field_text(c.check)), case_field_text(c.rows)) << c.check;
    }
    ASSERT_TRUE(db.exec("ROLLBACK TO schema_case; RELEASE schema_case"));
  }
}

class BaseSchemaDatabase : public ::testing::Test {
 protected:
  // Rows every case may rely on; run once after the schema.
  virtual const char* seed() const = 0;

  void SetUp() override {
    auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(opened.has_value()) << opened.error().describe();
    db = std::move(*opened);
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF"));
    auto created = schema::run_base_schema(db);
    ASSERT_TRUE(created.has_value()) << created.error().describe();
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON"));
    ASSERT_EQ(db.query_int64("PRAGMA foreign_keys").value_or(0), 1);
    auto seeded = db.exec(seed());
    ASSERT_TRUE(seeded.has_value()) << seeded.error().describe();
  }

  std::string rows(const std::string& sql) { return query_rows(db, sql); }

  void run_cases(std::span<const SchemaCase> cases) { run_savepoint_cases(db, cases); }


  Connection db;
};

}  // namespace velk::graph::test
