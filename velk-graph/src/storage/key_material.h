#pragma once
// Workspace key material: the configured key text, the raw keys derived from
// it per file salt, and buffers that are zeroed when dropped. Nothing here is
// ever logged or put into an error text.
#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph {

// A string whose bytes are overwritten with zeros when it is dropped or replaced.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string value) : value_(std::move(value)) {}
  ~SecretString() { wipe(); }
  SecretString(const SecretString& other) : value_(other.value_) {}
  SecretString& operator=(const SecretString& other);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(SecretString&& other) noexcept;

  std::string_view view() const { return value_; }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }
  void wipe();

 private:
  std::string value_;
};

inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kRawKeyBytes = 32;
inline constexpr int kKdfIterations = 256000;
inline constexpr std::size_t kDerivedKeyCacheEntries = 4;

using Salt = std::array<std::uint8_t, kSaltBytes>;

// 32 raw key bytes, zeroed when dropped.
struct RawKey {
  std::array<std::uint8_t, kRawKeyBytes> bytes{};
  RawKey() = default;
  RawKey(const RawKey&) = default;
  RawKey& operator=(const RawKey&) = default;
  ~RawKey();
};

// PBKDF2-HMAC-SHA512, 256,000 iterations, 32 bytes: the engine's own derivation
// of a passphrase with the file's salt. Nothing when the derivation fails or
// the passphrase is too long for it.
std::optional<RawKey> derive_raw_key(std::string_view passphrase, const Salt& salt);

// The raw key form the engine takes: x'<64 lowercase hex digits>'.
SecretString raw_key_form(const RawKey& key);

// True for a key text already in raw form (begins with x' or X').
bool is_raw_key_text(std::string_view key_text);

// Raw keys per salt, at most four, oldest evicted first. The lock is held for
// the lookup and the derivation, so concurrent openings derive only once.
class DerivedKeyCache {
 public:
  std::optional<RawKey> get_or_derive(const Salt& salt, std::string_view passphrase);
  void remove(const Salt& salt);
  std::size_t size() const;
  // Number of derivations run (for tests and the benchmark).
  std::uint64_t derivations() const;

 private:
  struct Entry {
    Salt salt;
    RawKey key;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
  std::uint64_t derivations_ = 0;
};

// The key record shared by every store of one workspace key.
struct KeyRecord {
  SecretString key_text;
  DerivedKeyCache cache;
  explicit KeyRecord(SecretString text) : key_text(std::move(text)) {}
};

}  // namespace velk::graph
