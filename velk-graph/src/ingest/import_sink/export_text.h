#pragma once
// Text helpers of the export reader: UTF-8 cuts, Unicode white-space trim and
// collapse, Unicode lower case, and the Telegram user id form.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velk::graph::import_sink {

// The longest prefix of at most `limit` bytes that ends on a character
// boundary of valid UTF-8.
std::string_view cut_utf8(std::string_view text, std::size_t limit);
// `text` without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
// The trimmed text, or none when nothing is left.
std::optional<std::string_view> non_blank(std::string_view text);
// The non-empty pieces between runs of Unicode white space, joined by one space.
std::string collapse_whitespace(std::string_view text);
// The Unicode lower-case mapping of the whole text (ICU, root locale).
std::string unicode_lower(std::string_view text);
// `text` when it is at least 4 bytes and begins with "user"; else "user" + text.
std::string telegram_user_external_id(std::string_view text);
// "username:" + lower-cased name, or empty when the name is empty.
std::string username_external_id(std::string_view name);

}  // namespace velk::graph::import_sink
