#include "velk-graph/src/storage/migration/inner_chain_owner_identity.h"

#include <cstdint>
#include <span>
#include <string>

#include "velk-graph/src/storage/migration/ensure_apple_sources.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/src/storage/migration/step_helpers.h"

namespace velk::graph::schema {
namespace {

struct TextWidening {
  std::string_view table;
  std::string_view old_text;
  std::string_view new_text;
};

// The CHECK lists that learn the Apple sources, in the order they are widened.
constexpr TextWidening kAppleWidenings[] = {
    {"source_account", "'gmail','whatsapp'", "'gmail','whatsapp','apple'"},
    {"person_channel_aggregate", "'whatsapp_group','whatsapp_call'",
     "'whatsapp_group','whatsapp_call','apple_direct','apple_group','apple_call','calendar_meeting','calendar_group'"},
    {"identity_attribute_observation", "'headline','connected_on'",
     "'headline','connected_on','nickname','phonetic_name','maiden_name','department','birthday','anniversary',"
     "'related_name','postal_city','postal_country','social_profile','im_handle','note','group_label','is_company'"},
    {"identity_relation", "'follows','followed_by'", "'follows','followed_by','contact_group'"},
    {"person_fact_evidence", "'vcard','owner'",
     "'vcard','owner','address_book','apple_message','apple_call','calendar_event'"},
};

// Phone labels of the address book, and note bodies as long as a card note.
constexpr TextWidening kAddressBookWidenings[] = {
    {"identity_identifier", "'personal','work','other','unknown'",
     "'personal','work','other','unknown','mobile','iphone','home','main','custom'"},
    {"person_note_revision", "length(body) BETWEEN 1 AND 4000", "length(body) BETWEEN 1 AND 16384"},
};

struct ColumnAddition {
  std::string_view table;
  std::string_view column;
  const std::string_view* definition;
};

const ColumnAddition kAddressBookCardColumns[] = {
    {"address_book_card", "observation_state", &kAddressBookObservationStateColumn},
    {"address_book_card", "last_observed_at", &kAddressBookLastObservedAtColumn},
    {"address_book_card", "last_seen_run", &kAddressBookLastSeenRunColumn},
    {"address_book_card", "source_modified_at", &kAddressBookSourceModifiedAtColumn},
    {"address_book_card", "source_modification_cookie", &kAddressBookSourceModificationCookieColumn},
    {"address_book_card", "source_groups_digest", &kAddressBookSourceGroupsDigestColumn},
};

const ColumnAddition kProjectionAndOriginColumns[] = {
    {"vcard_import_run", "projection_version", &kVcardProjectionVersionColumn},
    {"person_note", "origin", &kPersonNoteOriginColumn},
};

bool is_plain_identifier(std::string_view name) {
  if (name.empty() || (name.front() >= '0' && name.front() <= '9')) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

StoreStatus add_columns(Connection& connection, std::span<const ColumnAddition> columns) {
  for (const auto& c : columns) {
    if (auto added = add_column_if_missing(connection, c.table, c.column, *c.definition); !added) return added;
  }
  return {};
}

StoreStatus widen(Connection& connection, std::span<const TextWidening> widenings) {
  for (const auto& w : widenings) {
    if (auto rebuilt = rebuild_table_definition(connection, w.table, w.old_text, w.new_text); !rebuilt) return rebuilt;
  }
  return {};
}

}  // namespace

StoreStatus add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                  std::string_view definition) {
  // The column name lands in the stored CREATE text, so it is written bare
  // (as every other column of our schema) and therefore must be a plain
  // identifier; the table name is quoted.
  if (!is_plain_identifier(column)) {
    return fail(StoreError::with_detail(StoreErrorKind::schema_error, "InvalidColumnName",
                                        "column name is not a plain identifier"));
  }
  {
    auto probe = connection.cached("SELECT 1 FROM pragma_table_xinfo(?1) WHERE name=?2");
    if (!probe) return fail(probe.error());
    if (auto bound = probe->bind_all(table, column); !bound) return bound;
    auto row = probe->step();
    if (!row) return fail(row.error());
    if (*row) return {};
  }
  std::string sql = "ALTER TABLE " + quote_identifier(table) + " ADD COLUMN ";
  sql.append(column).append(" ").append(definition);
  return connection.exec(sql);
}

StoreStatus create_owner_annotation_tables(Connection& connection) {
  if (auto created = connection.exec(kOwnerAnnotationBatch); !created) return created;
  return connection.exec(kOwnerCannotLinkPortableCopy);
}

StoreStatus widen_checks_and_create_apple_source_tables(Connection& connection) {
  return with_legacy_alter_table(connection, [&]() -> StoreStatus {
    if (auto widened = widen(connection, kAppleWidenings); !widened) return widened;
    if (auto apple = ensure_apple_source_tables(connection); !apple) return fail(apple.error());
    return {};
  });
}

StoreStatus check_identity_identifier_regions(Connection& connection) {
  auto has_region = table_has_column(connection, "identity_identifier", "hint_region");
  if (!has_region) return fail(has_region.error());
  if (!*has_region) {
    return fail(StoreError::with_detail(StoreErrorKind::schema_error, "IdentityIdentifierWithoutRegions",
                                        "identity_identifier lacks hint_region"));
  }
  return {};
}

StoreStatus add_address_book_columns_and_owner_notes(Connection& connection) {
  auto foreign_keys = connection.query_int64("PRAGMA foreign_keys");
  if (!foreign_keys) return fail(foreign_keys.error());
  if (*foreign_keys != 0) {
    return fail(StoreError::with_detail(StoreErrorKind::schema_error, "ForeignKeysOn",
                                        "address-book columns need foreign keys off"));
  }
  return with_legacy_alter_table(connection, [&]() -> StoreStatus {
    if (auto widened = widen(connection, kAddressBookWidenings); !widened) return widened;
    if (auto added = add_columns(connection, kAddressBookCardColumns); !added) return added;
    if (auto indexed = connection.exec(kAddressBookCardIndexes); !indexed) return indexed;
    if (auto added = add_columns(connection, kProjectionAndOriginColumns); !added) return added;
    return connection.exec(kAddressBookNoteObjects);
  });
}

StoreStatus add_owner_phone_region(Connection& connection) {
  auto present = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('workspace_preferences') WHERE name='owner_phone_region')");
  if (!present) return fail(present.error());
  if (*present) return {};
  return connection.exec(std::string("ALTER TABLE workspace_preferences ADD COLUMN owner_phone_region ") +
                         std::string(kOwnerPhoneRegionColumn));
}

StoreStatus create_strategy_outcome_triggers(Connection& connection) {
  return connection.exec(kStrategyOutcomeAndContextTriggers);
}

StoreStatus create_import_bookkeeping_tables(Connection& connection) {
  auto attempt = connection.query_text("SELECT sql FROM sqlite_schema WHERE name='artifact_import_attempt'");
  if (!attempt) return fail(attempt.error());
  return connection.exec(kImportBookkeepingTables);
}

}  // namespace velk::graph::schema
