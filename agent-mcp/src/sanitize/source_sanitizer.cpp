#include "agent-mcp/src/sanitize/source_sanitizer.h"

#include "agent-mcp/src/sanitize/digit_runs.h"
#include "agent-mcp/src/sanitize/secret_spans.h"
#include "agent-mcp/src/sanitize/unicode_text.h"

namespace velk::agent {
namespace {

constexpr std::array<std::string_view, 8> kPlaceholderLetters = {"PERSON", "ADDRESS", "EMAIL",   "PHONE",
                                                                 "URL",    "DATE",    "ACCOUNT", "SECRET"};
constexpr std::u32string_view kRedactedMark32 = U"[redacted]";

ToolError budget_error() { return new_tool_error(tool_code::invalid_argument, kOutputBudgetMessage); }

class NoDetection final : public PrivateValuePass {
 public:
  std::optional<std::string> replace_private_values(std::string_view text, const RedactionPolicy&,
                                                    PlaceholderTable&) const override {
    return std::string(text);
  }
};

// Pass A: private values, under the shared table when the policy is the one
// it was set up for, else under a table of this call alone.
std::optional<std::string> replace_private_values(const SourceSanitizer& sanitizer, std::string_view text,
                                                  const RedactionPolicy& policy) {
  if (!sanitizer.private_values) return std::string(text);
  if (sanitizer.shared_placeholders && policy == sanitizer.table_policy) {
    std::lock_guard lock(sanitizer.shared_placeholders->mutex);
    auto& table = sanitizer.shared_placeholders->table;
    if (!table || table->category_mask() != policy.category_mask) table.emplace(policy.category_mask);
    return sanitizer.private_values->replace_private_values(text, policy, *table);
  }
  PlaceholderTable own(policy.category_mask);
  return sanitizer.private_values->replace_private_values(text, policy, own);
}

bool term_is_redacted(const SourceSanitizer& sanitizer, std::u32string_view term, std::uint8_t mask) {
  const auto found = lookup_private_term(sanitizer, encode_utf8(term));
  if (!found) return false;
  return *found == kAlwaysRedactedTerm || (*found < 8 && (mask & (1u << *found)) != 0);
}

// Pass B: secret-like tokens whole, private terms one by one.
std::u32string redact_tokens(const SourceSanitizer& sanitizer, std::u32string_view text, std::uint8_t mask,
                             bool& redacted) {
  std::u32string out;
  out.reserve(text.size());
  const bool has_terms = !sanitizer.private_terms.empty();
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t token_end = i;
    while (token_end < text.size() && !is_white_space(text[token_end])) ++token_end;
    const std::u32string_view token = text.substr(i, token_end - i);
    if (redact_secret_spans(token, mask)) {
      out += kRedactedMark32;
      redacted = true;
    } else {
      std::size_t k = 0;
      while (k < token.size()) {
        if (!is_term_char(token[k])) {
          out.push_back(token[k++]);
          continue;
        }
        std::size_t run_end = k;
        while (run_end < token.size() && is_term_char(token[run_end])) ++run_end;
        const std::u32string_view term = token.substr(k, run_end - k);
        if (has_terms && term_is_redacted(sanitizer, term, mask)) {
          out += kRedactedMark32;
          redacted = true;
        } else {
          out += term;
        }
        k = run_end;
      }
    }
    i = token_end;
    while (i < text.size() && is_white_space(text[i])) out.push_back(text[i++]);
  }
  return out;
}

// Pass C: identifier-like number runs, when phone or account numbers are
// redacted.
std::u32string redact_number_runs(std::u32string_view text, std::uint8_t mask, bool& redacted) {
  if ((mask & (kPrivatePhoneBit | kAccountNumberBit)) == 0) return std::u32string(text);
  const bool dates = (mask & kPrivateDateBit) == 0;
  const auto runs = find_digit_runs(text, dates, /*placeholders=*/true);
  std::u32string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const auto& run : runs) {
    const bool remove =
        run.kind == DigitRunKind::mixed || (run.kind == DigitRunKind::number && run.digits > 6);
    if (!remove) continue;
    out.append(text.substr(copied, run.start - copied));
    out += kRedactedMark32;
    if (is_white_space(text[run.end - 1])) out.push_back(U' ');
    copied = run.end;
    redacted = true;
  }
  out.append(text.substr(copied));
  return out;
}

void insert_term(std::set<std::string>& terms, std::u32string_view term) {
  std::string written = encode_utf8(term);
  if (written.size() > kMaxTermBytes) return;
  // Lower case can make a term longer: a form over the limit is left out
  // too, or the identifier lookup would refuse the whole answer.
  std::string lowered = lower_case(written);
  terms.insert(std::move(written));
  if (lowered.size() <= kMaxTermBytes) terms.insert(std::move(lowered));
}

}  // namespace

nlohmann::ordered_json safe_text_json(const SafeText& value) {
  nlohmann::ordered_json out;
  out["text"] = value.text;
  out["redacted"] = value.redacted;
  out["text_truncated"] = value.text_truncated;
  return out;
}

std::string PlaceholderTable::placeholder_for(std::string_view value, int category) {
  if (auto it = placeholders_.find(value); it != placeholders_.end()) return it->second;
  const auto index = static_cast<std::size_t>(category) % kPlaceholderLetters.size();
  std::string placeholder = "[";
  placeholder.append(kPlaceholderLetters[index]).append("_").append(std::to_string(++next_[index])).append("]");
  placeholders_.emplace(std::string(value), placeholder);
  return placeholder;
}

std::shared_ptr<const PrivateValuePass> no_private_value_detection() {
  static const auto instance = std::make_shared<const NoDetection>();
  return instance;
}

std::optional<std::uint8_t> lookup_private_term(const SourceSanitizer& sanitizer, std::string_view term) {
  if (auto it = sanitizer.private_terms.find(term); it != sanitizer.private_terms.end()) return it->second;
  if (auto it = sanitizer.private_terms.find(lower_case(term)); it != sanitizer.private_terms.end()) {
    return it->second;
  }
  return std::nullopt;
}

ToolResult<std::set<std::string>> collect_sanitizer_terms(std::span<const std::string_view> texts,
                                                          std::size_t term_limit) {
  std::size_t total = 0;
  for (auto text : texts) {
    // `total` never passes the limit, so the subtraction cannot wrap.
    if (text.size() > kMaxSourceTextBytes - total) return tool_fail(budget_error());
    total += text.size();
  }
  std::set<std::string> terms;
  for (auto text : texts) {
    const std::u32string chars = decode_utf8_lossy(text);
    std::size_t i = 0;
    while (i < chars.size()) {
      if (!is_term_char(chars[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < chars.size() && is_term_char(chars[end])) ++end;
      insert_term(terms, std::u32string_view(chars).substr(i, end - i));
      if (terms.size() > term_limit) return tool_fail(budget_error());
      i = end;
    }
  }
  return terms;
}

ToolResult<SafeText> sanitize_source_text(const SourceSanitizer& sanitizer, std::string_view text,
                                          std::size_t max_chars, const RedactionPolicy& policy) {
  if (max_chars > kMaxSanitizeChars || text.size() > kMaxSourceTextBytes) return tool_fail(budget_error());
  // Every pass sees valid text: broken sequences are U+FFFD from here on.
  const std::string valid = valid_utf8(text);
  auto text_a = replace_private_values(sanitizer, valid, policy);
  if (!text_a) return tool_fail(budget_error());
  SafeText out;
  out.redacted = *text_a != valid;

  const std::u32string chars_a = decode_utf8_lossy(*text_a);
  const std::u32string chars_b = redact_tokens(sanitizer, chars_a, policy.category_mask, out.redacted);
  const std::u32string chars_c = redact_number_runs(chars_b, policy.category_mask, out.redacted);

  out.text_truncated = chars_c.size() > max_chars;
  out.text = encode_utf8(std::u32string_view(chars_c).substr(0, std::min(max_chars, chars_c.size())));
  return out;
}

}  // namespace velk::agent
