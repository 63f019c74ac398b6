#pragma once
// The replacement-mode sanitiser every graph text passes before it enters an
// agent answer: private values become placeholders, secret-like tokens and
// private terms "[redacted]", identifier-like number runs "[redacted]", and
// the result is cut to the field's character budget.
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent-mcp/src/tool_error.h"

namespace velk::agent {

// Categories by bit: 0 private_person, 1 private_address, 2 private_email,
// 3 private_phone, 4 private_url, 5 private_date, 6 account_number, 7 secret.
inline constexpr std::uint8_t kPrivatePersonBit = 1u << 0;
inline constexpr std::uint8_t kPrivateEmailBit = 1u << 2;
inline constexpr std::uint8_t kPrivatePhoneBit = 1u << 3;
inline constexpr std::uint8_t kPrivateUrlBit = 1u << 4;
inline constexpr std::uint8_t kPrivateDateBit = 1u << 5;
inline constexpr std::uint8_t kAccountNumberBit = 1u << 6;
// Every category but private_date.
inline constexpr std::uint8_t kDefaultCategoryMask = 0xDF;
// A private term redacted whatever the mask.
inline constexpr std::uint8_t kAlwaysRedactedTerm = 255;

inline constexpr std::size_t kMaxSanitizeChars = 8000;
inline constexpr std::size_t kMaxSourceTextBytes = 262144;
inline constexpr std::size_t kMaxTermBytes = 512;
inline constexpr std::size_t kSourceTermLimit = 262144;
inline constexpr std::size_t kExcerptTermLimit = 4096;

inline constexpr std::string_view kRedactedMark = "[redacted]";
inline constexpr std::string_view kOutputBudgetMessage = "Source text exceeds the safe output budget.";

struct RedactionPolicy {
  std::uint64_t revision = 0;
  std::uint8_t category_mask = kDefaultCategoryMask;
  bool operator==(const RedactionPolicy&) const = default;
};

struct SafeText {
  std::string text;
  bool redacted = false;
  bool text_truncated = false;
  bool operator==(const SafeText&) const = default;
};
// {"text","redacted","text_truncated"} in that order.
nlohmann::ordered_json safe_text_json(const SafeText& value);

// Pairs each private value with its placeholder, so that one value shows the
// same placeholder everywhere it is met; set up for one category mask.
class PlaceholderTable {
 public:
  explicit PlaceholderTable(std::uint8_t category_mask) : category_mask_(category_mask) {}
  std::uint8_t category_mask() const { return category_mask_; }
  // The value's placeholder, "[" + category letters + "_" + n + "]"; a new
  // value of the category gets the next number.
  std::string placeholder_for(std::string_view value, int category);
  std::size_t size() const { return placeholders_.size(); }

 private:
  std::uint8_t category_mask_;
  std::map<std::string, std::string, std::less<>> placeholders_;
  std::array<std::uint32_t, 8> next_{};
};

// The private-value detection of the model input policy. Until it exists in
// this build, `no_private_value_detection` stands in and finds nothing.
class PrivateValuePass {
 public:
  virtual ~PrivateValuePass() = default;
  // The text with each private value under `policy` replaced by its
  // placeholder from `table`; nothing on any failure.
  virtual std::optional<std::string> replace_private_values(std::string_view text, const RedactionPolicy& policy,
                                                            PlaceholderTable& table) const = 0;
};
std::shared_ptr<const PrivateValuePass> no_private_value_detection();

// The placeholder table one answer shares across its texts.
struct SharedPlaceholders {
  std::mutex mutex;
  std::optional<PlaceholderTable> table;
};

// Prepared once per answer.
struct SourceSanitizer {
  RedactionPolicy policy;
  // The revision and mask the shared table was set up for.
  RedactionPolicy table_policy;
  // Term (as written or lower-cased) -> category index, or 255.
  std::map<std::string, std::uint8_t, std::less<>> private_terms;
  std::shared_ptr<SharedPlaceholders> shared_placeholders;  // may be null
  std::shared_ptr<const PrivateValuePass> private_values;   // null: no detection
};

// The term as written, else its lower-cased form.
std::optional<std::uint8_t> lookup_private_term(const SourceSanitizer& sanitizer, std::string_view term);

// The distinct terms of the texts, each as written and lower-cased; terms
// over 512 bytes are skipped. More than 262,144 bytes of text in all, or
// more terms than `term_limit`, is invalid_argument.
ToolResult<std::set<std::string>> collect_sanitizer_terms(std::span<const std::string_view> texts,
                                                          std::size_t term_limit);

// The sanitised text, at most `max_chars` characters. `text` may hold
// invalid UTF-8; the result never does.
ToolResult<SafeText> sanitize_source_text(const SourceSanitizer& sanitizer, std::string_view text,
                                          std::size_t max_chars, const RedactionPolicy& policy);

}  // namespace velk::agent
