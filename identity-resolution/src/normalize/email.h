#pragma once
// The normal form of e-mail addresses: two identities share an address
// exactly when their normal forms are equal.
#include <optional>
#include <string>
#include <string_view>

namespace velk::identity {

struct NormalizedEmail {
  std::string text;      // local part, "@", domain; ASCII lower-case
  bool generic = false;  // a role mailbox ("info", "support", ...)
};

inline constexpr std::size_t kEmailMaxBytes = 254;

// The normal form of an address, or nothing when the text is not one.
// Google consumer addresses lose their dots and "+" tag and move to the
// primary domain; every other domain keeps its local part whole.
std::optional<NormalizedEmail> normalize_email(std::string_view text);

}  // namespace velk::identity
