#include "velk-graph/src/ingest/import_sink/address_book_rows.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "identity-resolution/src/normalize/phone.h"
#include "velk-graph/src/identity/attribute_observation.h"
#include "velk-graph/src/identity/identifier_observation.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph::import_sink {
namespace {

void append_le64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void append_sized(std::string& out, std::string_view bytes) {
  append_le64(out, bytes.size());
  out.append(bytes);
}

bool alphabetic_or_numeric(UChar32 c) {
  return u_isUAlphabetic(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

StoreResult<std::int64_t> next_counter_occurrence(Connection& connection, std::string_view artifact_id,
                                                  const RowDigest& digest) {
  return connection.query_int64(
      "INSERT INTO import_contact_counter(artifact_id,row_digest,next_occurrence) VALUES(?1,?2,0) "
      "ON CONFLICT(artifact_id,row_digest) DO UPDATE SET next_occurrence=next_occurrence+1 RETURNING next_occurrence",
      artifact_id, BlobView(digest));
}

StoreResult<std::string> identity_public_id(Connection& connection, std::int64_t identity_id) {
  auto text = connection.query_text("SELECT public_id FROM source_identity WHERE id = ?1", identity_id);
  if (!text) return fail(text.error());
  if (!*text) return fail(StoreErrorKind::database_error);
  return std::move(**text);
}

}  // namespace

std::string address_book_digest_name(std::string_view display_name) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(display_name.data(),
                                                                           static_cast<std::int32_t>(display_name.size())));
  text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x0451)), icu::UnicodeString(static_cast<UChar32>(0x0435)));
  text.findAndReplace(icu::UnicodeString(static_cast<UChar32>(0x0401)), icu::UnicodeString(static_cast<UChar32>(0x0415)));
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
  icu::UnicodeString decomposed;
  if (U_SUCCESS(status)) decomposed = nfkd->normalize(text, status);
  if (U_FAILURE(status)) decomposed = text;
  icu::UnicodeString folded;
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    const UChar32 lower = u_tolower(c);
    folded.append(alphabetic_or_numeric(lower) ? lower : static_cast<UChar32>(' '));
  }
  std::string out;
  std::string piece;
  for (std::int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      if (!piece.empty()) {
        if (!out.empty()) out.push_back(' ');
        out += piece;
        piece.clear();
      }
      continue;
    }
    icu::UnicodeString(c).toUTF8String(piece);
  }
  if (!piece.empty()) {
    if (!out.empty()) out.push_back(' ');
    out += piece;
  }
  return out;
}

std::optional<AddressBookRowKey> address_book_row_key(const ContactRow& row) {
  AddressBookRowKey key;
  for (const std::string& text : row.phone_numbers) {
    const auto normal = velk::identity::normalize_phone(text, std::nullopt);
    if (std::holds_alternative<velk::identity::PhoneRejected>(normal)) continue;
    key.phones.emplace(velk::identity::format_phone_key(normal), text);
  }
  if (key.phones.empty()) return std::nullopt;
  for (const auto& part : {row.first_name, row.last_name}) {
    if (!part || part->empty()) continue;
    if (!key.display_name.empty()) key.display_name.push_back(' ');
    key.display_name += *part;
  }
  std::string material("quorve:telegram-address-book-row:v1");
  material.push_back('\0');
  append_sized(material, address_book_digest_name(key.display_name));
  for (const auto& [phone_key, text] : key.phones) append_sized(material, phone_key);
  key.digest = blake3_hash(material);
  return key;
}

StoreResult<std::int64_t> next_seen_occurrence(Connection& connection, const RowDigest& digest) {
  return connection.query_int64(
      "INSERT INTO address_book_import_seen(row_digest,next_occurrence) VALUES(?1,0) ON CONFLICT(row_digest) "
      "DO UPDATE SET next_occurrence=next_occurrence+1 RETURNING next_occurrence",
      BlobView(digest));
}

std::string address_book_identity_external_id(const RowDigest& digest, std::int64_t occurrence) {
  std::string material("quorve:telegram-address-book-identity:v1");
  material.push_back('\0');
  material.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  append_le64(material, static_cast<std::uint64_t>(occurrence));
  return "ab:" + blake3_out_hex(blake3_hash(material));
}

StoreResult<std::vector<std::int64_t>> import_address_book_row(Connection& connection, bool pending_mode,
                                                               std::int64_t address_book_account_id,
                                                               std::string_view artifact_id,
                                                               std::int64_t observed_at, const ContactRow& row) {
  std::vector<std::int64_t> touched;
  const std::optional<AddressBookRowKey> key = address_book_row_key(row);
  if (!key) return touched;
  auto occurrence = pending_mode ? next_counter_occurrence(connection, artifact_id, key->digest)
                                 : next_seen_occurrence(connection, key->digest);
  if (!occurrence) return fail(occurrence.error());
  const std::string external_id = address_book_identity_external_id(key->digest, *occurrence);
  std::optional<std::string_view> label;
  if (!key->display_name.empty()) label = key->display_name;
  auto identity = upsert_source_identity(connection, address_book_account_id, external_id, label, false);
  if (!identity) return fail(identity.error());
  if (auto s = record_identity_artifact_seen(connection, identity->identity_id, artifact_id); !s) {
    return fail(s.error());
  }
  if (row.observed_at) {
    auto added = record_address_book_added_on(connection, identity->identity_id, *row.observed_at, artifact_id);
    if (!added) return fail(added.error());
  }
  auto public_id = identity_public_id(connection, identity->identity_id);
  if (!public_id) return fail(public_id.error());
  const std::string key_prefix = "ab:" + std::string(artifact_id) + ":" + external_id + ":";
  std::size_t index = 0;
  for (const auto& [phone_key, text] : key->phones) {
    IdentifierObservation observation;
    observation.observed_at = observed_at;
    observation.identity_public_id = *public_id;
    observation.display_value = text;
    observation.label = "unknown";
    observation.provenance = "archive";
    observation.observation_key = key_prefix + "phone:" + std::to_string(index++);
    observation.artifact_id = std::string(artifact_id);
    observation.kind = IdentifierKind::phone;
    auto recorded = record_identifier_observation(connection, observation);
    if (!recorded) return fail(recorded.error());
    if (*recorded) touched.push_back(**recorded);
  }
  const std::pair<std::string_view, std::optional<std::string>> fields[] = {
      {"display_name", key->display_name.empty() ? std::nullopt : std::optional<std::string>(key->display_name)},
      {"given_name", row.first_name},
      {"family_name", row.last_name}};
  for (const auto& [field, value] : fields) {
    if (!value || value->empty()) continue;
    AttributeObservation observation;
    observation.identity_public_id = *public_id;
    observation.field = std::string(field);
    observation.value = *value;
    observation.provenance = "archive";
    observation.observation_key = key_prefix + std::string(field);
    observation.artifact_id = std::string(artifact_id);
    observation.recorded_at = observed_at;
    auto recorded = record_attribute_observations(connection, observation);
    if (!recorded) return fail(recorded.error());
  }
  return touched;
}

StoreResult<std::optional<std::int64_t>> record_export_owner_phone(Connection& connection,
                                                                   std::int64_t owner_identity_id,
                                                                   std::string_view artifact_id,
                                                                   std::int64_t observed_at, std::string_view phone) {
  auto public_id = identity_public_id(connection, owner_identity_id);
  if (!public_id) return fail(public_id.error());
  IdentifierObservation observation;
  observation.observed_at = observed_at;
  observation.identity_public_id = *public_id;
  observation.display_value = std::string(phone);
  observation.label = "personal";
  observation.provenance = "archive";
  observation.observation_key = "archive:owner-phone:" + *public_id;
  observation.artifact_id = std::string(artifact_id);
  observation.kind = IdentifierKind::phone;
  return record_identifier_observation(connection, observation);
}

}  // namespace velk::graph::import_sink
