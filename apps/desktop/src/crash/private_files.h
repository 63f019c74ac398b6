#pragma once
// The small private files of diagnostics: directories 0700, files 0600,
// replaced whole through a sibling and a rename so a reader never sees half a
// file, links never followed.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::desktop {

// Creates `dir` and every missing parent with mode 0700; existing ones are
// left as they are. True when `dir` is a directory afterwards.
bool create_private_directories(const std::filesystem::path& dir);

// Writes every byte to the open file (retrying short writes and signals).
bool write_all(int fd, std::string_view bytes);

// Writes `bytes` to `temp` (created or truncated, mode 0600, not through a
// link), optionally synchronises it, then renames it over `target`.
bool replace_file_privately(const std::filesystem::path& target, const std::filesystem::path& temp,
                            std::string_view bytes, bool sync);

// The file's bytes when it is a regular file (not a link) of at most
// `max_bytes`; nothing otherwise.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

// The path with its extension replaced ("budget.json" + "lock" ->
// "budget.lock"); a name without extension gains one.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

}  // namespace velk::desktop
