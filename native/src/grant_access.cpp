#include "native/src/grant_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace velk::native {
namespace {

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

std::unexpected<GrantError> refused() { return std::unexpected(kGrantRefused); }
// A failure of the system; an errno of 0 would read as a refusal, so it never is one.
std::unexpected<GrantError> system_failure() { return std::unexpected(GrantError{errno != 0 ? errno : EIO}); }

std::optional<std::int64_t> nanoseconds_since_epoch(const struct timespec& t) {
  std::int64_t seconds = t.tv_sec;
  std::int64_t nanos = t.tv_nsec;
  // Times before the epoch may come with a negative nanosecond part.
  if (nanos < 0 && nanos >= -1'000'000'000) {
    seconds -= 1;
    nanos += 1'000'000'000;
  }
  if (nanos < 0 || nanos >= 1'000'000'000 || seconds < 0) return std::nullopt;
  return seconds * 1'000'000'000 + nanos;
}

// A component of a walk: non-empty, no "/", not "." or "..", no zero byte.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The plain-name components of `relative` (none for the empty path: the
// folder itself); a root, empty, "." or ".." component refuses.
GrantResult<std::vector<std::string>> relative_components(std::string_view relative) {
  std::vector<std::string> out;
  if (relative.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const auto slash = relative.find('/', start);
    const auto name = relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!plain_name(name)) return refused();
    out.emplace_back(name);
    if (slash == std::string_view::npos) return out;
    start = slash + 1;
  }
}

// The components of the absolute `path` below the grant's path, compared component-wise.
GrantResult<std::vector<std::string>> grant_relative_components(const GrantedDirectory& grant,
                                                                 const std::filesystem::path& path) {
  if (!path.is_absolute()) return refused();
  auto base = grant.path.begin();
  auto it = path.begin();
  for (; base != grant.path.end(); ++base, ++it) {
    if (base->empty()) continue;  // a trailing separator of the grant's path
    if (it == path.end() || *it != *base) return refused();
  }
  std::vector<std::string> out;
  for (; it != path.end(); ++it) {
    const std::string name = it->string();
    if (name.empty() && std::next(it) == path.end()) break;  // a trailing separator
    if (!plain_name(name)) return refused();
    out.push_back(name);
  }
  return out;
}

GrantResult<UniqueFd> open_at(int dir, const std::string& name, bool directory) {
  if (!plain_name(name)) return refused();
  const int fd = ::openat(dir, name.c_str(), kOpenFlags | (directory ? O_DIRECTORY : 0));
  if (fd < 0) return system_failure();
  return UniqueFd(fd);
}

GrantResult<UniqueFd> duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return system_failure();
  return UniqueFd(copy);
}

// Walks `names` as folders from the grant's descriptor; answers the last one.
GrantResult<UniqueFd> walk_directories(const GrantedDirectory& grant, const std::vector<std::string>& names) {
  auto current = duplicate(grant.fd.get());
  if (!current) return current;
  for (const auto& name : names) {
    auto next = open_at(current->get(), name, true);
    if (!next) return next;
    current = std::move(next);
  }
  return current;
}

GrantResult<UniqueFd> open_file_from_components(const GrantedDirectory& grant, std::vector<std::string> names) {
  if (names.empty()) return refused();
  const std::string last = std::move(names.back());
  names.pop_back();
  auto folder = walk_directories(grant, names);
  if (!folder) return folder;
  auto file = open_at(folder->get(), last, false);
  if (!file) return file;
  struct stat st{};
  if (::fstat(file->get(), &st) != 0) return system_failure();
  if (!S_ISREG(st.st_mode)) return refused();
  return file;
}

GrantResult<GrantListing> listing_from_components(const GrantedDirectory& grant, const std::vector<std::string>& names,
                                                  std::filesystem::path listed) {
  auto folder = walk_directories(grant, names);
  if (!folder) return std::unexpected(folder.error());
  struct stat st{};
  if (::fstat(folder->get(), &st) != 0) return system_failure();
  if (!S_ISDIR(st.st_mode)) return refused();
  auto stream_fd = duplicate(folder->get());
  if (!stream_fd) return std::unexpected(stream_fd.error());
  DIR* stream = ::fdopendir(stream_fd->get());
  if (stream == nullptr) return system_failure();
  stream_fd->release();  // the stream owns it now
  ::rewinddir(stream);
  return GrantListing(std::move(listed), stream, folder->release());
}

std::filesystem::path joined(const std::filesystem::path& base, const std::vector<std::string>& names) {
  auto out = base;
  for (const auto& name : names) out /= name;
  return out;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

FileIdentity identity_of_stat(const struct stat& st, bool directory) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  if (!directory) {
    identity.size = static_cast<std::int64_t>(st.st_size);
    identity.modified_ns = nanoseconds_since_epoch(st.st_mtim);
    identity.changed_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  }
  return identity;
}

bool file_identity_matches(const FileIdentity& a, const FileIdentity& b, bool directory) {
  if (a.device != b.device || a.inode != b.inode) return false;
  return directory || (a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns);
}

GrantResult<UniqueFd> open_granted_file(const VerifiedGrant& grant) {
  if (grant.directory) return refused();
  const int raw = ::open(grant.canonical.c_str(), kOpenFlags);
  if (raw < 0) return system_failure();
  UniqueFd fd(raw);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return system_failure();
  if (!S_ISREG(st.st_mode) || !file_identity_matches(identity_of_stat(st, false), grant.identity, false)) {
    return refused();
  }
  return fd;
}

GrantResult<GrantedDirectory> open_granted_directory(const VerifiedGrant& grant) {
  if (!grant.directory) return refused();
  const int raw = ::open(grant.canonical.c_str(), kOpenFlags | O_DIRECTORY);
  if (raw < 0) return system_failure();
  UniqueFd fd(raw);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return system_failure();
  if (!S_ISDIR(st.st_mode) || !file_identity_matches(identity_of_stat(st, true), grant.identity, true)) {
    return refused();
  }
  return GrantedDirectory{grant.canonical, std::move(fd)};
}

GrantResult<UniqueFd> open_file_within_grant(const GrantedDirectory& grant, const std::filesystem::path& path) {
  auto names = grant_relative_components(grant, path);
  if (!names) return std::unexpected(names.error());
  return open_file_from_components(grant, std::move(*names));
}

GrantResult<UniqueFd> open_relative_within_grant(const GrantedDirectory& grant, std::string_view relative) {
  auto names = relative_components(relative);
  if (!names) return std::unexpected(names.error());
  return open_file_from_components(grant, std::move(*names));
}

GrantResult<GrantListing> read_dir_within_grant(const GrantedDirectory& grant, const std::filesystem::path& path) {
  auto names = grant_relative_components(grant, path);
  if (!names) return std::unexpected(names.error());
  return listing_from_components(grant, *names, joined(grant.path, *names));
}

GrantResult<GrantListing> read_relative_dir_within_grant(const GrantedDirectory& grant, std::string_view relative) {
  auto names = relative_components(relative);
  if (!names) return std::unexpected(names.error());
  return listing_from_components(grant, *names, joined(grant.path, *names));
}

GrantListing::GrantListing(GrantListing&& other) noexcept
    : path_(std::move(other.path_)),
      stream_(std::exchange(other.stream_, nullptr)),
      fd_(std::exchange(other.fd_, -1)),
      ended_(other.ended_) {}

GrantListing::~GrantListing() {
  if (stream_ != nullptr) ::closedir(stream_);
  if (fd_ >= 0) ::close(fd_);
}

GrantResult<std::optional<GrantEntry>> GrantListing::next() {
  while (!ended_) {
    errno = 0;
    const struct dirent* raw = ::readdir(stream_);
    if (raw == nullptr) {
      ended_ = true;
      if (errno != 0) return system_failure();
      return std::nullopt;
    }
    const std::string name = raw->d_name;
    if (name == "." || name == "..") continue;
    if (!plain_name(name)) return refused();
    struct stat st{};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_failure();
    GrantEntry entry;
    entry.name = name;
    entry.path = path_ / name;
    const bool directory = S_ISDIR(st.st_mode);
    if (!directory && !S_ISREG(st.st_mode)) return entry;  // kind other: never opened
    // The metadata of the opened object counts; one swapped meanwhile is other.
    const int opened = ::openat(fd_, name.c_str(), kOpenFlags | (directory ? O_DIRECTORY : 0));
    if (opened < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return entry;
      return system_failure();
    }
    UniqueFd object(opened);
    struct stat now{};
    if (::fstat(object.get(), &now) != 0) return system_failure();
    if (directory ? !S_ISDIR(now.st_mode) : !S_ISREG(now.st_mode)) return entry;
    entry.kind = directory ? GrantEntryKind::directory : GrantEntryKind::file;
    entry.size = directory ? 0 : static_cast<std::uint64_t>(now.st_size);
    return entry;
  }
  return std::nullopt;
}

FileStamp file_stamp(const struct stat& st) {
  FileStamp stamp;
  stamp.changed_seconds = st.st_ctim.tv_sec;
  stamp.changed_nanoseconds = st.st_ctim.tv_nsec;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.device = static_cast<std::int64_t>(st.st_dev);
  stamp.inode = st.st_ino;
  std::int64_t seconds = st.st_mtim.tv_sec;
  std::int64_t nanos = st.st_mtim.tv_nsec;
  if (nanos < 0 && nanos >= -1'000'000'000) {
    seconds -= 1;
    nanos += 1'000'000'000;
  }
  if (nanos < 0 || nanos >= 1'000'000'000) {
    stamp.modified_nanoseconds = 0xFFFFFFFFu;
  } else {
    stamp.modified_seconds = seconds;
    stamp.modified_nanoseconds = static_cast<std::uint32_t>(nanos);
  }
  return stamp;
}

bool file_stamps_differ(const FileStamp& a, const FileStamp& b) {
  if (a.size != b.size || a.device != b.device || a.inode != b.inode) return true;
  const bool a_none = a.modified_nanoseconds == 0xFFFFFFFFu;
  const bool b_none = b.modified_nanoseconds == 0xFFFFFFFFu;
  if (a_none != b_none) return true;
  if (!a_none && (a.modified_seconds != b.modified_seconds || a.modified_nanoseconds != b.modified_nanoseconds)) {
    return true;
  }
  return a.changed_seconds != b.changed_seconds || a.changed_nanoseconds != b.changed_nanoseconds;
}

bool is_ignored_archive_entry(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const auto name = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (name.size() >= 2 && (name == ".DS_Store" || name == "__MACOSX" || name.starts_with("._"))) return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace velk::native
