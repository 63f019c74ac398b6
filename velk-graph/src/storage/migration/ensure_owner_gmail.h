#pragma once
// Three steps that bring a workspace up to what this build expects and that
// also run while a new schema is created, so new and upgraded files end
// identical: the owner's affiliations, topics and proposal decisions with the
// labeling store; the connection map; and the Gmail classification tables
// with the threading columns of mail revisions. Each looks before it acts, so
// a second run changes nothing. None begins, commits or rolls back: the
// caller holds the transaction, and a failure leaves it for the caller to
// roll back (so a failed backfill leaves no revision half-updated).
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Owner affiliations, topics, proposal decisions, the labeling store (selected
// slots, exposures, goal candidate judgements) with its admission and
// immutability triggers, and the owner-share indexes.
extern const std::string_view kOwnerAffiliationBatch;
// The indexes and triggers over the exposure links of labeling answers.
extern const std::string_view kLabelingExposureLinkBatch;
// The owner-profile consent columns of `agent_access_consent`.
extern const std::string_view kOwnerProfileConsentColumn;
extern const std::string_view kOwnerIdentifiersConsentColumn;
// Recreates `owner_identifier` with "linkedin_import" among its sources,
// keeping its rows.
extern const std::string_view kOwnerIdentifierRebuildBatch;
// The place and group-weight indexes and the stored node positions of the map.
extern const std::string_view kConnectionMapBatch;
extern const std::string_view kShareConnectionMapColumn;
// Attachment and classification tables of mail, the owner's overrides and the
// mail lookup indexes.
extern const std::string_view kGmailClassificationBatch;

// Creates what is missing of the owner affiliation and labeling objects, adds
// the exposure links and consent columns a file lacks, and rebuilds
// `owner_identifier` when its source list does not name "linkedin_import".
// True exactly when that rebuild ran.
StoreResult<bool> ensure_owner_affiliation_tables(Connection& connection);

// Creates what is missing of the connection map objects and adds the
// map-sharing consent column.
StoreStatus ensure_connection_map_tables(Connection& connection);

// Adds the threading and text columns of mail revisions, the classification
// tables and indexes, the correspondent class basis and (when the contact
// projection exists) its service flag. When the threading columns are new,
// fills them once from the stored headers. True when it changed something:
// always after a backfill, otherwise unless the text-flow column and all five
// classification tables were already there.
StoreResult<bool> ensure_gmail_classification(Connection& connection);

// Marks every revision with an occurrence time and no date source as dated by
// its header, then fills `in_reply_to` and `references_json` of each revision
// from its stored headers, in pages of 1000 by id. A revision that already
// carries either value is left as it is.
StoreStatus backfill_mail_threading(Connection& connection);

}  // namespace velk::graph::schema
