#pragma once
// Reading through a grant. Every open is read-only, never follows a link in
// its last component, is close-on-exec and non-blocking; a folder is opened
// with the must-be-a-directory flag. Files inside a granted folder are reached
// only by walking from the folder's own descriptor one plain name at a time,
// so no link, no ".." and nothing outside the folder is ever followed.
// Anything that is not what was granted is refused as "invalid_file_grant";
// failures of the system pass through with their error number.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/src/file_grant.h"

namespace velk::native {

// An owned descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A refusal of the grant (`error_number` 0: "invalid_file_grant"), or a
// failure of the system with its error number.
struct GrantError {
  int error_number = 0;
  bool refused() const { return error_number == 0; }
  std::string_view code() const { return refused() ? "invalid_file_grant" : "io_error"; }
  bool operator==(const GrantError&) const = default;
};

inline constexpr GrantError kGrantRefused{};

template <class T>
using GrantResult = std::expected<T, GrantError>;

// The identity of an opened object under the grant rules (the modification
// time is none before 1970).
FileIdentity identity_of_stat(const struct stat& st, bool directory);

// A folder: device and inode; a file: also size and the two times.
bool file_identity_matches(const FileIdentity& a, const FileIdentity& b, bool directory);

// The granted folder and its open read-only descriptor.
struct GrantedDirectory {
  std::filesystem::path path;
  UniqueFd fd;
};

GrantResult<UniqueFd> open_granted_file(const VerifiedGrant& grant);
GrantResult<GrantedDirectory> open_granted_directory(const VerifiedGrant& grant);

// `path` is absolute and lies under the grant's path; the folder itself is refused.
GrantResult<UniqueFd> open_file_within_grant(const GrantedDirectory& grant, const std::filesystem::path& path);
// The same with a path relative to the granted folder.
GrantResult<UniqueFd> open_relative_within_grant(const GrantedDirectory& grant, std::string_view relative);

enum class GrantEntryKind : std::uint8_t { file = 0, directory = 1, other = 2 };

struct GrantEntry {
  GrantEntryKind kind = GrantEntryKind::other;
  std::string name;
  std::filesystem::path path;
  // The opened object's size for a file, 0 for the other kinds.
  std::uint64_t size = 0;
};

// One open folder listing; dropping it closes the stream and its descriptor.
class GrantListing {
 public:
  GrantListing(std::filesystem::path path, DIR* stream, int fd) : path_(std::move(path)), stream_(stream), fd_(fd) {}
  GrantListing(GrantListing&& other) noexcept;
  GrantListing& operator=(GrantListing&&) = delete;
  GrantListing(const GrantListing&) = delete;
  ~GrantListing();

  // None at the end; a bad name is an "invalid_file_grant" entry error. A
  // link, socket or device, or an entry swapped for another kind between the
  // look and the open, is kind other and never followed.
  GrantResult<std::optional<GrantEntry>> next();

 private:
  std::filesystem::path path_;
  DIR* stream_ = nullptr;
  int fd_ = -1;  // the descriptor the stream reads; entries open relative to it
  bool ended_ = false;
};

// Lists a folder inside the grant (or the granted folder itself).
GrantResult<GrantListing> read_dir_within_grant(const GrantedDirectory& grant, const std::filesystem::path& path);
GrantResult<GrantListing> read_relative_dir_within_grant(const GrantedDirectory& grant, std::string_view relative);

// The change stamp archive scans record for a planned file.
struct FileStamp {
  std::int64_t changed_seconds = 0;
  std::int64_t changed_nanoseconds = 0;
  std::uint64_t size = 0;
  std::int64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;  // all ones: none
  bool operator==(const FileStamp&) const = default;
};

FileStamp file_stamp(const struct stat& st);
bool file_stamps_differ(const FileStamp& a, const FileStamp& b);

// Operating-system litter an archive reader passes over: any "/"-separated
// component equal to ".DS_Store" or "__MACOSX", or beginning with "._".
bool is_ignored_archive_entry(std::string_view path);

}  // namespace velk::native
