#include "velk-graph/src/read_log/read_log_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

namespace velk::graph {
namespace {

constexpr auto kLockPollSlice = std::chrono::milliseconds(5);
constexpr mode_t kFileMode = 0600;

std::unexpected<ReadLogFailure> failed(ReadLogFailure failure) { return std::unexpected(failure); }

bool cancelled(const QueryContext& limits) {
  return std::any_of(limits.cancellation_tokens.begin(), limits.cancellation_tokens.end(),
                     [](const auto& token) { return token && token->load(); });
}

std::expected<struct stat, ReadLogFailure> status_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failed(ReadLogFailure::system_error);
  return info;
}

}  // namespace

std::expected<void, ReadLogFailure> sync_read_log_directory(const std::filesystem::path& log) {
  const auto parent = log.has_parent_path() ? log.parent_path() : std::filesystem::path(".");
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failed(ReadLogFailure::system_error);
  ReadLogFd dir(fd);
  if (::fsync(dir.get()) != 0) return failed(ReadLogFailure::system_error);
  return {};
}

namespace {

std::expected<ReadLogFd, ReadLogFailure> open_or_create_log(const std::filesystem::path& path) {
  int open_errno = 0;
  auto log = open_read_log_file(path, O_RDWR | O_APPEND, &open_errno);
  if (log || open_errno != ENOENT) return log;
  return open_read_log_file(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL);
}

// Whether the importer has finished the previous log, judged by its cursor.
std::expected<bool, ReadLogFailure> previous_read_log_imported(const ReadLogPaths& paths, int previous_fd,
                                                                const struct stat& current) {
  auto previous = status_of(previous_fd);
  if (!previous) return failed(previous.error());
  auto cursor_file = open_read_log_file(paths.cursor, O_RDONLY);
  if (!cursor_file) return false;
  std::array<char, kReadLogCursorReadBytes> buffer{};
  const auto got = ::read(cursor_file->get(), buffer.data(), buffer.size());
  const ReadLogCursor cursor =
      got > 0 ? parse_read_log_cursor(std::string_view(buffer.data(), static_cast<std::size_t>(got))) : ReadLogCursor{};
  const bool imported =
      (cursor.inode == static_cast<std::uint64_t>(current.st_ino) &&
       cursor.offset <= static_cast<std::uint64_t>(current.st_size)) ||
      (cursor.inode == static_cast<std::uint64_t>(previous->st_ino) &&
       cursor.offset == static_cast<std::uint64_t>(previous->st_size));
  if (imported) {
    if (::fsync(cursor_file->get()) != 0) return failed(ReadLogFailure::system_error);
    if (auto synced = sync_read_log_directory(paths.log); !synced) return failed(synced.error());
  }
  return imported;
}

std::expected<ReadLogFd, ReadLogFailure> take_lock(const ReadLogPaths& paths, const QueryContext& limits) {
  auto lock = open_read_log_file(paths.lock, O_RDWR | O_CREAT);
  if (!lock) return lock;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (limits.deadline && *limits.deadline <= now) return failed(ReadLogFailure::timed_out);
    if (cancelled(limits)) return failed(ReadLogFailure::interrupted);
    if (::flock(lock->get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK && errno != EINTR) return failed(ReadLogFailure::system_error);
    auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(kLockPollSlice);
    if (limits.deadline) pause = std::min(pause, std::chrono::nanoseconds(*limits.deadline - now));
    std::this_thread::sleep_for(pause);
  }
}

std::expected<void, ReadLogFailure> repair_torn_line(int fd, const struct stat& info) {
  if (info.st_size == 0) return {};
  char last = 0;
  if (::pread(fd, &last, 1, info.st_size - 1) != 1) return failed(ReadLogFailure::system_error);
  if (last == '\n') return {};
  // The torn text becomes a line of its own that never parses as a record.
  if (::write(fd, "!\n", 2) != 2) return failed(ReadLogFailure::system_error);
  return {};
}

}  // namespace

ReadLogCursor parse_read_log_cursor(std::string_view text) {
  try {
    const auto value = nlohmann::json::parse(text);
    if (value.is_object() && value.size() == 2 && value.contains("inode") && value.contains("offset") &&
        value["inode"].is_number_unsigned() && value["offset"].is_number_unsigned()) {
      return {value["inode"].get<std::uint64_t>(), value["offset"].get<std::uint64_t>()};
    }
    if (value.is_array() && value.size() == 2 && value[0].is_number_unsigned() && value[1].is_number_unsigned()) {
      return {value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>()};
    }
  } catch (...) {
  }
  return {};
}

std::string read_log_cursor_json(const ReadLogCursor& cursor) {
  return "{\"inode\":" + std::to_string(cursor.inode) + ",\"offset\":" + std::to_string(cursor.offset) + "}";
}

ReadLogFd::~ReadLogFd() {
  if (fd_ >= 0) ::close(fd_);
}

ReadLogFd& ReadLogFd::operator=(ReadLogFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

ReadLogPaths read_log_paths_for_log(const std::filesystem::path& log) {
  ReadLogPaths paths;
  paths.log = log;
  paths.previous = log;
  paths.previous += ".1";
  paths.lock = log;
  paths.lock += ".lock";
  paths.cursor = log.parent_path() / kReadLogCursorFileName;
  return paths;
}

ReadLogPaths read_log_paths(const std::filesystem::path& directory) {
  return read_log_paths_for_log(directory / kReadLogFileName);
}

std::expected<ReadLogFd, ReadLogFailure> open_read_log_file(const std::filesystem::path& path, int flags,
                                                            int* open_errno) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
  if (fd < 0) {
    if (open_errno) *open_errno = errno;
    // A symbolic link in the file's place.
    if (errno == ELOOP) return failed(ReadLogFailure::not_regular_file);
    return failed(ReadLogFailure::system_error);
  }
  ReadLogFd file(fd);
  auto info = status_of(file.get());
  if (!info) return failed(info.error());
  if (!S_ISREG(info->st_mode) || info->st_nlink != 1) return failed(ReadLogFailure::not_regular_file);
  return file;
}

std::expected<std::string, ReadLogFailure> serialize_read_log_line(const ReadLogLine& line) {
  std::string bytes;
  bytes.reserve(128);
  bytes = read_log_line_json(line);
  if (bytes.size() > kReadLogMaxLineBytes - 1) return failed(ReadLogFailure::line_rejected);
  // A grant reference without its read id is dropped by the importer's
  // normalisation, so the rule between the two is checked on the line itself.
  if (line.grant_ref && !line.read_id) return failed(ReadLogFailure::line_rejected);
  if (!validate_read_log_line(normalize_read_log_line(line))) return failed(ReadLogFailure::line_rejected);
  bytes.push_back('\n');
  return bytes;
}

std::expected<PreparedReadLogAppend, ReadLogFailure> write_read_log_line(const std::filesystem::path& log,
                                                                         const QueryContext& limits,
                                                                         bool released_line) {
  const auto paths = read_log_paths_for_log(log);
  PreparedReadLogAppend prepared;
  auto lock = take_lock(paths, limits);
  if (!lock) return failed(lock.error());
  prepared.lock = std::move(*lock);

  auto opened = open_or_create_log(paths.log);
  if (!opened) return failed(opened.error());
  prepared.log = std::move(*opened);
  auto info = status_of(prepared.log.get());
  if (!info) return failed(info.error());
  if ((info->st_mode & 077) != 0 && ::fchmod(prepared.log.get(), kFileMode) != 0) {
    return failed(ReadLogFailure::system_error);
  }
  if (auto repaired = repair_torn_line(prepared.log.get(), *info); !repaired) return failed(repaired.error());
  auto sized = status_of(prepared.log.get());
  if (!sized) return failed(sized.error());

  if (static_cast<std::uint64_t>(sized->st_size) > kReadLogRotateBytes) {
    int open_errno = 0;
    auto previous = open_read_log_file(paths.previous, O_RDONLY, &open_errno);
    bool rotate = false;
    if (!previous) {
      if (open_errno != ENOENT) return failed(previous.error());
      rotate = true;
    } else {
      auto imported = previous_read_log_imported(paths, previous->get(), *info);
      if (!imported) return failed(imported.error());
      previous = ReadLogFd();
      if (*imported) {
        rotate = true;
      } else if (!(released_line && static_cast<std::uint64_t>(sized->st_size) < kReadLogReleasedCeilingBytes)) {
        return failed(ReadLogFailure::previous_log_not_imported);
      }
    }
    if (rotate) {
      if (::fsync(prepared.log.get()) != 0) return failed(ReadLogFailure::system_error);
      std::error_code error;
      std::filesystem::rename(paths.log, paths.previous, error);
      if (error) return failed(ReadLogFailure::system_error);
      auto fresh = open_read_log_file(paths.log, O_RDWR | O_APPEND | O_CREAT | O_EXCL);
      if (!fresh) return failed(fresh.error());
      prepared.log = std::move(*fresh);
    }
  }
  auto final_info = status_of(prepared.log.get());
  if (!final_info) return failed(final_info.error());
  if (final_info->st_size == 0) {
    if (auto synced = sync_read_log_directory(paths.log); !synced) return failed(synced.error());
  }
  return prepared;
}

std::expected<std::uint64_t, ReadLogFailure> append_read_log_line(int log_fd, std::string_view bytes) {
  auto info = status_of(log_fd);
  if (!info) return failed(info.error());
  const auto before = static_cast<std::uint64_t>(info->st_size);
  const auto wrote = ::write(log_fd, bytes.data(), bytes.size());
  if (wrote == static_cast<ssize_t>(bytes.size())) return before;
  if (::ftruncate(log_fd, static_cast<off_t>(before)) != 0) return failed(ReadLogFailure::system_error);
  return failed(wrote < 0 ? ReadLogFailure::system_error : ReadLogFailure::short_write);
}

std::expected<std::uint64_t, ReadLogFailure> append_read_log_line_durably(int log_fd, std::string_view bytes) {
  auto before = append_read_log_line(log_fd, bytes);
  if (!before) return before;
  if (::fsync(log_fd) != 0) {
    (void)::ftruncate(log_fd, static_cast<off_t>(*before));
    return failed(ReadLogFailure::system_error);
  }
  return before;
}

std::expected<void, ReadLogFailure> log_goal_tool_read(const std::filesystem::path& log, const ReadLogLine& line,
                                                       const QueryContext& limits) {
  auto bytes = serialize_read_log_line(line);
  if (!bytes) return failed(bytes.error());
  auto prepared = write_read_log_line(log, limits, line.outcome == "released");
  if (!prepared) return failed(prepared.error());
  if (limits.deadline && std::chrono::steady_clock::now() >= *limits.deadline) {
    return failed(ReadLogFailure::timed_out);
  }
  if (cancelled(limits)) return failed(ReadLogFailure::interrupted);
  const bool durable = line.outcome == "prepared" || line.outcome == "released" || line.outcome == "contact_release";
  auto appended = durable ? append_read_log_line_durably(prepared->log.get(), *bytes)
                          : append_read_log_line(prepared->log.get(), *bytes);
  if (!appended) return failed(appended.error());
  return {};
}

}  // namespace velk::graph
