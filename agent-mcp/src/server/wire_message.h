#pragma once
// One line of the agent protocol decoded into a client message, or the
// verdict on a line that is not one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace velk::agent {

// A JSON-RPC request identifier: a number and a text never match.
using RequestId = std::variant<std::int64_t, std::string>;
nlohmann::json request_id_json(const RequestId& id);
// A text or a whole number within signed 64 bits; nothing for anything else.
std::optional<RequestId> request_id_from_json(const nlohmann::json& id);
// A text identifier as it is, a number in decimal.
std::string render_request_id(const RequestId& id);

struct ClientMessage {
  enum class Kind : std::uint8_t { request, notification, response };
  Kind kind = Kind::request;
  std::optional<RequestId> id;  // requests and responses
  std::string method;           // requests and notifications
  nlohmann::json params;        // object or null
  // Some object of the line named one member twice. The parser keeps only
  // the last, so a tool call must be refused rather than read.
  bool duplicate_member = false;
};

enum class LineVerdict : std::uint8_t {
  message,
  skip,             // empty line, or a notification of a method the protocol does not define
  invalid_request,  // well-formed JSON that is no valid message: one -32600 reply
  unparsable,       // not well-formed JSON: no reply
};

struct DecodedLine {
  LineVerdict verdict = LineVerdict::skip;
  ClientMessage message;
};

// Objects and arrays nested deeper than this make a line an invalid request.
inline constexpr std::size_t kMaxLineNesting = 64;

// Decodes one line without its line feed (a final carriage return and a
// leading byte order mark are removed here).
DecodedLine decode_line(std::string_view line);

}  // namespace velk::agent
