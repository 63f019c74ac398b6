#include "native/src/keychain/secret_bytes.h"

#include <cstring>

namespace velk::native {

void wipe_string(std::string& text) {
  // Volatile stores so the compiler cannot drop them as dead writes.
  volatile char* bytes = text.data();
  for (std::size_t i = text.size(); i < text.capacity(); ++i) bytes[i] = 0;
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
  text.shrink_to_fit();
}

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    wipe();
    value_ = other.value_;
  }
  return *this;
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept : value_(std::move(other.value_)) { other.wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    value_ = std::move(other.value_);
    other.wipe();
  }
  return *this;
}

std::string SecretBytes::release() && {
  std::string out = std::move(value_);
  wipe();
  return out;
}

void SecretBytes::wipe() { wipe_string(value_); }

}  // namespace velk::native
