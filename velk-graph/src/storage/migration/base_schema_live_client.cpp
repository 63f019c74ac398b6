// Base schema text. The CREATE texts are a file format: later steps find and
// replace fragments of them, so change them only together with a migration.
#include "velk-graph/src/storage/migration/base_schema.h"

namespace velk::graph::schema {

const std::string_view kBaseLiveClient = R"SQL(CREATE TABLE live_account (
  account_id INTEGER PRIMARY KEY REFERENCES source_account(id) ON DELETE CASCADE,
  home_dc_id INTEGER NOT NULL,
  state TEXT NOT NULL CHECK(state IN ('connected','signed_out','revoked')),
  connected_at INTEGER NOT NULL,
  last_sync_at INTEGER
);
CREATE TABLE live_sync_state (
  account_id INTEGER PRIMARY KEY REFERENCES source_account(id) ON DELETE CASCADE,
  pts INTEGER NOT NULL,
  qts INTEGER NOT NULL,
  date INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE live_channel_state (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  channel_external_id TEXT NOT NULL,
  pts INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, channel_external_id)
);
CREATE TABLE live_chat_watermark (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  chat_external_id TEXT NOT NULL,
  oldest_synced_message_id TEXT,
  newest_synced_message_id TEXT,
  complete INTEGER NOT NULL CHECK(complete IN (0,1)),
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, chat_external_id)
);
CREATE TABLE live_sync_run (
  id TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('backfill','incremental')),
  phase TEXT NOT NULL,
  paused_reason TEXT,
  resume_after INTEGER,
  started_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  ended_at INTEGER,
  requests_made INTEGER NOT NULL DEFAULT 0,
  flood_waits INTEGER NOT NULL DEFAULT 0,
  messages_written INTEGER NOT NULL DEFAULT 0,
  revisions_added INTEGER NOT NULL DEFAULT 0,
  deletions_observed INTEGER NOT NULL DEFAULT 0,
  flood_wait_seconds INTEGER NOT NULL DEFAULT 0,
  chats_total INTEGER,
  chats_completed INTEGER NOT NULL DEFAULT 0,
  current_chat_kind TEXT,
  last_checkpoint_at INTEGER,
  probe INTEGER NOT NULL DEFAULT 0 CHECK(probe IN (0,1)),
  probe_passed INTEGER NOT NULL DEFAULT 0 CHECK(probe_passed IN (0,1)),
  backfill_complete INTEGER NOT NULL DEFAULT 0 CHECK(backfill_complete IN (0,1)),
  needs_top_up INTEGER NOT NULL DEFAULT 0 CHECK(needs_top_up IN (0,1)),
  flood_until INTEGER,
  uncheckpointed_messages INTEGER NOT NULL DEFAULT 0,
  open_takeout INTEGER,
  probe_chats_json TEXT NOT NULL DEFAULT '[]',
  checkpoint_layers_json TEXT,
  checkpoint_duration_ms INTEGER CHECK(checkpoint_duration_ms >= 0),
  checkpoint_finished_at INTEGER,
  checkpoint_failed_at INTEGER,
  queue_artifacts_json TEXT NOT NULL DEFAULT '[]',
  queue_artifacts_dropped INTEGER NOT NULL DEFAULT 0 CHECK(queue_artifacts_dropped >= 0),
  queued_chunks_marked INTEGER NOT NULL DEFAULT 0 CHECK(queued_chunks_marked >= 0),
  queued_identities_enqueued INTEGER NOT NULL DEFAULT 0 CHECK(queued_identities_enqueued >= 0),
  queue_failed_at INTEGER,
  top_up_chats_json TEXT NOT NULL DEFAULT '[]',
  failure_class TEXT CHECK(failure_class IN ('network','storage','source_unreadable','internal'))
);
CREATE INDEX live_run_by_account ON live_sync_run(account_id, started_at);
CREATE TABLE live_peer_cache (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  peer_external_id TEXT NOT NULL,
  peer_kind TEXT NOT NULL,
  access_hash TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, peer_external_id)
);
CREATE TABLE live_takeout_session (
  account_id INTEGER PRIMARY KEY REFERENCES source_account(id) ON DELETE CASCADE,
  takeout_id TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  finished_at INTEGER
);
CREATE TABLE live_dc_option (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  dc_id INTEGER NOT NULL,
  ipv4 TEXT,
  ipv4_port INTEGER,
  ipv6 TEXT,
  ipv6_port INTEGER,
  CHECK((ipv4 IS NULL) = (ipv4_port IS NULL)),
  CHECK((ipv6 IS NULL) = (ipv6_port IS NULL)),
  PRIMARY KEY (account_id, dc_id)
);
CREATE TABLE live_rate_usage (
  scope_hash TEXT NOT NULL,
  bucket TEXT NOT NULL,
  reserved_at INTEGER NOT NULL,
  cost INTEGER NOT NULL CHECK(cost > 0)
);
CREATE INDEX live_rate_usage_window ON live_rate_usage(scope_hash, bucket, reserved_at);
CREATE INDEX live_rate_usage_age ON live_rate_usage(reserved_at);
CREATE TABLE live_flood_state (
  scope_hash TEXT PRIMARY KEY,
  flood_until INTEGER,
  strikes INTEGER NOT NULL CHECK(strikes >= 0),
  last_flood_at INTEGER,
  locked_until INTEGER,
  last_locked_at INTEGER,
  failures INTEGER NOT NULL DEFAULT 0 CHECK(failures >= 0),
  last_failure_at_ms INTEGER
);
CREATE TABLE live_auth_attempts (
  scope_hash TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('send_code','qr_login')),
  attempted_at INTEGER NOT NULL
);
CREATE INDEX live_auth_attempts_window ON live_auth_attempts(scope_hash, kind, attempted_at);
CREATE INDEX live_auth_attempts_age ON live_auth_attempts(attempted_at);
CREATE TABLE live_connection_attempts (
  scope_hash TEXT NOT NULL,
  attempted_at INTEGER NOT NULL,
  failed INTEGER CHECK(failed IN (0,1))
);
CREATE INDEX live_connection_attempts_window ON live_connection_attempts(scope_hash, attempted_at);
CREATE INDEX live_connection_attempts_age ON live_connection_attempts(attempted_at);
CREATE TABLE live_enrichment_stamp (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK(kind IN ('profile','participants','contacts','dialogs')),
  subject TEXT NOT NULL,
  refreshed_at INTEGER NOT NULL,
  list_hash TEXT,
  PRIMARY KEY (account_id, kind, subject)
);
CREATE TABLE live_chat_note (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  chat_external_id TEXT NOT NULL,
  unreadable_at INTEGER,
  top_covered_through INTEGER,
  gap_after INTEGER,
  gap_before INTEGER,
  gap_newest_committed INTEGER,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, chat_external_id),
  CHECK((gap_after IS NULL) = (gap_before IS NULL)),
  CHECK(gap_after IS NULL OR gap_after < gap_before),
  CHECK(gap_after IS NOT NULL OR gap_newest_committed IS NULL)
);
CREATE TABLE live_request_log (
  scope_hash TEXT NOT NULL,
  bucket TEXT NOT NULL,
  reserved_at_ms INTEGER NOT NULL
);
CREATE INDEX live_request_log_scope ON live_request_log(scope_hash, reserved_at_ms);
CREATE INDEX live_request_log_bucket ON live_request_log(scope_hash, bucket, reserved_at_ms);
CREATE INDEX live_request_log_age ON live_request_log(reserved_at_ms);
CREATE TABLE live_auth_retry (
  scope_hash TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('send_code','qr_login')),
  retry_at INTEGER NOT NULL,
  PRIMARY KEY (scope_hash, kind)
);
CREATE TABLE live_rate_event (
  scope_hash TEXT NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('flood','connection')),
  at_ms INTEGER NOT NULL,
  occurrences INTEGER NOT NULL CHECK(occurrences > 0),
  PRIMARY KEY (scope_hash, kind, at_ms)
);
)SQL";

}  // namespace velk::graph::schema
