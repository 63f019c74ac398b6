#include "velk-graph/src/storage/key_material.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace velk::graph {

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    wipe();
    value_ = other.value_;
  }
  return *this;
}

SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = std::move(other.value_);
    other.wipe();
  }
  return *this;
}

void SecretString::wipe() {
  if (!value_.empty()) OPENSSL_cleanse(value_.data(), value_.size());
  value_.clear();
}

RawKey::~RawKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

std::optional<RawKey> derive_raw_key(std::string_view passphrase, const Salt& salt) {
  if (passphrase.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  RawKey key;
  int ok = PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt.data(),
                             static_cast<int>(salt.size()), kKdfIterations, EVP_sha512(),
                             static_cast<int>(key.bytes.size()), key.bytes.data());
  if (ok != 1) return std::nullopt;
  return key;
}

SecretString raw_key_form(const RawKey& key) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(3 + 2 * kRawKeyBytes);
  text += "x'";
  for (std::uint8_t b : key.bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 0xf];
  }
  text += '\'';
  return SecretString(std::move(text));
}

bool is_raw_key_text(std::string_view key_text) {
  return key_text.size() >= 2 && (key_text[0] == 'x' || key_text[0] == 'X') && key_text[1] == '\'';
}

std::optional<RawKey> DerivedKeyCache::get_or_derive(const Salt& salt, std::string_view passphrase) {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.salt == salt) return entry.key;
  }
  auto derived = derive_raw_key(passphrase, salt);
  if (!derived) return std::nullopt;
  ++derivations_;
  if (entries_.size() >= kDerivedKeyCacheEntries) entries_.pop_front();  // RawKey zeroes itself
  entries_.push_back(Entry{salt, *derived});
  return derived;
}

void DerivedKeyCache::remove(const Salt& salt) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->salt == salt) {
      entries_.erase(it);
      return;
    }
  }
}

std::size_t DerivedKeyCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::uint64_t DerivedKeyCache::derivations() const {
  std::lock_guard lock(mutex_);
  return derivations_;
}

}  // namespace velk::graph
