#pragma once
// Every agent read tool, once: the categories it cannot answer without, the
// categories whose absence only narrows its answer, and the corpora whose
// consent it needs. The usage log, the plug-in verdict and the scope answer
// all walk this table, so what an agent is told and what it is refused agree.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velk-graph/src/agent/knowledge_category.h"

namespace velk::graph {

struct ToolPolicyRow {
  std::string_view tool;
  std::vector<KnowledgeCategory> required;
  std::vector<KnowledgeCategory> optional;
  // Up to two of "topics", "messages", "owner_profile".
  std::vector<std::string_view> corpora;
};

inline constexpr std::string_view kCorpusTopics = "topics";
inline constexpr std::string_view kCorpusMessages = "messages";
inline constexpr std::string_view kCorpusOwnerProfile = "owner_profile";

// The rows in table order (the order the scope answer lists tools in).
std::span<const ToolPolicyRow> tool_policy_rows();
// The row of a tool; nothing for a tool without one (the write tools).
const ToolPolicyRow* tool_policy_row(std::string_view tool);

// True when either declared corpus is the owner's own profile.
bool requests_owner_profile(std::span<const std::string_view> corpora);

}  // namespace velk::graph
