#pragma once
// One open gap of a Telegram chat's exported history, as the gap listing
// reads it: the missing stretch, where the next page starts, and the chat's
// peer as the latest dialog listing reported it.
#include <cstdint>
#include <optional>
#include <string>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

struct ExportGapPeer {
  std::string peer_kind;  // "self", "user", "chat" or "channel"
  std::int64_t peer_id = 0;
  std::int64_t access_hash = 0;
  std::string chat_kind;
  bool operator==(const ExportGapPeer&) const = default;
};

struct ExportGap {
  std::string chat_external_id;
  std::int64_t gap_after = 0;
  std::int64_t gap_before = 0;
  std::int64_t next_before = 0;
  std::uint64_t pages_read = 0;
  bool is_channel = false;  // the chat in the graph is a public or private channel
  std::optional<ExportGapPeer> peer;
  bool operator==(const ExportGap&) const = default;
};

// Reads the ten columns of the gap listing: chat external id, gap_after,
// gap_before, next_before, pages_read (a negative count reads as 0), the
// channel flag (not NULL), peer_kind, peer_id, access_hash and chat_kind. The
// peer is present only when peer_kind, peer_id and chat_kind are all set; a
// NULL access hash then reads as 0. A column of the wrong storage class is
// "database_error".
StoreResult<ExportGap> read_export_gap_row(const Statement& row);

}  // namespace velk::graph
