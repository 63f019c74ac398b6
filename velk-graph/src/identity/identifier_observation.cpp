#include "velk-graph/src/identity/identifier_observation.h"

#include <algorithm>

#include "velk-graph/src/identity/source_identity_upsert.h"


namespace velk::graph {
namespace {

constexpr std::size_t kMaxPublicIdBytes = 256;
constexpr std::size_t kMaxDisplayValueBytes = 512;
constexpr std::size_t kMaxObservationKeyBytes = 512;
// The address book's phone labels are labels of their own.
constexpr std::array<std::string_view, 9> kLabels = {"personal", "work",   "other", "unknown", "mobile",
                                                     "iphone",   "home",   "main",  "custom"};
constexpr std::array<std::string_view, 3> kProvenances = {"live", "owner", "archive"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

bool valid_input(const IdentifierObservation& o) {
  if (o.identity_public_id.empty() || o.identity_public_id.size() > kMaxPublicIdBytes) return false;
  if (!one_of(kProvenances, o.provenance)) return false;
  if (o.observation_key.empty() || o.observation_key.size() > kMaxObservationKeyBytes) return false;
  if (!one_of(kLabels, o.label)) return false;
  if (o.display_value.size() > kMaxDisplayValueBytes) return false;
  if (o.observed_at && o.valid_to && *o.valid_to < *o.observed_at) return false;
  if (o.source_region && *o.source_region >= kIdentifierRegionCodes.size()) return false;
  return true;
}

// What is stored for one observation besides the caller's own fields.
struct NormalValue {
  std::string value;
  bool generic = false;
  bool international_digits = false;
  bool hint_parsed = false;
};

// The region columns of one observation.
struct RegionColumns {
  std::optional<std::string> source_region;
  std::optional<std::string> hint_region;
  std::optional<std::string> origin;
};

std::optional<std::string> region_code(std::optional<std::uint8_t> index) {
  if (!index) return std::nullopt;
  return std::string(kIdentifierRegionCodes[*index]);
}

bool valid_region_context(const IdentifierObservation& o, const std::optional<PhoneRegionContext>& context,
                          std::optional<std::string_view> origin) {
  if (context) {
    if (context->source_region != o.source_region) return false;
    if (context->hint_region && *context->hint_region >= kIdentifierRegionCodes.size()) return false;
  }
  if (origin && *origin != "postal" && *origin != "owner_home" && *origin != "locale") return false;
  const bool hint = context && context->hint_region;
  if (hint && (!origin || *origin == "postal")) return false;
  if (!hint && origin && *origin != "postal") return false;
  if (origin && *origin == "postal" && !o.source_region) return false;
  if (o.kind != IdentifierKind::phone &&
      (origin || hint || o.source_region || (context && context->international_digits))) {
    return false;
  }
  return true;
}

// Messengers that name people by phone number give the full international
// number: WhatsApp phone ids and Telegram's live contacts.
bool international_by_source(std::string_view platform, const IdentifierObservation& o) {
  return (platform == "whatsapp" && o.observation_key.starts_with("whatsapp:jid-phone:")) ||
         (platform == "telegram" && o.provenance == "live");
}

std::optional<NormalValue> normalise(const IdentifierObservation& o, std::string_view platform,
                                     const std::optional<PhoneRegionContext>& context) {
  if (o.kind != IdentifierKind::phone) {
    auto normal = velk::identity::normalize_identifier(o.kind, o.display_value, std::nullopt);
    if (!normal) return std::nullopt;
    return NormalValue{std::move(normal->value_norm), normal->generic, false, false};
  }
  const bool international =
      (context && context->international_digits) || international_by_source(platform, o);
  std::optional<velk::identity::SupportedRegion> region;
  if (o.source_region) region = static_cast<velk::identity::SupportedRegion>(*o.source_region);
  std::optional<velk::identity::SupportedRegion> hint;
  if (context && context->hint_region) hint = static_cast<velk::identity::SupportedRegion>(*context->hint_region);
  auto phone = velk::identity::normalize_phone_with_regions(o.display_value, international, region, hint);
  if (!phone) return std::nullopt;
  const auto* unparsed = std::get_if<velk::identity::PhoneUnparsed>(&phone->phone);
  const bool parsed = std::holds_alternative<velk::identity::PhoneParsed>(phone->phone);
  return NormalValue{velk::identity::format_phone_key(phone->phone), unparsed != nullptr && unparsed->short_number,
                     international, parsed && phone->hint_parsed};
}

// The stored observation under the same identity, provenance and key equals
// the new one in every recorded field.
StoreResult<bool> same_as_stored(Statement& row, const IdentifierObservation& o, const NormalValue& normal,
                                 const RegionColumns& regions) {
  auto text_equals = [&](int column, const std::optional<std::string>& expected) {
    return row.column_text(column) == expected;
  };
  auto int_equals = [&](int column, const std::optional<std::int64_t>& expected) {
    if (row.column_is_null(column)) return !expected.has_value();
    return expected && row.column_int64(column) == *expected;
  };
  return row.column_text_or_empty(0) == identifier_kind_text(o.kind) && row.column_text_or_empty(1) == normal.value &&
         row.column_text_or_empty(2) == o.label && text_equals(3, o.artifact_id) && int_equals(4, o.observed_at) &&
         int_equals(5, o.valid_to) && row.column_text_or_empty(6) == o.display_value &&
         text_equals(7, regions.source_region) && text_equals(8, regions.hint_region) &&
         text_equals(9, regions.origin) && row.column_int64(10) == (normal.hint_parsed ? 1 : 0) &&
         row.column_int64(11) == (normal.international_digits ? 1 : 0);
}

}  // namespace

StoreResult<std::optional<std::int64_t>> record_identifier_observation(
    Connection& connection, const IdentifierObservation& o, const std::optional<PhoneRegionContext>& context,
    std::optional<std::string_view> region_origin) {
  if (!valid_input(o)) return fail(StoreErrorKind::invalid_selection);
  std::int64_t identity_id = 0;
  std::string platform;
  {
    auto identity = connection.cached(
        "SELECT identity.id, account.platform FROM source_identity identity "
        "JOIN source_account account ON account.id = identity.account_id WHERE identity.public_id = ?1");
    if (!identity) return fail(identity.error());
    if (auto b = identity->bind_all(o.identity_public_id); !b) return fail(b.error());
    auto found = identity->step();
    if (!found) return fail(found.error());
    if (!*found) return fail(StoreErrorKind::invalid_selection);
    identity_id = identity->column_int64(0);
    platform = identity->column_text_or_empty(1);
  }

  // Only phones carry regions; the other kinds are normalised on their own.
  if (!valid_region_context(o, context, region_origin)) return fail(StoreErrorKind::invalid_selection);
  RegionColumns regions{region_code(o.source_region), region_code(context ? context->hint_region : std::nullopt),
                        region_origin ? std::optional<std::string>(*region_origin) : std::nullopt};
  const auto normal = normalise(o, platform, context);
  if (!normal) return std::optional<std::int64_t>{};
  const std::string& value = normal->value;
  const bool policy_generic = o.policy_generic || normal->generic;

  {
    auto stored = connection.cached(
        "SELECT value.kind, value.value_norm, observed.label, observed.artifact_id, observed.observed_at, "
        "observed.valid_to, observed.display_value, observed.source_region, observed.hint_region, "
        "observed.region_origin, observed.hint_parsed, observed.international_digits "
        "FROM identity_identifier observed JOIN identifier value ON value.id = observed.identifier_id "
        "WHERE observed.identity_id = ?1 AND observed.provenance = ?2 AND observed.observation_key = ?3");
    if (!stored) return fail(stored.error());
    if (auto b = stored->bind_all(identity_id, o.provenance, o.observation_key); !b) return fail(b.error());
    auto row = stored->step();
    if (!row) return fail(row.error());
    if (*row) {
      // An observation key is written once; a later report under it must
      // repeat it exactly.
      auto same = same_as_stored(*stored, o, *normal, regions);
      if (!same) return fail(same.error());
      if (*same) return std::optional<std::int64_t>{};
      return fail(StoreErrorKind::invalid_selection);
    }
  }

  const auto kind = identifier_kind_text(o.kind);
  if (auto s = connection.execute(
          "INSERT INTO identifier(kind, value_norm, norm_version, policy_generic) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT(kind, value_norm) DO UPDATE SET policy_generic = MAX(policy_generic, excluded.policy_generic)",
          kind, value, kIdentifierNormVersion, policy_generic ? 1 : 0);
      !s) {
    return fail(s.error());
  }
  auto identifier_id =
      connection.query_int64("SELECT id FROM identifier WHERE kind = ?1 AND value_norm = ?2", kind, value);
  if (!identifier_id) return fail(identifier_id.error());

  if (auto s = connection.execute(
          "INSERT INTO identity_identifier(identity_id, identifier_id, label, provenance, artifact_id, observed_at, "
          "valid_to, display_value, source_region, hint_region, region_origin, hint_parsed, international_digits, "
          "observation_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
          identity_id, *identifier_id, o.label, o.provenance, o.artifact_id, o.observed_at, o.valid_to,
          o.display_value, regions.source_region, regions.hint_region, regions.origin, normal->hint_parsed ? 1 : 0,
          normal->international_digits ? 1 : 0, o.observation_key);
      !s) {
    return fail(s.error());
  }
  return std::optional<std::int64_t>{*identifier_id};
}

StoreStatus refresh_identifier_frequency(Connection& connection, const ChangedIdentifiers& identifiers) {
  if (identifiers.empty()) return {};
  for (auto id : identifiers) {
    auto generic = connection.query_int64(
        "WITH contributor AS ("
        " SELECT DISTINCT identity.id AS identity_id, account.platform AS platform,"
        "  COALESCE(card.dedup_key, identity.external_id) AS card_key, identity.external_id AS external_id"
        " FROM identity_identifier observed"
        " JOIN source_identity identity ON identity.id = observed.identity_id"
        " JOIN source_account account ON account.id = identity.account_id"
        " LEFT JOIN address_book_card card ON card.identity_id = identity.id"
        " WHERE observed.identifier_id = ?1 AND observed.valid_to IS NULL"
        "  AND (account.platform = 'address_book' OR (identity.strength = 'stable'"
        "   AND account.platform IN ('telegram','whatsapp','linkedin','twitter','facebook'))))"
        " SELECT (SELECT COUNT(DISTINCT card_key) FROM contributor WHERE platform = 'address_book') > 1"
        "  OR EXISTS (SELECT 1 FROM contributor WHERE platform <> 'address_book'"
        "   GROUP BY platform HAVING COUNT(DISTINCT external_id) > 1)",
        id);
    if (!generic) return fail(generic.error());
    const std::int64_t flag = *generic != 0 ? 1 : 0;
    if (auto s = connection.execute(
            "UPDATE identifier SET frequency_generic = ?2 WHERE id = ?1 AND frequency_generic <> ?2", id, flag);
        !s) {
      return s;
    }
  }
  return bump_covered_source_change_seq(connection);
}

}  // namespace velk::graph
