#include "agent-mcp/src/sanitize/sanitizer_preparation.h"

#include <gtest/gtest.h>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/settings/redaction_settings.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::agent {
namespace {

class SanitizerPreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = store.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'telegram','me','me',1);"
        "INSERT INTO source_identity(public_id,account_id,external_id) VALUES ('si-1',1,'424242');"
        "INSERT INTO identifier(kind,value_norm,norm_version) VALUES ('telegram_username','ann_smith',1),"
        "('telegram_user','777',1),('email','ann@example.org',1),('telegram_username','zzz_last',1),"
        "('telegram_user','424242',1);"));
  }

  ToolResult<SourceSanitizer> prepare(std::span<const std::string_view> texts, bool has_settings = true,
                                      std::size_t limit = kExcerptTermLimit) {
    auto conn = store.connection();
    EXPECT_TRUE(conn);
    SanitizerSources sources{**conn, query, has_settings, std::make_shared<SharedPlaceholders>(), nullptr};
    return prepare_source_sanitizer(sources, texts, limit);
  }

  velk::testing::TempDir dir;
  graph::Store store = graph::test::make_current_workspace(dir);
  graph::QueryContext query;
};

TEST_F(SanitizerPreparationTest, KnownIdentifiersBecomePrivateTerms) {
  const std::string text = "Write Ann_Smith or 777 about 424242, not Bob or ann@example.org";
  const std::vector<std::string_view> texts = {text};
  auto sanitizer = prepare(texts);
  ASSERT_TRUE(sanitizer) << sanitizer.error().message;
  EXPECT_EQ(sanitizer->private_terms,
            (std::map<std::string, std::uint8_t, std::less<>>{{"ann_smith", 4}, {"777", 255}, {"424242", 255}}));
  auto safe = sanitize_source_text(*sanitizer, text, 8000, sanitizer->policy);
  ASSERT_TRUE(safe);
  EXPECT_EQ(safe->text, "Write [redacted] or [redacted] about [redacted], not Bob or [redacted]");
  EXPECT_TRUE(safe->redacted);
}

TEST_F(SanitizerPreparationTest, LooksWordsUpInChunks) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "w" + std::to_string(i) + " ";
  text += "zzz_last";
  const std::vector<std::string_view> texts = {text};
  auto sanitizer = prepare(texts, true, kSourceTermLimit);
  ASSERT_TRUE(sanitizer) << sanitizer.error().message;
  EXPECT_EQ(lookup_private_term(*sanitizer, "zzz_last"), std::uint8_t{4});
  // The smaller budget refuses the same answer.
  EXPECT_EQ(prepare(texts, true, kExcerptTermLimit).error().message, kOutputBudgetMessage);

  EXPECT_TRUE(prepare({})->private_terms.empty());
}

TEST_F(SanitizerPreparationTest, PolicyFollowsTheOwnersAgentSet) {
  auto defaults = prepare({}, /*has_settings=*/false);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->policy, (RedactionPolicy{0, 0xDF}));

  auto stored = prepare({});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->policy, (RedactionPolicy{0, 0xDF}));
  EXPECT_EQ(stored->table_policy, stored->policy);

  // Dates added, person names removed: the base categories stay for agents.
  ASSERT_TRUE(graph::update_redaction_set(store, graph::RedactionTarget::mcp, 0,
                                          std::vector<std::string>{"private_date"}));
  auto changed = prepare({});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->policy, (RedactionPolicy{1, 0xFE}));

  EXPECT_EQ(agent_output_category_mask(0x80), 0xDE);
  EXPECT_EQ(agent_output_category_mask(0x21), 0xFF);
}

TEST_F(SanitizerPreparationTest, StoreAndDeadlineFailuresBecomeToolErrors) {
  auto conn = store.connection();
  ASSERT_TRUE(conn);
  const std::vector<std::string> long_word = {std::string(513, 'x')};
  EXPECT_EQ(find_known_identifier_values(**conn, query, long_word).error().kind, graph::StoreErrorKind::record_limit);

  query.cancellation_tokens.push_back(std::make_shared<std::atomic<bool>>(true));
  const std::vector<std::string_view> texts = {"some words"};
  EXPECT_EQ(prepare(texts).error().code, "cancelled");

  graph::QueryContext fresh;
  ASSERT_TRUE((*conn)->exec(R"(UPDATE ai_budget_policy SET mcp_redaction_json='["nonsense"]')"));
  SanitizerSources sources{**conn, fresh, true, nullptr, nullptr};
  EXPECT_EQ(prepare_source_sanitizer(sources, texts, kExcerptTermLimit).error().code, "internal_error");
}

}  // namespace
}  // namespace velk::agent
