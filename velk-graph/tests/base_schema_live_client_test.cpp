// Constraints of the live client state and its rate ledger: chat-note gaps,
// data-centre addresses with their ports, positive costs and occurrences,
// and which rows go with a removed account.
#include <gtest/gtest.h>

#include "velk-graph/tests/support/base_schema_cases.h"

namespace velk::graph {
namespace {

class BaseSchemaLiveClient : public test::BaseSchemaDatabase {
 protected:
  // Two accounts with a row in every account-keyed table, and one row in
  // every scope-keyed table of the rate ledger.
  const char* seed() const override {
    return R"SQL(
INSERT INTO source_account(id, external_id, owner_label, created_at) VALUES (1, 'a1', 'one', 0), (2, 'a2', 'two', 0);
INSERT INTO live_account(account_id, home_dc_id, state, connected_at) VALUES (1, 2, 'connected', 0), (2, 4, 'connected', 0);
INSERT INTO live_sync_state(account_id, pts, qts, date, seq, updated_at) VALUES (1, 1, 1, 1, 1, 0), (2, 1, 1, 1, 1, 0);
INSERT INTO live_channel_state(account_id, channel_external_id, pts, updated_at) VALUES (1, 'ch', 5, 0), (2, 'ch', 5, 0);
INSERT INTO live_chat_watermark(account_id, chat_external_id, complete, updated_at) VALUES (1, 'c', 0, 0), (2, 'c', 0, 0);
INSERT INTO live_sync_run(id, account_id, kind, phase, started_at, updated_at) VALUES
  ('run-1', 1, 'backfill', 'dialogs', 0, 0),
  ('run-2', 2, 'incremental', 'updates', 0, 0);
INSERT INTO live_peer_cache(account_id, peer_external_id, peer_kind, updated_at) VALUES (1, 'p', 'user', 0), (2, 'p', 'user', 0);
INSERT INTO live_takeout_session(account_id, takeout_id, started_at) VALUES (1, 't1', 0), (2, 't2', 0);
INSERT INTO live_dc_option(account_id, dc_id, ipv4, ipv4_port) VALUES (1, 2, '149.154.167.51', 443), (2, 2, '149.154.167.51', 443);
INSERT INTO live_enrichment_stamp(account_id, kind, subject, refreshed_at) VALUES (1, 'dialogs', '', 0), (2, 'dialogs', '', 0);
INSERT INTO live_chat_note(account_id, chat_external_id, updated_at) VALUES (1, 'c', 0), (2, 'c', 0);
INSERT INTO live_rate_usage(scope_hash, bucket, reserved_at, cost) VALUES ('scope', 'messages', 0, 1);
INSERT INTO live_flood_state(scope_hash, strikes) VALUES ('scope', 0);
INSERT INTO live_auth_attempts(scope_hash, kind, attempted_at) VALUES ('scope', 'send_code', 0);
INSERT INTO live_connection_attempts(scope_hash, attempted_at, failed) VALUES ('scope', 0, 1);
INSERT INTO live_request_log(scope_hash, bucket, reserved_at_ms) VALUES ('scope', 'messages', 0);
INSERT INTO live_auth_retry(scope_hash, kind, retry_at) VALUES ('scope', 'qr_login', 0);
INSERT INTO live_rate_event(scope_hash, kind, at_ms, occurrences) VALUES ('scope', 'flood', 0, 1);
)SQL";
  }
};

// The rows of each account-keyed table, per account, in one line.
constexpr const char* kAccountRows = R"SQL(
SELECT account_id, count(*) FROM (
  SELECT account_id FROM live_account UNION ALL SELECT account_id FROM live_sync_state
  UNION ALL SELECT account_id FROM live_channel_state UNION ALL SELECT account_id FROM live_chat_watermark
  UNION ALL SELECT account_id FROM live_sync_run UNION ALL SELECT account_id FROM live_peer_cache
  UNION ALL SELECT account_id FROM live_takeout_session UNION ALL SELECT account_id FROM live_dc_option
  UNION ALL SELECT account_id FROM live_enrichment_stamp UNION ALL SELECT account_id FROM live_chat_note)
GROUP BY account_id ORDER BY account_id)SQL";

// The rows of each scope-keyed table of the rate ledger, in one line.
constexpr const char* kScopeRows = R"SQL(
SELECT (SELECT count(*) FROM live_rate_usage), (SELECT count(*) FROM live_flood_state),
       (SELECT count(*) FROM live_auth_attempts), (SELECT count(*) FROM live_connection_attempts),
       (SELECT count(*) FROM live_request_log), (SELECT count(*) FROM live_auth_retry),
       (SELECT count(*) FROM live_rate_event))SQL";

TEST_F(BaseSchemaLiveClient, ConstraintsAndCascades) {
  const test::SchemaCase cases[] = {
      // Account-keyed state goes with its account.
      {"every account-keyed table holds a row of each account", "SELECT 1", nullptr, kAccountRows, "1|10;2|10;"},
      {"deleting an account removes its live state and nothing else", "DELETE FROM source_account WHERE id = 1",
       nullptr, kAccountRows, "2|10;"},
      {"the rate ledger is not tied to an account", "DELETE FROM source_account", nullptr, kScopeRows,
       "1|1|1|1|1|1|1;"},
      {"live state needs an account",
       "INSERT INTO live_sync_state(account_id, pts, qts, date, seq, updated_at) VALUES (9, 1, 1, 1, 1, 0)",
       "FOREIGN KEY constraint failed"},

      // Chat-note gaps are whole, ordered, and carry the committed mark.
      {"a chat note with a gap", "UPDATE live_chat_note SET gap_after = 10, gap_before = 20, gap_newest_committed = 15"
       " WHERE account_id = 1"},
      {"a chat note without a gap", "UPDATE live_chat_note SET unreadable_at = 5, top_covered_through = 3"},
      {"a gap with only its lower end is refused", "UPDATE live_chat_note SET gap_after = 10",
       "CHECK constraint failed: (gap_after IS NULL) = (gap_before IS NULL)"},
      {"a gap with only its upper end is refused", "UPDATE live_chat_note SET gap_before = 10",
       "CHECK constraint failed: (gap_after IS NULL) = (gap_before IS NULL)"},
      {"an empty gap is refused", "UPDATE live_chat_note SET gap_after = 10, gap_before = 10",
       "CHECK constraint failed: gap_after IS NULL OR gap_after < gap_before"},
      {"a reversed gap is refused", "UPDATE live_chat_note SET gap_after = 20, gap_before = 10",
       "CHECK constraint failed: gap_after IS NULL OR gap_after < gap_before"},
      {"a committed mark without a gap is refused", "UPDATE live_chat_note SET gap_newest_committed = 15",
       "CHECK constraint failed: gap_after IS NOT NULL OR gap_newest_committed IS NULL"},

      // Data-centre addresses come with their ports.
      {"a data-centre option with both addresses and ports",
       "INSERT INTO live_dc_option(account_id, dc_id, ipv4, ipv4_port, ipv6, ipv6_port)"
       " VALUES (1, 4, '149.154.167.91', 443, '2001:67c:4e8:f004::b', 443)"},
      {"an IPv6 address without a port is refused",
       "INSERT INTO live_dc_option(account_id, dc_id, ipv6) VALUES (1, 4, '2001:67c:4e8:f004::b')",
       "CHECK constraint failed: (ipv6 IS NULL) = (ipv6_port IS NULL)"},
      {"an IPv6 port without an address is refused",
       "INSERT INTO live_dc_option(account_id, dc_id, ipv6_port) VALUES (1, 4, 443)",
       "CHECK constraint failed: (ipv6 IS NULL) = (ipv6_port IS NULL)"},
      {"an IPv4 address without a port is refused", "UPDATE live_dc_option SET ipv4_port = NULL",
       "CHECK constraint failed: (ipv4 IS NULL) = (ipv4_port IS NULL)"},

      // Sync runs.
      {"a new sync run starts with zero counters and empty lists",
       "INSERT INTO live_sync_run(id, account_id, kind, phase, started_at, updated_at)"
       " VALUES ('run-3', 1, 'backfill', 'dialogs', 0, 0)",
       nullptr,
       "SELECT requests_made, flood_waits, messages_written, chats_completed, probe, backfill_complete,"
       " probe_chats_json, queue_artifacts_json, top_up_chats_json, failure_class FROM live_sync_run"
       " WHERE id = 'run-3'",
       "0|0|0|0|0|0|[]|[]|[]|<null>;"},
      {"a failure class outside the list is refused", "UPDATE live_sync_run SET failure_class = 'timeout'",
       "CHECK constraint failed"},
      {"a run kind outside the list is refused", "UPDATE live_sync_run SET kind = 'probe'", "CHECK constraint failed"},

      // The rate ledger.
      {"a reservation without cost is refused",
       "INSERT INTO live_rate_usage(scope_hash, bucket, reserved_at, cost) VALUES ('scope', 'messages', 1, 0)",
       "CHECK constraint failed: cost > 0"},
      {"a rate event without occurrences is refused",
       "INSERT INTO live_rate_event(scope_hash, kind, at_ms, occurrences) VALUES ('scope', 'connection', 1, 0)",
       "CHECK constraint failed: occurrences > 0"},
      {"a rate event is counted up in place",
       "INSERT INTO live_rate_event(scope_hash, kind, at_ms, occurrences) VALUES ('scope', 'flood', 0, 1)"
       " ON CONFLICT(scope_hash, kind, at_ms) DO UPDATE SET occurrences = occurrences + 1",
       nullptr, "SELECT occurrences FROM live_rate_event", "2;"},
      {"a rate event kind outside the list is refused",
       "INSERT INTO live_rate_event(scope_hash, kind, at_ms, occurrences) VALUES ('scope', 'auth', 1, 1)",
       "CHECK constraint failed"},
      {"a flood state starts without failures", "SELECT 1", nullptr,
       "SELECT strikes, failures, flood_until FROM live_flood_state", "0|0|<null>;"},
      {"negative strikes are refused", "UPDATE live_flood_state SET strikes = -1",
       "CHECK constraint failed: strikes >= 0"},
      {"negative failures are refused", "UPDATE live_flood_state SET failures = -1",
       "CHECK constraint failed: failures >= 0"},
      {"one retry time per scope and kind",
       "INSERT INTO live_auth_retry(scope_hash, kind, retry_at) VALUES ('scope', 'qr_login', 5)",
       "UNIQUE constraint failed: live_auth_retry.scope_hash, live_auth_retry.kind"},
      {"an auth attempt kind outside the list is refused",
       "INSERT INTO live_auth_attempts(scope_hash, kind, attempted_at) VALUES ('scope', 'sign_in', 1)",
       "CHECK constraint failed"},
      {"a connection attempt is failed or not",
       "INSERT INTO live_connection_attempts(scope_hash, attempted_at, failed) VALUES ('scope', 1, 2)",
       "CHECK constraint failed"},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace velk::graph
