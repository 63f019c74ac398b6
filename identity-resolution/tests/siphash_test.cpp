#include "identity-resolution/src/resolver/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace velk::identity {
namespace {

// SipHash-1-3 of the messages 00, 00 01, ..., 00..3e (lengths 0 to 63) under
// the key 00 01 .. 0f, read as little-endian 64-bit values. These match the
// reference vectors for SipHash-1-3 (the first is dc c4 0f 05 58 01 ac ab);
// the table was produced by a separate Python implementation written from the
// algorithm description, which was itself checked against the published
// SipHash-2-4 values for the same key (empty message and 00..0e).
constexpr std::array<std::uint64_t, 64> kSip13Vectors = {
    0xabac0158050fc4dcULL, 0xc9f49bf37d57ca93ULL, 0x82cb9b024dc7d44dULL, 0x8bf80ab8e7ddf7fbULL,
    0xcf75576088d38328ULL, 0xdef9d52f49533b67ULL, 0xc50d2b50c59f22a7ULL, 0xd3927d989bb11140ULL,
    0x369095118d299a8eULL, 0x25a48eb36c063de4ULL, 0x79de85ee92ff097fULL, 0x70c118c1f94dc352ULL,
    0x78a384b157b4d9a2ULL, 0x306f760c1229ffa7ULL, 0x605aa111c0f95d34ULL, 0xd320d86d2a519956ULL,
    0xcc4fdd1a7d908b66ULL, 0x9cf2689063dbd80cULL, 0x8ffc389cb473e63eULL, 0xf21f9de58d297d1cULL,
    0xc0dc2f46a6cce040ULL, 0xb992abfe2b45f844ULL, 0x7ffe7b9ba320872eULL, 0x525a0e7fdae6c123ULL,
    0xf464aeb267349c8cULL, 0x45cd5928705b0979ULL, 0x3a3e35e3ca9913a5ULL, 0xa91dc74e4ade3b35ULL,
    0xfb0bed02ef6cd00dULL, 0x88d93cb44ab1e1f4ULL, 0x540f11d643c5e663ULL, 0x2370dd1f8c21d1bcULL,
    0x81157b6c16a7b60dULL, 0x4d54b9e57a8ff9bfULL, 0x759f12781f2a753eULL, 0xcea1a3bebf186b91ULL,
    0x2cf508d3ada26206ULL, 0xb6101c2da3c33057ULL, 0xb3f47496ae3a36a1ULL, 0x626b57547b108392ULL,
    0xc1d2363299e41531ULL, 0x667cc1923f1ad944ULL, 0x65704ffec8138825ULL, 0x24f280d1c28949a6ULL,
    0xc2ca1cedfaf8876bULL, 0xc2164bfc9f042196ULL, 0xa16e9c9368b1d623ULL, 0x49fb169c8b5114fdULL,
    0x9f3143f8df074c46ULL, 0xc6fdaf2412cc86b3ULL, 0x7eaf49d10a52098fULL, 0x1cf313559d292f9aULL,
    0xc44a30dda2f41f12ULL, 0x36fae98943a71ed0ULL, 0x318fb34c73f0bce6ULL, 0xa27abf3670a7e980ULL,
    0xb4bcc0db243c6d75ULL, 0x23f8d852fdb71513ULL, 0x8f035f4da67d8a08ULL, 0xd89cd0e5b7e8f148ULL,
    0xf6f4e6bcf7a644eeULL, 0xaec59ad80f1837f2ULL, 0xc3b2f6154b6694e0ULL, 0x9d199062b7bbb3a8ULL,
};

std::array<std::uint8_t, 16> reference_key() {
  std::array<std::uint8_t, 16> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

std::vector<std::uint8_t> counting_message(std::size_t n) {
  std::vector<std::uint8_t> m(n);
  for (std::size_t i = 0; i < n; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

TEST(SipHash13, ReferenceVectorsForEveryLengthUpTo63) {
  const auto key = reference_key();
  for (std::size_t n = 0; n < kSip13Vectors.size(); ++n) {
    SipHasher13 h{std::span<const std::uint8_t, 16>(key)};
    h.update(counting_message(n));
    EXPECT_EQ(h.finish(), kSip13Vectors[n]) << "length " << n;
  }
}

TEST(SipHash13, SplitUpdatesGiveTheSameDigest) {
  // Block boundaries must not depend on how the bytes arrive.
  const auto key = reference_key();
  const auto message = counting_message(37);
  for (std::size_t cut1 = 0; cut1 <= message.size(); cut1 += 3) {
    for (std::size_t cut2 = cut1; cut2 <= message.size(); cut2 += 5) {
      SipHasher13 h{std::span<const std::uint8_t, 16>(key)};
      std::span<const std::uint8_t> all(message);
      h.update(all.subspan(0, cut1));
      h.update(all.subspan(cut1, cut2 - cut1));
      h.update(all.subspan(cut2));
      ASSERT_EQ(h.finish(), kSip13Vectors[37]) << cut1 << ' ' << cut2;
    }
  }
}

TEST(SipHash13, FinishLeavesTheHasherUsable) {
  const auto key = reference_key();
  SipHasher13 h{std::span<const std::uint8_t, 16>(key)};
  const auto message = counting_message(20);
  h.update(std::span(message).subspan(0, 9));
  EXPECT_EQ(h.finish(), kSip13Vectors[9]);
  h.update(std::span(message).subspan(9));
  EXPECT_EQ(h.finish(), kSip13Vectors[20]);
}

TEST(SipHash24, PublishedVectorsCheckTheSharedRoundCode) {
  // From the SipHash paper: key 00..0f, messages empty and 00..0e.
  const auto key = reference_key();
  SipHasher24 empty{std::span<const std::uint8_t, 16>(key)};
  EXPECT_EQ(empty.finish(), 0x726fdb47dd0e0e31ULL);
  SipHasher24 fifteen{std::span<const std::uint8_t, 16>(key)};
  fifteen.update(counting_message(15));
  EXPECT_EQ(fifteen.finish(), 0xa129ca6149be45e5ULL);
}

}  // namespace
}  // namespace velk::identity
