#include "velk-graph/src/storage/rate_ledger/pace_store.h"

#include <array>

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 5> kSpeedChangeTexts = {
    "promoted", "demoted_by_flood", "demoted_by_lock", "demoted_by_frozen", "frozen_cleared",
};

constexpr std::array<std::string_view, kPaceMetricCount> kMetricTexts = {
    "interval", "latency", "requests", "probe_requests", "messages", "floods", "frozen", "flood_wait_seconds",
    "budget_pause_ms",
};

}  // namespace

bool budget_window_valid(const BudgetWindow& window) {
  if (window.bucket && (window.bucket->empty() || window.bucket->size() > kMaxBudgetBucketBytes)) return false;
  return window.window_ms >= 1 && window.window_ms <= kRequestLogRetentionMs && window.limit != 0;
}

std::string_view speed_change_text(SpeedChange change) { return kSpeedChangeTexts[static_cast<std::size_t>(change)]; }

std::optional<SpeedChange> speed_change_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kSpeedChangeTexts.size(); ++i) {
    if (kSpeedChangeTexts[i] == text) return static_cast<SpeedChange>(i);
  }
  return std::nullopt;
}

std::string_view pace_metric_text(PaceMetric metric) { return kMetricTexts[static_cast<std::size_t>(metric)]; }

bool pace_metric_is_histogram(PaceMetric metric) {
  return metric == PaceMetric::interval || metric == PaceMetric::latency;
}

}  // namespace velk::graph
