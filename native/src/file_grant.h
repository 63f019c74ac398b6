#pragma once
// File grants: the interface never handles the paths of the owner's files.
// A file or folder the owner picked in the system's open panel is pinned in
// a short-lived in-memory grant (its canonical path and the identity of the
// very file), and only the grant's id travels to the page. Importers open
// the file through the grant, which checks again that it is still the file
// that was picked. Grants live at most 900 seconds; a registry holds at most
// eight.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::native {

enum class FileGrantError : std::uint8_t { invalid_file_grant, internal_error };
std::string_view file_grant_error_code(FileGrantError error);

inline constexpr std::chrono::seconds kFileGrantLifetime{900};
inline constexpr std::size_t kMaxFileGrants = 8;
inline constexpr std::size_t kMaxGrantIdLength = 64;

// What pins a file: device and inode; for a file also its size and its
// modification and status-change times.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> modified_ns;  // none before 1970 or when not valid
  std::optional<std::int64_t> changed_ns;
  bool operator==(const FileIdentity&) const = default;
};

struct FileGrant {
  std::filesystem::path picked;
  std::filesystem::path canonical;
  FileIdentity identity;
  bool directory = false;
  std::chrono::steady_clock::time_point created;
};

// A grant checked again against the file system, ready to be opened.
struct VerifiedGrant {
  std::filesystem::path canonical;
  FileIdentity identity;
  bool directory = false;
  bool operator==(const VerifiedGrant&) const = default;
};

// Opens the picked path without following a final link (a folder grant
// requires a directory, a file grant a regular file), records its identity,
// resolves the canonical path and requires it to name the same file.
std::expected<FileGrant, FileGrantError> build_file_grant(const std::filesystem::path& picked, bool directory,
                                                          std::chrono::steady_clock::time_point now);

// Builds the grant again from its picked path; the canonical path and the
// identity must be unchanged.
std::expected<VerifiedGrant, FileGrantError> reopen_file_grant(const FileGrant& grant);

// Refuses a grant older than 900 seconds (exactly 900 is still fresh), else reopens it.
std::expected<VerifiedGrant, FileGrantError> open_fresh_grant(const FileGrant& grant,
                                                              std::chrono::steady_clock::time_point now);

// 36 characters, lower- or upper-case hexadecimal digits in 8-4-4-4-12 groups.
bool is_uuid_text(std::string_view text);

class FileGrantRegistry {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // New grant ids: time-ordered UUIDs (version 7) from the caller's source,
  // so that ids sort in the order grants were made. Nothing on failure.
  using IdSource = std::function<std::optional<std::string>()>;

  explicit FileGrantRegistry(IdSource ids, Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Builds a grant for the picked path and answers its id. Expired grants are
  // swept, and the oldest go while eight are held.
  std::expected<std::string, FileGrantError> register_grant(const std::filesystem::path& picked, bool directory);
  // A copy of the grant: "invalid_file_grant" for an id longer than 64
  // characters, not a UUID text, or not held.
  std::expected<FileGrant, FileGrantError> find(std::string_view id) const;
  void remove(std::string_view id);
  std::size_t size() const;
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  IdSource ids_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, FileGrant, std::less<>> grants_;
};

// Notes that selection commands keep about grants (a detected export kind,
// a platform name), at most eight; a note evicted takes its grant with it.
template <class Note>
class GrantNoteMap {
 public:
  void note(FileGrantRegistry& registry, std::string_view id, Note value) {
    std::vector<std::string> evicted;
    {
      std::lock_guard lock(mutex_);
      // A new note for a grant already noted replaces it and evicts nothing.
      const bool replaces = notes_.find(id) != notes_.end();
      while (!replaces && notes_.size() > kMaxFileGrants - 1) {
        evicted.push_back(notes_.begin()->first);
        notes_.erase(notes_.begin());
      }
      notes_.insert_or_assign(std::string(id), std::move(value));
    }
    // The map's lock is released before the registry's is taken.
    for (const auto& gone : evicted) registry.remove(gone);
  }

  // Removes the note and answers it; the grant stays registered.
  std::optional<Note> take(std::string_view id) {
    std::lock_guard lock(mutex_);
    const auto it = notes_.find(id);
    if (it == notes_.end()) return std::nullopt;
    auto value = std::move(it->second);
    notes_.erase(it);
    return value;
  }

  std::optional<Note> find(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto it = notes_.find(id);
    if (it == notes_.end()) return std::nullopt;
    return it->second;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return notes_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Note, std::less<>> notes_;
};

}  // namespace velk::native
