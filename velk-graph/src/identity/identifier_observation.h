#pragma once
// Recording what a source says an identity's identifiers are: the shared
// `identifier` row (kind and normalised value) and the identity's
// `identity_identifier` observation of it, written once per identity,
// provenance and observation key; and the generic-by-frequency flag of
// identifiers that several distinct people carry.
//
// Values are stored in the shared identifier normal forms. A phone is read
// with the observation's own source region; WhatsApp phone ids and
// Telegram's live contacts carry full international numbers. (Importers that
// know more about a number's region, the address books and message
// databases of the desktop platform, are not part of this build.)
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "identity-resolution/src/normalize/identifier.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

using velk::identity::IdentifierKind;
using velk::identity::identifier_kind_text;

// Region codes in index order (0 to 24).
inline constexpr const auto& kIdentifierRegionCodes = velk::identity::kSupportedRegionCodes;

inline constexpr std::int64_t kIdentifierNormVersion = 2;

struct IdentifierObservation {
  std::optional<std::int64_t> observed_at;  // Unix seconds
  std::optional<std::int64_t> valid_to;     // Unix seconds; none while current
  std::string identity_public_id;           // 1 to 256 bytes
  std::string display_value;                // at most 512 bytes; normalised by kind
  std::string label;  // "personal", "work", "other", "unknown", "mobile", "iphone", "home", "main" or "custom"
  std::string provenance;                   // "live", "owner" or "archive"
  std::string observation_key;              // 1 to 512 bytes
  std::optional<std::string> artifact_id;
  bool policy_generic = false;              // the caller's own verdict; role addresses are generic anyway
  IdentifierKind kind = IdentifierKind::twitter_user_url;
  std::optional<std::uint8_t> source_region;  // index into kIdentifierRegionCodes; phones only
};

// What an importer knows of a phone number's region beyond the observation:
// the digits are a full international number, the number's own region (it
// must equal the observation's), and a region suggested by context.
struct PhoneRegionContext {
  bool international_digits = false;
  std::optional<std::uint8_t> source_region;
  std::optional<std::uint8_t> hint_region;
};

// Records one observation and gives the id of the identifier when a new
// observation row was written. Nothing when the same observation (same key,
// same values) is already stored or the value is not a valid identifier of
// its kind. Invalid input, an unknown identity, or a different observation
// already stored under the key: "invalid_selection", nothing written. Runs
// inside the caller's transaction.
// A hint region needs the origin "owner_home" or "locale"; without one the
// origin is absent or "postal", and "postal" needs a source region. Kinds
// other than phone take no region context at all.
StoreResult<std::optional<std::int64_t>> record_identifier_observation(
    Connection& connection, const IdentifierObservation& observation,
    const std::optional<PhoneRegionContext>& context = std::nullopt,
    std::optional<std::string_view> region_origin = std::nullopt);

// Identifier ids touched by a write.
using ChangedIdentifiers = std::set<std::int64_t>;

// For each identifier of the set (ascending): it is generic by frequency when
// its current observers include more than one distinct address-book card
// (the card's dedup key, else the identity's external id) or, on one of
// telegram, whatsapp, linkedin, twitter and facebook, more than one distinct
// stable identity external id. Writes `frequency_generic` where it changes,
// then advances the source change sequence once as a covered write. An
// empty set does nothing.
StoreStatus refresh_identifier_frequency(Connection& connection, const ChangedIdentifiers& identifiers);

}  // namespace velk::graph
