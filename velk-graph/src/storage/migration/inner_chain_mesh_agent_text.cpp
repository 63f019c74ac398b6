// Schema text: a file format; change only with a migration. Every CREATE
// that is not part of a rebuild is "if absent"; the engine stores the text
// without that clause, so the stored form is the same either way.
#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"

namespace velk::graph::schema {

// Invite bindings, confirmed peer links and dismissed hints.
const std::string_view kCircleInviteTables = R"SQL(CREATE TABLE IF NOT EXISTS circle_invite_binding (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  invite_id TEXT NOT NULL,
  person_anchor INTEGER REFERENCES source_identity(id) ON DELETE CASCADE,
  label TEXT CHECK(label IS NULL OR length(label) BETWEEN 1 AND 120),
  origin TEXT NOT NULL CHECK(origin IN ('recommendation','person_card','manual','bot')),
  variant TEXT NOT NULL CHECK(variant IN ('warm','short')),
  lang TEXT NOT NULL CHECK(lang IN ('ru','en')),
  invite_url TEXT CHECK(invite_url IS NULL OR length(invite_url) BETWEEN 1 AND 2048),
  connection_id TEXT,
  created_at INTEGER NOT NULL CHECK(created_at >= 0),
  PRIMARY KEY (account_id,device_id,workspace_generation,invite_id),
  UNIQUE (account_id,device_id,workspace_generation,connection_id)
);
CREATE INDEX IF NOT EXISTS circle_invite_binding_by_anchor ON circle_invite_binding(person_anchor);
CREATE INDEX IF NOT EXISTS circle_invite_binding_scope_anchor ON circle_invite_binding(account_id,device_id,workspace_generation,person_anchor);
CREATE TABLE IF NOT EXISTS mesh_peer_person_link (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  peer_account_id TEXT NOT NULL,
  person_anchor INTEGER NOT NULL REFERENCES source_identity(id) ON DELETE CASCADE,
  confirmed_at INTEGER NOT NULL CHECK(confirmed_at >= 0),
  PRIMARY KEY (account_id,device_id,workspace_generation,peer_account_id)
);
CREATE INDEX IF NOT EXISTS mesh_peer_person_link_by_anchor ON mesh_peer_person_link(person_anchor);
CREATE INDEX IF NOT EXISTS mesh_peer_person_link_scope_anchor ON mesh_peer_person_link(account_id,device_id,workspace_generation,person_anchor);
CREATE TABLE IF NOT EXISTS circle_hint_state (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  hint_kind TEXT NOT NULL CHECK(hint_kind IN ('invite_activated','new_connection','ask_back','invite_own','free_exhausted')),
  subject_id TEXT NOT NULL CHECK(length(subject_id) BETWEEN 1 AND 256),
  dismissed_at INTEGER NOT NULL CHECK(dismissed_at >= 0),
  PRIMARY KEY (account_id,device_id,workspace_generation,hint_kind,subject_id)
);
)SQL";

// Coverage sharing switch (personal scope only), sent and received summaries.
const std::string_view kMeshCoverageSharingTables = R"SQL(CREATE TABLE IF NOT EXISTS mesh_coverage_sharing (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  enabled INTEGER NOT NULL CHECK(enabled IN (0,1)),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0),
  PRIMARY KEY (account_id,device_id,workspace_generation)
);
CREATE TABLE IF NOT EXISTS mesh_coverage_sent (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  connection_id TEXT NOT NULL,
  connection_epoch INTEGER NOT NULL CHECK(connection_epoch >= 1),
  kind TEXT NOT NULL CHECK(kind IN ('summary','withdrawn')),
  ranges_key TEXT CHECK((kind = 'summary') = (ranges_key IS NOT NULL)),
  message_id TEXT NOT NULL CHECK(length(message_id) = 36),
  enc BLOB NOT NULL CHECK(length(enc) = 32),
  ct BLOB NOT NULL CHECK(length(ct) BETWEEN 1 AND 8192),
  accepted INTEGER NOT NULL CHECK(accepted IN (0,1)),
  sent_at INTEGER CHECK(sent_at IS NULL OR sent_at >= 0),
  next_attempt_at INTEGER CHECK(next_attempt_at IS NULL OR next_attempt_at >= 0),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0),
  PRIMARY KEY (account_id,device_id,workspace_generation,connection_id)
);
CREATE TABLE IF NOT EXISTS mesh_coverage_received (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  connection_id TEXT NOT NULL,
  message_id TEXT NOT NULL CHECK(length(message_id) = 36),
  summary_json TEXT NOT NULL CHECK(length(summary_json) BETWEEN 2 AND 4092),
  received_at INTEGER NOT NULL CHECK(received_at >= 0),
  expires_at INTEGER NOT NULL CHECK(expires_at > received_at),
  PRIMARY KEY (account_id,device_id,workspace_generation,connection_id)
);
)SQL";

// The event table with its community columns (run inside the rebuild).
const std::string_view kMeshProjectionEventCommunityTable = R"SQL(CREATE TABLE mesh_projection_event (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  event_seq INTEGER NOT NULL,
  event_kind TEXT NOT NULL CHECK(event_kind IN ('connection_added','connection_removed','peer_key_changed','ticket_cancelled','ticket_expired','ticket_undeliverable','ticket_revoked','invite_accepted','invite_opened','invite_activated','invite_burned','invite_budget_changed','invite_expired','prekeys_low','community_changed','unknown')),
  connection_id TEXT,
  ticket_id TEXT,
  payload_json TEXT NOT NULL,
  applied_at INTEGER NOT NULL,
  community_id TEXT CHECK(community_id IS NULL OR length(community_id) = 36),
  community_change TEXT CHECK(community_change IS NULL OR community_change IN ('member_joined','member_left','member_state_changed','admission_changed','vote_opened','vote_closed','admin_changed','profile_changed','settings_changed','membership_changed','unknown')),
  CHECK((event_kind = 'community_changed') = (community_change IS NOT NULL)),
  CHECK(event_kind <> 'community_changed' OR community_id IS NOT NULL),
  CHECK(community_id IS NULL OR event_kind IN ('community_changed','connection_added','connection_removed')),
  PRIMARY KEY (account_id, device_id, workspace_generation, event_seq)
);
)SQL";

// Recreated after the event table is rebuilt.
const std::string_view kMeshProjectionEventsScopeIndex = R"SQL(CREATE INDEX mesh_projection_events_scope ON mesh_projection_event(account_id, device_id, workspace_generation, event_seq);
)SQL";

// The coverage sharing switch keyed by scope (run inside the rebuild).
const std::string_view kMeshCoverageSharingScopedTable = R"SQL(CREATE TABLE mesh_coverage_sharing (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  scope_key TEXT NOT NULL DEFAULT 'personal' CHECK(scope_key = 'personal' OR (substr(scope_key,1,10) = 'community:' AND length(scope_key) = 46)),
  enabled INTEGER NOT NULL CHECK(enabled IN (0,1)),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0),
  PRIMARY KEY (account_id,device_id,workspace_generation,scope_key)
);
)SQL";

// Connections by scope.
const std::string_view kMeshProjectionConnectionScopeIndex = R"SQL(CREATE INDEX IF NOT EXISTS mesh_projection_connection_scope ON mesh_projection_connection(account_id, device_id, workspace_generation, scope, community_id);
)SQL";

// Community card draft, map history and sync markers.
const std::string_view kCommunityTables = R"SQL(CREATE TABLE IF NOT EXISTS community_card_draft (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  draft_json TEXT NOT NULL CHECK(length(draft_json) BETWEEN 2 AND 8192),
  updated_at INTEGER NOT NULL CHECK(updated_at >= 0),
  PRIMARY KEY (account_id,device_id,workspace_generation)
);
CREATE TABLE IF NOT EXISTS community_map_history (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  community_id TEXT NOT NULL CHECK(length(community_id) = 36),
  day TEXT NOT NULL CHECK(length(day) = 10 AND date(day) = day),
  aggregate_json TEXT NOT NULL CHECK(length(aggregate_json) BETWEEN 2 AND 16384),
  PRIMARY KEY (account_id,device_id,workspace_generation,community_id,day)
);
CREATE TABLE IF NOT EXISTS community_sync_marker (
  account_id TEXT NOT NULL,
  device_id TEXT NOT NULL,
  workspace_generation TEXT NOT NULL,
  community_id TEXT NOT NULL CHECK(length(community_id) = 36),
  change TEXT NOT NULL CHECK(change IN ('member_joined','member_left','member_state_changed','admission_changed','vote_opened','vote_closed','admin_changed','profile_changed','settings_changed','membership_changed','unknown')),
  at INTEGER NOT NULL CHECK(at >= 0),
  PRIMARY KEY (account_id,device_id,workspace_generation,community_id)
);
)SQL";

// The owner's verdicts on what the system showed.
const std::string_view kOwnerVerdictEventTables = R"SQL(CREATE TABLE IF NOT EXISTS owner_verdict_event (
  id INTEGER PRIMARY KEY,
  public_id TEXT NOT NULL UNIQUE CHECK(length(public_id) BETWEEN 1 AND 64),
  surface TEXT NOT NULL CHECK(surface IN ('people_search','card_search','message_search','person_card_fact','relationship_brief','plan_candidate','plan_step','agent_answer','connection_map_route','mesh_result','circle_stage_a')),
  subject_kind TEXT NOT NULL CHECK(subject_kind IN ('person','fact','plan_step','answer','route','mesh_result')),
  card_identity_id INTEGER REFERENCES source_identity(id) ON DELETE CASCADE,
  subject_ref TEXT CHECK(subject_ref IS NULL OR length(subject_ref) BETWEEN 1 AND 512),
  context_hash TEXT CHECK(context_hash IS NULL OR (length(context_hash) = 64 AND NOT context_hash GLOB '*[^0-9a-f]*')),
  verdict TEXT NOT NULL CHECK(verdict IN ('useful','not_relevant','wrong_fact','wrong_person','duplicate')),
  reason_code TEXT CHECK(reason_code IS NULL OR reason_code IN ('wrong_role','no_relationship','already_contacted','outdated','other')),
  created_at INTEGER NOT NULL CHECK(typeof(created_at)='integer' AND created_at >= 0),
  CHECK(reason_code IS NULL OR verdict <> 'useful'),
  CHECK(subject_kind = CASE surface WHEN 'person_card_fact' THEN 'fact' WHEN 'plan_step' THEN 'plan_step' WHEN 'agent_answer' THEN 'answer' WHEN 'connection_map_route' THEN 'route' WHEN 'mesh_result' THEN 'mesh_result' ELSE 'person' END),
  CHECK(subject_kind NOT IN ('person','fact') OR card_identity_id IS NOT NULL),
  CHECK(subject_kind NOT IN ('answer','mesh_result') OR card_identity_id IS NULL),
  CHECK(subject_ref IS NOT NULL OR (subject_kind = 'person' AND surface <> 'plan_candidate')),
  CHECK(verdict <> 'wrong_fact' OR surface IN ('person_card_fact','relationship_brief','agent_answer'))
);
CREATE INDEX IF NOT EXISTS owner_verdict_event_by_card ON owner_verdict_event(card_identity_id, created_at);
CREATE INDEX IF NOT EXISTS owner_verdict_event_by_surface ON owner_verdict_event(surface, created_at);
CREATE TRIGGER IF NOT EXISTS owner_verdict_event_manual_card BEFORE INSERT ON owner_verdict_event WHEN NEW.card_identity_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM source_identity i JOIN source_account a ON a.id=i.account_id WHERE i.id=NEW.card_identity_id AND a.platform='manual' AND i.is_owner=0)
BEGIN
  SELECT RAISE(ABORT, 'manual contact card required');
END;
CREATE TRIGGER IF NOT EXISTS immutable_owner_verdict_event_update BEFORE UPDATE ON owner_verdict_event
BEGIN
  SELECT RAISE(ABORT, 'owner verdict is immutable');
END;
CREATE TRIGGER IF NOT EXISTS immutable_owner_verdict_event_delete BEFORE DELETE ON owner_verdict_event WHEN OLD.card_identity_id IS NULL OR EXISTS(SELECT 1 FROM source_identity WHERE id=OLD.card_identity_id)
BEGIN
  SELECT RAISE(ABORT, 'owner verdict is immutable');
END;
)SQL";

// Community scope of projected connections: personal unless it names a
// community, and then exactly that community.
const std::string_view kMeshProjectionConnectionScopeColumn =
    "ALTER TABLE mesh_projection_connection ADD COLUMN scope TEXT NOT NULL DEFAULT 'personal' "
    "CHECK(scope IN ('personal','community'));\n";
const std::string_view kMeshProjectionConnectionCommunityColumn =
    "ALTER TABLE mesh_projection_connection ADD COLUMN community_id TEXT "
    "CHECK((scope = 'community') = (community_id IS NOT NULL) AND (community_id IS NULL OR length(community_id) = 36));\n";
// Stored snapshots of connections that predate the scope are personal ones.
const std::string_view kMeshProjectionConnectionScopeBackfill = R"SQL(UPDATE mesh_projection_connection SET snapshot_json = json_set(snapshot_json, '$.scope', 'personal', '$.community_id', NULL) WHERE json_valid(snapshot_json) AND json_type(snapshot_json, '$.connection_id') IS NOT NULL AND json_type(snapshot_json, '$.scope') IS NULL;
UPDATE mesh_projection_connection SET pending_snapshot_json = json_set(pending_snapshot_json, '$.scope', 'personal', '$.community_id', NULL) WHERE json_valid(pending_snapshot_json) AND json_type(pending_snapshot_json, '$.connection_id') IS NOT NULL AND json_type(pending_snapshot_json, '$.scope') IS NULL;
)SQL";
const std::string_view kMeshRequestCommunityColumn =
    "ALTER TABLE mesh_request ADD COLUMN community_id TEXT CHECK(community_id IS NULL OR length(community_id) = 36);\n";

// The projection event rebuild: set the old table aside, then (after the new
// definition) copy its nine columns by name and drop it.
const std::string_view kMeshProjectionEventSetAside = R"SQL(DROP INDEX IF EXISTS mesh_projection_events_scope;
ALTER TABLE mesh_projection_event RENAME TO mesh_projection_event_v201;
)SQL";
const std::string_view kMeshProjectionEventRowCopy = R"SQL(INSERT INTO mesh_projection_event(account_id, device_id, workspace_generation, event_seq, event_kind, connection_id, ticket_id, payload_json, applied_at) SELECT account_id, device_id, workspace_generation, event_seq, event_kind, connection_id, ticket_id, payload_json, applied_at FROM mesh_projection_event_v201;
DROP TABLE mesh_projection_event_v201;
)SQL";
// Stored event payloads that predate communities name none.
const std::string_view kMeshProjectionEventPayloadBackfill = R"SQL(UPDATE mesh_projection_event SET payload_json = json_set(payload_json, '$.community_id', NULL, '$.community_change', NULL) WHERE json_valid(payload_json) AND json_type(payload_json, '$.id') IS NOT NULL AND json_type(payload_json, '$.community_id') IS NULL;
)SQL";

// The coverage sharing rebuild: existing switches become the personal scope.
const std::string_view kMeshCoverageSharingSetAside = R"SQL(ALTER TABLE mesh_coverage_sharing RENAME TO mesh_coverage_sharing_v201;
)SQL";
const std::string_view kMeshCoverageSharingRowCopy = R"SQL(INSERT INTO mesh_coverage_sharing(account_id, device_id, workspace_generation, scope_key, enabled, updated_at) SELECT account_id, device_id, workspace_generation, 'personal', enabled, updated_at FROM mesh_coverage_sharing_v201;
DROP TABLE mesh_coverage_sharing_v201;
)SQL";

// A new consent shares none of these until the owner turns them on.
const ConsentShareColumn kAgentConsentShareColumns[4] = {
    {"share_relationship_brief",
     "ALTER TABLE agent_access_consent ADD COLUMN share_relationship_brief INTEGER NOT NULL DEFAULT 0 "
     "CHECK(share_relationship_brief IN (0, 1));\n"},
    {"share_expertise",
     "ALTER TABLE agent_access_consent ADD COLUMN share_expertise INTEGER NOT NULL DEFAULT 0 "
     "CHECK(share_expertise IN (0, 1));\n"},
    {"share_message_profiles",
     "ALTER TABLE agent_access_consent ADD COLUMN share_message_profiles INTEGER NOT NULL DEFAULT 0 "
     "CHECK(share_message_profiles IN (0, 1));\n"},
    {"share_context_memory",
     "ALTER TABLE agent_access_consent ADD COLUMN share_context_memory INTEGER NOT NULL DEFAULT 0 "
     "CHECK(share_context_memory IN (0, 1));\n"},
};

}  // namespace velk::graph::schema
