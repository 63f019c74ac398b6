#include "agent-mcp/src/server/wire_message.h"

#include <set>
#include <vector>

namespace velk::agent {
namespace {

// Parses into a DOM while counting nesting and noting repeated members.
class CheckingSax : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;
  explicit CheckingSax(nlohmann::json& root) : Base(root, false) {}

  bool start_object(std::size_t n) {
    if (!enter()) return false;
    keys_.emplace_back();
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    keys_.pop_back();
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (!enter()) return false;
    keys_.emplace_back();
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    keys_.pop_back();
    return Base::end_array();
  }
  bool key(std::string& k) {
    if (!keys_.back().insert(k).second) duplicate = true;
    return Base::key(k);
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    syntax_error = true;
    return false;
  }

  bool duplicate = false;
  bool too_deep = false;
  bool syntax_error = false;

 private:
  bool enter() {
    if (++depth_ > kMaxLineNesting) {
      too_deep = true;
      return false;
    }
    return true;
  }
  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
};

// The shape checks of the requests this server reads members of.
bool request_params_fit(const std::string& method, const nlohmann::json& params) {
  if (method == "initialize") {
    if (!params.is_object()) return false;
    const auto version = params.find("protocolVersion");
    if (version == params.end() || !version->is_string()) return false;
    const auto info = params.find("clientInfo");
    if (info == params.end() || !info->is_object()) return false;
    const auto name = info->find("name");
    return name != info->end() && name->is_string();
  }
  if (method == "tools/call") {
    if (!params.is_object()) return false;
    const auto name = params.find("name");
    return name != params.end() && name->is_string();
  }
  return true;
}

}  // namespace

std::optional<RequestId> request_id_from_json(const nlohmann::json& id) {
  if (id.is_string()) return RequestId{id.get<std::string>()};
  if (id.is_number_integer()) {
    if (id.is_number_unsigned() && id.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return RequestId{id.get<std::int64_t>()};
  }
  return std::nullopt;
}

nlohmann::json request_id_json(const RequestId& id) {
  return std::visit([](const auto& v) { return nlohmann::json(v); }, id);
}

std::string render_request_id(const RequestId& id) {
  if (const auto* n = std::get_if<std::int64_t>(&id)) return std::to_string(*n);
  return std::get<std::string>(id);
}

DecodedLine decode_line(std::string_view line) {
  DecodedLine out;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return out;
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);

  nlohmann::json doc;
  CheckingSax sax(doc);
  const bool ok = nlohmann::json::sax_parse(line, &sax, nlohmann::json::input_format_t::json, true);
  if (sax.too_deep) {
    out.verdict = LineVerdict::invalid_request;
    return out;
  }
  if (!ok || sax.syntax_error) {
    out.verdict = LineVerdict::unparsable;
    return out;
  }
  out.verdict = LineVerdict::invalid_request;
  if (!doc.is_object()) return out;
  const auto version = doc.find("jsonrpc");
  if (version == doc.end() || *version != "2.0") return out;

  ClientMessage& msg = out.message;
  msg.duplicate_member = sax.duplicate;
  const auto method = doc.find("method");
  const auto id = doc.find("id");
  const auto params = doc.find("params");
  if (method != doc.end()) {
    if (!method->is_string()) return out;
    msg.method = method->get<std::string>();
    if (params != doc.end()) {
      if (!params->is_object()) return out;
      msg.params = *params;
    }
    if (id == doc.end()) {
      msg.kind = ClientMessage::Kind::notification;
    } else {
      msg.id = request_id_from_json(*id);
      if (!msg.id) return out;
      msg.kind = ClientMessage::Kind::request;
      if (!request_params_fit(msg.method, msg.params)) return out;
    }
    out.verdict = LineVerdict::message;
    return out;
  }
  // An answer to a request of the server: an id and exactly one of result
  // and error.
  if (id == doc.end()) return out;
  msg.id = request_id_from_json(*id);
  const bool has_result = doc.contains("result");
  const bool has_error = doc.contains("error");
  if (!msg.id || has_result == has_error) return out;
  msg.kind = ClientMessage::Kind::response;
  out.verdict = LineVerdict::message;
  return out;
}

}  // namespace velk::agent
