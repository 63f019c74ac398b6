#include "velk-graph/src/read_log/read_log_line.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 12> kMembers = {"ts",       "client_label", "tool",        "topic_key",
                                                       "handoff_ref", "object_count", "outcome",  "goal_ref",
                                                       "session_ref", "grant_ref",    "read_id",  "generation"};

bool chars_within(std::string_view text, std::size_t min, std::size_t max, bool (*allowed)(char)) {
  return text.size() >= min && text.size() <= max && std::all_of(text.begin(), text.end(), allowed);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_letter(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool label_char(char c) { return is_letter(c) || is_digit(c) || c == ' ' || c == '.' || c == '-' || c == '_'; }
bool name_char(char c) { return is_lower(c) || is_digit(c) || c == '_'; }
bool goal_ref_char(char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '_'; }

std::string hex_of(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

std::optional<std::string> optional_text(const nlohmann::json& value, bool& ok) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) ok = false;
  return ok ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
}

std::optional<ReadLogLine> line_from_values(const std::array<const nlohmann::json*, 12>& v) {
  bool ok = true;
  ReadLogLine line;
  // Required members.
  for (const std::size_t i : {0u, 1u, 2u, 5u, 6u}) {
    if (!v[i] || v[i]->is_null()) return std::nullopt;
  }
  if (!v[0]->is_number_integer() || !v[1]->is_string() || !v[2]->is_string() || !v[5]->is_number_integer() ||
      !v[6]->is_string()) {
    return std::nullopt;
  }
  if (v[0]->is_number_unsigned() && v[0]->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
    return std::nullopt;
  }
  line.ts = v[0]->get<std::int64_t>();
  line.client_label = v[1]->get<std::string>();
  line.tool = v[2]->get<std::string>();
  if (!v[5]->is_number_unsigned()) return std::nullopt;  // negative counts are not counts
  line.object_count = v[5]->get<std::uint64_t>();
  line.outcome = v[6]->get<std::string>();
  if (v[3]) line.topic_key = optional_text(*v[3], ok);
  if (v[4] && !v[4]->is_null()) {
    if (!v[4]->is_number_integer()) return std::nullopt;
    if (v[4]->is_number_unsigned() && v[4]->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
      return std::nullopt;
    }
    line.handoff_ref = v[4]->get<std::int64_t>();
  }
  std::optional<std::string>* tail[] = {&line.goal_ref, &line.session_ref, &line.grant_ref, &line.read_id,
                                        &line.generation};
  for (std::size_t i = 0; i < 5; ++i) {
    if (v[7 + i]) *tail[i] = optional_text(*v[7 + i], ok);
  }
  if (!ok) return std::nullopt;
  return line;
}

}  // namespace

bool is_lower_hex(std::string_view text, std::size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::string read_log_line_json(const ReadLogLine& line) {
  nlohmann::ordered_json out;
  out["ts"] = line.ts;
  out["client_label"] = line.client_label;
  out["tool"] = line.tool;
  out["topic_key"] = line.topic_key ? nlohmann::ordered_json(*line.topic_key) : nlohmann::ordered_json(nullptr);
  out["handoff_ref"] = line.handoff_ref ? nlohmann::ordered_json(*line.handoff_ref) : nlohmann::ordered_json(nullptr);
  out["object_count"] = line.object_count;
  out["outcome"] = line.outcome;
  if (line.goal_ref) out["goal_ref"] = *line.goal_ref;
  if (line.session_ref) out["session_ref"] = *line.session_ref;
  if (line.grant_ref) out["grant_ref"] = *line.grant_ref;
  if (line.read_id) out["read_id"] = *line.read_id;
  if (line.generation) out["generation"] = *line.generation;
  // Text that is not UTF-8 is replaced rather than thrown on; the checks
  // refuse such a line anyway.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<ReadLogLine> parse_read_log_line(std::string_view text) {
  nlohmann::json parsed;
  try {
    // A duplicate member is refused: the callback sees each key of the
    // top-level object once.
    bool duplicate = false;
    std::vector<std::string> keys;
    parsed = nlohmann::json::parse(
        text,
        [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
          if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            const auto& key = value.get_ref<const std::string&>();
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) duplicate = true;
            keys.push_back(key);
          }
          return true;
        },
        true, false);
    if (duplicate) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  std::array<const nlohmann::json*, 12> values{};
  if (parsed.is_array()) {
    if (parsed.size() != kMembers.size()) return std::nullopt;
    for (std::size_t i = 0; i < kMembers.size(); ++i) values[i] = &parsed[i];
  } else if (parsed.is_object()) {
    for (auto it = parsed.begin(); it != parsed.end(); ++it) {
      const auto known = std::find(kMembers.begin(), kMembers.end(), it.key());
      if (known == kMembers.end()) return std::nullopt;
      values[static_cast<std::size_t>(known - kMembers.begin())] = &*it;
    }
  } else {
    return std::nullopt;
  }
  return line_from_values(values);
}

bool is_consistent_prepare_release(const ReadLogLine& line) {
  return (line.outcome == "prepared" || line.outcome == "released") && !line.grant_ref &&
         (line.tool == "get_mail_handoff") == line.handoff_ref.has_value();
}

ReadLogEntry normalize_read_log_line(const ReadLogLine& line) {
  ReadLogEntry entry;
  entry.handoff_ref = line.handoff_ref;
  entry.client_label = line.client_label;
  entry.tool = line.tool;
  entry.outcome = line.outcome;
  entry.topic_key = line.topic_key;
  const bool read_id_form = line.read_id && is_lower_hex(*line.read_id, 32);
  const bool grant_form = line.grant_ref && is_lower_hex(*line.grant_ref, 64);
  if (grant_form && read_id_form) entry.grant_ref = line.grant_ref;
  if (read_id_form && (grant_form || is_consistent_prepare_release(line))) entry.read_id = line.read_id;
  if (line.goal_ref && chars_within(*line.goal_ref, 1, 128, goal_ref_char)) entry.goal_ref = line.goal_ref;
  if (line.session_ref && is_lower_hex(*line.session_ref, 32)) entry.session_ref = line.session_ref;
  entry.at = line.ts;
  entry.object_count = static_cast<std::int64_t>(
      std::min<std::uint64_t>(line.object_count, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  return entry;
}

bool validate_read_log_line(const ReadLogEntry& entry) {
  if (entry.at < 0 || entry.object_count < 0) return false;
  if (!chars_within(entry.client_label, 1, 40, label_char)) return false;
  if (!chars_within(entry.tool, 1, 64, name_char)) return false;
  if (!chars_within(entry.outcome, 1, 32, name_char)) return false;
  if (entry.topic_key && !is_lower_hex(*entry.topic_key, 64)) return false;
  if (entry.handoff_ref && *entry.handoff_ref <= 0) return false;
  if (entry.grant_ref && (!is_lower_hex(*entry.grant_ref, 64) || !entry.read_id)) return false;
  if (entry.read_id && !is_lower_hex(*entry.read_id, 32)) return false;
  if (entry.goal_ref && !chars_within(*entry.goal_ref, 1, 128, goal_ref_char)) return false;
  if (entry.session_ref && !is_lower_hex(*entry.session_ref, 32)) return false;
  return true;
}

std::optional<std::string> random_hex_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (::getentropy(bytes.data(), bytes.size()) != 0) return std::nullopt;
  return hex_of(bytes.data(), bytes.size());
}

const std::string& read_log_session_ref() {
  static const std::string kSession = [] {
    std::array<std::uint8_t, 16> bytes{};
    // Bytes the entropy source could not fill stay zero.
    (void)::getentropy(bytes.data(), bytes.size());
    return hex_of(bytes.data(), bytes.size());
  }();
  return kSession;
}

}  // namespace velk::graph
