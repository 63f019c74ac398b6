#pragma once
// Where the application keeps its data and its logs. Every mode of the
// executable and every developer tool resolves them through this one
// function, so they all agree on one place per bundle identifier.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "native/src/process_environment.h"

namespace velk::native {

struct ProcessDirectories {
  std::filesystem::path logs_dir;  // <state home>/<bundle>/logs
  std::filesystem::path data_dir;  // <data home>/<bundle>
};

// The home directory of the current user from the system user database.
using UserHomeLookup = std::function<std::optional<std::filesystem::path>()>;
std::optional<std::filesystem::path> user_database_home();

// HOME when it is set and not empty, else the user database's entry, else
// nothing.
std::optional<std::filesystem::path> resolve_home_directory(const ProcessEnvironment& env,
                                                            const UserHomeLookup& user_home = user_database_home);

// Data under $XDG_DATA_HOME (else <home>/.local/share), logs under
// $XDG_STATE_HOME (else <home>/.local/state), each joined with the bundle
// identifier; the logs in its "logs" folder. Only absolute XDG values count
// (relative ones are invalid by the XDG rules and ignored). Absent when the
// home directory is unknown or the bundle identifier is not one plain path
// name.
std::optional<ProcessDirectories> resolve_process_directories(const ProcessEnvironment& env,
                                                              std::string_view bundle_id,
                                                              const UserHomeLookup& user_home = user_database_home);

}  // namespace velk::native
