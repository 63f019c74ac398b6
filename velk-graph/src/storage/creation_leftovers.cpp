#include "velk-graph/src/storage/creation_leftovers.h"

#include <array>
#include <string>
#include <system_error>

#include "velk-graph/src/storage/recovery_backup.h"

namespace velk::graph {
namespace {

constexpr std::string_view kCreatingInfix = ".creating-";
constexpr std::string_view kCreatingSuffix = ".db";
constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-journal", "-wal", "-shm"};

}  // namespace

std::filesystem::path creation_path(const std::filesystem::path& path, std::string_view id) {
  return path.parent_path() /
         (path.filename().string() + std::string(kCreatingInfix) + std::string(id) + std::string(kCreatingSuffix));
}

// True for the name of a workspace being built for `workspace_name`
// (its name, ".creating-", 32 hexadecimal digits, ".db") or a companion of it.
bool is_creation_leftover(std::string_view workspace_name, std::string_view name) {
  for (auto companion : kCompanionSuffixes) {
    if (name.size() > companion.size() && name.substr(name.size() - companion.size()) == companion) {
      name.remove_suffix(companion.size());
      break;
    }
  }
  const std::size_t prefix = workspace_name.size() + kCreatingInfix.size();
  if (name.size() != prefix + 32 + kCreatingSuffix.size()) return false;
  if (name.substr(0, workspace_name.size()) != workspace_name) return false;
  if (name.substr(workspace_name.size(), kCreatingInfix.size()) != kCreatingInfix) return false;
  if (name.substr(prefix + 32) != kCreatingSuffix) return false;
  for (char c : name.substr(prefix, 32)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What an interrupted creation left beside the workspace (regular files only).
std::vector<std::filesystem::path> creation_leftovers(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  fs::path directory = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    if (!is_creation_leftover(name, it->path().filename().string())) continue;
    std::error_code status_ec;
    if (it->symlink_status(status_ec).type() != fs::file_type::regular || status_ec) continue;
    found.push_back(it->path());
  }
  return found;
}

// Removes them. Only under the workspace lock: no other opening is building
// one at the same time.
void sweep_creation_leftovers(const std::filesystem::path& path) {
  for (const auto& leftover : creation_leftovers(path)) remove_file_quietly(leftover);
}


}  // namespace velk::graph
