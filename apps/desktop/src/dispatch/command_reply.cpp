#include "apps/desktop/src/dispatch/command_reply.h"

#include <nlohmann/json.hpp>

namespace velk::desktop {

CommandError structured_command_error(const ReplyJson& record) {
  const auto code = record.is_object() ? record.find("code") : record.end();
  if (!record.is_object() || code == record.end() || !code->is_string()) {
    return CommandError{std::string(kInternalErrorCode), {}};
  }
  return CommandError{code->get<std::string>(), record.dump(-1, ' ', false, ReplyJson::error_handler_t::replace)};
}

ReplyJson command_error_value(const CommandError& error) {
  if (!error.object.empty()) {
    ReplyJson record = ReplyJson::parse(error.object, nullptr, false);
    if (!record.is_discarded()) return record;
  }
  return ReplyJson(error.code);
}

}  // namespace velk::desktop
