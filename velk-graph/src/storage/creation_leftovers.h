#pragma once
// A new workspace file is built under a private sibling name and renamed into
// place only when complete. A crash leaves that sibling (and its journal)
// behind; these helpers name it and sweep it up.
#include <filesystem>
#include <string_view>
#include <vector>

namespace velk::graph {

// The sibling a new `path` is built in: its name, ".creating-", the 32
// lower-case hexadecimal digits of `id`, ".db".
std::filesystem::path creation_path(const std::filesystem::path& path, std::string_view id);

// True for the name of a file being built for `workspace_name`, or a
// companion of it (journal, log, shared memory).
bool is_creation_leftover(std::string_view workspace_name, std::string_view name);

// What an interrupted creation left beside `path` (regular files only).
std::vector<std::filesystem::path> creation_leftovers(const std::filesystem::path& path);

// Removes them. Only while no one can be building one for `path` now (under
// the workspace lock, or for a name only one run ever uses).
void sweep_creation_leftovers(const std::filesystem::path& path);

}  // namespace velk::graph
