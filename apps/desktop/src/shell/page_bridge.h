#pragma once
// The page bridge, without the web view: the page calls a command with a
// message {"cmd": name, "args": {...}, "channels": {"onProgress": n}} and
// gets one reply, {"ok": value} or {"error": value}; native to page goes
// through one page function taking a JSON payload: events
// {"kind": "event", "event": name, "payload": value} and progress messages
// {"kind": "progress", "channel": n, "message": value}.
//
// The shell's own errors are fixed texts:
//   - a name that is no command:        "command <name> not found"
//   - an argument that does not parse:  "invalid args `<key>` for command `<name>`: <why>"
//   - a state that is not registered:   "state_not_registered"
//   - a message that is not a call:     "malformed message"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velk::desktop {

class InvokeGuard;

// The page function every native-to-page payload is handed to.
inline constexpr std::string_view kPageReceiveFunction = "__velkReceive";
// Messages from the page larger than this are refused unread.
inline constexpr std::size_t kMaxPageMessageBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kMalformedMessageText = "malformed message";

std::string unknown_command_text(std::string_view name);

// Event names: letters, digits and '-', '/', ':', '_', not empty.
bool valid_event_name(std::string_view name);

// The payload of an event for the page function.
std::string event_payload(std::string_view event, const nlohmann::json& payload);
// The script that hands `payload_json` to the page function.
std::string page_delivery_script(std::string_view payload_json);

class PageBridge {
 public:
  // `post` hands a payload to the page function; called from any thread.
  using PostToPage = std::function<void(std::string payload_json)>;
  using Reply = std::function<void(std::string reply_json)>;

  PageBridge(InvokeGuard& guard, PostToPage post);

  // One message from the page; `reply` gets the reply text exactly once,
  // on whichever thread finishes the command.
  void handle(std::string_view message, Reply reply);

 private:
  InvokeGuard& guard_;
  PostToPage post_;
};

}  // namespace velk::desktop
