#pragma once
// Members of the creation inner chain that build the owner's annotations
// (tags, labels, ratings, visibility, notes, card bindings), widen the
// CHECK lists for the Apple sources, give address-book cards and owner notes
// their observation columns and note search, add the owner's phone region,
// lock strategy outcomes and create the import bookkeeping tables.
//
// Each member is idempotent: objects are created only if absent, columns
// added only when missing and CHECK lists widened only when still narrow, so
// a member whose work is done changes nothing. They run inside the caller's
// transaction with foreign keys off and never begin, commit or roll back. An
// engine failure is "busy" (extended code 517) or "database_error".
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// The owner annotation tables with their indexes and triggers.
extern const std::string_view kOwnerAnnotationBatch;
// Copies `cannot_link` decisions into `owner_cannot_link_binding`.
extern const std::string_view kOwnerCannotLinkPortableCopy;
// The roster and current-card indexes of `address_book_card`.
extern const std::string_view kAddressBookCardIndexes;
// The origin lock of `person_note`, `address_book_note_override`, and
// `address_book_note_fts` with its four triggers.
extern const std::string_view kAddressBookNoteObjects;
// Strategy outcome index and immutability, and the context advance trigger.
extern const std::string_view kStrategyOutcomeAndContextTriggers;
// `import_contact_counter` and `import_pending_range`.
extern const std::string_view kImportBookkeepingTables;

// Column definitions (the text after the column name of ADD COLUMN).
extern const std::string_view kAddressBookObservationStateColumn;
extern const std::string_view kAddressBookLastObservedAtColumn;
extern const std::string_view kAddressBookLastSeenRunColumn;
extern const std::string_view kAddressBookSourceModifiedAtColumn;
extern const std::string_view kAddressBookSourceModificationCookieColumn;
extern const std::string_view kAddressBookSourceGroupsDigestColumn;
extern const std::string_view kVcardProjectionVersionColumn;
extern const std::string_view kPersonNoteOriginColumn;
extern const std::string_view kOwnerPhoneRegionColumn;

// ---- helpers ----

// Adds `column` with `definition` to `table` unless the table already has
// it (hidden columns count). The names come from schema code, never from
// outside input; a column name that is not a plain lower-case identifier is
// refused with "schema_error" before anything runs.
StoreStatus add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                  std::string_view definition);

// ---- inner chain members ----

// Position 5. The owner annotation tables, then the owner's cannot-link
// decisions copied into their portable form (existing equal rows kept).
StoreStatus create_owner_annotation_tables(Connection& connection);

// Position 7. With `legacy_alter_table` on: widens the CHECK lists of
// `source_account`, `person_channel_aggregate`,
// `identity_attribute_observation`, `identity_relation` and
// `person_fact_evidence` for the Apple sources, then creates the Apple source
// tables. The setting is restored on every path.
StoreStatus widen_checks_and_create_apple_source_tables(Connection& connection);

// Position 8. `identity_identifier` is created in its final form (with
// `hint_region`) by the base schema; a table without it is "schema_error".
StoreStatus check_identity_identifier_regions(Connection& connection);

// Position 9. Refuses with "schema_error" when foreign keys are on. With
// `legacy_alter_table` on: widens the label list of `identity_identifier` and
// the note body limit of `person_note_revision` to 16384, adds the
// observation columns of `address_book_card`, `vcard_import_run.
// projection_version` and `person_note.origin`, and creates the card
// indexes, the note objects and the address-book note search. The setting
// is restored on every path.
StoreStatus add_address_book_columns_and_owner_notes(Connection& connection);

// Position 14. Adds `workspace_preferences.owner_phone_region` when missing.
StoreStatus add_owner_phone_region(Connection& connection);

// Position 16. Drops the one-outcome-per-action index, indexes outcomes by
// action, makes outcomes immutable and recreates the context advance trigger.
StoreStatus create_strategy_outcome_triggers(Connection& connection);

// Position 17. Requires `artifact_import_attempt` ("database_error" when it
// is missing) and creates the import bookkeeping tables.
StoreStatus create_import_bookkeeping_tables(Connection& connection);

}  // namespace velk::graph::schema
