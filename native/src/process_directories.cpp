#include "native/src/process_directories.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velk::native {
namespace {

// A base directory from an XDG variable when it holds an absolute path.
std::optional<std::filesystem::path> xdg_base(const ProcessEnvironment& env, std::string_view name) {
  auto value = env.non_empty(name);
  if (!value || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// The identifier becomes one directory name: no separators, no dot names.
bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<std::filesystem::path> user_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> resolve_home_directory(const ProcessEnvironment& env,
                                                            const UserHomeLookup& user_home) {
  if (auto home = env.non_empty("HOME")) return std::filesystem::path(*home);
  if (user_home) return user_home();
  return std::nullopt;
}

std::optional<ProcessDirectories> resolve_process_directories(const ProcessEnvironment& env,
                                                              std::string_view bundle_id,
                                                              const UserHomeLookup& user_home) {
  if (!is_plain_name(bundle_id)) return std::nullopt;
  const auto home = resolve_home_directory(env, user_home);
  if (!home) return std::nullopt;
  const auto data_home = xdg_base(env, "XDG_DATA_HOME").value_or(*home / ".local" / "share");
  const auto state_home = xdg_base(env, "XDG_STATE_HOME").value_or(*home / ".local" / "state");
  return ProcessDirectories{state_home / std::string(bundle_id) / "logs", data_home / std::string(bundle_id)};
}

}  // namespace velk::native
