#pragma once
// The all-or-nothing judgement of one white-space-delimited token: tokens
// that look like credentials, paths, control sequences or long machine
// strings are always removed; links and e-mail addresses follow the owner's
// redaction categories.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velk::agent {

// Category bits read here: 2 private_email, 4 private_url.
bool redact_secret_spans(std::u32string_view token, std::uint8_t category_mask);
bool redact_secret_spans(std::string_view token_utf8, std::uint8_t category_mask);

// Present, non-empty and only ASCII digits and ASCII punctuation.
bool is_digits_or_ascii_punct(std::optional<std::u32string_view> text);
// A piece between non-letters/numbers of at least 40 bytes, all ASCII.
bool has_long_ascii_alnum_run(std::u32string_view token);

}  // namespace velk::agent
