#pragma once
// The close flush: before the application exits, the page is asked to save
// what the owner is editing ("mesh://flush-before-close" with a request id)
// and answers with "app_close_flush_ack". A question left unanswered for
// five seconds lapses; the application then keeps running until the owner
// quits again. Also the page's reports of its unsaved state and place, the
// change-feed position and the window mode, which the page reads at start.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "apps/desktop/src/dispatch/command_reply.h"
#include "apps/desktop/src/shell/shell_handle.h"
#include "apps/desktop/src/shell/shell_states.h"

namespace velk::desktop {

class CommandRegistry;

inline constexpr std::chrono::seconds kFlushAnswerTimeout{5};
inline constexpr std::string_view kFlushBeforeCloseEvent = "mesh://flush-before-close";
inline constexpr std::string_view kCloseAckStaleCode = "mesh_close_ack_stale";
inline constexpr std::string_view kInvalidRequestCode = "invalid_request";

// Lets a pending question lapse after the time-out, unless it was answered.
void start_flush_timeout(ShellHandle& shell, std::shared_ptr<MeshCloseGuard::Flush> flush, std::uint64_t request_id);

// The answer to question `request_id`. A pending question with that id
// ends: allowed (`exit_code` holds the code to exit with) or refused;
// anything else is stale and changes nothing.
struct FlushAnswer {
  std::optional<std::int32_t> exit_code;  // set when the exit may go on
};
std::expected<FlushAnswer, CommandError> answer_flush(MeshCloseGuard& guard, std::uint64_t request_id, bool allow);

// A place the page reports: the object's keys must be exactly the known
// ones (an argument error otherwise); values outside their lists give
// nothing, which the command answers "invalid_request".
enum class NavCheck : std::uint8_t { valid, invalid_value, argument_error };
NavCheck check_nav_state(const nlohmann::json& nav, NavState* out);

// "app_close_flush_ack", "update_note_renderer_state",
// "workspace_change_cursor" and "window_mode".
void register_shell_commands(CommandRegistry& registry);

}  // namespace velk::desktop
