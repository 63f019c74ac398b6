#pragma once
// How many crash and diagnostics reports may still go out: a per-key history
// kept per process kind, and an hourly and daily budget shared by every
// process of the installation through a locked file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace velk::desktop {

inline constexpr std::uint64_t kHourMs = 3'600'000;
inline constexpr std::uint64_t kDayMs = 86'400'000;
inline constexpr std::uint32_t kReportsPerHour = 60;
inline constexpr std::uint32_t kReportsPerDay = 500;

struct ReportWindow {
  std::uint64_t start_ms = 0;
  std::uint32_t sent = 0;
  std::uint64_t suppressed = 0;
  bool operator==(const ReportWindow&) const = default;
};

struct SendBudget {
  ReportWindow hour;
  ReportWindow day;
};

struct KeyState {
  std::uint64_t total = 0;
  std::uint64_t since_last_sent = 0;
  std::uint64_t first_seen_ms = 0;
  std::uint64_t last_seen_ms = 0;
  std::uint64_t last_sent_ms = 0;
  bool operator==(const KeyState&) const = default;
};

struct ThrottleState {
  std::map<std::string, KeyState> keys;
  ReportWindow hour;
  ReportWindow day;
};

// Wall-clock milliseconds since 1970: 0 before it, the largest value on
// overflow.
std::uint64_t wall_clock_ms();

struct DeliveryLimiter {
  std::optional<std::filesystem::path> throttle_path;
  std::optional<std::filesystem::path> budget_path;
  ThrottleState state;
  std::function<std::uint64_t()> clock = wall_clock_ms;
  std::uint64_t carried_suppressed = 0;  // refusals of expired windows and reports dropped unbudgeted
  std::uint32_t unrecorded_sends = 0;    // reports sent while the budget file could not be updated
  bool dirty = false;
  std::uint64_t last_save_ms = 0;
};

// Reads the throttle file when a path is given; anything missing or invalid
// starts with an empty history.
DeliveryLimiter load_delivery_limiter(std::optional<std::filesystem::path> throttle_path,
                                      std::optional<std::filesystem::path> budget_path);

enum class BudgetVerdict : std::uint8_t { refused = 0, allowed = 1, unavailable = 2 };

// 0: an ordinary report; 1: the first of its key or one that must go (may
// pass the hourly limit, never the daily one); 2: only bring the file up to
// date.
enum class BudgetPriority : std::uint8_t { ordinary = 0, first_of_key = 1, refresh_only = 2 };

// One read-modify-write of the shared budget file under its lock file.
BudgetVerdict check_send_budget(DeliveryLimiter& limiter, const std::filesystem::path& budget_path,
                                BudgetPriority priority);

// Writes the throttle state when it changed and either `force` is set or 30
// seconds passed since the last save; failures are ignored (next time).
void save_throttle_state(DeliveryLimiter& limiter, std::uint64_t now_ms, bool force);

// File texts, exposed for the tests and the readers of the files.
std::optional<SendBudget> parse_send_budget(std::string_view text);
std::string send_budget_json(const SendBudget& budget);
std::optional<ThrottleState> parse_throttle_state(std::string_view text);
std::string throttle_state_json(const ThrottleState& state);

}  // namespace velk::desktop
