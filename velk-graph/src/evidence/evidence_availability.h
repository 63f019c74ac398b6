#pragma once
// Whether one evidence reference may still be shown about a person: the
// message or mail behind it must be current, complete, not deleted, tied to
// the person, and allowed by the reader's source scope.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/evidence/evidence_rules.h"

namespace velk::graph {

class Connection;

// Kinds the check knows: a message revision, a mail revision, and a kind
// that needs no source check; every other kind carries no checkable source.
inline constexpr std::uint8_t kEvidenceKindMessageRevision = 1;
inline constexpr std::uint8_t kEvidenceKindMailRevision = 2;
inline constexpr std::uint8_t kEvidenceKindUnchecked = 6;
inline constexpr std::uint8_t kEvidenceKindCount = 12;

struct TypedEvidenceItem {
  std::uint8_t kind = 0;
  std::string id;
};

inline constexpr std::string_view kEvidenceAvailable = "available";
inline constexpr std::string_view kEvidenceUnverified = "unverified_source";
inline constexpr std::string_view kEvidenceMessageWithheld = "message_content_withheld";
inline constexpr std::string_view kEvidenceMailWithheld = "mail_content_withheld";

// Nothing when the item is available, else its refusal code. A failing
// query counts as "not visible". Runs in the caller's read transaction.
std::optional<std::string_view> evidence_availability_code(const TypedEvidenceItem& item,
                                                           const EvidenceSourceScope& scope, Connection& connection,
                                                           bool strict, std::string_view person_public_id);

// The first refusal of `items` (checked in order, not strictly), or "available".
std::string_view first_unavailable_evidence(std::span<const TypedEvidenceItem> items,
                                            const EvidenceSourceScope& scope, Connection& connection,
                                            std::string_view person_public_id);

// A revision id: an optionally signed decimal integer that fits 64 bits,
// optionally after `prefix`.
std::optional<std::int64_t> parse_revision_id(std::string_view text, std::string_view prefix);

}  // namespace velk::graph
