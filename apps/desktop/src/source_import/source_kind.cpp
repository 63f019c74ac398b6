#include "apps/desktop/src/source_import/source_kind.h"

#include <array>
#include <utility>

namespace velk::desktop::source_import {
namespace {

constexpr std::array<std::pair<SourceKind, std::string_view>, 10> kTexts = {{
    {SourceKind::telegram, "telegram"},
    {SourceKind::linkedin, "linkedin"},
    {SourceKind::facebook, "facebook"},
    {SourceKind::twitter, "twitter"},
    {SourceKind::gmail, "gmail"},
    {SourceKind::whatsapp, "whatsapp"},
    {SourceKind::vcard, "vcard"},
    {SourceKind::apple, "apple"},
    {SourceKind::backup, "backup"},
    {SourceKind::none, "none"},
}};

}  // namespace

std::string_view source_kind_text(SourceKind kind) {
  for (const auto& [k, text] : kTexts) {
    if (k == kind) return text;
  }
  return "none";
}

std::string_view source_kind_display(SourceKind kind) {
  switch (kind) {
    case SourceKind::telegram: return "Telegram";
    case SourceKind::linkedin: return "LinkedIn";
    case SourceKind::facebook: return "Facebook";
    case SourceKind::twitter: return "Twitter";
    case SourceKind::gmail: return "Gmail";
    case SourceKind::whatsapp: return "WhatsApp";
    case SourceKind::vcard: return "VCard";
    case SourceKind::apple: return "Apple";
    case SourceKind::backup: return "Backup";
    case SourceKind::none: break;
  }
  return "None";
}

std::optional<SourceKind> source_kind_from_text(std::string_view text) {
  for (const auto& [k, t] : kTexts) {
    if (t == text && k != SourceKind::none) return k;
  }
  return std::nullopt;
}

}  // namespace velk::desktop::source_import
