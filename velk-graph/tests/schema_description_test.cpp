#include "velk-graph/src/storage/migration/schema_description.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

Connection memory_database() {
  auto db = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

std::string describe(const std::string& schema) {
  auto db = memory_database();
  auto created = db.exec(schema);
  EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().describe());
  auto description = describe_schema(db);
  EXPECT_TRUE(description.has_value());
  return description.value_or("");
}

std::vector<std::string> lines_of(const std::string& description) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < description.size()) {
    auto end = description.find('\n', at);
    lines.push_back(description.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The line of the object whose name is the second element, or "".
std::string line_named(const std::string& description, const std::string& name) {
  for (const auto& line : lines_of(description)) {
    auto start = line.find("\",\"");
    if (start != std::string::npos && line.compare(start + 3, name.size() + 1, name + "\"") == 0) return line;
  }
  return "";
}

constexpr const char* kPersonSchema = R"sql(
CREATE TABLE person (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL CHECK (kind IN ('owner','contact')),
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active','merged')),
  merged_into INTEGER REFERENCES person(id),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  CHECK ((status = 'merged') = (merged_into IS NOT NULL))
);
CREATE UNIQUE INDEX one_owner_person ON person(kind)
  WHERE kind = 'owner';
)sql";

TEST(DescribeSchema, PersonTableGivesTheDocumentedLines) {
  const std::string expected =
      R"j(["index","one_owner_person","person","CREATE UNIQUE INDEX one_owner_person ON person(kind)WHERE kind = 'owner'"])j"
      "\n"
      R"j(["table","person","table",[["id","INTEGER",0,null,1,0],["public_id","TEXT",1,null,0,0],["kind","TEXT",1,null,0,0],["status","TEXT",1,"'active'",0,0],["merged_into","INTEGER",0,null,0,0],["created_at","INTEGER",1,null,0,0],["updated_at","INTEGER",1,null,0,0]],[["person","merged_into","id","NO ACTION","NO ACTION","NONE"]],["( status = 'merged' ) = ( merged_into is not null )","kind: kind in ( 'owner' , 'contact' )","status: status in ( 'active' , 'merged' )"],[],[["u",0,[["public_id","BINARY",0]]]]])j"
      "\n";
  EXPECT_EQ(describe(kPersonSchema), expected);
}

TEST(DescribeSchema, FormattingCommentsAndKeywordCaseDoNotMatter) {
  const std::string plain =
      "CREATE TABLE event(id INTEGER PRIMARY KEY, at INTEGER NOT NULL CHECK(at>=0), "
      "label TEXT COLLATE NOCASE UNIQUE, state TEXT NOT NULL DEFAULT 'new' CHECK(state IN ('new','done')), "
      "CHECK(state <> 'done' OR at > 0));"
      "CREATE INDEX event_by_state ON event(state, at) WHERE state = 'new';"
      "CREATE TRIGGER event_touch AFTER UPDATE ON event BEGIN SELECT 1; END;"
      "CREATE VIEW open_event AS SELECT id FROM event WHERE state = 'new';";
  const std::string styled =
      "create   table event(\n"
      "  -- one thing that happened, check(nothing) here\n"
      "  id INTEGER primary key,\n"
      "  at INTEGER not null check ( at >= 0 ) /* never negative, CHECK(x) */,\n"
      "  label TEXT collate NOCASE unique,\n"
      "  state TEXT not null default 'new' check(state in ( 'new' , 'done' )),\n"
      "  check (state<>'done' or at>0)\n"
      ");\n"
      "CREATE INDEX event_by_state ON event(\n    state,\n    at\n)  WHERE state = 'new';"
      "CREATE TRIGGER event_touch AFTER UPDATE ON event BEGIN SELECT 1; END;"
      "CREATE VIEW open_event AS SELECT id FROM event WHERE state = 'new';";
  const auto a = describe(plain);
  EXPECT_EQ(a, describe(styled));
  EXPECT_EQ(lines_of(a).size(), 4u);
  // Index, table, trigger, view: ordered by type, then name.
  EXPECT_EQ(lines_of(a)[0],
            R"j(["index","event_by_state","event","CREATE INDEX event_by_state ON event(state,at)WHERE state = 'new'"])j");
  const auto table = lines_of(a)[1];
  EXPECT_NE(table.find(R"j(["at: at > = 0","state < > 'done' or at > 0","state: state in ( 'new' , 'done' )"])j"), std::string::npos)
      << "a table CHECK whose definition starts with CHECK has no column prefix: " << table;
  EXPECT_EQ(lines_of(a)[2].rfind(R"j(["trigger","event_touch","event",)j", 0), 0u);
  EXPECT_EQ(lines_of(a)[3].rfind(R"j(["view","open_event","open_event",)j", 0), 0u);
}

TEST(DescribeSchema, StringLiteralCaseInACheckIsADifference) {
  auto lower = describe("CREATE TABLE t(state TEXT CHECK(state IN ('new','done')));");
  auto upper = describe("CREATE TABLE t(state TEXT CHECK(state IN ('New','done')));");
  auto keyword = describe("CREATE TABLE t(state TEXT check(STATE in ('new','done')));");
  EXPECT_NE(lower, upper);
  EXPECT_EQ(lower, keyword);
}

TEST(DescribeSchema, CollateNocaseShowsInCollationsAndKeySets) {
  auto description = describe(
      "CREATE TABLE tag(id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, "
      "scope TEXT COLLATE RTRIM, UNIQUE(name, scope));");
  EXPECT_EQ(description,
            R"j(["table","tag","table",[["id","INTEGER",0,null,1,0],["name","TEXT",1,null,0,0],["scope","TEXT",0,null,0,0]],[],[],[["name","nocase"],["scope","rtrim"]],[["u",0,[["name","NOCASE",0],["scope","RTRIM",0]]]]])j"
            "\n");
}

TEST(DescribeSchema, TokenizerHandlesQuotesCommentsAndNesting) {
  auto description = describe(
      "CREATE TABLE tricky(\n"
      "  \"Quoted Col\" TEXT CHECK(\"Quoted Col\" <> 'A,B)'),\n"
      "  [br] INTEGER CONSTRAINT br_pos CHECK (br > 0) CHECK(br < 10),\n"
      "  `bt` TEXT COLLATE RTRIM, -- a comment with CHECK(x) and, commas\n"
      "  n REAL DEFAULT (1.5) /* check(nope) */ CHECK ((n) BETWEEN 0 AND 2),\n"
      "  s TEXT CHECK(s <> 'it''s'),\n"
      "  CONSTRAINT pair CHECK (br <> n),\n"
      "  UNIQUE (bt COLLATE NOCASE)\n"
      ");");
  EXPECT_EQ(line_named(description, "tricky"),
            R"j(["table","tricky","table",[["Quoted Col","TEXT",0,null,0,0],["br","INTEGER",0,null,0,0],["bt","TEXT",0,null,0,0],["n","REAL",0,"1.5",0,0],["s","TEXT",0,null,0,0]],[],["br < > n","br: br < 10","br: br > 0","n: ( n ) between 0 and 2","quoted col: quoted col < > 'A,B)'","s: s < > 'it''s'"],[["bt","rtrim"]],[["u",0,[["bt","NOCASE",0]]]]])j");
}

TEST(DescribeSchema, ForeignKeysStrictAndWithoutRowidTables) {
  auto description = describe(
      "CREATE TABLE parent(a INTEGER NOT NULL, b TEXT NOT NULL, PRIMARY KEY(a, b DESC)) STRICT, WITHOUT ROWID;"
      "CREATE TABLE child(id INTEGER PRIMARY KEY, pa INTEGER, pb TEXT, "
      "up INTEGER REFERENCES child ON DELETE CASCADE, "
      "FOREIGN KEY(pa, pb) REFERENCES parent(a, b) ON UPDATE SET NULL MATCH FULL);");
  EXPECT_EQ(line_named(description, "parent"),
            R"j(["table","parent","table strict",[["a","INTEGER",1,null,1,0],["b","TEXT",1,null,2,0]],[],[],[],[["pk",0,[["a","BINARY",0],["b","BINARY",1]]]]])j");
  // One entry per column of the composite key, in key id then column order;
  // actions and match as the engine reports them (it records no MATCH).
  EXPECT_EQ(line_named(description, "child"),
            R"j(["table","child","table",[["id","INTEGER",0,null,1,0],["pa","INTEGER",0,null,0,0],["pb","TEXT",0,null,0,0],["up","INTEGER",0,null,0,0]],[["parent","pa","a","SET NULL","NO ACTION","NONE"],["parent","pb","b","SET NULL","NO ACTION","NONE"],["child","up",null,"NO ACTION","CASCADE","NONE"]],[],[],[]])j");
}

TEST(DescribeSchema, VirtualFullTextTableListsHiddenColumnsAndNoChecks) {
  auto description = describe("CREATE VIRTUAL TABLE doc_fts USING fts5(title, body, tokenize = 'unicode61');");
  EXPECT_EQ(line_named(description, "doc_fts"),
            R"j(["table","doc_fts","virtual",[["title","",0,null,0,0],["body","",0,null,0,0],["doc_fts","",0,null,0,1],["rank","",0,null,0,1]],[],[],[],[]])j");
  auto shadow = line_named(description, "doc_fts_data");
  EXPECT_EQ(shadow.rfind(R"j(["table","doc_fts_data","shadow",)j", 0), 0u) << shadow;
}

TEST(DescribeSchema, KeepsUtf8AndEscapesLikeACompactWriter) {
  auto description = describe("CREATE TABLE \"größe\"(wert TEXT DEFAULT 'a\"b\tc\\d');");
  EXPECT_EQ(description,
            "[\"table\",\"größe\",\"table\",[[\"wert\",\"TEXT\",0,\"'a\\\"b\\tc\\\\d'\",0,0]],[],[],[],[]]\n");
}

TEST(DescribeSchema, EmptyDatabaseAndEngineObjectsAreLeftOut) {
  EXPECT_EQ(describe(""), "");
  // sqlite_sequence and automatic indexes are the engine's own.
  auto description = describe("CREATE TABLE t(id INTEGER PRIMARY KEY AUTOINCREMENT, u TEXT UNIQUE);");
  EXPECT_EQ(lines_of(description).size(), 1u) << description;
}

TEST(SchemaDescriptionsMatch, DecidesByteEqualityThenKeySetTolerance) {
  const std::string base = R"j(["table","k","table",[],[],[],[],[["u",0,[["a","BINARY",0]]]]])j"
                           "\n"
                           R"j(["index","i","k","CREATE INDEX i ON k(a)"])j"
                           "\n";
  const std::string other_keys = R"j(["table","k","table",[],[],[],[],[["u",0,[["b","BINARY",0]]]]])j"
                                 "\n"
                                 R"j(["index","i","k","CREATE INDEX i ON k(a)"])j"
                                 "\n";
  const std::string other_index = R"j(["table","k","table",[],[],[],[],[["u",0,[["a","BINARY",0]]]]])j"
                                  "\n"
                                  R"j(["index","i","k","CREATE INDEX i ON k(b)"])j"
                                  "\n";
  const std::string spaced = R"j([ "table", "k", "table", [], [], [], [], [] ])j"
                             "\n"
                             R"j(["index","i","k","CREATE INDEX i ON k(a)"])j"
                             "\n";
  struct Case {
    const char* what;
    std::string a, b;
    bool match;
    int hook_calls;
  };
  const Case cases[] = {
      {"equal", base, base, true, 0},
      {"key sets only", base, other_keys, true, 1},
      {"key sets only, other formatting", base, spaced, true, 1},
      {"index text", base, other_index, false, 0},
      {"a missing line", base, base.substr(0, base.find('\n') + 1), false, 0},
      {"not JSON", base, base + "not json\n", false, 0},
      {"empty line", base, base + "\n", false, 0},
      {"both empty", "", "", true, 0},
  };
  for (const auto& c : cases) {
    int calls = 0;
    EXPECT_EQ(schema_descriptions_match([&] { ++calls; }, c.a, c.b), c.match) << c.what;
    EXPECT_EQ(calls, c.hook_calls) << c.what;
  }
}

TEST(SchemaDescriptionsMatch, RealSchemasDifferingInUniqueKeysMatchWithOneWarning) {
  auto a = describe("CREATE TABLE k(a TEXT, b TEXT, UNIQUE(a));");
  auto b = describe("CREATE TABLE k(a TEXT, b TEXT, UNIQUE(b));");
  auto c = describe("CREATE TABLE k(a TEXT, b TEXT NOT NULL, UNIQUE(b));");
  ASSERT_NE(a, b);
  int calls = 0;
  EXPECT_TRUE(schema_descriptions_match([&] { ++calls; }, a, b));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(schema_descriptions_match([&] { ++calls; }, a, c));
  EXPECT_EQ(calls, 1);
}

TEST(NormalizeSqlWhitespace, CollapsesBlanksAndTightensPunctuation) {
  const std::pair<const char*, const char*> cases[] = {
      {"CREATE INDEX i\n  ON t(a,  b)", "CREATE INDEX i ON t(a,b)"},
      {"  a \t\r\n b  ", "a b"},
      {"f( x , y ) WHERE z", "f(x,y)WHERE z"},
      {"x ,y", "x,y"},
      {"\t(\n", "("},
      {"", ""},
      {"'a  b'", "'a b'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_sql_whitespace(in), out) << in;
}

}  // namespace
}  // namespace velk::graph
