#include "velk-graph/src/storage/content_digest.h"

#include <blake3.h>

namespace velk::graph {

namespace {

// The domain tags, each followed by one zero byte in the digest input.
constexpr std::string_view kAffectSourceTag = "quorve-affect-source-v1";
constexpr std::string_view kLinkedinContentTag = "quorve:linkedin-event-content:v1";
static_assert(kAffectSourceTag.size() == 23);
static_assert(kLinkedinContentTag.size() == 32);

}  // namespace

struct Blake3Digest::State {
  blake3_hasher hasher;
};

Blake3Digest::Blake3Digest() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }
Blake3Digest::~Blake3Digest() = default;
Blake3Digest::Blake3Digest(Blake3Digest&&) noexcept = default;
Blake3Digest& Blake3Digest::operator=(Blake3Digest&&) noexcept = default;

Blake3Digest& Blake3Digest::update(std::string_view bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
  return *this;
}

Blake3Digest& Blake3Digest::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size());
  return *this;
}

Blake3Digest& Blake3Digest::update_byte(std::uint8_t byte) {
  blake3_hasher_update(&state_->hasher, &byte, 1);
  return *this;
}

Blake3Digest& Blake3Digest::update_length(std::uint64_t length) {
  std::array<std::uint8_t, 8> le{};
  for (std::size_t i = 0; i < le.size(); ++i) le[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return update(std::span<const std::uint8_t>(le));
}

Blake3Digest& Blake3Digest::update_framed(std::string_view bytes) {
  update_length(bytes.size());
  return update(bytes);
}

Blake3Bytes Blake3Digest::finish() const {
  Blake3Bytes out{};
  blake3_hasher_finalize(&state_->hasher, out.data(), out.size());
  return out;
}

std::string Blake3Digest::finish_hex() const {
  const auto bytes = finish();
  return lower_hex(bytes);
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

std::string blake3_hex(std::string_view bytes) { return Blake3Digest().update(bytes).finish_hex(); }

std::string blake3_hex(std::span<const std::uint8_t> bytes) {
  return Blake3Digest().update(bytes).finish_hex();
}

std::string affect_source_digest(std::optional<std::string_view> content, std::string_view platform,
                                 bool forwarded) {
  Blake3Digest digest;
  digest.update(kAffectSourceTag).update_byte(0);
  digest.update_framed(content.value_or(std::string_view{}));
  digest.update_framed(platform);
  digest.update_byte(forwarded ? 1 : 0);
  return digest.finish_hex();
}

std::string linkedin_fingerprint(std::optional<std::string_view> content,
                                 std::optional<std::string_view> subject,
                                 std::optional<std::string_view> attachments) {
  Blake3Digest digest;
  digest.update(kLinkedinContentTag).update_byte(0);
  digest.update_framed(content.value_or(std::string_view{}));
  digest.update_framed(subject.value_or(std::string_view{}));
  digest.update_framed(attachments.value_or(std::string_view{}));
  return digest.finish_hex();
}

}  // namespace velk::graph
