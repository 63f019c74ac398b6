#pragma once
// How much space the file system holding a directory still offers to this
// application. Callers take the probe as a value so that tests can stand in a
// fixed answer (for example a nearly full disk).
#include <cstdint>
#include <filesystem>
#include <optional>

namespace velk::graph {

// Bytes available, or nothing when the answer is unknown.
using FreeSpaceProbe = std::optional<std::uint64_t> (*)(const std::filesystem::path& directory);

// The space available to an unprivileged process on the file system of
// `directory` (available blocks times the fragment size). Nothing when the
// directory is empty or cannot be examined, or the product does not fit in 64
// bits. Asks the kernel directly; runs no outside program.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& directory);

}  // namespace velk::graph
