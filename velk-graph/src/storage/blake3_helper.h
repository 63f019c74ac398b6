#pragma once
// The three BLAKE3 modes over the vendored C sources: the plain hash, the
// keyed hash and key derivation. Every 32-byte result is returned in a value
// the caller owns; the hasher states that saw a key or key material are
// zeroed before these functions return.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velk::graph {

inline constexpr std::size_t kBlake3OutBytes = 32;
using Blake3Out = std::array<std::uint8_t, kBlake3OutBytes>;
using Blake3Key = std::array<std::uint8_t, kBlake3OutBytes>;

Blake3Out blake3_hash(std::span<const std::uint8_t> bytes);
Blake3Out blake3_hash(std::string_view bytes);

Blake3Out blake3_keyed_hash(const Blake3Key& key, std::span<const std::uint8_t> bytes);
Blake3Out blake3_keyed_hash(const Blake3Key& key, std::string_view bytes);

// BLAKE3's key derivation: `context` is a fixed text of the program (never
// outside input), `material` the secret the key is derived from.
Blake3Key blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material);
Blake3Key blake3_derive_key(std::string_view context, std::string_view material);
// The same, written straight into the caller's key buffer, so that no copy
// of the derived key is left behind on the stack.
void blake3_derive_key_into(std::string_view context, std::span<const std::uint8_t> material,
                            std::span<std::uint8_t, kBlake3OutBytes> out);

// Lowercase hexadecimal of a 32-byte result.
std::string blake3_out_hex(const Blake3Out& out);

}  // namespace velk::graph
