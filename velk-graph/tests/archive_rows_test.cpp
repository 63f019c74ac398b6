#include "velk-graph/src/sources/archive_rows.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

constexpr const char* kArtifact = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

void seed(const Store& store, const std::string& sql) {
  auto conn = store.open_connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  auto done = conn->exec("PRAGMA foreign_keys=OFF;\n" + sql);
  ASSERT_TRUE(done) << done.error().describe();
}

// A store whose connections cannot be opened: anything that reaches for one
// fails with something other than "invalid_selection".
Store unreachable_store(const TempDir& dir) {
  return test::make_store(dir.path() / "missing" / "workspace.db", test::kRawKey);
}

TEST(ArchiveRowsTest, ArtifactIdsParseInEveryAcceptedForm) {
  const std::string canonical = kArtifact;
  for (std::string_view text :
       {std::string_view(kArtifact), std::string_view("{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b}"),
        std::string_view("urn:uuid:0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"),
        std::string_view("0190A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B"), std::string_view("0190a1b2c3d47e5f8a9b0c1d2e3f4a5b")}) {
    EXPECT_EQ(parse_artifact_id(text), canonical) << text;
  }
  for (std::string_view text :
       {"", "nope", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5bb",
        "0190a1b2xc3d4-7e5f-8a9b-0c1d2e3f4a5b", "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5g",
        "{0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b", "urn:uuid:", "' OR 1=1 --"}) {
    EXPECT_FALSE(parse_artifact_id(text)) << text;
  }
}

TEST(ArchiveRowsTest, SourceFileNamesRefuseSeparatorsAndControls) {
  struct Case {
    std::string name;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"messages.csv", true},
      {"Connections é.csv", true},
      {std::string(512, 'x'), true},
      {std::string(510, 'x') + "é", true},  // 512 bytes
      {std::string(513, 'x'), false},
      {std::string(511, 'x') + "é", false},  // 513 bytes
      {"", false},
      {"dir/file.csv", false},
      {"dir\\file.csv", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x7f", false},
      {"a\xc2\x85", false},  // U+0085, a C1 control
      {"a\xc2\xa0", true},   // U+00A0 is printable
      {"a\xff", false},      // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_source_file_name(c.name), c.valid) << c.name.size() << " bytes";
  }
}

TEST(ArchiveRowsTest, SelectionsAreCheckedBeforeAConnection) {
  TempDir dir;
  Store broken = unreachable_store(dir);
  struct Case {
    const char* name;
    std::string artifact;
    std::string file;
    std::optional<std::int64_t> after;
    std::uint32_t limit;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"valid", kArtifact, "a.csv", std::nullopt, 1, true},
      {"largest limit", kArtifact, "a.csv", 0, 500, true},
      {"bad id", "nope", "a.csv", std::nullopt, 1, false},
      {"slash", kArtifact, "a/b.csv", std::nullopt, 1, false},
      {"tab", kArtifact, "a\tb.csv", std::nullopt, 1, false},
      {"513 bytes", kArtifact, std::string(513, 'x'), std::nullopt, 1, false},
      {"limit 0", kArtifact, "a.csv", std::nullopt, 0, false},
      {"limit 501", kArtifact, "a.csv", std::nullopt, 501, false},
      {"negative cursor", kArtifact, "a.csv", -1, 10, false},
  };
  for (const auto& c : cases) {
    auto rows = list_source_rows(broken, c.artifact, c.file, c.after, c.limit);
    ASSERT_FALSE(rows) << c.name;
    EXPECT_EQ(rows.error().kind == StoreErrorKind::invalid_selection, !c.valid) << c.name;
  }
  auto files = list_source_file_counts(broken, "nope", std::nullopt);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().kind, StoreErrorKind::invalid_selection);
}

TEST(ArchiveRowsTest, FileCountsPageByNameInFifties) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  // 51 files f00..f50 of the artifact, each with as many rows as its number
  // modulo 3, and one file of another artifact.
  seed(store, std::string(R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'linkedin','me','LI',1);
INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id) VALUES (')SQL") +
                  kArtifact + R"SQL(',1,'ready',1,1),('other',1,'ready',1,1);
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 50)
INSERT INTO source_artifact_file(artifact_id,file_name,file_kind) SELECT ')SQL" +
                  kArtifact + R"SQL(', printf('f%02d.csv',i), 'csv' FROM n;
INSERT INTO source_artifact_file(artifact_id,file_name,file_kind) VALUES ('other','f00.csv','csv');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i < 50), r(k) AS (VALUES (1),(2))
INSERT INTO source_artifact_row(artifact_id,account_id,file_name,row_number,fields_json,semantic_kind)
  SELECT ')SQL" + kArtifact + R"SQL(',1,printf('f%02d.csv',i),k,'{}','connection' FROM n, r WHERE k <= i % 3;
INSERT INTO source_artifact_row(artifact_id,account_id,file_name,row_number,fields_json,semantic_kind)
  VALUES ('other',1,'f00.csv',1,'{}','connection');
)SQL");
  auto first = list_source_file_counts(store, std::string("{") + kArtifact + "}", std::nullopt);
  ASSERT_TRUE(first) << first.error().describe();
  ASSERT_EQ(first->files.size(), 50u);
  EXPECT_EQ(first->files[0], (SourceFileCount{"f00.csv", "csv", 0}));
  EXPECT_EQ(first->files[2], (SourceFileCount{"f02.csv", "csv", 2}));
  EXPECT_EQ(first->files[49].file_name, "f49.csv");
  EXPECT_EQ(first->next_after_file_name, std::optional<std::string>("f49.csv"));

  auto second = list_source_file_counts(store, kArtifact, first->next_after_file_name);
  ASSERT_TRUE(second) << second.error().describe();
  ASSERT_EQ(second->files.size(), 1u);
  EXPECT_EQ(second->files[0], (SourceFileCount{"f50.csv", "csv", 2}));
  EXPECT_FALSE(second->next_after_file_name);

  // Exactly fifty files left: no cursor.
  auto exact = list_source_file_counts(store, kArtifact, std::string("f00.csv"));
  ASSERT_TRUE(exact) << exact.error().describe();
  EXPECT_EQ(exact->files.size(), 50u);
  EXPECT_FALSE(exact->next_after_file_name);
}

TEST(ArchiveRowsTest, SourceRowsPageByIdCountAndTextSize) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  const std::string six_mib(6 * 1024 * 1024, 'x');
  const std::string a = kArtifact;
  seed(store, R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'linkedin','me','LI',1);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (1,'i-me',1,'me'),(2,'i-you',1,'you');
INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id) VALUES (')SQL" + a + R"SQL(',1,'ready',1,1);
INSERT INTO source_artifact_file(artifact_id,file_name,file_kind) VALUES
  (')SQL" + a + R"SQL(','small.csv','connections'),(')SQL" + a + R"SQL(','big.json','posts');
INSERT INTO source_artifact_row(id,artifact_id,account_id,file_name,row_number,fields_json,semantic_kind,
  subject_identity_id,object_identity_id,occurred_at,search_text) VALUES
  (10,')SQL" + a + R"SQL(',1,'small.csv',1,'{"a":1}','connection',1,2,100,'alpha'),
  (11,')SQL" + a + R"SQL(',1,'big.json',1,json_object('t',printf('%.*c',3145728,'y')),'post',NULL,NULL,NULL,NULL),
  (12,')SQL" + a + R"SQL(',1,'small.csv',2,'{"a":2}','connection',NULL,NULL,NULL,NULL),
  (13,')SQL" + a + R"SQL(',1,'small.csv',3,'{"a":3}','connection',NULL,NULL,NULL,NULL),
  (14,')SQL" + a + R"SQL(',1,'big.json',2,json_object('t',printf('%.*c',6291456,'y')),'post',NULL,NULL,NULL,NULL),
  (15,')SQL" + a + R"SQL(',1,'big.json',3,'{}','post',NULL,NULL,NULL,NULL);
)SQL");

  // By count: one row more than the page tells that more follow.
  auto first = list_source_rows(store, "urn:uuid:" + a, "small.csv", std::nullopt, 2);
  ASSERT_TRUE(first) << first.error().describe();
  ASSERT_EQ(first->rows.size(), 2u);
  EXPECT_EQ(first->rows[0], (SourceRow{10, "small.csv", "connections", 1, R"({"a":1})", "connection", "i-me", "i-you",
                                       100, "alpha"}));
  EXPECT_EQ(first->rows[1].id, 12u);
  EXPECT_EQ(first->next_after_id, std::optional<std::int64_t>(12));
  auto rest = list_source_rows(store, a, "small.csv", first->next_after_id, 2);
  ASSERT_TRUE(rest) << rest.error().describe();
  ASSERT_EQ(rest->rows.size(), 1u);
  EXPECT_EQ(rest->rows[0].id, 13u);
  EXPECT_FALSE(rest->next_after_id);
  auto exact = list_source_rows(store, a, "small.csv", std::nullopt, 3);
  ASSERT_TRUE(exact) << exact.error().describe();
  EXPECT_EQ(exact->rows.size(), 3u);
  EXPECT_FALSE(exact->next_after_id);

  // By size: 3 MiB fits, 3 + 6 MiB does not; a 6 MiB row alone is kept.
  auto big = list_source_rows(store, a, "big.json", std::nullopt, 500);
  ASSERT_TRUE(big) << big.error().describe();
  ASSERT_EQ(big->rows.size(), 1u);
  EXPECT_EQ(big->rows[0].id, 11u);
  EXPECT_EQ(big->next_after_id, std::optional<std::int64_t>(11));
  auto alone = list_source_rows(store, a, "big.json", big->next_after_id, 500);
  ASSERT_TRUE(alone) << alone.error().describe();
  ASSERT_EQ(alone->rows.size(), 1u);
  EXPECT_EQ(alone->rows[0].id, 14u);
  EXPECT_GT(alone->rows[0].fields_json.size(), 6u * 1024 * 1024);
  EXPECT_EQ(alone->next_after_id, std::optional<std::int64_t>(14));
  auto last = list_source_rows(store, a, "big.json", alone->next_after_id, 500);
  ASSERT_TRUE(last) << last.error().describe();
  ASSERT_EQ(last->rows.size(), 1u);
  EXPECT_EQ(last->rows[0].id, 15u);
  EXPECT_FALSE(last->next_after_id);

  auto unknown = list_source_rows(store, "0190a1b2-c3d4-7e5f-8a9b-000000000000", "small.csv", std::nullopt, 10);
  ASSERT_TRUE(unknown) << unknown.error().describe();
  EXPECT_TRUE(unknown->rows.empty());
  EXPECT_FALSE(unknown->next_after_id);
}

// Archive artifacts in every evidence state, created one second apart (the
// newest first in the history), plus a live artifact the history leaves out.
constexpr const char* kHistorySeed = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'telegram','me','TG',1),(2,'address_book','ab','AB',1);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (1,'i1',2,'x'),(2,'i2',1,'y');
INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at,account_id,messages_count,
  address_book_observation_count,source_family) VALUES
  ('empty-duplicate','h1',10,'ready',1,1,0,0,'archive'),
  ('empty-unimported','h2',10,'ready',2,1,0,0,'archive'),
  ('never-materialized','h3',10,'ready',3,1,1,-1,'archive'),
  ('address-book-short','h4',10,'ready',4,2,0,2,'archive'),
  ('complete-messages','h5',10,'ready',5,1,1,0,'archive'),
  ('stale-messages','h6',10,'ready',6,1,1,0,'archive'),
  ('live','h7',10,'ready',7,1,0,0,'live');
INSERT INTO artifact_import_attempt(id,artifact_id,selected_at,state,duplicate,completed_at,committed_records) VALUES
  ('t1','empty-duplicate',10,'duplicate',1,11,0),
  ('t2','never-materialized',20,'completed',0,21,5),
  ('t3','never-materialized',30,'failed',0,NULL,0),
  ('t4','address-book-short',40,'completed',0,41,1),
  ('t5','complete-messages',50,'completed',0,51,1),
  ('t6','live',60,'completed',0,61,1);
INSERT INTO identity_artifact_observation(identity_id,artifact_id) VALUES
  (1,'address-book-short'),(2,'address-book-short');
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'c','personal_chat');
INSERT INTO message(id,account_id,chat_id,external_id,message_type,current_revision_id) VALUES
  (1,1,1,'m1','text',1),(2,1,1,'m2','text',2),(3,1,1,'m3','text',NULL),(4,1,1,'m4','text',1);
INSERT INTO message_revision(id,message_id,revision_no,content_hash,artifact_id,is_current,evidence_status) VALUES
  (1,1,1,'r1','complete-messages',1,'complete'),(2,2,1,'r2','stale-messages',1,'complete');
INSERT INTO message_artifact_observation(message_id,artifact_id) VALUES
  (1,'complete-messages'),(2,'stale-messages'),(3,'stale-messages'),(4,'never-materialized');
)SQL";

TEST(ArchiveRowsTest, HistoryJudgesEvidenceOfEveryArchive) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  seed(store, kHistorySeed);
  auto history = load_artifact_history(store, 0, 100);
  ASSERT_TRUE(history) << history.error().describe();
  EXPECT_EQ(history->artifacts_total, 6u);
  EXPECT_EQ(history->attempts_total, 5u);
  struct Expected {
    const char* id;
    EvidenceCompleteness evidence;
  };
  const std::vector<Expected> expected = {
      {"stale-messages", EvidenceCompleteness::rebuild_required},
      {"complete-messages", EvidenceCompleteness::complete},
      {"address-book-short", EvidenceCompleteness::rebuild_required},
      {"never-materialized", EvidenceCompleteness::not_materialized},
      {"empty-unimported", EvidenceCompleteness::not_materialized},
      {"empty-duplicate", EvidenceCompleteness::complete},
  };
  ASSERT_EQ(history->artifacts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(history->artifacts[i].id, expected[i].id) << i;
    EXPECT_EQ(evidence_completeness_text(history->artifacts[i].evidence_completeness),
              evidence_completeness_text(expected[i].evidence))
        << expected[i].id;
    EXPECT_TRUE(history->artifacts[i].rebuildable);
  }
  const auto& attempted = history->artifacts[3];
  EXPECT_EQ(attempted.attempts_total, 2u);
  EXPECT_EQ(attempted.completed_attempts, 1u);
  EXPECT_EQ(attempted.duplicate_attempts, 0u);
  EXPECT_EQ(attempted.failed_attempts, 1u);
  EXPECT_EQ(attempted.last_selected_at, std::optional<std::int64_t>(30));
  EXPECT_EQ(attempted.last_completed_at, std::optional<std::int64_t>(21));
  EXPECT_EQ(attempted.content_hash, std::optional<std::string>("h3"));
  EXPECT_EQ(attempted.source_family, "archive");
  EXPECT_EQ(history->artifacts[4].attempts_total, 0u);
  EXPECT_FALSE(history->artifacts[4].last_selected_at);

  ASSERT_EQ(history->attempts.size(), 5u);
  EXPECT_EQ(history->attempts[0],
            (ImportAttemptRow{"t5", "complete-messages", 50, 51, "completed", false, "archive", "ready", 1}));
  EXPECT_EQ(history->attempts[4].id, "t1");
  EXPECT_TRUE(history->attempts[4].duplicate);
}

TEST(ArchiveRowsTest, HistoryPageSizeIsClampedAndOffsetsMustFit) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  seed(store, kHistorySeed);
  struct Case {
    std::uint64_t page;
    std::uint64_t page_size;
    std::vector<std::string> artifacts;
    std::vector<std::string> attempts;
  };
  const std::vector<Case> cases = {
      {0, 0, {"stale-messages"}, {"t5"}},
      {2, 0, {"address-book-short"}, {"t3"}},
      {1, 4, {"empty-unimported", "empty-duplicate"}, {"t1"}},
      {0, 500, {"stale-messages", "complete-messages", "address-book-short", "never-materialized",
                "empty-unimported", "empty-duplicate"},
       {"t5", "t4", "t3", "t2", "t1"}},
      {1, 500, {}, {}},
  };
  for (const auto& c : cases) {
    auto history = load_artifact_history(store, c.page, c.page_size);
    ASSERT_TRUE(history) << history.error().describe();
    std::vector<std::string> artifacts, attempts;
    for (const auto& row : history->artifacts) artifacts.push_back(row.id);
    for (const auto& row : history->attempts) attempts.push_back(row.id);
    EXPECT_EQ(artifacts, c.artifacts) << c.page << "/" << c.page_size;
    EXPECT_EQ(attempts, c.attempts) << c.page << "/" << c.page_size;
    EXPECT_EQ(history->artifacts_total, 6u);
  }

  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto last_fitting = load_artifact_history(store, kMaxOffset / 100, 100);
  ASSERT_TRUE(last_fitting) << last_fitting.error().describe();
  EXPECT_TRUE(last_fitting->artifacts.empty());
  TempDir other;
  Store broken = unreachable_store(other);
  for (auto [page, size] : {std::pair<std::uint64_t, std::uint64_t>{kMaxOffset / 100 + 1, 100},
                            {std::numeric_limits<std::uint64_t>::max(), 2},
                            {kMaxOffset + 1, 0}}) {
    auto history = load_artifact_history(broken, page, size);
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error().kind, StoreErrorKind::record_limit) << page << "/" << size;
  }
}

}  // namespace
}  // namespace velk::graph
