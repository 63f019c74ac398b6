#pragma once
// What the command guard, "analytics_screen" and the completion events of
// timed commands need of the product-analytics recorder. Queueing never
// reports back: a closed queue drops the event.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velk::desktop {

// Kinds of analytics event the guard, the dispatcher and the fence queue.
inline constexpr std::uint8_t kAnalyticsCommandInvoked = 0;
inline constexpr std::uint8_t kAnalyticsScreenViewed = 5;
inline constexpr std::uint8_t kAnalyticsOperationCompleted = 6;

struct AnalyticsEvent {
  std::uint8_t kind = 0;
  std::string_view name;  // a static name: the table's or the screen list's own copy
  std::uint8_t bucket = 0;  // the duration bucket, for completion events only
  bool operator==(const AnalyticsEvent&) const = default;
};

class AnalyticsPort {
 public:
  virtual ~AnalyticsPort() = default;
  // False while analytics is off.
  virtual bool has_event_queue() const = 0;
  // The analytics command table's own copy of `name`, when it has a row for it.
  virtual std::optional<std::string_view> analytics_command_name(std::string_view name) const = 0;
  virtual void queue_analytics_event(const AnalyticsEvent& event) = 0;
};

}  // namespace velk::desktop
