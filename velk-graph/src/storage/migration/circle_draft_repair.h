#pragma once
// The repair of external-agent circle drafts whose queued operation has
// vanished. Older builds bound such a draft to the agent's request by a digest
// of the request payload alone; the current binding also covers the
// proposal id. Each orphaned draft is bound again to the one pending proposal
// that provably created it, or ended when no proposal can be shown to have.
// Runs inside the caller's transaction; never begins, commits or rolls back.
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// The canonical compact JSON of a circle request proposal payload ("kind"
// first, then "payload" with its members in their stored order), or nothing
// for a text that is not a circle request. A payload that reads but cannot be
// written back is "invalid_selection".
StoreResult<std::optional<std::string>> canonical_circle_request(std::string_view payload_json);

// The intake digest binding a side to the proposal that created it: SHA-256
// of [proposal id as a JSON string, canonical payload], lowercase hex.
std::string circle_intake_digest(std::string_view proposal_id, std::string_view canonical_payload);

StoreStatus repair_orphaned_agent_drafts(Connection& connection);

// The upgrade step from version 269: the repair above; no schema change.
StoreStatus upgrade_step_269(Connection& connection);

}  // namespace velk::graph::schema
