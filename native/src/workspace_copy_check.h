#pragma once
// The safety check a command-line tool applies to a copy of a workspace
// database named on its command line: the copy must be a private, quiet,
// single-linked file outside the application's own data directories, so a
// tool never reads (or lets a reader mistake) the live workspace.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

namespace velk::native {

enum class WorkspaceCopyRefusal : std::uint8_t {
  not_usable = 2,
  inside_data_directory = 3,
  unsafe_file = 4,
  ownership_or_permissions = 5,
  side_files_present = 6,
};

struct AcceptedWorkspaceCopy {
  std::filesystem::path canonical_path;
  dev_t device = 0;
  ino_t inode = 0;
};

using WorkspaceCopyCheck = std::variant<AcceptedWorkspaceCopy, WorkspaceCopyRefusal>;

// `data_directories`: every application data directory the copy must stay
// out of (this build's, the production one, the legacy ones), in the order
// they are checked. Never opens or changes the file.
WorkspaceCopyCheck check_workspace_copy(const std::string& path, const std::filesystem::path& home,
                                        std::span<const std::filesystem::path> data_directories);

}  // namespace velk::native
