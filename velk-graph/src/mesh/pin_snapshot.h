#pragma once
// The peer's published keys read from a stored connection snapshot (the
// relay's connection record), and the pin record the owner's trust in them
// is written as. A snapshot's keys are believed only when the bundle's
// signature by the device's signing key verifies.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/mesh/safety_number.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

struct PeerIdentity {
  std::string account_id;  // canonical UUID text
  std::string device_id;   // canonical UUID text
  std::array<std::uint8_t, 16> account_uuid{};
  std::array<std::uint8_t, 32> device_ed25519{};
  std::array<std::uint8_t, 32> ik_pub{};
  std::uint32_t bundle_version = 0;
  std::int64_t bundle_created_at = 0;
  bool operator==(const PeerIdentity&) const = default;
};

// The identity of the peer of a connection snapshot. A text that is not a
// connection record with a well-formed peer (UUID ids, keys of exactly 32
// bytes and a signature of 64 bytes in unpadded base64url) is
// "malformed_json"; a peer without a device or bundle, a bundle outside its
// bounds, or a bundle signature that does not verify is "invalid_selection".
StoreResult<PeerIdentity> decode_pin_snapshot(std::string_view snapshot_text);

// The text a device signs to bind its identity key to itself:
// "QRV-MESH-KEY-V1", "bundle", account id, device id, the key in base64url,
// the bundle version and its creation time, joined by line feeds.
std::string bundle_binding_message(const PeerIdentity& identity);

// The party the safety number reads of the peer.
SafetyNumberParty safety_party_of(const PeerIdentity& identity);

// The accepted pin: {"account_id","device_id","device_ed25519":[32 numbers],
// "bundle_version","ik_pub":[32 numbers]} in this order.
StoreResult<std::string> encode_pin_record(const PeerIdentity& identity);

// Canonical unpadded URL-safe base64 of exactly `size` bytes.
std::optional<std::string> decode_base64url_exact(std::string_view text, std::size_t size);

// The 16 bytes of a hyphenated (8-4-4-4-12) UUID text in either letter case.
std::optional<std::array<std::uint8_t, 16>> parse_uuid_text(std::string_view text);

}  // namespace velk::graph
