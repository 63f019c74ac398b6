#include "velk-graph/src/ingest/import_sink/canonical_digest.h"

#include <cstring>

namespace velk::graph::import_sink {

std::expected<void, DigestLimit> CanonicalDigest::refuse() {
  if (window_) window_->exceeded = true;
  return std::unexpected(DigestLimit{});
}

void CanonicalDigest::flush() {
  if (pending_size_) hasher_.update(std::span<const std::uint8_t>(pending_.data(), pending_size_));
  pending_size_ = 0;
}

void CanonicalDigest::put(const std::uint8_t* bytes, std::size_t n) {
  if (n > pending_.size() - pending_size_) {
    flush();
    if (n >= pending_.size()) {
      hasher_.update(std::span<const std::uint8_t>(bytes, n));
      return;
    }
  }
  std::memcpy(pending_.data() + pending_size_, bytes, n);
  pending_size_ += n;
}

void CanonicalDigest::put_header(std::uint8_t tag, std::uint64_t word) {
  std::uint8_t header[9];
  header[0] = tag;
  for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  put(header, sizeof header);
}

std::string CanonicalDigest::finish_hex() {
  flush();
  return hasher_.finish_hex();
}

std::expected<void, DigestLimit> CanonicalDigest::write_tag(std::uint8_t tag) {
  if (written_ >= kDigestCap) return refuse();
  written_ += 1;
  put(&tag, 1);
  return {};
}

std::expected<void, DigestLimit> CanonicalDigest::write_bytes(std::uint8_t tag, std::string_view bytes) {
  std::uint64_t add = 9 + static_cast<std::uint64_t>(bytes.size());
  if (add < 9 || written_ > kDigestCap || add > kDigestCap - written_) return refuse();
  written_ += add;
  put_header(tag, bytes.size());
  put(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return {};
}

std::expected<void, DigestLimit> CanonicalDigest::write_word(std::uint8_t tag, std::uint64_t word) {
  if (written_ > kDigestCap || 9 > kDigestCap - written_) return refuse();
  written_ += 9;
  put_header(tag, word);
  return {};
}

}  // namespace velk::graph::import_sink
