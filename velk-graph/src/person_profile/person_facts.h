#pragma once
// Person facts: one atomic statement about a person with where it came from,
// how sure the system is, when it held, and up to eight evidence locators.
// A fact's identity is its key: facet, kind, normalised value and extractor.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

enum class FactFacet : std::uint8_t { identity, role, capability, interest, need, offer, context, commitment };
enum class FactOrigin : std::uint8_t { typed, derived, llm, owner };
// A lower code is the stronger status.
enum class FactStatus : std::uint8_t { confirmed, inferred, superseded, rejected };
// The writers produce the first seven; the others are admitted by the table
// and read back like any other.
enum class FactLocatorKind : std::uint8_t {
  message_revision,
  gmail_revision,
  source_row,
  identity_attribute,
  vcard,
  address_book,
  owner,
  apple_message,
  apple_call,
  calendar_event,
};

std::string_view fact_facet_text(FactFacet facet);
std::string_view fact_origin_text(FactOrigin origin);
std::string_view fact_status_text(FactStatus status);
std::string_view fact_locator_kind_text(FactLocatorKind kind);

inline constexpr std::size_t kMaxFactEvidence = 8;
inline constexpr std::size_t kMaxNormalizedFactBytes = 512;
inline constexpr std::size_t kMaxFactLocatorBytes = 512;

struct FactEvidence {
  FactLocatorKind locator_kind = FactLocatorKind::message_revision;
  std::string locator;
  std::optional<std::uint64_t> quote_start;
  std::optional<std::uint64_t> quote_end;
  std::optional<std::string> quote_sha256;
  bool operator==(const FactEvidence&) const = default;
};

struct FactDraft {
  FactFacet facet = FactFacet::identity;
  std::string kind;
  std::string value;
  FactOrigin origin = FactOrigin::derived;
  FactStatus status = FactStatus::inferred;
  std::string extractor;
  std::optional<double> confidence;
  std::optional<std::int64_t> as_of;
  std::optional<std::int64_t> first_seen;
  std::optional<std::int64_t> last_seen;
  std::vector<FactEvidence> evidence;
};

struct PersonFact {
  std::int64_t id = 0;
  FactFacet facet = FactFacet::identity;
  std::string kind;
  std::string value;
  std::string normalized;
  FactOrigin origin = FactOrigin::derived;
  std::string extractor;
  FactStatus status = FactStatus::inferred;
  std::optional<double> confidence;
  std::optional<std::int64_t> as_of;
  std::optional<std::int64_t> first_seen;
  std::optional<std::int64_t> last_seen;
  std::string fact_key;
  std::vector<FactEvidence> evidence;
  bool operator==(const PersonFact&) const = default;
};

// The matching form of a text: NFKC, full lower case, "ё" as "е", white space
// runs as one space and none at the ends, at most 512 bytes cut on a
// character boundary. Never fails.
std::string normalize_fact_text(std::string_view text);

// Lowercase hexadecimal SHA-256 of the four texts joined by 0x1F.
std::string compute_fact_key(FactFacet facet, std::string_view kind, std::string_view normalized,
                             std::string_view extractor);

// Merges drafts by key and inserts them (with their evidence) in ascending
// key order; the number of facts inserted. Only inserts: the caller removes
// what the new set replaces first.
StoreResult<std::int64_t> write_person_facts(Connection& connection, std::int64_t person_id,
                                             std::span<const FactDraft> drafts, std::int64_t now);

// Every fact of the person, by facet, kind and key, each with its evidence in
// order. A stored text outside the enumerations is "schema_error".
StoreResult<std::vector<PersonFact>> load_person_facts_with_evidence(Connection& connection, std::int64_t person_id);

// The fingerprint of a fact list: SHA-256 over the sorted "key|status" lines.
std::string person_facts_digest(std::span<const PersonFact> facts);

}  // namespace velk::graph
