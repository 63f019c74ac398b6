#include "agent-mcp/src/server/stdio_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velk::agent {

StdioFd& StdioFd::operator=(StdioFd&& other) noexcept {
  if (this != &other) {
    reset();
    fd_ = other.fd_;
    saved_flags_ = other.saved_flags_;
    other.fd_ = -1;
  }
  return *this;
}

void StdioFd::reset() {
  if (fd_ < 0) return;
  (void)::fcntl(fd_, F_SETFL, saved_flags_);
  (void)::close(fd_);
  fd_ = -1;
}

std::expected<StdioFd, std::error_code> open_stdio_fd(int source) {
  const int fd = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const std::error_code error(errno, std::system_category());
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags);
    (void)::close(fd);
    return std::unexpected(error);
  }
  return StdioFd(fd, flags);
}

}  // namespace velk::agent
