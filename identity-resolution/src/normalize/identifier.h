#pragma once
// Identifier kinds and the one entry point that normalises a raw value of a
// kind; the Telegram normal forms and the Telegram link parser; the folding
// of personal names compared as plain text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "identity-resolution/src/normalize/phone.h"

namespace velk::identity {

enum class IdentifierKind : std::uint8_t {
  phone = 0,
  email = 1,
  telegram_user = 2,
  telegram_username = 3,
  linkedin_url = 4,
  twitter_user_url = 5,
  facebook_user_url = 6,
};

// The stored text of a kind ("phone", "email", ...).
std::string_view identifier_kind_text(IdentifierKind kind);

// The kind a stored text names, or nothing.
std::optional<IdentifierKind> parse_identifier_kind(std::string_view text);

struct NormalizedIdentifier {
  std::string value_norm;
  bool generic = false;
  bool operator==(const NormalizedIdentifier&) const = default;
};

// The normal form of a raw value of `kind`, or nothing when it is not an
// identifier of that kind. The region hint is used for phones only.
std::optional<NormalizedIdentifier> normalize_identifier(IdentifierKind kind, std::string_view raw,
                                                         std::optional<SupportedRegion> phone_hint);

// A positive 64-bit decimal user id, leading zeros dropped.
std::optional<std::string> normalize_telegram_user_id(std::string_view text);

// A user name of 1 to 32 ASCII letters, digits or "_" (one leading "@"
// removed), in ASCII lower-case.
std::optional<std::string> normalize_telegram_username(std::string_view text);

struct TelegramLinkIdentifier {
  IdentifierKind kind = IdentifierKind::telegram_username;  // telegram_user or telegram_username
  std::string value;
  bool operator==(const TelegramLinkIdentifier&) const = default;
};

// A "telegram:" reference (number or user name) or a short link to a user
// name, as found on address-book cards; nothing for anything else.
std::optional<TelegramLinkIdentifier> parse_telegram_link(std::string_view text);

// Words joined by single spaces (no space at either end), full Unicode lower
// case in the root locale.
std::string fold_words_lower(std::string_view text);

// As `fold_words_lower`, with "ё" as "е".
std::string fold_name_for_match(std::string_view text);

}  // namespace velk::identity
