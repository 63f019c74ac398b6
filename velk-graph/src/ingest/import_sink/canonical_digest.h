#pragma once
// The content hash of one export message: BLAKE3 over a canonical token
// stream of the message object, written while the message is read. White
// space and string escapes do not change it; key order and number forms do.
// The stream is capped at 8 MiB per message.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "velk-graph/src/ingest/import_sink/byte_input.h"
#include "velk-graph/src/storage/content_digest.h"

namespace velk::graph::import_sink {

inline constexpr std::uint64_t kDigestCap = 8'388'608;

// The failure of every digest writer: the cap was reached. The shared
// window's exceeded flag is set, so the walk reports "record_limit".
struct DigestLimit {};

class CanonicalDigest {
 public:
  static constexpr std::uint8_t kObjectStart = '{';
  static constexpr std::uint8_t kObjectEnd = '}';
  static constexpr std::uint8_t kArrayStart = '[';
  static constexpr std::uint8_t kArrayEnd = ']';
  static constexpr std::uint8_t kTrue = 't';
  static constexpr std::uint8_t kFalse = 'f';
  static constexpr std::uint8_t kNull = 'n';
  static constexpr std::uint8_t kKey = 'k';
  static constexpr std::uint8_t kString = 's';
  static constexpr std::uint8_t kUnsigned = 'u';
  static constexpr std::uint8_t kNegative = 'i';
  static constexpr std::uint8_t kDouble = 'd';

  // `window` may be null (no flag to set).
  explicit CanonicalDigest(ReadWindow* window) : window_(window) {}

  std::expected<void, DigestLimit> write_tag(std::uint8_t tag);
  std::expected<void, DigestLimit> write_bytes(std::uint8_t tag, std::string_view bytes);
  std::expected<void, DigestLimit> write_word(std::uint8_t tag, std::uint64_t word);

  std::uint64_t written() const { return written_; }
  // 64 lowercase hexadecimal digits of the digest so far.
  std::string finish_hex();

 private:
  std::expected<void, DigestLimit> refuse();
  // Tokens are gathered and fed to the hasher in blocks: many tiny updates
  // cost far more than one large one.
  void put(const std::uint8_t* bytes, std::size_t n);
  void put_header(std::uint8_t tag, std::uint64_t word);
  void flush();

  Blake3Digest hasher_;
  std::array<std::uint8_t, 4096> pending_;
  std::size_t pending_size_ = 0;
  std::uint64_t written_ = 0;
  ReadWindow* window_;
};

}  // namespace velk::graph::import_sink
