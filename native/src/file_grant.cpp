#include "native/src/file_grant.h"

#include "native/src/grant_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace velk::native {
namespace {

// Opens `path` for reading without following a final link and answers the
// identity of what it opened, when it is of the wanted kind.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path, bool directory) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  const bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of_stat(st, directory);
}

std::unexpected<FileGrantError> invalid() { return std::unexpected(FileGrantError::invalid_file_grant); }

}  // namespace

std::string_view file_grant_error_code(FileGrantError error) {
  return error == FileGrantError::invalid_file_grant ? "invalid_file_grant" : "internal_error";
}

std::expected<FileGrant, FileGrantError> build_file_grant(const std::filesystem::path& picked, bool directory,
                                                          std::chrono::steady_clock::time_point now) {
  const auto identity = identity_of(picked, directory);
  if (!identity) return invalid();
  std::error_code error;
  auto canonical = std::filesystem::canonical(picked, error);
  if (error) return invalid();
  // The resolved path must name the file that was opened, not one swapped in
  // meanwhile.
  const auto again = identity_of(canonical, directory);
  if (!again || !file_identity_matches(*again, *identity, directory)) return invalid();
  return FileGrant{picked, std::move(canonical), *identity, directory, now};
}

std::expected<VerifiedGrant, FileGrantError> reopen_file_grant(const FileGrant& grant) {
  auto fresh = build_file_grant(grant.picked, grant.directory, grant.created);
  if (!fresh || fresh->canonical != grant.canonical || !file_identity_matches(fresh->identity, grant.identity, grant.directory)) {
    return invalid();
  }
  return VerifiedGrant{fresh->canonical, grant.identity, fresh->directory};
}

std::expected<VerifiedGrant, FileGrantError> open_fresh_grant(const FileGrant& grant,
                                                              std::chrono::steady_clock::time_point now) {
  if (now - grant.created > kFileGrantLifetime) return invalid();
  return reopen_file_grant(grant);
}

bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

FileGrantRegistry::FileGrantRegistry(IdSource ids, Clock clock) : ids_(std::move(ids)), clock_(std::move(clock)) {}

std::expected<std::string, FileGrantError> FileGrantRegistry::register_grant(const std::filesystem::path& picked,
                                                                             bool directory) {
  auto grant = build_file_grant(picked, directory, clock_());
  if (!grant) return std::unexpected(grant.error());
  auto id = ids_ ? ids_() : std::nullopt;
  if (!id) return std::unexpected(FileGrantError::internal_error);
  std::lock_guard lock(mutex_);
  const auto now = grant->created;
  std::erase_if(grants_, [&](const auto& entry) { return now - entry.second.created > kFileGrantLifetime; });
  while (grants_.size() >= kMaxFileGrants) {
    // The earliest made; on equal instants the smaller id (the map's order).
    const auto oldest = std::min_element(grants_.begin(), grants_.end(), [](const auto& a, const auto& b) {
      return a.second.created < b.second.created;
    });
    grants_.erase(oldest);
  }
  grants_.insert_or_assign(*id, std::move(*grant));
  return *id;
}

std::expected<FileGrant, FileGrantError> FileGrantRegistry::find(std::string_view id) const {
  if (id.size() > kMaxGrantIdLength || !is_uuid_text(id)) return invalid();
  std::lock_guard lock(mutex_);
  const auto it = grants_.find(id);
  if (it == grants_.end()) return invalid();
  return it->second;
}

void FileGrantRegistry::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (const auto it = grants_.find(id); it != grants_.end()) grants_.erase(it);
}

std::size_t FileGrantRegistry::size() const {
  std::lock_guard lock(mutex_);
  return grants_.size();
}

}  // namespace velk::native
