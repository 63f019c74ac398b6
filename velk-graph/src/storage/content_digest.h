#pragma once
// BLAKE3 digests of framed content, written as 64 lowercase hexadecimal
// characters. The SQL functions and the writers that store the same digests
// both call these, so a stored value and its recomputation in a query stay
// byte-identical.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velk::graph {

inline constexpr std::size_t kBlake3DigestBytes = 32;
using Blake3Bytes = std::array<std::uint8_t, kBlake3DigestBytes>;

// Incremental BLAKE3. Framed fields carry their byte count as 8 bytes,
// unsigned little-endian, before the bytes themselves.
class Blake3Digest {
 public:
  Blake3Digest();
  ~Blake3Digest();
  Blake3Digest(Blake3Digest&&) noexcept;
  Blake3Digest& operator=(Blake3Digest&&) noexcept;
  Blake3Digest(const Blake3Digest&) = delete;
  Blake3Digest& operator=(const Blake3Digest&) = delete;

  Blake3Digest& update(std::string_view bytes);
  Blake3Digest& update(std::span<const std::uint8_t> bytes);
  Blake3Digest& update_byte(std::uint8_t byte);
  Blake3Digest& update_length(std::uint64_t length);
  // The byte count, then the bytes.
  Blake3Digest& update_framed(std::string_view bytes);

  // The digest so far; the state stays usable.
  Blake3Bytes finish() const;
  std::string finish_hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lowercase hexadecimal of any bytes.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// One-shot BLAKE3 of the bytes, as lowercase hexadecimal.
std::string blake3_hex(std::string_view bytes);
std::string blake3_hex(std::span<const std::uint8_t> bytes);

// The digest of what a message-affect analysis read: the revision's content
// text (absent counts as empty), the account's platform and the forwarded
// flag. The analysis rows store it; staleness queries recompute it in SQL.
std::string affect_source_digest(std::optional<std::string_view> content, std::string_view platform,
                                 bool forwarded);

// The fingerprint of a LinkedIn event's content: its text, subject and
// attachments, each absent value counting as the empty text.
std::string linkedin_fingerprint(std::optional<std::string_view> content,
                                 std::optional<std::string_view> subject,
                                 std::optional<std::string_view> attachments);

}  // namespace velk::graph
