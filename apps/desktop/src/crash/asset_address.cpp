#include "apps/desktop/src/crash/asset_address.h"

#include <array>
#include <cctype>
#include <limits>

namespace velk::desktop {
namespace {

// The origins a script location may carry, tried in order; the second is
// the window shell's own asset origin.
constexpr std::array<std::string_view, 4> kOrigins = {"app://", kShellAssetOrigin, "http://localhost",
                                                      "https://localhost"};
constexpr std::string_view kAssetsPrefix = "/assets/";
constexpr std::string_view kAddressPrefix = "app:///assets/";

bool is_asset_file_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 96) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return name.ends_with(".js") || name.ends_with(".mjs");
}

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isdigit(c)) return false;
  }
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '-') return false;
  }
  return true;
}

// A number of 1 to 9 digits without a leading zero ("0" itself allowed).
bool is_short_number(std::string_view s) { return s.size() <= 9 && parse_number(s).has_value(); }

}  // namespace

std::optional<std::string> asset_address(std::string_view location) {
  std::string text(location);
  if (text.starts_with("assets/")) text.insert(0, "/");
  bool matched = false;
  for (const auto origin : kOrigins) {
    if (!text.starts_with(origin)) continue;
    matched = true;
    text.erase(0, origin.size());
    if (text.starts_with(":")) {
      const auto slash = text.find('/');
      if (slash != std::string::npos) text.erase(0, slash);
    }
    break;
  }
  if (!matched && !text.starts_with("/")) return std::nullopt;
  const auto cut = text.find_first_of("?#");
  if (cut != std::string::npos) text.resize(cut);
  if (!text.starts_with(kAssetsPrefix)) return std::nullopt;
  const auto name = std::string_view(text).substr(kAssetsPrefix.size());
  if (!is_asset_file_name(name)) return std::nullopt;
  return std::string(kAddressPrefix) + std::string(name);
}

std::set<std::string> asset_file_names(const std::vector<std::string_view>& asset_keys) {
  std::set<std::string> names;
  for (auto key : asset_keys) {
    while (key.starts_with("/")) key.remove_prefix(1);
    const auto address = asset_address(key);
    if (address && address->starts_with(kAddressPrefix)) names.insert(address->substr(kAddressPrefix.size()));
  }
  return names;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.')) {
      if (!is_identifier(id)) return std::nullopt;
      v.build.emplace_back(id);
    }
    text = text.substr(0, plus);
  }
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!is_identifier(id) || (is_digits(id) && !parse_number(id))) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]);
  const auto minor = parse_number(core[1]);
  const auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

bool release_is_update(const SemanticVersion& running, const SemanticVersion& release) { return !(running == release); }

std::optional<std::string> is_release_version(std::string_view text) {
  auto core = text;
  std::string_view tag;
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    core = text.substr(0, dash);
    tag = text.substr(dash + 1);
  }
  const auto numbers = split(core, '.');
  if (numbers.size() != 3) return std::nullopt;
  for (auto n : numbers) {
    if (!is_short_number(n)) return std::nullopt;
  }
  if (dash != std::string_view::npos) {
    const auto parts = split(tag, '.');
    if (parts.size() > 2) return std::nullopt;
    if (parts[0] != "alpha" && parts[0] != "beta" && parts[0] != "rc") return std::nullopt;
    if (parts.size() == 2 && !is_short_number(parts[1])) return std::nullopt;
  }
  return std::string(text);
}

std::string write_visible_reply(bool visible) { return visible ? R"({"visible":true})" : R"({"visible":false})"; }

}  // namespace velk::desktop
