#include "velk-graph/src/people_search/contact_rows.h"

#include <array>
#include <cmath>

#include "velk-graph/src/people/party_label.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 18> kChannelTags{
    "linkedin_connected", "contact_book",   "linkedin_message", "telegram_message", "linkedin_group",
    "telegram_group",     "twitter_message", "facebook_message", "twitter_group",    "facebook_group",
    "gmail_message",      "facebook_connected", "whatsapp_message", "whatsapp_group", "whatsapp_call",
    "apple_call",         "apple_message",  "telegram_call"};

std::uint8_t tier_code(std::string_view tier) {
  if (tier == "direct") return 0;
  if (tier == "group_interacted") return 1;
  if (tier == "group_co_member") return 2;
  return 3;
}

std::int64_t non_negative(std::int64_t value) { return value < 0 ? 0 : value; }

StoreStatus read_owner_annotations(Connection& connection, std::int64_t person_id, ContactRowRecord& row) {
  auto statement = connection.cached(
      "SELECT CASE state.closeness WHEN 'inner' THEN 0 WHEN 'close' THEN 1 WHEN 'acquaintance' THEN 2 "
      "WHEN 'distant' THEN 3 END, state.spheres_mask, state.hidden, NOT EXISTS(SELECT 1 FROM source_identity identity "
      "INDEXED BY source_identity_by_person JOIN source_account account ON account.id=identity.account_id "
      "WHERE identity.person_id=state.person_id AND account.platform<>'manual') "
      "FROM person_owner_state state WHERE state.person_id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_all(person_id); !b) return b;
  auto found = statement->step();
  if (!found) return fail(found.error());
  if (!*found) return {};
  ContactOwnerAnnotations owner;
  if (!statement->column_is_null(0)) owner.closeness = static_cast<std::uint8_t>(statement->column_int64(0));
  owner.spheres_mask = static_cast<std::uint8_t>(statement->column_int64(1) & 0xFF);
  owner.hidden = statement->column_int64(2) != 0;
  owner.manual_only = statement->column_int64(3) != 0;
  row.owner = owner;
  return {};
}

}  // namespace

std::vector<std::string_view> contactability_tags(std::int64_t bits) {
  std::vector<std::string_view> out;
  for (std::size_t bit = 0; bit < kChannelTags.size(); ++bit) {
    if ((bits >> bit) & 1) out.push_back(kChannelTags[bit]);
  }
  return out;
}

double strength_score(double strength) {
  if (std::isnan(strength) || strength < 0) return 0.0;
  return 1.0 - std::exp(-strength);
}

StoreResult<std::optional<ContactRowRecord>> read_contact_row(Connection& connection, std::int64_t person_id) {
  auto statement = connection.cached(
      "SELECT public_id, external_id, label, tier, direct_count, group_count, shared_group_count, "
      "owner_active_group_count, last_interaction_at, contactability, "
      "EXISTS(SELECT 1 FROM person_dirty_layer dirty WHERE dirty.person_id = contact_projection.person_id), "
      "strength, is_service FROM contact_projection WHERE person_id = ?1");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_all(person_id); !b) return fail(b.error());
  auto found = statement->step();
  if (!found) return fail(found.error());
  if (!*found) return std::optional<ContactRowRecord>{};
  // A NULL strength is a broken row, not a zero.
  if (statement->column_is_null(11)) return fail(StoreErrorKind::database_error);
  ContactRowRecord row;
  row.public_id = statement->column_text_or_empty(0);
  row.external_id = statement->column_text_or_empty(1);
  row.label = fallback_party_label(statement->column_text_or_empty(2), PartyKind::contact);
  row.tier = tier_code(statement->column_text_or_empty(3));
  row.direct_count = non_negative(statement->column_int64(4));
  row.group_count = non_negative(statement->column_int64(5));
  row.shared_group_count = non_negative(statement->column_int64(6));
  row.owner_active_group_count = non_negative(statement->column_int64(7));
  if (!statement->column_is_null(8)) row.last_interaction_at = statement->column_int64(8);
  row.contactability = contactability_tags(statement->column_int64(9));
  row.dirty = statement->column_int64(10) != 0;
  row.strength_score = strength_score(statement->column_double(11));
  row.is_service = statement->column_int64(12) != 0;
  return std::optional<ContactRowRecord>{std::move(row)};
}

StoreResult<std::vector<std::pair<std::string, ContactRowRecord>>> read_contact_rows_for_refs(
    const Store& store, std::span<const std::string> references) {
  if (references.size() > kContactRowRefsMax) return fail(StoreErrorKind::record_limit);
  auto pooled = store.connection();
  if (!pooled) return fail(pooled.error());
  Connection& connection = **pooled;
  if (auto s = connection.exec("BEGIN DEFERRED"); !s) return fail(s.error());
  auto result = [&]() -> StoreResult<std::vector<std::pair<std::string, ContactRowRecord>>> {
    std::vector<std::pair<std::string, ContactRowRecord>> out;
    for (const auto& reference : references) {
      auto person = resolve_visible_person_ref(connection, reference);
      if (!person) return fail(person.error());
      if (!*person) continue;
      auto row = read_contact_row(connection, (*person)->id);
      if (!row) return fail(row.error());
      if (!*row) continue;
      if (auto s = read_owner_annotations(connection, (*person)->id, **row); !s) return fail(s.error());
      out.emplace_back(reference, std::move(**row));
    }
    return out;
  }();
  (void)connection.exec("ROLLBACK");
  return result;
}

}  // namespace velk::graph
