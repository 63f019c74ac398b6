#pragma once
// How a command body's outcome becomes its answer, and how a body runs its
// blocking store step on the runtime's pool: a store error becomes its code
// text, a step that threw or never ran becomes "internal_error", a value is
// serialised to JSON (a value the serialiser refuses is answered as an error
// carrying the serialiser's message).
#include <exception>
#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_reply.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/runtime/async_runtime.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::desktop {

inline CommandError command_error_of(const graph::StoreError& error) { return CommandError{std::string(error.code())}; }
inline CommandError command_error_of(const CommandError& error) { return error; }
inline CommandError command_error_of(TaskFailure) { return CommandError{std::string(kInternalErrorCode)}; }

// The answer as the interface will receive it. Building a JSON value accepts
// any bytes; only writing it checks that text is UTF-8. So the value is
// written once here, and one the writer refuses becomes an error value
// carrying the writer's message instead of a success that cannot be sent.
inline CommandReply serialisable_reply(CommandReply reply) {
  if (!reply) return reply;
  try {
    (void)reply->dump();
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(CommandError{error.what()});
  }
  return reply;
}

template <class T>
CommandReply reply_from_value(T&& value) {
  if constexpr (std::is_void_v<std::remove_cvref_t<T>>) {
    return ReplyJson(nullptr);
  } else {
    try {
      return serialisable_reply(ReplyJson(std::forward<T>(value)));
    } catch (const nlohmann::json::exception& error) {
      return std::unexpected(CommandError{error.what()});
    }
  }
}

// A body's outcome: a value or one of the error forms above.
template <class T, class E>
CommandReply reply_from(std::expected<T, E>&& outcome) {
  if (!outcome) return std::unexpected(command_error_of(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return ReplyJson(nullptr);
  } else {
    return reply_from_value(std::move(*outcome));
  }
}

// Runs `step` (returning a value, a `StoreResult`, or an expected with a
// `CommandError`) on the runtime's pool, or on this thread when the call
// has no runtime, and answers `reply` with its converted outcome.
template <class Step>
void run_blocking(const CommandCall& call, Step step, Responder reply) {
  using R = std::invoke_result_t<Step&>;
  auto convert = [reply](TaskResult<R> outcome) {
    if (!outcome) {
      reply.answer(std::unexpected(command_error_of(outcome.error())));
      return;
    }
    if constexpr (std::is_void_v<R>) {
      reply.answer(ReplyJson(nullptr));
    } else if constexpr (requires { outcome->has_value(); outcome->error(); }) {
      reply.answer(reply_from(std::move(*outcome)));
    } else {
      reply.answer(reply_from_value(std::move(*outcome)));
    }
  };
  if (call.runtime != nullptr) {
    call.runtime->spawn_blocking(std::move(step), std::move(convert));
    return;
  }
  TaskResult<R> outcome = [&]() -> TaskResult<R> {
    try {
      if constexpr (std::is_void_v<R>) {
        step();
        return {};
      } else {
        return step();
      }
    } catch (...) {
      return std::unexpected(TaskFailure::threw);
    }
  }();
  convert(std::move(outcome));
}

}  // namespace velk::desktop
