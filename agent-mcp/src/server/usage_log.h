#pragma once
// "mcp-usage.jsonl": one line per UTC day, tool and kind of agent client,
// nothing else. Best effort: every failure leaves the file as it was.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace velk::agent {

inline constexpr std::uintmax_t kUsageLogLimitBytes = 96'000;

class UsageLogState {
 public:
  explicit UsageLogState(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const { return dir_ / "mcp-usage.jsonl"; }

  // Records one use of `tool` by the client of `label` on the UTC day of `now`.
  void record(std::string_view tool, std::string_view label,
              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

 private:
  std::filesystem::path dir_;
  std::mutex mutex_;
  std::set<std::tuple<std::string, std::string, std::string>> written_;
};

std::string utc_day(std::chrono::system_clock::time_point now);

}  // namespace velk::agent
