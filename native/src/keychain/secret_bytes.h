#pragma once
// A byte buffer for secrets read from or written to the keychain. Its whole
// allocation (spare capacity included) is zeroed before it is released, so a
// secret never stays behind in freed memory.
#include <string>
#include <string_view>

namespace velk::native {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view bytes) : value_(bytes) {}
  explicit SecretBytes(std::string&& bytes) noexcept : value_(std::move(bytes)) {}
  ~SecretBytes() { wipe(); }
  SecretBytes(const SecretBytes& other) : value_(other.value_) {}
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;

  std::string_view view() const { return value_; }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }

  // Hands the bytes over to a new owner (who takes the duty to wipe them).
  std::string release() &&;
  // Zeroes the spare capacity, then every byte, and frees the buffer.
  void wipe();

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) { return a.value_ == b.value_; }

 private:
  std::string value_;
};

// Zeroes the spare capacity of `text`, then each of its bytes, and frees it.
void wipe_string(std::string& text);

}  // namespace velk::native
