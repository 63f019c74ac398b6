// The agent's evidence-checked relationship brief, with the neighbouring
// services replaced by small fakes and the source accounts in a plain
// in-memory table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/agent_reads/brief_evidence.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

using Json = nlohmann::json;

BriefStatement statement(const std::string& text) { return BriefStatement{text, Json::array({"m-1"})}; }

class BriefEvidenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn);
    conn_ = std::move(*conn);
    ASSERT_TRUE(conn_.exec("CREATE TABLE source_account(id INTEGER PRIMARY KEY, platform TEXT NOT NULL);"
                           "INSERT INTO source_account VALUES (1,'telegram'),(2,'gmail'),(3,'apple');"));
    brief_.account_ids = {1};
    brief_.model = "model-a";
    brief_.prompt_version = "v3";
    brief_.created_at = 42;
    services_.resolve_person = [this](Connection&, std::string_view ref) -> StoreResult<std::optional<std::int64_t>> {
      if (ref == "p-known") return std::optional<std::int64_t>(7);
      return std::optional<std::int64_t>();
    };
    services_.load_brief = [this](Connection&, std::int64_t id) -> StoreResult<std::optional<RelationshipBriefRecord>> {
      EXPECT_EQ(id, 7);
      if (!has_brief_) return std::optional<RelationshipBriefRecord>();
      return std::optional<RelationshipBriefRecord>(brief_);
    };
    services_.letters_readable = [this](Connection&, const RelationshipBriefRecord&) -> StoreResult<bool> {
      ++letter_checks_;
      return letters_readable_;
    };
    services_.check_evidence = [this](Connection&, const BriefStatement& s,
                                      bool) -> StoreResult<std::optional<Json>> {
      checked_.push_back(s.text);
      if (s.text.find("unsupported") != std::string::npos) return std::optional<Json>();
      if (s.text.find("broken") != std::string::npos) return fail(StoreErrorKind::database_error);
      if (s.text.find("cancel") != std::string::npos) token_->store(true);
      return std::optional<Json>(Json{{"checked", s.evidence}});
    };
    query_.cancellation_tokens.push_back(token_);
  }

  StoreResult<std::optional<BriefEvidence>> read(bool mail_shared = false, const std::string& ref = "p-known") {
    return relationship_brief_evidence(query_, conn_, ref, mail_shared, services_);
  }

  Connection conn_;
  RelationshipBriefRecord brief_;
  bool has_brief_ = true;
  bool letters_readable_ = true;
  int letter_checks_ = 0;
  std::vector<std::string> checked_;
  BriefEvidenceServices services_;
  std::shared_ptr<std::atomic<bool>> token_ = std::make_shared<std::atomic<bool>>(false);
  QueryContext query_;
};

TEST_F(BriefEvidenceTest, OffersHookTopicOutcomeThenLoopsInOrder) {
  brief_.open_loops = {{statement("send the deck"), "owner"}, {statement("  reply about dates "), "contact"}};
  brief_.last_outcome = statement("agreed to meet");
  brief_.next_hook = statement("ask about the move");
  auto result = read();
  ASSERT_TRUE(result) << result.error().describe();
  ASSERT_TRUE(result->has_value());
  const auto& evidence = **result;
  EXPECT_EQ(evidence.model, "model-a");
  EXPECT_EQ(evidence.prompt_version, "v3");
  EXPECT_EQ(evidence.created_at, 42);
  ASSERT_EQ(evidence.items.size(), 4u);
  EXPECT_EQ(evidence.items[0].place, BriefPlace::next_hook);
  EXPECT_EQ(evidence.items[0].text, "ask about the move");
  EXPECT_EQ(evidence.items[1].place, BriefPlace::last_outcome);
  EXPECT_EQ(evidence.items[2].place, BriefPlace::open_loop);
  EXPECT_EQ(evidence.items[2].who_owes, std::optional<std::string>("owner"));
  EXPECT_EQ(evidence.items[3].text, "reply about dates");
  EXPECT_EQ(evidence.items[3].who_owes, std::optional<std::string>("contact"));
  EXPECT_EQ(evidence.items[0].evidence, (Json{{"checked", Json::array({"m-1"})}}));
  EXPECT_EQ(letter_checks_, 0);  // no Gmail account named
}

TEST_F(BriefEvidenceTest, StatementsThatAreSkipped) {
  struct Case {
    const char* name;
    std::vector<std::string> loops;
    std::vector<std::string> kept;
    std::vector<std::string> checked;
  };
  const std::vector<Case> cases = {
      {"an e-mail address", {"write to pat@example.org"}, {}, {}},
      {"a link", {"see https://example.org"}, {}, {}},
      {"a phone number", {"call +1 555 010 0199"}, {}, {}},
      {"blank", {"   "}, {}, {}},
      {"blank in the Unicode sense", {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA9"}, {}, {}},
      {"trimmed of Unicode white space", {"\xE3\x80\x80" "fine\xC2\xA0"}, {"fine"}, {"\xE3\x80\x80" "fine\xC2\xA0"}},
      {"dropped by the evidence check", {"unsupported claim", "fine"}, {"fine"}, {"unsupported claim", "fine"}},
  };
  for (const auto& c : cases) {
    brief_.open_loops.clear();
    checked_.clear();
    for (const auto& text : c.loops) brief_.open_loops.push_back({statement(text), "owner"});
    auto result = read();
    ASSERT_TRUE(result) << c.name;
    std::vector<std::string> kept;
    if (*result)
      for (const auto& item : (*result)->items) kept.push_back(item.text);
    EXPECT_EQ(kept, c.kept) << c.name;
    EXPECT_EQ(result->has_value(), !c.kept.empty()) << c.name;
    EXPECT_EQ(checked_, c.checked) << c.name;
  }
}

TEST_F(BriefEvidenceTest, AbsentResults) {
  brief_.next_hook = statement("ask about the move");
  struct Case {
    const char* name;
    std::string ref;
    bool has_brief;
    std::vector<std::int64_t> accounts;
    bool mail_shared;
    bool letters_readable;
    bool present;
    int letter_checks;
  };
  const std::vector<Case> cases = {
      {"unknown person", "p-none", true, {1}, true, true, false, 0},
      {"no brief", "p-known", false, {1}, true, true, false, 0},
      {"no statements beyond the other members", "p-known", true, {1}, true, true, true, 0},
      {"Apple account with every switch on", "p-known", true, {1, 3}, true, true, false, 0},
      {"unknown account", "p-known", true, {1, 9}, true, true, false, 0},
      {"Gmail without mail shared", "p-known", true, {2}, false, true, false, 0},
      {"Gmail with unreadable letters", "p-known", true, {2}, true, false, false, 1},
      {"Gmail with readable letters", "p-known", true, {1, 2}, true, true, true, 1},
  };
  for (const auto& c : cases) {
    has_brief_ = c.has_brief;
    brief_.account_ids = c.accounts;
    letters_readable_ = c.letters_readable;
    letter_checks_ = 0;
    auto result = read(c.mail_shared, c.ref);
    ASSERT_TRUE(result) << c.name << ": " << result.error().describe();
    EXPECT_EQ(result->has_value(), c.present) << c.name;
    EXPECT_EQ(letter_checks_, c.letter_checks) << c.name;
  }
  // A brief without any offered statement (how it met, risks) is absent.
  brief_ = RelationshipBriefRecord{};
  brief_.account_ids = {1};
  auto empty = read();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value());
}

TEST_F(BriefEvidenceTest, ErrorsEndTheRead) {
  brief_.open_loops = {{statement("broken evidence"), "owner"}};
  auto broken = read();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, StoreErrorKind::database_error);

  // Cancelled while statements are checked: the next check stops the read.
  brief_.open_loops = {{statement("cancel now"), "owner"}, {statement("later"), "owner"}};
  checked_.clear();
  auto cancelled = read();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, StoreErrorKind::cancelled);
  EXPECT_EQ(checked_, (std::vector<std::string>{"cancel now"}));

  token_->store(false);
  query_.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
  auto late = read();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, StoreErrorKind::budget_exceeded);
}

}  // namespace
}  // namespace velk::graph
