#pragma once
// The local diagnostics log of a process: "velk.jsonl" in its log directory,
// one event record per line, moved aside to "velk.jsonl.1" once it passes
// 2 MiB; the most recent records are kept in memory at opening.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velk::desktop {

inline constexpr std::size_t kLocalLogRotateBytes = 2'097'152;
inline constexpr std::size_t kLocalLogRecentEvents = 320;

class LocalLog {
 public:
  LocalLog(int fd, std::filesystem::path path, std::vector<std::string> recent);
  ~LocalLog();
  LocalLog(const LocalLog&) = delete;
  LocalLog& operator=(const LocalLog&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The most recent valid event records, oldest first.
  const std::vector<std::string>& recent_events() const { return recent_; }
  // Appends one record (a JSON object text) as one line.
  bool append(const std::string& record);

 private:
  int fd_;
  std::filesystem::path path_;
  std::vector<std::string> recent_;
};

// Creates the log directory, rotates and reloads the log, opens it for
// appending (0600) and creates the "pending" folders of both directories.
// Nothing when any of that fails.
std::unique_ptr<LocalLog> open_local_log(const std::filesystem::path& logs_dir,
                                         const std::filesystem::path& diagnostics_dir);

}  // namespace velk::desktop
