#include "velk-graph/src/mesh/safety_number.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>
#include <string_view>

namespace velk::graph {
namespace {

constexpr std::string_view kSafetyNumberTag = "QRV-MESH-SN-V1";

}  // namespace

std::string mesh_safety_number(const SafetyNumberParty& party) {
  std::array<std::uint8_t, SHA512_DIGEST_LENGTH> h{};
  {
    std::array<std::uint8_t, 96> seed{};
    std::size_t at = 0;
    std::memcpy(seed.data() + at, kSafetyNumberTag.data(), kSafetyNumberTag.size());
    at += kSafetyNumberTag.size();
    seed[at++] = 0x00;
    seed[at++] = 0x01;
    std::memcpy(seed.data() + at, party.device_ed25519.data(), 32);
    at += 32;
    std::memcpy(seed.data() + at, party.ik_pub.data(), 32);
    at += 32;
    std::memcpy(seed.data() + at, party.account_uuid.data(), 16);
    SHA512(seed.data(), seed.size(), h.data());
  }
  std::array<std::uint8_t, 128> round{};
  for (int i = 0; i < kSafetyNumberIterations; ++i) {
    std::memcpy(round.data(), h.data(), 64);
    std::memcpy(round.data() + 64, party.device_ed25519.data(), 32);
    std::memcpy(round.data() + 96, party.ik_pub.data(), 32);
    SHA512(round.data(), round.size(), h.data());
  }
  std::string digits;
  digits.reserve(30);
  for (std::size_t group = 0; group < 6; ++group) {
    std::uint64_t value = 0;
    for (std::size_t b = 0; b < 5; ++b) value = (value << 8) | h[group * 5 + b];
    std::uint64_t chunk = value % 100000;
    char five[5];
    for (int d = 4; d >= 0; --d) {
      five[d] = static_cast<char>('0' + chunk % 10);
      chunk /= 10;
    }
    digits.append(five, 5);
  }
  OPENSSL_cleanse(h.data(), h.size());
  OPENSSL_cleanse(round.data(), round.size());
  return digits;
}

std::string safety_number(const SafetyNumberParty& local, const SafetyNumberParty& peer) {
  const bool peer_first = peer.account_uuid < local.account_uuid;  // lexicographic over unsigned bytes
  const SafetyNumberParty& first = peer_first ? peer : local;
  const SafetyNumberParty& second = peer_first ? local : peer;
  return mesh_safety_number(first) + mesh_safety_number(second);
}

}  // namespace velk::graph
