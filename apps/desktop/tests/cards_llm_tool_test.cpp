#include "apps/desktop/src/tool_modes/cards_llm_tool.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace velk::desktop {
namespace {

std::vector<std::string> line(std::initializer_list<std::string> rest) {
  std::vector<std::string> out{"velk", "cards-llm"};
  out.insert(out.end(), rest);
  return out;
}

CardsLlmResult<CardsLlmCommand> parse(std::initializer_list<std::string> rest) {
  const auto args = line(rest);
  return parse_cards_llm_arguments(args);
}

TEST(CardsLlmArguments, DefaultsOfEachExportKind) {
  auto cards = parse({"export", "--out", "/tmp/o", "--prompt-version", "v1"});
  ASSERT_TRUE(cards.has_value());
  EXPECT_EQ(std::get<CardsExport>(std::get<CardsLlmExport>(*cards)),
            (CardsExport{"/tmp/o", "v1", 10, 5000, std::nullopt, CardsScope::local}));
  auto brief = parse({"export", "--task", "brief", "--out", "/tmp/o"});
  ASSERT_TRUE(brief.has_value());
  EXPECT_EQ(std::get<BriefExport>(std::get<CardsLlmExport>(*brief)), (BriefExport{"/tmp/o", "t5_v3", 3, 500, 8000}));
  auto merge = parse({"export", "--task", "merge", "--out", "/o", "--prompt-version", "p", "--limit", "+5",
                      "--min-score", "-0"});
  ASSERT_TRUE(merge.has_value());
  EXPECT_EQ(std::get<MergeExport>(std::get<CardsLlmExport>(*merge)), (MergeExport{"/o", "p", 5, -0.0}));
}

TEST(CardsLlmArguments, ImportOrderOfDryRunDoesNotMatter) {
  auto a = parse({"import", "--in", "answers.jsonl", "--dry-run"});
  auto b = parse({"import", "--dry-run", "--in", "answers.jsonl"});
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(std::get<CardsLlmImport>(*a), (CardsLlmImport{CardsLlmTaskKind::cards, "answers.jsonl", true}));
}

class RefusedArguments : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(RefusedArguments, AreInvalidArguments) {
  std::vector<std::string> args{"velk", "cards-llm"};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  auto parsed = parse_cards_llm_arguments(args);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(code_text(parsed.error()), "cards_llm_invalid_arguments");
}

using Args = std::vector<std::string>;
const std::string kMerge[] = {"export", "--task", "merge", "--out", "/o", "--prompt-version", "p"};
Args merge_with(std::initializer_list<std::string> extra) {
  Args out(std::begin(kMerge), std::end(kMerge));
  out.insert(out.end(), extra);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedArguments,
    ::testing::Values(Args{}, Args{"publish", "--out", "/o"}, Args{"export", "--out"},
                      Args{"export", "--out", "/o", "--out", "/p", "--prompt-version", "v"},
                      Args{"export", "--out", "/o", "--prompt-version", "v", "--dry-run"},
                      Args{"export", "--out", "/o"},  // cards needs a prompt version
                      Args{"export", "--task", "stories", "--out", "/o", "--prompt-version", "v"},
                      Args{"export", "--out", "/o", "--prompt-version", std::string(65, 'v')},
                      Args{"export", "--out", "/o", "--prompt-version", "a/b"},
                      Args{"export", "--out", "/o", "--prompt-version", "a b"},
                      Args{"export", "--out", "/o", "--prompt-version", "v", "--min-direct-messages", "0"},
                      Args{"export", "--out", "/o", "--prompt-version", "v", "--token-budget", "64001"},
                      Args{"export", "--out", "/o", "--prompt-version", "v", "--scope", "cloud"},
                      Args{"export", "--out", "/o\xff", "--prompt-version", "v"}, merge_with({"--scope", "local"}),
                      merge_with({"--limit", "0"}), merge_with({"--limit", "-5"}), merge_with({"--limit", "5001"}),
                      merge_with({"--limit", " 5"}), merge_with({"--limit", "++5"}),
                      merge_with({"--min-score", "1.0000001"}), merge_with({"--min-score", "nan"}),
                      merge_with({"--min-score", "inf"}), Args{"import", "--in", "a", "--out", "/o"},
                      Args{"import", "--dry-run"}));

TEST(CardsLlmArguments, MinScoreOfOneIsAccepted) {
  auto args = merge_with({"--min-score", "1"});
  args.insert(args.begin(), {"velk", "cards-llm"});
  ASSERT_TRUE(parse_cards_llm_arguments(args).has_value());
}

TEST(CardsLlmTool, ReportsOneLineEitherWay) {
  native::ProcessEnvironment env;
  env.set("HOME", "/home/someone");
  const auto args = line({"import", "--in", "a.jsonl"});
  ModeCall call{"ai.fenmar.velk.dev", args, env, nullptr};
  std::ostringstream out, err;
  EXPECT_EQ(run_cards_llm_tool(call, unimplemented_cards_llm_batch(), out, err), 1);
  EXPECT_EQ(err.str(), "velk: not_implemented\n");
  EXPECT_EQ(out.str(), "");

  std::ostringstream out2, err2;
  std::filesystem::path seen;
  const CardsLlmBatch batch = [&](const CardsLlmCommand&, const CardsLlmWorkspace& w)
      -> std::expected<nlohmann::json, std::string> {
    seen = w.database;
    return nlohmann::json{{"imported", 3}};
  };
  EXPECT_EQ(run_cards_llm_tool(call, batch, out2, err2), 0);
  EXPECT_EQ(out2.str(), "{\"imported\":3}\n");
  EXPECT_EQ(seen, "/home/someone/.local/share/ai.fenmar.velk.dev/workspace.db");

  const auto bad = line({"export"});
  std::ostringstream out3, err3;
  EXPECT_EQ(run_cards_llm_tool(ModeCall{"ai.fenmar.velk.dev", bad, env, nullptr}, batch, out3, err3), 1);
  EXPECT_EQ(err3.str(), "velk: cards_llm_invalid_arguments\n");
}

}  // namespace
}  // namespace velk::desktop
