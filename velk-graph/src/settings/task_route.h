#pragma once
// One task route as the settings screens carry it: the engine and model a
// kind of AI task runs on, and whether the owner may change it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph {

enum class TaskEngine : std::uint8_t {
  local = 0,
  claude_code = 1,
  codex = 2,
  velk_cloud = 3,
};

struct TaskRoute {
  std::string task_kind;
  TaskEngine engine = TaskEngine::local;
  std::string model_id;
  bool editable = false;
  bool operator==(const TaskRoute&) const = default;
};

// The stored text of an engine ("local", "claude_code", "codex", "velk_cloud").
std::string_view task_engine_text(TaskEngine engine);
// The engine of a stored text; nothing for any other text.
std::optional<TaskEngine> parse_task_engine(std::string_view text);

}  // namespace velk::graph
