#pragma once

// SipHash with c compression and d finalisation rounds, as a streaming hasher.
// The component index uses SipHash-1-3 for its text digests; it is a keyed
// 64-bit hash, fast on short texts, and needs no outside library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace velk::identity {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
 public:
  // The 128-bit key as two little-endian halves (k0 = key bytes 0..7).
  SipHasher(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  explicit SipHasher(std::span<const std::uint8_t, 16> key)
      : SipHasher(load_le(key.data(), 8), load_le(key.data() + 8, 8)) {}

  void update(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t b : bytes) {
      tail_ |= static_cast<std::uint64_t>(b) << (8 * tail_len_);
      ++length_;
      if (++tail_len_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_len_ = 0;
      }
    }
  }

  void update(std::string_view text) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }

  void update_byte(std::uint8_t b) { update(std::span(&b, 1)); }

  // Does not change the hasher; more bytes may follow.
  std::uint64_t finish() const {
    SipHasher copy = *this;
    const std::uint64_t last = copy.tail_ | (static_cast<std::uint64_t>(copy.length_ & 0xff) << 56);
    copy.compress(last);
    copy.v2_ ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i) copy.round();
    return copy.v0_ ^ copy.v1_ ^ copy.v2_ ^ copy.v3_;
  }

 private:
  static std::uint64_t load_le(const std::uint8_t* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
  }

  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }

  void compress(std::uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < CompressionRounds; ++i) round();
    v0_ ^= m;
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;
  std::size_t tail_len_ = 0;
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

}  // namespace velk::identity
