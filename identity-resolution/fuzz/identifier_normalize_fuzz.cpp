// libFuzzer target for the identifier normal forms and name keys. Besides
// "no crash, no sanitizer report" it checks the properties callers rely on:
// a normal form normalises again to itself, and keys are never empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "identity-resolution/src/names/name_keys.h"
#include "identity-resolution/src/normalize/email.h"
#include "identity-resolution/src/normalize/identifier.h"
#include "identity-resolution/src/normalize/phone.h"
#include "identity-resolution/src/normalize/profile_url.h"

namespace {

using namespace velk::identity;

void require(bool condition) {
  if (!condition) std::abort();
}

void check_idempotent(IdentifierKind kind, std::string_view text) {
  auto once = normalize_identifier(kind, text, std::nullopt);
  if (!once) return;
  require(!once->value_norm.empty());
  auto twice = normalize_identifier(kind, once->value_norm, std::nullopt);
  require(twice && twice->value_norm == once->value_norm);
}

void check_key(const std::optional<std::string>& key) {
  if (key) require(!key->empty() && key->front() != ' ' && key->back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto hint_byte = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::optional<SupportedRegion> hint;
  if (hint_byte < kSupportedRegionCodes.size()) hint = static_cast<SupportedRegion>(hint_byte);
  auto phone = normalize_phone(text, hint);
  if (!std::holds_alternative<PhoneRejected>(phone)) {
    auto key = format_phone_key(phone);
    require(!key.empty() && !phone_nsn_key(phone).empty());
    // A stored key never gets worse when normalised again without a hint.
    require(format_phone_key(normalize_phone(key, std::nullopt)) == key);
  }
  PhoneRegionVote vote;
  vote_phone_region(vote, text);
  (void)region_of_e164(text);
  (void)is_phone_region_code(text);

  for (auto kind : {IdentifierKind::email, IdentifierKind::telegram_user, IdentifierKind::telegram_username,
                    IdentifierKind::linkedin_url, IdentifierKind::twitter_user_url,
                    IdentifierKind::facebook_user_url}) {
    check_idempotent(kind, text);
  }
  if (auto link = parse_telegram_link(text)) require(!link->value.empty());
  (void)fold_name_for_match(text);

  check_key(exact_name_key(text));
  check_key(translit_name_key(text));
  check_key(variant_name_key(text));
  NameSet set{std::string(text), {}};
  (void)compare_name_pair(set, set);
  return 0;
}
