#pragma once
// Descriptive attributes sources report about an identity (names,
// organisation, dates, places), kept as append-only observations keyed per
// identity, provenance and observation key so that a re-import writes
// nothing; the owner's own card edits; and two archive writers: a biography
// as an account observation, and the date a card entered an address book.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

inline constexpr std::size_t kMaxAttributeValueBytes = 16384;

// The fields the general recorder accepts (the table knows more; those are
// written by their own writers).
inline constexpr std::array<std::string_view, 15> kRecordableAttributeFields = {
    "display_name", "given_name", "family_name", "nickname",    "phonetic_name",
    "maiden_name",  "organization", "department", "job_title",  "headline",
    "birthday",     "anniversary",  "postal_city", "postal_country", "connected_on"};

// The field is one the general recorder takes and the value is at most 16384
// bytes and not blank.
bool recordable_attribute(std::string_view field, std::string_view value);

struct AttributeObservation {
  std::optional<std::int64_t> as_of;
  std::string identity_public_id;  // 1 to 256 bytes
  std::string field;
  std::string value;  // at most 16384 bytes, not blank; stored untrimmed
  std::string provenance;  // "live", "owner" or "archive"
  std::string observation_key;  // 1 to 512 bytes
  std::optional<std::string> artifact_id;
  std::int64_t recorded_at = 0;
};

// True when a row was inserted, false when the same observation is already
// stored under its key. Invalid input, an unknown identity or another
// observation under the same key: "invalid_selection", nothing written.
StoreResult<bool> record_attribute_observations(Connection& connection, const AttributeObservation& observation);

// One slot of an owner's card edit: a field and, when the owner gave one, the
// new value (an empty value after trimming clears the field).
struct OwnerAttributeEdit {
  std::optional<std::string> field;
  std::optional<std::string> value;
};

// Applies up to four edits of the owner to the card identity's attributes;
// true when anything was written. A slot without a field ends the walk.
StoreResult<bool> apply_owner_card_attribute_edits(Connection& connection, std::int64_t identity_id,
                                                   const std::array<OwnerAttributeEdit, 4>& edits);

// The newest owner observation of the identity (which must belong to the
// person) with exactly this field and value.
StoreResult<std::optional<std::int64_t>> find_owner_attribute_observation(Connection& connection,
                                                                          std::string_view identity_public_id,
                                                                          std::int64_t person_id,
                                                                          std::string_view field,
                                                                          std::string_view value);

// The subject's biography from an export, once per artifact (an artifact
// without a digest records nothing).
StoreResult<bool> record_archive_bio(Connection& connection, std::int64_t account_id, std::string_view subject,
                                     std::string_view value, std::string_view artifact_id);

// The time the card was added to the address book, once per artifact.
StoreResult<bool> record_address_book_added_on(Connection& connection, std::int64_t identity_id,
                                               std::int64_t added_at, std::string_view artifact_id);

}  // namespace velk::graph
