#include "velk-graph/src/mesh/safety_number.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace velk::graph {
namespace {

SafetyNumberParty party(std::uint8_t ed_start, std::uint8_t ik_fill, const std::array<std::uint8_t, 16>& account) {
  SafetyNumberParty p;
  std::iota(p.device_ed25519.begin(), p.device_ed25519.end(), ed_start);
  p.ik_pub.fill(ik_fill);
  p.account_uuid = account;
  return p;
}

constexpr std::array<std::uint8_t, 16> kAccountHigh{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
constexpr std::array<std::uint8_t, 16> kAccountLow{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                   0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0};

TEST(SafetyNumber, PartyDigitsMatchTheReferenceComputation) {
  // Reference digits computed independently (Python hashlib) from the
  // definition: SHA-512 of tag, 0x00 0x01 and the three values, 5200 further
  // rounds over the hash and both keys, six 40-bit groups modulo 100000.
  SafetyNumberParty a;
  std::iota(a.device_ed25519.begin(), a.device_ed25519.end(), std::uint8_t{0});
  std::iota(a.ik_pub.begin(), a.ik_pub.end(), std::uint8_t{32});
  a.account_uuid = kAccountHigh;
  SafetyNumberParty b;
  b.device_ed25519.fill(0xff);
  b.ik_pub.fill(0x01);
  b.account_uuid = kAccountLow;
  const struct {
    const char* name;
    SafetyNumberParty party;
    const char* digits;
  } cases[] = {
      {"counting keys", a, "754221381355332330265644724607"},
      {"first group keeps its leading zeros", b, "002712326206938580899700853244"},
      {"all zero", SafetyNumberParty{}, "983344694440036486491556459525"},
  };
  for (const auto& c : cases) EXPECT_EQ(mesh_safety_number(c.party), c.digits) << c.name;

  // The smaller account id comes first, whoever is local.
  const std::string expected = std::string(cases[1].digits) + cases[0].digits;
  EXPECT_EQ(safety_number(a, b), expected);
  EXPECT_EQ(safety_number(b, a), expected);
  EXPECT_EQ(expected.size(), 60u);
}

TEST(SafetyNumber, EqualAccountIdsPutTheLocalPartyFirst) {
  const SafetyNumberParty one = party(1, 2, kAccountHigh);
  const SafetyNumberParty two = party(3, 4, kAccountHigh);
  EXPECT_EQ(safety_number(one, two), mesh_safety_number(one) + mesh_safety_number(two));
  EXPECT_EQ(safety_number(two, one), mesh_safety_number(two) + mesh_safety_number(one));
  EXPECT_NE(safety_number(one, two), safety_number(two, one));
  // Every key takes part: one bit of either key changes the digits.
  SafetyNumberParty flipped = one;
  flipped.ik_pub[31] ^= 0x01;
  EXPECT_NE(mesh_safety_number(flipped), mesh_safety_number(one));
  flipped = one;
  flipped.device_ed25519[0] ^= 0x80;
  EXPECT_NE(mesh_safety_number(flipped), mesh_safety_number(one));
}

}  // namespace
}  // namespace velk::graph
