#include "apps/desktop/src/crash/delivery_limiter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "apps/desktop/src/crash/private_files.h"
#include "apps/desktop/src/crash/strict_json.h"

namespace velk::desktop {
namespace {

constexpr std::size_t kMaxStateFileBytes = 4 * 1024 * 1024;
constexpr int kLockAttempts = 500;
constexpr auto kLockRetryDelay = std::chrono::milliseconds(2);
constexpr std::uint64_t kThrottleSaveIntervalMs = 30'000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t saturating_add32(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// A record given as an object by name or as an array in field order; unknown
// members of an object are ignored, a missing required one is invalid.
template <class Fields>
bool read_record(const nlohmann::json& value, const Fields& names, std::size_t required,
                 const std::function<bool(std::size_t, const nlohmann::json*)>& take) {
  if (value.is_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto it = value.find(names[i]);
      if (it == value.end()) {
        if (i < required || !take(i, nullptr)) return false;
        continue;
      }
      if (!take(i, &*it)) return false;
    }
    return true;
  }
  if (value.is_array()) {
    if (value.size() < required || value.size() > names.size()) return false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!take(i, i < value.size() ? &value[i] : nullptr)) return false;
    }
    return true;
  }
  return false;
}

std::optional<ReportWindow> parse_window(const nlohmann::json& value) {
  static const std::array<const char*, 3> names = {"start_ms", "sent", "suppressed"};
  ReportWindow w;
  const bool ok = read_record(value, names, 3, [&](std::size_t i, const nlohmann::json* v) {
    if (v == nullptr) return false;
    if (i == 1) {
      const auto n = json_u32(*v);
      if (n) w.sent = *n;
      return n.has_value();
    }
    const auto n = json_u64(*v);
    if (n) (i == 0 ? w.start_ms : w.suppressed) = *n;
    return n.has_value();
  });
  if (!ok) return std::nullopt;
  return w;
}

// An optional window member: missing is a zero window.
bool take_window(const nlohmann::json* v, ReportWindow& out) {
  if (v == nullptr) {
    out = {};
    return true;
  }
  const auto w = parse_window(*v);
  if (w) out = *w;
  return w.has_value();
}

std::optional<KeyState> parse_key_state(const nlohmann::json& value) {
  static const std::array<const char*, 5> names = {"total", "since_last_sent", "first_seen_ms", "last_seen_ms",
                                                   "last_sent_ms"};
  KeyState k;
  std::array<std::uint64_t*, 5> fields = {&k.total, &k.since_last_sent, &k.first_seen_ms, &k.last_seen_ms,
                                          &k.last_sent_ms};
  const bool ok = read_record(value, names, 5, [&](std::size_t i, const nlohmann::json* v) {
    if (v == nullptr) return false;
    const auto n = json_u64(*v);
    if (n) *fields[i] = *n;
    return n.has_value();
  });
  if (!ok) return std::nullopt;
  return k;
}

std::string window_json(const ReportWindow& w) {
  return fmt::format(R"({{"start_ms":{},"sent":{},"suppressed":{}}})", w.start_ms, w.sent, w.suppressed);
}

// Holds the lock file open; closing it releases the lock.
class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  ~LockFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool take_lock(int fd) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (attempt + 1 < kLockAttempts) std::this_thread::sleep_for(kLockRetryDelay);
  }
  return false;
}

}  // namespace

std::uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<SendBudget> parse_send_budget(std::string_view text) {
  const auto value = parse_strict_json(text, kMaxStateFileBytes);
  if (!value) return std::nullopt;
  static const std::array<const char*, 2> names = {"hour", "day"};
  SendBudget b;
  const bool ok = read_record(*value, names, 0, [&](std::size_t i, const nlohmann::json* v) {
    return take_window(v, i == 0 ? b.hour : b.day);
  });
  if (!ok) return std::nullopt;
  return b;
}

std::string send_budget_json(const SendBudget& budget) {
  return fmt::format(R"({{"hour":{},"day":{}}})", window_json(budget.hour), window_json(budget.day));
}

std::optional<ThrottleState> parse_throttle_state(std::string_view text) {
  const auto value = parse_strict_json(text, kMaxStateFileBytes);
  if (!value) return std::nullopt;
  static const std::array<const char*, 3> names = {"keys", "hour", "day"};
  ThrottleState s;
  const bool ok = read_record(*value, names, 0, [&](std::size_t i, const nlohmann::json* v) {
    if (i == 1) return take_window(v, s.hour);
    if (i == 2) return take_window(v, s.day);
    if (v == nullptr) return true;
    if (!v->is_object()) return false;
    for (const auto& [key, entry] : v->items()) {
      const auto k = parse_key_state(entry);
      if (!k) return false;
      s.keys.emplace(key, *k);
    }
    return true;
  });
  if (!ok) return std::nullopt;
  return s;
}

std::string throttle_state_json(const ThrottleState& state) {
  std::string keys;
  for (const auto& [key, k] : state.keys) {
    if (!keys.empty()) keys += ',';
    keys += fmt::format(
        R"({}:{{"total":{},"since_last_sent":{},"first_seen_ms":{},"last_seen_ms":{},"last_sent_ms":{}}})",
        nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), k.total,
        k.since_last_sent, k.first_seen_ms, k.last_seen_ms, k.last_sent_ms);
  }
  return fmt::format(R"({{"keys":{{{}}},"hour":{},"day":{}}})", keys, window_json(state.hour),
                     window_json(state.day));
}

DeliveryLimiter load_delivery_limiter(std::optional<std::filesystem::path> throttle_path,
                                      std::optional<std::filesystem::path> budget_path) {
  DeliveryLimiter limiter;
  if (throttle_path) {
    if (const auto text = read_small_file(*throttle_path, kMaxStateFileBytes)) {
      if (auto state = parse_throttle_state(*text)) limiter.state = std::move(*state);
    }
  }
  limiter.throttle_path = std::move(throttle_path);
  limiter.budget_path = std::move(budget_path);
  return limiter;
}

BudgetVerdict check_send_budget(DeliveryLimiter& limiter, const std::filesystem::path& budget_path,
                                BudgetPriority priority) {
  const auto lock_path = with_extension(budget_path, "lock");
  if (!create_private_directories(budget_path.parent_path())) return BudgetVerdict::unavailable;
  LockFile lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd() < 0 || !take_lock(lock.fd())) return BudgetVerdict::unavailable;

  const std::uint64_t now = limiter.clock ? limiter.clock() : wall_clock_ms();
  SendBudget budget;
  if (const auto text = read_small_file(budget_path, kMaxStateFileBytes)) {
    budget = parse_send_budget(*text).value_or(SendBudget{});
  }

  // A window an hour (a day) away in either direction is over: a clock set
  // back must not freeze the budget.
  std::uint64_t expired_suppressed = 0;
  if (distance(now, budget.hour.start_ms) >= kHourMs) {
    expired_suppressed = budget.hour.suppressed;
    budget.hour = {now, 0, 0};
  }
  if (distance(now, budget.day.start_ms) >= kDayMs) {
    expired_suppressed = saturating_add(expired_suppressed, budget.day.suppressed);
    budget.day = {now, 0, 0};
  }
  budget.hour.sent = saturating_add32(budget.hour.sent, limiter.unrecorded_sends);
  budget.day.sent = saturating_add32(budget.day.sent, limiter.unrecorded_sends);

  BudgetVerdict verdict = BudgetVerdict::allowed;
  if (priority != BudgetPriority::refresh_only) {
    const bool day_open = budget.day.sent < kReportsPerDay;
    const bool allowed =
        day_open && (budget.hour.sent < kReportsPerHour || priority == BudgetPriority::first_of_key);
    if (allowed) {
      budget.hour.sent = saturating_add32(budget.hour.sent, 1);
      budget.day.sent = saturating_add32(budget.day.sent, 1);
    } else {
      verdict = BudgetVerdict::refused;
      if (!day_open) {
        budget.day.suppressed = saturating_add(budget.day.suppressed, 1);
      } else if (priority == BudgetPriority::ordinary) {
        budget.hour.suppressed = saturating_add(budget.hour.suppressed, 1);
      }
    }
  }

  if (!replace_file_privately(budget_path, with_extension(budget_path, "json.tmp"), send_budget_json(budget),
                              false)) {
    return BudgetVerdict::unavailable;
  }
  limiter.carried_suppressed = saturating_add(limiter.carried_suppressed, expired_suppressed);
  limiter.unrecorded_sends = 0;
  return verdict;
}

void save_throttle_state(DeliveryLimiter& limiter, std::uint64_t now_ms, bool force) {
  if (!limiter.dirty || !limiter.throttle_path) return;
  if (!force && now_ms - std::min(now_ms, limiter.last_save_ms) < kThrottleSaveIntervalMs) return;
  const auto& path = *limiter.throttle_path;
  if (!create_private_directories(path.parent_path())) return;
  if (!replace_file_privately(path, with_extension(path, "json.tmp"), throttle_state_json(limiter.state), false)) {
    return;
  }
  limiter.dirty = false;
  limiter.last_save_ms = now_ms;
}

}  // namespace velk::desktop
