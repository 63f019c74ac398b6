#pragma once
// An owned, non-blocking duplicate of a standard descriptor. The file status
// flags belong to the open file the duplicate shares with the original, so
// writing the saved flags back on drop gives the agent application its
// descriptor back in the mode it was handed over.
#include <expected>
#include <system_error>

namespace velk::agent {

class StdioFd {
 public:
  StdioFd() = default;
  ~StdioFd() { reset(); }
  StdioFd(StdioFd&& other) noexcept : fd_(other.fd_), saved_flags_(other.saved_flags_) { other.fd_ = -1; }
  StdioFd& operator=(StdioFd&& other) noexcept;
  StdioFd(const StdioFd&) = delete;
  StdioFd& operator=(const StdioFd&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Restores the saved flags and closes the duplicate.
  void reset();

 private:
  friend std::expected<StdioFd, std::error_code> open_stdio_fd(int source);
  StdioFd(int fd, int flags) : fd_(fd), saved_flags_(flags) {}
  int fd_ = -1;
  int saved_flags_ = 0;
};

// Duplicates `source` (close-on-exec), keeps its flags and switches it to
// non-blocking mode. Readiness is later waited for with poll(2), which, unlike
// epoll, accepts regular files and /dev/null (always ready).
std::expected<StdioFd, std::error_code> open_stdio_fd(int source);

}  // namespace velk::agent
