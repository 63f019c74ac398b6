#pragma once
// The key of every mesh and circle row: the account, the device and the
// workspace generation the peer-network state belongs to. Circle tables key
// their rows by one text derived from the triple (`circle_scope_key`).
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

struct MeshScope {
  std::string account_id;
  std::string device_id;
  std::string workspace_generation;

  bool operator==(const MeshScope&) const = default;
};

inline constexpr std::size_t kMeshScopePartMaxBytes = 128;
inline constexpr std::size_t kPrintableIdMaxBytes = 256;

// True when `text` is 1 to `max_bytes` bytes long and holds no byte below
// 0x20 and no 0x7F.
bool is_printable_text(std::string_view text, std::size_t max_bytes);
// A printable id: 1 to 256 bytes without control bytes.
bool is_printable_id(std::string_view text);

// Each part 1 to 128 bytes without control bytes; else "invalid_selection".
StoreStatus validate_mesh_scope(const MeshScope& scope);

// The scope checked, written as the compact JSON array ["a","b","c"], and
// hashed with SHA-256: 64 lowercase hexadecimal characters.
StoreResult<std::string> circle_scope_key(const MeshScope& scope);

// Absent in, absent out; a present scope that fails its check gives nothing
// as well (callers treat a bad scope like no scope).
std::optional<std::string> optional_circle_scope_key(const std::optional<MeshScope>& scope);

// SHA-256 of `bytes` as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace velk::graph
