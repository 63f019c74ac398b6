#pragma once
// A command's answer: a JSON value, or one closed snake_case error code.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velk::desktop {

// The answer of a catalogue command whose body no module has registered yet.
inline constexpr std::string_view kNotImplementedCode = "not_implemented";
// The answer of a body that escaped with an exception instead of an error
// code, or whose blocking step failed or never ran.
inline constexpr std::string_view kInternalErrorCode = "internal_error";

// A command's failure: one closed snake_case code. Most commands answer it as
// the JSON string `code`; a family whose errors are records (a "code" member
// and more, such as "retryable") keeps the record's compact JSON text in
// `object` and is answered with that object.
struct CommandError {
  std::string code;
  std::string object = {};  // empty for a plain code
  bool operator==(const CommandError&) const = default;
};

// Replies keep their members in the order the body wrote them (the interface
// and the contract tests see exactly that order); arguments, whose order
// nobody relies on, stay plain `nlohmann::json`.
using ReplyJson = nlohmann::ordered_json;
using CommandReply = std::expected<ReplyJson, CommandError>;

// A structured error from its record; the record must be an object whose
// "code" member is a text (otherwise the error is "internal_error").
CommandError structured_command_error(const ReplyJson& record);

// The error value the interface receives: the JSON string of the code, or
// the record of a structured error.
ReplyJson command_error_value(const CommandError& error);

}  // namespace velk::desktop
