#include "velk-graph/src/storage/row_readers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "velk-graph/src/storage/rate_ledger/export_gap_row.h"

namespace velk::graph {
namespace {

Connection open_memory() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  return std::move(*conn);
}

// Runs `select` (one row) and hands the stepped statement to `reader`.
template <class Reader>
auto read_one(Connection& db, const std::string& select, Reader reader) -> decltype(reader(std::declval<Statement&>())) {
  auto stmt = db.prepare(select);
  EXPECT_TRUE(stmt) << select;
  if (!stmt) return fail(StoreErrorKind::internal_error);
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << select;
  return reader(*stmt);
}

// ---- import queue rows ----

// The import job's eighteen columns with plain values; each case replaces
// one of them by the SQL expression it tests.
struct JobColumns {
  std::string values[18] = {"'job-1'", "7",    "'telegram'", "'json'", "'file'",   "x'2f61'", "x'2f62'",
                            "1024",    "NULL", "11",         "12",     "13",       "14",      "'awaiting_confirmation'",
                            "NULL",    "NULL", "NULL",       "99"};
  std::string select() const {
    std::string sql = "SELECT ";
    for (int i = 0; i < 18; ++i) sql += (i ? "," : "") + values[i];
    return sql;
  }
};

TEST(RowReaders, ReadsAnImportJobRow) {
  auto db = open_memory();
  JobColumns columns;
  columns.values[4] = "'directory'";
  columns.values[8] = "-5";
  columns.values[13] = "'confirmed'";
  columns.values[14] = "'me@example.org'";
  columns.values[15] = "'Book'";
  columns.values[16] = "0";
  auto job = read_one(db, columns.select(), read_source_import_job_row);
  ASSERT_TRUE(job) << job.error().describe();
  SourceImportJob expected;
  expected.id = "job-1";
  expected.queue_order = 7;
  expected.source = "telegram";
  expected.format = "json";
  expected.is_directory = true;
  expected.selected_path = {'/', 'a'};
  expected.canonical_path = {'/', 'b'};
  expected.byte_len = 1024;
  expected.modified_nanos = -5;
  expected.device = 11;
  expected.inode = 12;
  expected.changed_secs = 13;
  expected.changed_nanos = 14;
  expected.is_confirmed = true;
  expected.owner_email = "me@example.org";
  expected.book_label = "Book";
  expected.accept_quarantine = false;
  expected.created_at = 99;
  EXPECT_EQ(*job, expected);
}

TEST(RowReaders, ImportJobColumnRules) {
  auto db = open_memory();
  struct Case {
    const char* what;
    int column;
    const char* value;
    // Checks the job read; empty when the read must fail.
    std::function<bool(const SourceImportJob&)> check;
  };
  const Case cases[] = {
      {"grant kind differing only in case", 4, "'Directory'", [](auto& j) { return !j.is_directory; }},
      {"state differing only in case", 13, "'Confirmed'", [](auto& j) { return !j.is_confirmed; }},
      {"accept_quarantine NULL", 16, "NULL", [](auto& j) { return !j.accept_quarantine.has_value(); }},
      {"accept_quarantine 2", 16, "2", [](auto& j) { return j.accept_quarantine == true; }},
      {"negative queue order", 1, "-4", [](auto& j) { return j.queue_order == 0; }},
      {"negative byte length", 7, "-1", [](auto& j) { return j.byte_len == 0; }},
      {"largest queue order", 1, "9223372036854775807",
       [](auto& j) { return j.queue_order == 9223372036854775807ull; }},
      {"path stored as text", 5, "'/a'", nullptr},
      {"canonical path NULL", 6, "NULL", nullptr},
      {"accept_quarantine as text", 16, "'yes'", nullptr},
      {"accept_quarantine as real", 16, "1.0", nullptr},
      {"id NULL", 0, "NULL", nullptr},
      {"device as text", 9, "'11'", nullptr},
      {"owner e-mail as blob", 14, "x'61'", nullptr},
      {"created_at NULL", 17, "NULL", nullptr},
  };
  for (const auto& c : cases) {
    JobColumns columns;
    columns.values[c.column] = c.value;
    auto job = read_one(db, columns.select(), read_source_import_job_row);
    if (c.check) {
      ASSERT_TRUE(job) << c.what << ": " << job.error().describe();
      EXPECT_TRUE(c.check(*job)) << c.what;
    } else {
      ASSERT_FALSE(job) << c.what;
      EXPECT_EQ(job.error().kind, StoreErrorKind::database_error) << c.what;
      ASSERT_TRUE(job.error().source) << c.what;
      EXPECT_NE(job.error().source->message.find("column " + std::to_string(c.column)), std::string::npos)
          << c.what << ": " << job.error().describe();
    }
  }
}

TEST(RowReaders, AnImportJobRowWithTooFewColumnsIsAConversionError) {
  auto db = open_memory();
  auto job = read_one(db, "SELECT 'job',1,'s','f','file',x'01',x'02',3,NULL,1,2,3,4,'confirmed',NULL,NULL,NULL",
                      read_source_import_job_row);
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().kind, StoreErrorKind::database_error);
}

// ---- export gap rows ----

TEST(RowReaders, ExportGapPeerIsPresentOnlyAsAWhole) {
  auto db = open_memory();
  struct Case {
    const char* what;
    const char* select;
    std::optional<ExportGap> expected;  // nothing: the read fails
  };
  const Case cases[] = {
      {"peer with a NULL access hash", "SELECT 'c1',10,20,15,2,0,'user',42,NULL,'private'",
       ExportGap{"c1", 10, 20, 15, 2, false, ExportGapPeer{"user", 42, 0, "private"}}},
      {"peer with its access hash", "SELECT 'c1',10,20,15,2,5,'channel',42,-7,'broadcast'",
       ExportGap{"c1", 10, 20, 15, 2, true, ExportGapPeer{"channel", 42, -7, "broadcast"}}},
      {"NULL chat kind", "SELECT 'c1',10,20,15,2,0,'user',42,9,NULL", ExportGap{"c1", 10, 20, 15, 2, false, {}}},
      {"NULL peer id", "SELECT 'c1',10,20,15,2,0,'user',NULL,9,'private'",
       ExportGap{"c1", 10, 20, 15, 2, false, {}}},
      {"negative pages read", "SELECT 'c1',10,20,15,-3,0,NULL,NULL,NULL,NULL",
       ExportGap{"c1", 10, 20, 15, 0, false, {}}},
      {"NULL channel flag", "SELECT 'c1',10,20,15,2,NULL,NULL,NULL,NULL,NULL", std::nullopt},
      {"chat id as integer", "SELECT 7,10,20,15,2,0,NULL,NULL,NULL,NULL", std::nullopt},
  };
  for (const auto& c : cases) {
    auto gap = read_one(db, c.select, read_export_gap_row);
    if (!c.expected) {
      ASSERT_FALSE(gap) << c.what;
      EXPECT_EQ(gap.error().kind, StoreErrorKind::database_error) << c.what;
      continue;
    }
    ASSERT_TRUE(gap) << c.what << ": " << gap.error().describe();
    EXPECT_EQ(*gap, *c.expected) << c.what;
  }
}

// ---- the harness model text ----

TEST(RowReaders, HarnessModelText) {
  std::string two_byte_letters_128;
  for (int i = 0; i < 64; ++i) two_byte_letters_128 += "\xc3\xa9";  // U+00E9, 2 bytes each
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"ordinary model name", "claude-sonnet-5-5", true},
      {"128 ASCII letters", std::string(128, 'a'), true},
      {"129 ASCII letters", std::string(129, 'a'), false},
      {"empty", "", false},
      {"128 bytes of two-byte letters", two_byte_letters_128, true},
      {"130 bytes of two-byte letters", two_byte_letters_128 + "\xc3\xa9", false},
      {"a blank", "gpt 5", false},
      {"a tab", "gpt\t5", false},
      {"no-break space U+00A0", "gpt\xc2\xa0" "5", false},
      {"next line U+0085", "gpt\xc2\x85" "5", false},
      {"ogham space mark U+1680", "gpt\xe1\x9a\x80" "5", false},
      {"en quad U+2000", "gpt\xe2\x80\x80" "5", false},
      {"hair space U+200A", "gpt\xe2\x80\x8a" "5", false},
      {"line separator U+2028", "gpt\xe2\x80\xa8" "5", false},
      {"narrow no-break space U+202F", "gpt\xe2\x80\xaf" "5", false},
      {"medium mathematical space U+205F", "gpt\xe2\x81\x9f" "5", false},
      {"ideographic space U+3000", "gpt\xe3\x80\x80" "5", false},
      {"zero width space U+200B is not white space", "gpt\xe2\x80\x8b" "5", true},
      {"delete U+007F", "gpt\x7f", false},
      {"C1 control U+009F", "gpt\xc2\x9f", false},
      {"U+00A1 after the C1 range", "gpt\xc2\xa1", true},
      {"NUL", std::string("gpt\0", 4), false},
      {"invalid UTF-8", "gpt\xff", false},
      {"truncated UTF-8", "gpt\xe3\x80", false},
      {"overlong encoding of a blank", "gpt\xc0\xa0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_harness_model_text(c.text), c.valid) << c.what;
}

}  // namespace
}  // namespace velk::graph
