#include "velk-graph/src/ingest/import_sink/canonical_digest.h"

namespace velk::graph::import_sink {

std::expected<void, DigestLimit> CanonicalDigest::refuse() {
  if (window_) window_->exceeded = true;
  return std::unexpected(DigestLimit{});
}

std::expected<void, DigestLimit> CanonicalDigest::write_tag(std::uint8_t tag) {
  if (written_ >= kDigestCap) return refuse();
  written_ += 1;
  hasher_.update_byte(tag);
  return {};
}

std::expected<void, DigestLimit> CanonicalDigest::write_bytes(std::uint8_t tag, std::string_view bytes) {
  std::uint64_t add = 9 + static_cast<std::uint64_t>(bytes.size());
  if (add < 9 || written_ > kDigestCap || add > kDigestCap - written_) return refuse();
  written_ += add;
  hasher_.update_byte(tag);
  hasher_.update_length(bytes.size());
  hasher_.update(bytes);
  return {};
}

std::expected<void, DigestLimit> CanonicalDigest::write_word(std::uint8_t tag, std::uint64_t word) {
  if (written_ > kDigestCap || 9 > kDigestCap - written_) return refuse();
  written_ += 9;
  hasher_.update_byte(tag);
  hasher_.update_length(word);
  return {};
}

}  // namespace velk::graph::import_sink
