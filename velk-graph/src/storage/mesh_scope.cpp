#include "velk-graph/src/storage/mesh_scope.h"

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/content_digest.h"

namespace velk::graph {

bool is_printable_text(std::string_view text, std::size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool is_printable_id(std::string_view text) { return is_printable_text(text, kPrintableIdMaxBytes); }

StoreStatus validate_mesh_scope(const MeshScope& scope) {
  for (std::string_view part : {std::string_view(scope.account_id), std::string_view(scope.device_id),
                                std::string_view(scope.workspace_generation)}) {
    if (!is_printable_text(part, kMeshScopePartMaxBytes)) return fail(StoreErrorKind::invalid_selection);
  }
  return {};
}

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return lower_hex(digest);
}

StoreResult<std::string> circle_scope_key(const MeshScope& scope) {
  if (auto ok = validate_mesh_scope(scope); !ok) return fail(ok.error());
  std::string text;
  try {
    text = nlohmann::json::array({scope.account_id, scope.device_id, scope.workspace_generation}).dump();
  } catch (const nlohmann::json::exception&) {
    // Bytes that are not UTF-8 cannot be written as a JSON string.
    return fail(StoreErrorKind::invalid_selection);
  }
  return sha256_hex(text);
}

std::optional<std::string> optional_circle_scope_key(const std::optional<MeshScope>& scope) {
  if (!scope) return std::nullopt;
  auto key = circle_scope_key(*scope);
  if (!key) return std::nullopt;
  return std::move(*key);
}

}  // namespace velk::graph
