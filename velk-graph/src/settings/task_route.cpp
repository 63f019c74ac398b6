#include "velk-graph/src/settings/task_route.h"

#include <array>

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 4> kEngineTexts = {"local", "claude_code", "codex", "velk_cloud"};

}  // namespace

std::string_view task_engine_text(TaskEngine engine) { return kEngineTexts.at(static_cast<std::size_t>(engine)); }

std::optional<TaskEngine> parse_task_engine(std::string_view text) {
  for (std::size_t i = 0; i < kEngineTexts.size(); ++i) {
    if (kEngineTexts[i] == text) return static_cast<TaskEngine>(i);
  }
  return std::nullopt;
}

}  // namespace velk::graph
