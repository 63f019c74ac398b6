#include "agent-mcp/src/server/usage_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "agent-mcp/src/server/client_label.h"

namespace velk::agent {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool lock_within(int fd, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool read_all(int fd, std::string& out) {
  char buf[8192];
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(out.size()));
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool write_all(int fd, std::string_view data, off_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

}  // namespace

std::string utc_day(std::chrono::system_clock::time_point now) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

void UsageLogState::record(std::string_view tool, std::string_view label, std::chrono::system_clock::time_point now) {
  auto key = std::make_tuple(utc_day(now), std::string(tool), std::string(client_kind_of_label(label)));
  std::lock_guard guard(mutex_);
  if (written_.contains(key)) return;
  nlohmann::ordered_json line = {{"day", std::get<0>(key)}, {"tool", std::get<1>(key)}, {"client", std::get<2>(key)}};
  const std::string text = line.dump() + "\n";

  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  struct stat dir_info {};
  if (::lstat(dir_.c_str(), &dir_info) != 0 || !S_ISDIR(dir_info.st_mode) || dir_info.st_uid != ::geteuid()) return;
  if ((dir_info.st_mode & 07777) != 0700 && ::chmod(dir_.c_str(), 0700) != 0) return;

  Fd fd(::open(file().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) return;
  if (!lock_within(fd.get(), std::chrono::milliseconds(100))) return;

  std::string existing;
  if (!read_all(fd.get(), existing)) return;
  if (existing.find(text) == 0 || existing.find("\n" + text) != std::string::npos) {
    written_.insert(std::move(key));
    return;
  }
  std::string append = (!existing.empty() && existing.back() != '\n') ? "\n" + text : text;
  if (existing.size() + append.size() > kUsageLogLimitBytes) return;
  if (!write_all(fd.get(), append, static_cast<off_t>(existing.size()))) {
    (void)::ftruncate(fd.get(), static_cast<off_t>(existing.size()));
    return;
  }
  written_.insert(std::move(key));
}

}  // namespace velk::agent
