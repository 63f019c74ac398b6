#pragma once
// One line of the agent read log: the record the agent server writes for
// every read the owner must be able to audit, its compact JSON form, the
// normalisation the importer applies, and the checks both sides share so
// that the writer never produces a line the importer would refuse.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph {

// A complete line, newline included, is at most this long.
inline constexpr std::size_t kReadLogMaxLineBytes = 4095;

struct ReadLogLine {
  std::int64_t ts = 0;
  std::string client_label;
  std::string tool;
  std::optional<std::string> topic_key;
  std::optional<std::int64_t> handoff_ref;
  std::uint64_t object_count = 0;
  std::string outcome;
  std::optional<std::string> goal_ref;
  std::optional<std::string> session_ref;
  std::optional<std::string> grant_ref;
  std::optional<std::string> read_id;
  std::optional<std::string> generation;
  bool operator==(const ReadLogLine&) const = default;
};

// What the importer stores of a line.
struct ReadLogEntry {
  std::optional<std::int64_t> handoff_ref;
  std::string client_label;
  std::string tool;
  std::string outcome;
  std::optional<std::string> topic_key;
  std::optional<std::string> grant_ref;
  std::optional<std::string> read_id;
  std::optional<std::string> goal_ref;
  std::optional<std::string> session_ref;
  std::int64_t at = 0;
  std::int64_t object_count = 0;
  bool operator==(const ReadLogEntry&) const = default;
};

// The compact JSON object, members in their fixed order, no newline.
std::string read_log_line_json(const ReadLogLine& line);
// Parses one line (an object with exactly the twelve members, or an array of
// the twelve values); nothing for anything else.
std::optional<ReadLogLine> parse_read_log_line(std::string_view text);

bool is_lower_hex(std::string_view text, std::size_t length);
// "prepared" or "released", no grant, and a hand-off exactly for the hand-off tool.
bool is_consistent_prepare_release(const ReadLogLine& line);
ReadLogEntry normalize_read_log_line(const ReadLogLine& line);
bool validate_read_log_line(const ReadLogEntry& entry);

// 16 bytes of the system's entropy as 32 lowercase hex digits; nothing when
// the entropy source fails.
std::optional<std::string> random_hex_id();
// This process's session reference, made once.
const std::string& read_log_session_ref();

}  // namespace velk::graph
