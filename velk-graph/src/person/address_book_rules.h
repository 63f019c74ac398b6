#pragma once
// The two resolver rules that may merge persons only while the owner's
// policy allows them and their evidence still holds at the moment of the
// merge: one current address-book card (R10) and one non-generic e-mail
// address with the same full name on two platforms (R11). Also the re-check
// of a person's card links after a plan was applied. Everything runs inside
// the caller's transaction.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

inline constexpr std::size_t kMaxCardEvidenceIds = 256;

// The identity's display name as e-mail-name matching compares it; none when
// it has no such key. Supplied by the identity store.
using EmailNameKey = std::function<StoreResult<std::optional<std::string>>(Connection&, std::int64_t identity_id)>;

// One manual card's latest owner-typed value of a field.
struct ManualCardValue {
  std::int64_t identity_id = 0;
  std::int64_t observation_id = 0;
  std::string value;
  bool operator==(const ManualCardValue&) const = default;
};

// Per manual card of the person (by identity id), its latest owner value of
// the field; cards whose latest value is empty are left out.
StoreResult<std::vector<ManualCardValue>> load_manual_card_values(Connection& connection, std::int64_t person_id,
                                                                  std::string_view field);

// The owner typed different display names (or organisations) into the two
// persons' manual cards.
StoreResult<bool> manual_card_attributes_conflict(Connection& connection, std::int64_t person_a, std::int64_t person_b);

// The evidence ids when they all lie on one current human card of the two
// persons and nothing the owner typed contradicts the merge.
StoreResult<std::vector<std::int64_t>> check_address_book_card_evidence(Connection& connection, std::int64_t person_a,
                                                                        std::int64_t person_b,
                                                                        std::span<const std::int64_t> evidence_ids);

StoreResult<PersonRow> merge_by_address_book_card(Connection& connection, std::int64_t person_a, std::int64_t person_b,
                                                  const MergeBasis& basis, std::span<const std::int64_t> evidence_ids);

// `evidence_ids`: the shared identifier, then the two observations. Without
// a name key for either identity the merge is refused.
StoreResult<PersonRow> merge_by_email_name(Connection& connection, std::int64_t person_a, std::int64_t person_b,
                                           const MergeBasis& basis, std::span<const std::int64_t> evidence_ids,
                                           const EmailNameKey& email_name_key);

// Replaces the person's card links whose evidence is no longer among the
// given observation ids.
StoreStatus recheck_address_book_links(Connection& connection, std::int64_t person_id,
                                       std::span<const std::int64_t> evidence_ids);

}  // namespace velk::graph
