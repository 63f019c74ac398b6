#pragma once
// The store of the Apple sources (source state per account and sub-source,
// address-book cards, groups and memberships, message sources and handle
// classes, call and calendar events; chat sources, group members and
// reactions; call and calendar sources), the projections that contact lists
// read (machine contact projection, phone countries, scope filters, name
// aliases, Apple group names) and the view `all_call_events`, which merges
// WhatsApp calls, phone calls and, where the table exists, Telegram calls.
//
// Every operation here is an idempotent schema step: objects are created only
// when absent and columns added only when missing, inside the caller's
// transaction (nothing here begins, commits or rolls back). A second run on a
// file that has everything changes nothing. An engine failure is "busy"
// (extended code 517) or "database_error".
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// The eleven Apple source tables with their indexes and triggers, and the
// first form of `all_call_events` (WhatsApp calls and phone calls, without
// the eligibility filter; `ensure_apple_call_source` replaces it).
extern const std::string_view kAppleSourceTablesBatch;
// The machine contact projection with its sort indexes, phone countries and
// the contact-filter index over direct chats.
extern const std::string_view kMachineContactProjectionBatch;
// Scope filters (group, city, department), name aliases, and the triggers that
// raise the contact projection revision when cards, memberships, groups or
// address-book accounts change.
extern const std::string_view kContactScopeAliasBatch;
// Normalised names of Apple group chats.
extern const std::string_view kAppleGroupNameProjectionBatch;
// The latest completed two-party call per peer.
extern const std::string_view kCallEventLatestCompletedIndex;
// Which capture last wrote each Apple call, and whether it is still eligible.
extern const std::string_view kAppleCallSourceBatch;
// The visible-message index, Apple chat sources, group members and reactions.
extern const std::string_view kAppleChatTablesBatch;
// The artifact indexes of handle classes and message sources (after their
// `artifact_id` columns exist).
extern const std::string_view kAppleChatArtifactIndexes;
// The columns `ensure_apple_chat_tables` adds when missing, one ALTER each.
extern const std::string_view kAppleHandleClassThroughRowidColumn;
extern const std::string_view kAppleHandleClassContentHashColumn;
extern const std::string_view kAppleHandleClassArtifactColumn;
extern const std::string_view kAppleMessageSourceArtifactColumn;
// Apple calendar sources and payload revisions, the owner's calendar
// full-text table and its clean-up trigger.
extern const std::string_view kAppleCalendarSourceBatch;
// `all_call_events` over WhatsApp calls and the eligible phone calls (no
// closing ";"), and the Telegram part appended to it when `telegram_call`
// exists.
extern const std::string_view kAllCallEventsView;
extern const std::string_view kAllCallEventsTelegramPart;

// ---- steps ----

// Runs the Apple source tables batch. True when any of the eleven tables was
// missing before.
StoreResult<bool> ensure_apple_source_tables(Connection& connection);

// The machine contact projection, the scope/alias projections with their
// revision triggers and the Apple group-name projection. When any of
// `machine_contact_projection`, `contact_name_alias_projection` or
// `apple_group_name_projection` was missing, a stored contact projection
// state that counts rows, or any at all while active persons exist, is
// dropped so that the projection is rebuilt. Then the touch-event channel
// list gains "imessage" (a missing `person_touch_event` table, or one whose
// text holds neither list, is "schema_error") and the latest-completed call
// index is created.
StoreStatus ensure_contact_projection_tables(Connection& connection);

// Creates `apple_call_source` when missing and makes `all_call_events` filter
// out ineligible Apple calls and include Telegram calls exactly when
// `telegram_call` exists. True when the table was missing or the view had to
// be recreated.
StoreResult<bool> ensure_apple_call_source(Connection& connection);

// Drops and creates `all_call_events` again, with the Telegram part when
// `include_telegram_calls` is set (the table must then exist for the view to
// be read).
StoreStatus recreate_call_events_view(Connection& connection, bool include_telegram_calls);

// Adds the missing columns of `apple_handle_class` and
// `apple_message_source` (both tables must exist), then creates the Apple chat
// source, group member and reaction tables and the artifact indexes. True
// when a table was missing or a column was added.
StoreResult<bool> ensure_apple_chat_tables(Connection& connection);

// Creates the Apple calendar source objects and empties
// `calendar_owner_fts`. True when `apple_calendar_source` was missing.
StoreResult<bool> ensure_apple_calendar_source(Connection& connection);

}  // namespace velk::graph::schema
