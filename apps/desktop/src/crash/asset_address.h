#pragma once
// Small rules the shell applies for others: the one stable address of an
// interface script file however a web view or a stack trace names it, the
// set of embedded script names, and which versions count as an update.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velk::desktop {

// The origin under which the window shell serves the embedded interface
// (its own URI scheme); script locations may carry it.
inline constexpr std::string_view kShellAssetOrigin = "velk-ui://localhost";

// "app:///assets/<name>" for a script location, or nothing.
std::optional<std::string> asset_address(std::string_view location);

// The names of the embedded files that live under "/assets/" and have an
// address, taken from the asset keys.
std::set<std::string> asset_file_names(const std::vector<std::string_view>& asset_keys);

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
  bool operator==(const SemanticVersion&) const = default;
};

// Semantic Versioning 2.0.0 text, or nothing.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// A release counts as an update whenever it differs from the running
// version in anything, build metadata included; only an equal one does not.
bool release_is_update(const SemanticVersion& running, const SemanticVersion& release);

// The text itself when it is a release version: three numbers of 1 to 9
// digits without leading zeros, optionally "-alpha", "-beta" or "-rc", each
// optionally followed by "." and such a number.
std::optional<std::string> is_release_version(std::string_view text);

// The reply of the system-permission panel commands.
std::string write_visible_reply(bool visible);

}  // namespace velk::desktop
