#pragma once
// Sealed agent tokens: "c1." continuation cursors and "e1." evidence
// references. A token is the prefix, a dot and URL-safe base64 (no padding)
// of a 12-byte nonce, the ChaCha20-Poly1305 ciphertext of a compact JSON
// payload and its 16-byte tag; the prefix is the associated data. Keys come
// from the workspace's agent epoch, which never leaves the workspace.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent-mcp/src/tool_error.h"

namespace velk::agent {

inline constexpr std::string_view kCursorPrefix = "c1";
inline constexpr std::string_view kEvidencePrefix = "e1";

inline constexpr std::size_t kTokenNonceBytes = 12;
inline constexpr std::size_t kTokenTagBytes = 16;
inline constexpr std::size_t kMaxTokenPayloadBytes = 1024;
inline constexpr std::size_t kMaxTokenTextBytes = 2048;

inline constexpr std::string_view kStaleHandleMessage =
    "Invalid or expired navigation handle. Repeat the original search.";

// 32 key bytes, zeroed when dropped.
struct AgentKey {
  std::array<std::uint8_t, 32> bytes{};
  AgentKey() = default;
  AgentKey(const AgentKey&) = default;
  AgentKey& operator=(const AgentKey&) = default;
  ~AgentKey();
};
using NavigationKey = AgentKey;

// The per-query key of every token: derived from the agent epoch and the
// database file identity, so tokens die with either.
NavigationKey derive_navigation_key(std::string_view agent_epoch, std::string_view database_file_identity);

// The key of one token kind; any prefix but "c1" and "e1" is internal_error.
ToolResult<AgentKey> derive_token_key(const NavigationKey& navigation_key, std::string_view prefix);

// Seals a payload already written as compact JSON. Every failure (payload
// over 1024 bytes, unknown prefix, entropy, cipher) is internal_error.
ToolResult<std::string> seal_agent_token(const NavigationKey& navigation_key, std::string_view prefix,
                                         std::string_view payload_json);

// Opens a token of the expected kind and returns its plaintext. Every failing
// step gives the same stale error of the prefix.
ToolResult<std::string> open_agent_token(const NavigationKey& navigation_key, std::string_view expected_prefix,
                                         std::string_view token);

// stale_cursor for "c1", stale_ref for anything else, with the one message.
ToolError stale_token_error(std::string_view prefix);

// The plaintext of `sealed` (ciphertext then tag), or nothing when it is
// shorter than a tag or fails authentication.
std::optional<std::string> decrypt_token_payload(const AgentKey& key, std::span<const std::uint8_t> nonce,
                                                 std::span<const std::uint8_t> sealed, std::string_view aad);
// ChaCha20-Poly1305 (RFC 8439): ciphertext followed by the tag.
std::optional<std::vector<std::uint8_t>> aead_seal(const AgentKey& key, std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> plaintext, std::string_view aad);

// URL-safe base64 without padding; decoding refuses padding, characters
// outside the alphabet, impossible lengths and non-zero unused bits.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace velk::agent
