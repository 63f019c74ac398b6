#include "apps/desktop/src/shell/page_bridge.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/crash/strict_json.h"
#include "apps/desktop/src/dispatch/dispatcher.h"

namespace velk::desktop {
namespace {

std::string error_reply(const nlohmann::ordered_json& value) {
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["error"] = value;
  return reply.dump();
}

// Delivers a channel's messages to the page as progress payloads.
class PageProgressSink : public ProgressSink {
 public:
  PageProgressSink(PageBridge::PostToPage post, std::uint64_t channel) : post_(std::move(post)), channel_(channel) {}
  void deliver(const nlohmann::json& message) override {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["kind"] = "progress";
    payload["channel"] = channel_;
    payload["message"] = message;
    post_(payload.dump());
  }

 private:
  PageBridge::PostToPage post_;
  std::uint64_t channel_;
};

}  // namespace

std::string unknown_command_text(std::string_view name) {
  std::string text = "command ";
  text.append(name).append(" not found");
  return text;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string event_payload(std::string_view event, const nlohmann::json& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = "event";
  out["event"] = event;
  out["payload"] = payload;
  return out.dump();
}

std::string page_delivery_script(std::string_view payload_json) {
  // The payload goes in as a JSON string literal the page parses, so no
  // value can ever be read as script.
  std::string script = "window.";
  script.append(kPageReceiveFunction).append("(").append(nlohmann::json(std::string(payload_json)).dump()).append(");");
  return script;
}

PageBridge::PageBridge(InvokeGuard& guard, PostToPage post) : guard_(guard), post_(std::move(post)) {}

void PageBridge::handle(std::string_view message, Reply reply) {
  auto parsed = parse_strict_json(message, kMaxPageMessageBytes);
  if (!parsed || !parsed->is_object()) {
    reply(error_reply(kMalformedMessageText));
    return;
  }
  const auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) {
    reply(error_reply(kMalformedMessageText));
    return;
  }
  nlohmann::json args = nlohmann::json::object();
  if (const auto it = parsed->find("args"); it != parsed->end() && !it->is_null()) {
    if (!it->is_object()) {
      reply(error_reply(kMalformedMessageText));
      return;
    }
    args = std::move(*it);
  }
  InvocationChannels channels;
  if (const auto it = parsed->find("channels"); it != parsed->end() && !it->is_null()) {
    if (!it->is_object()) {
      reply(error_reply(kMalformedMessageText));
      return;
    }
    for (const auto& [key, id] : it->items()) {
      if (!id.is_number_unsigned()) {
        reply(error_reply(kMalformedMessageText));
        return;
      }
      channels.add(key, std::make_shared<ProgressChannel>(
                            std::make_shared<PageProgressSink>(post_, id.get<std::uint64_t>())));
    }
  }
  const std::string name = cmd->get<std::string>();
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  Responder responder([shared_reply](CommandReply answer) {
    if (answer) {
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      out["ok"] = std::move(*answer);
      (*shared_reply)(out.dump());
    } else {
      (*shared_reply)(error_reply(command_error_value(answer.error())));
    }
  });
  // Only the application's own commands are served; the shell's built-in
  // window operations are not offered to the page.
  if (!guard_.invoke(name, std::move(args), responder, std::move(channels))) {
    responder.answer(std::unexpected(CommandError{unknown_command_text(name)}));
  }
}

}  // namespace velk::desktop
