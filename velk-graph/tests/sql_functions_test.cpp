#include "velk-graph/src/storage/sql_functions.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/content_digest.h"

namespace velk::graph {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

Connection open_memory() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn.has_value());
  return conn ? std::move(*conn) : Connection();
}

// A plain in-memory database with the functions registered as a store
// connection carries them; every case goes through SQL as callers see it.
class SqlFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = open_memory();
    ASSERT_TRUE(conn_);
    ASSERT_TRUE(register_application_functions(conn_.handle()).has_value());
    ASSERT_TRUE(register_affect_source_digest(conn_.handle()).has_value());
  }

  template <class... Args>
  std::optional<std::string> text(std::string_view sql, const Args&... args) {
    auto result = conn_.query_text(sql, args...);
    EXPECT_TRUE(result.has_value()) << sql << ": " << (result ? "" : result.error().describe());
    return result ? *result : std::nullopt;
  }

  template <class... Args>
  double real(std::string_view sql, const Args&... args) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt.has_value());
    if (!stmt) return NAN;
    EXPECT_TRUE(stmt->bind_all(args...).has_value());
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << sql << ": " << (row ? "" : row.error().describe());
    if (!row || !*row) return NAN;
    EXPECT_EQ(stmt->column_type(0), SQLITE_FLOAT) << sql;
    return stmt->column_double(0);
  }

  // The statement must fail, as a store "database_error".
  template <class... Args>
  void expect_failure(std::string_view sql, const Args&... args) {
    auto stmt = conn_.prepare(sql);
    ASSERT_TRUE(stmt.has_value()) << sql;
    ASSERT_TRUE(stmt->bind_all(args...).has_value());
    auto row = stmt->step();
    ASSERT_FALSE(row.has_value()) << sql << " succeeded";
    EXPECT_EQ(row.error().kind, StoreErrorKind::database_error) << sql;
  }

  Connection conn_;
};

// ------------------------------------------------------------ registration --

TEST_F(SqlFunctions, RegisteredWithArityAndPureFlags) {
  struct Case { const char* name; int arity; };
  const Case cases[] = {
      {"quorve_relationship_strength", 4},   {"quorve_relationship_strength_v2", 6},
      {"quorve_affect_source_digest", 4},    {"quorve_mail_name_tokens", 1},
      {"quorve_agent_fts_excerpt", 3},       {"quorve_linkedin_fingerprint", 3},
  };
  for (const auto& c : cases) {
    auto stmt = conn_.prepare("SELECT narg, flags, enc FROM pragma_function_list WHERE name = ?1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_all(c.name).has_value());
    auto row = stmt->step();
    ASSERT_TRUE(row.has_value() && *row) << c.name << " missing";
    EXPECT_EQ(stmt->column_int64(0), c.arity) << c.name;
    const auto flags = stmt->column_int64(1);
    EXPECT_NE(flags & SQLITE_DETERMINISTIC, 0) << c.name;
    EXPECT_NE(flags & SQLITE_INNOCUOUS, 0) << c.name;
    EXPECT_EQ(stmt->column_text(2), std::optional<std::string>("utf8")) << c.name;
    auto more = stmt->step();
    ASSERT_TRUE(more.has_value());
    EXPECT_FALSE(*more) << c.name << " registered more than once";
  }
  // Deterministic functions may stand in an index expression.
  EXPECT_TRUE(conn_.exec("CREATE TABLE t(name TEXT);"
                         "CREATE INDEX t_tokens ON t(quorve_mail_name_tokens(name));")
                  .has_value());
}

TEST(SqlFunctionRegistration, AffectDigestPresenceIsVisibleToQueries) {
  Connection conn = open_memory();
  ASSERT_TRUE(conn);
  constexpr std::string_view kProbe = "SELECT EXISTS(SELECT 1 FROM pragma_function_list WHERE name = ?1)";
  ASSERT_TRUE(register_application_functions(conn.handle()).has_value());
  EXPECT_EQ(conn.query_bool(kProbe, "quorve_affect_source_digest"), false);
  ASSERT_TRUE(register_affect_source_digest(conn.handle()).has_value());
  EXPECT_EQ(conn.query_bool(kProbe, "quorve_affect_source_digest"), true);
}

TEST(SqlFunctionRegistration, SnapshotLifetimeHoldsTheObjectUntilTheLastConnectionCloses) {
  auto snapshot = std::make_shared<int>(7);
  std::weak_ptr<int> watch = snapshot;
  Connection first = open_memory();
  Connection second = open_memory();
  ASSERT_TRUE(register_owned_snapshot_lifetime(first.handle(), snapshot).has_value());
  ASSERT_TRUE(register_owned_snapshot_lifetime(second.handle(), snapshot).has_value());
  snapshot.reset();
  EXPECT_FALSE(watch.expired());

  auto stmt = first.prepare("SELECT velk_owned_snapshot_lifetime()");
  ASSERT_TRUE(stmt.has_value());
  auto row = stmt->step();
  ASSERT_TRUE(row.has_value() && *row);
  EXPECT_EQ(stmt->column_type(0), SQLITE_INTEGER);
  EXPECT_EQ(stmt->column_int64(0), 0);
  *stmt = Statement();

  auto flags = first.query_int64("SELECT flags FROM pragma_function_list WHERE name = ?1",
                                 "velk_owned_snapshot_lifetime");
  ASSERT_TRUE(flags.has_value());
  EXPECT_NE(*flags & SQLITE_INNOCUOUS, 0);
  EXPECT_EQ(*flags & SQLITE_DETERMINISTIC, 0);

  first.close();
  EXPECT_FALSE(watch.expired()) << "released while another connection still holds it";
  second.close();
  EXPECT_TRUE(watch.expired()) << "not released when the last connection closed";
}

// ----------------------------------------------------- relationship strength --

TEST_F(SqlFunctions, RelationshipStrengthV2WeighsEachArgumentInCallerOrder) {
  constexpr std::string_view kSql = "SELECT quorve_relationship_strength_v2(?1, ?2, ?3, ?4, ?5, ?6)";
  const double ln2 = std::log(2.0);
  EXPECT_EQ(real(kSql, 0, 0, 0, 0, 0, 0), 0.0);
  EXPECT_EQ(real(kSql, 0, 0, 0, 0, 0, 1), 0.035);
  EXPECT_EQ(real(kSql, 0, 0, 0, 0, 0, -3), 0.035) << "any non-zero flag is true";
  EXPECT_EQ(real(kSql, -5, -1, -9, -2, -7, 0), 0.0) << "negative counts are 0";
  // One count at a time: direct, mail, groups, shared, owner active.
  EXPECT_DOUBLE_EQ(real(kSql, 1, 0, 0, 0, 0, 0), 0.18 * ln2);
  EXPECT_DOUBLE_EQ(real(kSql, 0, 1, 0, 0, 0, 0), 0.15 * ln2);
  EXPECT_DOUBLE_EQ(real(kSql, 0, 0, 1, 0, 0, 0), 0.06 * ln2);
  EXPECT_DOUBLE_EQ(real(kSql, 0, 0, 0, 1, 0, 0), 0.08 * ln2);
  EXPECT_DOUBLE_EQ(real(kSql, 0, 0, 0, 0, 1, 0), 0.12 * ln2);
  // Exact bits of the summed terms, computed independently in Python:
  // 0.18*log(11) + 0.06*log(3) + 0.08*log(2) + 0.12*log(5) + 0.15*log(4) + 0.035
  EXPECT_EQ(real(kSql, 10, 3, 2, 1, 4, 1), 0.9890663645286646);
  EXPECT_EQ(relationship_strength_v2(10, 3, 2, 1, 4, true), 0.9890663645286646);
}

TEST_F(SqlFunctions, RelationshipStrengthV1KeepsItsOwnWeights) {
  // 0.18*log(11) + 0.06*log(3) + 0.08*log(2) + 0.12*log(5), computed in Python.
  EXPECT_EQ(real("SELECT quorve_relationship_strength(10, 2, 1, 4)"), 0.7461222103606809);
  EXPECT_EQ(real("SELECT quorve_relationship_strength(-1, -2, 0, -4)"), 0.0);
}

TEST_F(SqlFunctions, StrengthArgumentsMustBeIntegers) {
  const char* cases[] = {
      "SELECT quorve_relationship_strength_v2(0, 0, 0, 0, 0, 0.0)",
      "SELECT quorve_relationship_strength_v2(NULL, 0, 0, 0, 0, 0)",
      "SELECT quorve_relationship_strength_v2(0, 1.5, 0, 0, 0, 0)",
      "SELECT quorve_relationship_strength_v2(0, 0, '1', 0, 0, 0)",
      "SELECT quorve_relationship_strength_v2(0, 0, 0, x'01', 0, 0)",
      "SELECT quorve_relationship_strength_v2(0, 0, 0, 0, NULL, 1)",
      "SELECT quorve_relationship_strength(0, 0, 0, NULL)",
      "SELECT quorve_relationship_strength(2.0, 0, 0, 0)",
  };
  for (const char* sql : cases) expect_failure(sql);
}

// ------------------------------------------------------------ content digests --

TEST(ContentDigest, Blake3MatchesTheReferenceTool) {
  // printf '' | b3sum ; printf abc | b3sum
  EXPECT_EQ(blake3_hex(std::string_view()), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blake3_hex(std::string_view("abc")),
            "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
}

// Expected digests computed with b3sum 1.2.0 over the exact input bytes (the
// quoted pieces of each command are one printf format, written on two lines):
// printf 'quorve-affect-source-v1\x00\x0d\x00\x00\x00\x00\x00\x00\x00h\xc3\xa9llo w\xc3\xb6rld'
//        '\x08\x00\x00\x00\x00\x00\x00\x00telegram\x01' | b3sum
constexpr const char* kAffectHelloTelegramForwarded =
    "3ede4bcba2c136847113f373005c4459d15915c4d939837df28add05732404b3";
// printf 'quorve-affect-source-v1\x00\x00\x00\x00\x00\x00\x00\x00\x00'
//        '\x05\x00\x00\x00\x00\x00\x00\x00gmail\x00' | b3sum
constexpr const char* kAffectEmptyGmail = "9f01546b2975b4024e05e1e1bfa34dc66909d96c0d4b7f93d6bdf06a6f51b629";

TEST_F(SqlFunctions, AffectDigestMatchesReferenceBytesInSqlAndForTheWriter) {
  constexpr std::string_view kSql = "SELECT quorve_affect_source_digest(?1, ?2, ?3, ?4)";
  EXPECT_EQ(text(kSql, "message:1", "h\xc3\xa9llo w\xc3\xb6rld", "telegram", 1), kAffectHelloTelegramForwarded);
  EXPECT_EQ(affect_source_digest("h\xc3\xa9llo w\xc3\xb6rld", "telegram", true), kAffectHelloTelegramForwarded);
  EXPECT_EQ(text(kSql, "message:1", "h\xc3\xa9llo w\xc3\xb6rld", "telegram", 42), kAffectHelloTelegramForwarded)
      << "any non-zero forwarded value is the flag";

  // NULL content is the empty content.
  EXPECT_EQ(text(kSql, "gmail:9", nullptr, "gmail", 0), kAffectEmptyGmail);
  EXPECT_EQ(text(kSql, "gmail:9", "", "gmail", 0), kAffectEmptyGmail);
  EXPECT_EQ(affect_source_digest(std::nullopt, "gmail", false), kAffectEmptyGmail);
}

TEST_F(SqlFunctions, AffectDigestIgnoresTheKeyButNotTheFraming) {
  const std::string base = *text("SELECT quorve_affect_source_digest('message:1', 'ab', 'c', 0)");
  for (const char* key : {"'gmail:77'", "NULL", "42", "4.5", "x'ff'", "CAST(x'c0af' AS TEXT)"}) {
    EXPECT_EQ(text(std::string("SELECT quorve_affect_source_digest(") + key + ", 'ab', 'c', 0)"), base) << key;
  }
  EXPECT_NE(text("SELECT quorve_affect_source_digest('k', 'a', 'bc', 0)"), base);
  EXPECT_NE(text("SELECT quorve_affect_source_digest('k', 'ab', 'c', 1)"), base);
}

TEST_F(SqlFunctions, AffectDigestRejectsWrongArgumentTypes) {
  const char* cases[] = {
      "SELECT quorve_affect_source_digest('k', 'x', NULL, 0)",   // platform is required
      "SELECT quorve_affect_source_digest('k', 'x', 7, 0)",
      "SELECT quorve_affect_source_digest('k', x'00', 'p', 0)",
      "SELECT quorve_affect_source_digest('k', 12, 'p', 0)",
      "SELECT quorve_affect_source_digest('k', 'x', 'p', 1.0)",
      "SELECT quorve_affect_source_digest('k', 'x', 'p', NULL)",
      "SELECT quorve_affect_source_digest('k', CAST(x'e282' AS TEXT), 'p', 0)",
  };
  for (const char* sql : cases) expect_failure(sql);
}

// printf 'quorve:linkedin-event-content:v1\x00\x05\x00\x00\x00\x00\x00\x00\x00Hello'
//        '\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00[]' | b3sum
constexpr const char* kLinkedinHello = "25826138038d6459d342220ff3e982e681317f601676bf6198403c6746197100";

TEST_F(SqlFunctions, LinkedinFingerprintTreatsNullAsEmpty) {
  EXPECT_EQ(text("SELECT quorve_linkedin_fingerprint('Hello', NULL, '[]')"), kLinkedinHello);
  EXPECT_EQ(text("SELECT quorve_linkedin_fingerprint('Hello', '', '[]')"), kLinkedinHello);
  EXPECT_EQ(linkedin_fingerprint("Hello", std::nullopt, "[]"), kLinkedinHello);
  EXPECT_EQ(text("SELECT quorve_linkedin_fingerprint(NULL, NULL, NULL)"),
            text("SELECT quorve_linkedin_fingerprint('', '', '')"));
  // Each argument keeps its own frame.
  EXPECT_NE(text("SELECT quorve_linkedin_fingerprint('a', '', '')"),
            text("SELECT quorve_linkedin_fingerprint('', 'a', '')"));
}

TEST_F(SqlFunctions, LinkedinFingerprintRejectsNonText) {
  expect_failure("SELECT quorve_linkedin_fingerprint('a', 1, NULL)");
  expect_failure("SELECT quorve_linkedin_fingerprint('a', NULL, x'5b5d')");
  expect_failure("SELECT quorve_linkedin_fingerprint(2.5, NULL, NULL)");
  expect_failure("SELECT quorve_linkedin_fingerprint(CAST(x'eda080' AS TEXT), NULL, NULL)");
}

// --------------------------------------------------------------- mail tokens --

TEST_F(SqlFunctions, MailNameTokensLowerCaseAndSplitOnNonAlphanumerics) {
  struct Case { const char* name; const char* tokens; };
  const Case cases[] = {
      {"", ""},
      {"Jean-Luc PICARD", " jean luc picard"},
      {"\xc3\x80LVARO", " \xc3\xa0lvaro"},                          // ÀLVARO -> àlvaro
      {"  --, ;  ", ""},
      {"O'Brien, Agent 007", " o brien agent 007"},
      {"\xce\xa3\xce\x9f\xce\xa6\xce\x9f\xce\xa3", " \xcf\x83\xce\xbf\xcf\x86\xce\xbf\xcf\x82"},  // ΣΟΦΟΣ -> σοφος
      {"x\xc2\xb2 \xd9\xa3", " x\xc2\xb2 \xd9\xa3"},               // x² ٣: other numerals count
      {"\xe5\xbc\xa0\xe4\xbc\x9f\xf0\x9f\x98\x80Li", " \xe5\xbc\xa0\xe4\xbc\x9f li"},  // 张伟😀Li
      {"STRA\xc3\x9f" "E", " stra\xc3\x9f" "e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text("SELECT quorve_mail_name_tokens(?1)", c.name), std::optional<std::string>(c.tokens)) << c.name;
  }
  EXPECT_EQ(text("SELECT quorve_mail_name_tokens(NULL)"), std::nullopt);
  // What callers do with it: a word-prefix test.
  EXPECT_EQ(conn_.query_bool("SELECT instr(quorve_mail_name_tokens(?1), ' ' || ?2) > 0", "Jean-Luc PICARD", "pic"),
            true);
  EXPECT_EQ(conn_.query_bool("SELECT instr(quorve_mail_name_tokens(?1), ' ' || ?2) > 0", "Jean-Luc PICARD", "card"),
            false);
}

TEST_F(SqlFunctions, MailNameTokensRejectsNonTextAndInvalidUtf8) {
  const char* cases[] = {
      "SELECT quorve_mail_name_tokens(1)",
      "SELECT quorve_mail_name_tokens(1.5)",
      "SELECT quorve_mail_name_tokens(x'41')",
      "SELECT quorve_mail_name_tokens(CAST(x'c0af' AS TEXT))",      // overlong '/'
      "SELECT quorve_mail_name_tokens(CAST(x'eda080' AS TEXT))",    // surrogate
      "SELECT quorve_mail_name_tokens(CAST(x'f4908080' AS TEXT))",  // above U+10FFFF
      "SELECT quorve_mail_name_tokens(CAST(x'41e282' AS TEXT))",    // truncated
      "SELECT quorve_mail_name_tokens(CAST(x'ff' AS TEXT))",
  };
  for (const char* sql : cases) expect_failure(sql);
  EXPECT_EQ(text("SELECT quorve_mail_name_tokens(CAST(x'f09f9880' AS TEXT))"), "") << "valid 4-byte character";
}

// ------------------------------------------------------------------- excerpt --

constexpr std::string_view kExcerptSql = "SELECT quorve_agent_fts_excerpt(?1, ?2, ?3)";

TEST_F(SqlFunctions, ExcerptOfAShortSourceIsTheWholeSourceAsCompactJson) {
  EXPECT_EQ(text(kExcerptSql, "alpha beta gamma", "beta", "\xe2\x9f\xa6" "beta\xe2\x9f\xa7"),
            "{\"source\":\"alpha beta gamma\",\"range\":{\"start\":6,\"end\":10},"
            "\"highlighted\":\"\xe2\x9f\xa6" "beta\xe2\x9f\xa7\",\"partial_start\":false,\"partial_end\":false}");
  // Offsets are bytes, not characters.
  EXPECT_EQ(text(kExcerptSql, "\xc3\xa9t\xc3\xa9 beta", "beta", nullptr),
            "{\"source\":\"\xc3\xa9t\xc3\xa9 beta\",\"range\":{\"start\":6,\"end\":10},"
            "\"highlighted\":null,\"partial_start\":false,\"partial_end\":false}");
}

TEST_F(SqlFunctions, ExcerptCutsLongSourcesToTheLineWindowCountingCharacters) {
  // Same shape twice: a 1500-character line, the match line, then a tail;
  // 2048 characters in all is returned whole, 2049 is cut around the line.
  const std::string head = repeat("\xc3\xa9", 1500) + "\n";
  const std::string line = "see the needle here";
  for (std::size_t total : {2048u, 2049u}) {
    const std::size_t tail_chars = total - 1501 - line.size() - 1;
    const std::string source = head + line + "\n" + repeat("x", tail_chars);
    const auto json_text = text(kExcerptSql, source, "needle", nullptr);
    ASSERT_TRUE(json_text.has_value()) << total;
    const auto json = nlohmann::json::parse(*json_text);
    if (total == 2048) {
      EXPECT_EQ(json["source"], source);
      EXPECT_EQ(json["range"]["start"], head.size() + 8);
      EXPECT_EQ(json["partial_start"], false);
      EXPECT_EQ(json["partial_end"], false);
    } else {
      // 512 characters back from the line start, 512 forward from its end.
      const std::string expected = repeat("\xc3\xa9", 511) + "\n" + line + "\n" + repeat("x", 511);
      EXPECT_EQ(json["source"], expected);
      EXPECT_EQ(json["range"]["start"], 511 * 2 + 1 + 8);
      EXPECT_EQ(json["range"]["end"], 511 * 2 + 1 + 8 + 6);
      EXPECT_EQ(json["partial_start"], true);
      EXPECT_EQ(json["partial_end"], true);
    }
  }
}

TEST_F(SqlFunctions, ExcerptRefusesArmouredBlocksWhateverTheSourceLength) {
  const std::string long_text = "note with the needle\n" + repeat("y", 600) + "\n" + repeat("z", 1500) + "\n";
  const char* armour_lines[] = {
      "-----BEGIN PGP PRIVATE KEY BLOCK-----",
      "-----begin openssh private key-----",
      "-----BeGiN RSA-----",
  };
  for (const char* armour : armour_lines) {
    EXPECT_EQ(text(kExcerptSql, std::string("needle\n") + armour, "needle", nullptr), std::nullopt) << armour;
    // Far outside the window the excerpt would show.
    EXPECT_EQ(text(kExcerptSql, long_text + armour, "needle", nullptr), std::nullopt) << armour;
    // Non-ASCII text goes through full lower-casing.
    EXPECT_EQ(text(kExcerptSql, std::string("n\xc3\xa4he needle ") + armour, "needle", nullptr), std::nullopt)
        << armour;
  }
  // Not a block header: no space after the word.
  EXPECT_NE(text(kExcerptSql, "needle -----BEGINNER", "needle", nullptr), std::nullopt);
  EXPECT_NE(text(kExcerptSql, long_text + "----- BEGIN ", "needle", nullptr), std::nullopt);
}

TEST_F(SqlFunctions, ExcerptNeedsOneUniqueMatch) {
  struct Case { const char* source; const char* snippet; };
  const Case cases[] = {
      {"the cat and the cat", "the cat"},  // twice
      {"aaa", "aa"},                       // overlapping second occurrence
      {"alpha beta", "gamma"},             // absent
      {"alpha beta", ""},                  // empty snippet
  };
  for (const auto& c : cases) EXPECT_EQ(text(kExcerptSql, c.source, c.snippet, nullptr), std::nullopt) << c.source;
  EXPECT_NE(text(kExcerptSql, "the cat and a cat", "the cat", nullptr), std::nullopt);
}

TEST_F(SqlFunctions, ExcerptLimits) {
  // Source size in bytes, with the match line short enough to fit.
  const std::string at_limit = "needle\n" + repeat("x", 524'288 - 7);
  EXPECT_NE(text(kExcerptSql, at_limit, "needle", nullptr), std::nullopt);
  EXPECT_EQ(text(kExcerptSql, at_limit + "x", "needle", nullptr), std::nullopt);
  // Snippet length in characters.
  const std::string snippet_2048 = repeat("\xc3\xa9", 2048);
  EXPECT_NE(text(kExcerptSql, snippet_2048, snippet_2048, nullptr), std::nullopt);
  const std::string snippet_2049 = repeat("\xc3\xa9", 2049);
  EXPECT_EQ(text(kExcerptSql, snippet_2049, snippet_2049, nullptr), std::nullopt);
  // A match line wider than the excerpt allows.
  EXPECT_EQ(text(kExcerptSql, repeat("a ", 1500) + "needle" + repeat(" b", 1500), "needle", nullptr),
            std::nullopt);
  // A zero byte anywhere in the source.
  EXPECT_EQ(text(kExcerptSql, std::string("needle\0tail", 11), "needle", nullptr), std::nullopt);
  // Highlighted text longer than 2112 characters is dropped, not fatal.
  for (std::size_t chars : {2112u, 2113u}) {
    const auto json_text = text(kExcerptSql, "one needle", "needle", repeat("\xc3\xa9", chars));
    ASSERT_TRUE(json_text.has_value());
    const auto json = nlohmann::json::parse(*json_text);
    EXPECT_EQ(json["highlighted"].is_null(), chars == 2113) << chars;
  }
}

TEST_F(SqlFunctions, ExcerptArgumentTypes) {
  // Source and snippet answer NULL for anything but valid text.
  const char* null_cases[] = {
      "SELECT quorve_agent_fts_excerpt(NULL, 'a', NULL)",
      "SELECT quorve_agent_fts_excerpt('a', NULL, NULL)",
      "SELECT quorve_agent_fts_excerpt(x'61', 'a', NULL)",
      "SELECT quorve_agent_fts_excerpt('1', 1, NULL)",
      "SELECT quorve_agent_fts_excerpt(CAST(x'61ff' AS TEXT), 'a', NULL)",
      "SELECT quorve_agent_fts_excerpt('a', CAST(x'c0af' AS TEXT), NULL)",
  };
  for (const char* sql : null_cases) EXPECT_EQ(text(sql), std::nullopt) << sql;
  // Highlighted must be text or NULL.
  expect_failure("SELECT quorve_agent_fts_excerpt('a b', 'a', 5)");
  expect_failure("SELECT quorve_agent_fts_excerpt('a b', 'a', x'61')");
  expect_failure("SELECT quorve_agent_fts_excerpt('a b', 'a', CAST(x'eda080' AS TEXT))");
}

}  // namespace
}  // namespace velk::graph
