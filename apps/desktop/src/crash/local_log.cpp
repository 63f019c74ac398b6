#include "apps/desktop/src/crash/local_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "apps/desktop/src/crash/private_files.h"
#include "apps/desktop/src/crash/strict_json.h"

namespace velk::desktop {
namespace {

constexpr std::size_t kMaxEventBytes = 256 * 1024;

// One event record is one JSON object on its line.
bool is_event_record(std::string_view line) {
  const auto value = parse_strict_json(line, kMaxEventBytes);
  return value && value->is_object();
}

std::vector<std::string> recent_records(const std::string& text) {
  std::vector<std::string> newest_first;
  std::size_t end = text.size();
  while (end > 0 && newest_first.size() < kLocalLogRecentEvents) {
    const auto start_pos = text.rfind('\n', end - 1);
    const std::size_t start = start_pos == std::string::npos ? 0 : start_pos + 1;
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && is_event_record(line)) newest_first.emplace_back(line);
    if (start == 0) break;
    end = start - 1;
  }
  std::reverse(newest_first.begin(), newest_first.end());
  return newest_first;
}

}  // namespace

LocalLog::LocalLog(int fd, std::filesystem::path path, std::vector<std::string> recent)
    : fd_(fd), path_(std::move(path)), recent_(std::move(recent)) {}

LocalLog::~LocalLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool LocalLog::append(const std::string& record) { return write_all(fd_, record + "\n"); }

std::unique_ptr<LocalLog> open_local_log(const std::filesystem::path& logs_dir,
                                         const std::filesystem::path& diagnostics_dir) {
  if (!create_private_directories(logs_dir)) return nullptr;
  const auto path = logs_dir / "velk.jsonl";
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return nullptr;
    if (static_cast<std::size_t>(st.st_size) > kLocalLogRotateBytes &&
        ::rename(path.c_str(), with_extension(path, "jsonl.1").c_str()) != 0) {
      return nullptr;
    }
  }
  std::vector<std::string> recent;
  if (const auto text = read_small_file(path, kLocalLogRotateBytes)) recent = recent_records(*text);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return nullptr;
  auto log = std::make_unique<LocalLog>(fd, path, std::move(recent));
  if (!create_private_directories(logs_dir / "pending") || !create_private_directories(diagnostics_dir / "pending")) {
    return nullptr;
  }
  return log;
}

}  // namespace velk::desktop
