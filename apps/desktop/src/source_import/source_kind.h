#pragma once
// The source of an import, a claim or a runtime task, and its stored text.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velk::desktop::source_import {

enum class SourceKind : std::uint8_t {
  telegram = 0,
  linkedin = 1,
  facebook = 2,
  twitter = 3,
  gmail = 4,
  whatsapp = 5,
  vcard = 6,
  apple = 7,
  backup = 8,
  none = 255,
};

// "telegram", "linkedin", ... as stored and shown; "none" for 255.
std::string_view source_kind_text(SourceKind kind);
std::optional<SourceKind> source_kind_from_text(std::string_view text);
// "Telegram", "LinkedIn", ... as account keys and claim labels write them.
std::string_view source_kind_display(SourceKind kind);

}  // namespace velk::desktop::source_import
