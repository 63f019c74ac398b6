#pragma once
// The writer side of the agent read log: four files in one directory (the
// log, the previous log ".1", the lock file ".lock" and the importer's
// cursor). Writer and importer lock the ".lock" file (flock) before touching
// the log; the writer polls the lock so that it gives up at its own deadline.
// Every file must be a regular file with one link and is never followed
// through a symbolic link. A line is written with one append and is either
// wholly present or absent.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velk-graph/src/read_log/read_log_line.h"
#include "velk-graph/src/storage/query_context.h"

namespace velk::graph {

inline constexpr std::string_view kReadLogFileName = "mcp-read-log.jsonl";
inline constexpr std::string_view kReadLogCursorFileName = "mcp-read-log.cursor";
inline constexpr std::uint64_t kReadLogRotateBytes = 1'048'576;
inline constexpr std::uint64_t kReadLogReleasedCeilingBytes = 4'194'304;

enum class ReadLogFailure : std::uint8_t {
  timed_out,
  interrupted,
  line_rejected,
  not_regular_file,
  short_write,
  previous_log_not_imported,
  system_error,
};

// The importer's position: the inode of the file it read last and the byte
// offset just after the last line it consumed there.
struct ReadLogCursor {
  std::uint64_t inode = 0;
  std::uint64_t offset = 0;
  bool operator==(const ReadLogCursor&) const = default;
};
// {"inode":N,"offset":N} or [N,N]; anything else reads as (0, 0).
ReadLogCursor parse_read_log_cursor(std::string_view text);
std::string read_log_cursor_json(const ReadLogCursor& cursor);
inline constexpr std::size_t kReadLogCursorReadBytes = 256;

struct ReadLogPaths {
  std::filesystem::path log;
  std::filesystem::path previous;
  std::filesystem::path lock;
  std::filesystem::path cursor;
};
ReadLogPaths read_log_paths(const std::filesystem::path& directory);
ReadLogPaths read_log_paths_for_log(const std::filesystem::path& log);

// A descriptor closed when dropped.
class ReadLogFd {
 public:
  ReadLogFd() = default;
  explicit ReadLogFd(int fd) : fd_(fd) {}
  ~ReadLogFd();
  ReadLogFd(ReadLogFd&& other) noexcept : fd_(other.release()) {}
  ReadLogFd& operator=(ReadLogFd&& other) noexcept;
  ReadLogFd(const ReadLogFd&) = delete;
  ReadLogFd& operator=(const ReadLogFd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `path` without following a symbolic link and refuses anything but a
// regular file with exactly one link (`not_regular_file`). errno is kept for
// a failed open so callers can tell a missing file.
std::expected<ReadLogFd, ReadLogFailure> open_read_log_file(const std::filesystem::path& path, int flags,
                                                            int* open_errno = nullptr);

// The lock and the log of one prepared append. Drop the log first, then the
// lock (member order does so).
struct PreparedReadLogAppend {
  ReadLogFd lock;
  ReadLogFd log;
  ~PreparedReadLogAppend() { log = ReadLogFd(); }
  PreparedReadLogAppend() = default;
  PreparedReadLogAppend(PreparedReadLogAppend&&) noexcept = default;
  PreparedReadLogAppend& operator=(PreparedReadLogAppend&&) noexcept = default;
};

// The line's bytes with the newline, checked the way the importer reads it.
std::expected<std::string, ReadLogFailure> serialize_read_log_line(const ReadLogLine& line);

std::expected<PreparedReadLogAppend, ReadLogFailure> write_read_log_line(const std::filesystem::path& log,
                                                                         const QueryContext& limits,
                                                                         bool released_line);
// One append; the log's size before it (withdraw by truncating back to it).
std::expected<std::uint64_t, ReadLogFailure> append_read_log_line(int log_fd, std::string_view bytes);
std::expected<std::uint64_t, ReadLogFailure> append_read_log_line_durably(int log_fd, std::string_view bytes);

// Serialise, lock, append (durably for "prepared", "released" and
// "contact_release"), close.
// Forces the directory holding `file` to stable storage.
std::expected<void, ReadLogFailure> sync_read_log_directory(const std::filesystem::path& file);

std::expected<void, ReadLogFailure> log_goal_tool_read(const std::filesystem::path& log, const ReadLogLine& line,
                                                       const QueryContext& limits);

}  // namespace velk::graph
