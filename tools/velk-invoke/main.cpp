// velk-invoke: runs one application command through the real dispatcher,
// headless, and prints its answer as one JSON line.
//
//   velk-invoke <command> [json-args]
//
// The command goes through the same guard and dispatcher the shell uses, with
// a fresh registry holding every registered body, a running application state
// and an unlocked workspace; product analytics is off. Output:
//
//   {"ok":<reply>}    exit 0
//   {"err":"<code>"}  exit 1
//   usage text        exit 2 (on stderr)
//
// A name outside the catalogue answers {"err":"unknown_command"}; arguments
// that are not JSON answer {"err":"invalid_arguments"}. Omitted arguments are
// an empty object.
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/dispatcher.h"
#include "apps/desktop/src/dispatch/register_all_commands.h"
#include "apps/desktop/src/security/security_state.h"

namespace {

using velk::desktop::AppState;
using velk::desktop::CommandRegistry;
using velk::desktop::Dispatcher;
using velk::desktop::InvokeGuard;
using velk::desktop::SecurityRuntime;

constexpr const char* kUsage = "usage: velk-invoke <command> [json-args]\n";

// The tool's own codes for what never reaches the dispatcher.
constexpr std::string_view kUnknownCommandCode = "unknown_command";
constexpr std::string_view kInvalidArgumentsCode = "invalid_arguments";

// Replies may carry text from a workspace; invalid UTF-8 is replaced rather
// than allowed to throw out of the tool.
std::string to_line(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int print_ok(const nlohmann::json& reply) {
  nlohmann::json line = nlohmann::json::object();
  line["ok"] = reply;
  std::cout << to_line(line) << '\n';
  return 0;
}

int print_err(std::string_view code) {
  nlohmann::json line = nlohmann::json::object();
  line["err"] = std::string(code);
  std::cout << to_line(line) << '\n';
  return 1;
}

int run(std::string_view command, std::optional<std::string_view> arguments_text) {
  nlohmann::json arguments = nlohmann::json::object();
  if (arguments_text) {
    // Parsed without exceptions; the input is never echoed back.
    arguments = nlohmann::json::parse(*arguments_text, nullptr, false);
    if (arguments.is_discarded()) return print_err(kInvalidArgumentsCode);
  }

  CommandRegistry registry;
  velk::desktop::register_all_commands(registry);

  auto security = std::make_shared<SecurityRuntime>();  // enhanced lock off: unlocked
  auto state = std::make_shared<AppState>();
  state->security = security;
  state->set_lifecycle_stage(velk::desktop::kLifecycleRunning);

  const Dispatcher dispatcher(registry, nullptr);
  InvokeGuard guard(security, dispatcher, nullptr);
  guard.register_app_state(state);

  const auto result = guard.invoke(command, arguments);
  if (!result) return print_err(kUnknownCommandCode);
  if (!*result) return print_err(result->error().code);
  return print_ok(**result);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    return run(argv[1], argc == 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt);
  } catch (const std::exception&) {
    // A body is expected to answer with a code; anything escaping is reported
    // as the registry reports it, without the exception's text.
    return print_err(velk::desktop::kInternalErrorCode);
  }
}
