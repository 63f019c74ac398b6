#pragma once
// The safety number two owners compare to check each other's device keys:
// 30 digits per party, derived by iterated SHA-512 from the party's signing
// key, identity key and account id; the party with the smaller account id
// comes first, so both devices show the same 60 digits.
#include <array>
#include <cstdint>
#include <string>

namespace velk::graph {

struct SafetyNumberParty {
  std::array<std::uint8_t, 32> device_ed25519{};  // the device's Ed25519 public key
  std::array<std::uint8_t, 32> ik_pub{};          // the device's X25519 identity key
  std::array<std::uint8_t, 16> account_uuid{};    // the account id's 16 bytes
  bool operator==(const SafetyNumberParty&) const = default;
};

inline constexpr int kSafetyNumberIterations = 5200;

// The party's 30 digits: six groups of five, each zero-padded.
std::string mesh_safety_number(const SafetyNumberParty& party);

// The 60 digits of two parties: the one whose account id is smaller in
// unsigned byte order first; with equal ids, `local` first.
std::string safety_number(const SafetyNumberParty& local, const SafetyNumberParty& peer);

}  // namespace velk::graph
