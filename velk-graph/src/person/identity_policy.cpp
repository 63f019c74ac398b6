#include "velk-graph/src/person/identity_policy.h"

#include "velk-graph/src/identity_journal/journal_position.h"
#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/identity_store/rule_switch.h"
#include "velk-graph/src/merge/person_merge_services.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

StoreResult<bool> rules_need_work(Connection& connection) {
  for (const auto& info : kPolicyRules) {
    auto state = load_rule_switch_state(connection, info.rule);
    if (!state) return fail(state.error());
    if (!state->enabled && state->open_system_links > 0) return true;
  }
  return false;
}

// Closes the rule's open system links and marks every identity left without
// an open link with the rule's undo marker on the same person.
StoreStatus retire_rule_links(Connection& connection, const PolicyRuleInfo& info) {
  const std::int64_t now = unix_now_secs();
  if (auto s = connection.execute(
          "UPDATE person_identity_link SET valid_to=?1 WHERE valid_to IS NULL AND actor='system' AND rule_id=?2", now,
          info.rule_id);
      !s) {
    return s;
  }
  return connection.execute(
      "INSERT INTO person_identity_link(identity_id,person_id,method,rule_id, evidence_strength,actor,evidence_json,"
      "valid_from) SELECT identity_id,person_id,'bootstrap',?3,1.0,'system','{}',?1 FROM person_identity_link old "
      "WHERE old.actor='system' AND old.rule_id=?2 AND old.valid_to=?1 AND NOT EXISTS(SELECT 1 FROM "
      "person_identity_link current WHERE current.identity_id=old.identity_id AND current.valid_to IS NULL) AND "
      "old.id=(SELECT MAX(last.id) FROM person_identity_link last WHERE last.identity_id=old.identity_id)",
      now, info.rule_id, info.undo_rule_id);
}

}  // namespace

StoreResult<IdentityPolicy> read_identity_policy(Connection& connection) {
  auto row = connection.query_row("SELECT r10_enabled, r11_enabled FROM identity_resolution_policy WHERE id='default'");
  if (!row) return fail(row.error());
  return IdentityPolicy{row->column_int64(0) != 0, row->column_int64(1) != 0};
}

StoreStatus reconcile_identity_policy(const Store& store, std::int64_t expected_revision,
                                      std::optional<JournalPosition> journal, bool record_version,
                                      bool reconcile_links) {
  auto done = store_write(store, WriteOptions{}, [&](Connection& connection) -> StoreResult<bool> {
    bool work = false;
    if (reconcile_links) {
      auto needed = rules_need_work(connection);
      if (!needed) return fail(needed.error());
      work = *needed;
    }
    auto state = connection.query_row(
        "SELECT revision,applied_resolver_version FROM identity_resolution_state WHERE id='default'");
    if (!state) return fail(state.error());
    const std::int64_t revision = state->column_int64(0);
    const bool version_update = record_version && state->column_int64(1) != kCurrentResolverVersion;
    state = Statement();
    if (!work && !version_update) return false;

    bool current = expected_revision >= 0 && revision == expected_revision;
    if (!current && journal) {
      auto unchanged = identity_journal_unchanged_since(connection, journal->watch_token, journal->journal_seq);
      if (!unchanged) return fail(unchanged.error());
      current = *unchanged;
    }
    if (!current) return fail(StoreErrorKind::stale_cursor);

    bool acted = false;
    if (work) {
      for (const auto& info : kPolicyRules) {
        auto switch_state = load_rule_switch_state(connection, info.rule);
        if (!switch_state) return fail(switch_state.error());
        if (switch_state->enabled || switch_state->open_system_links == 0) continue;
        if (auto s = retire_rule_links(connection, info); !s) return fail(s.error());
        acted = true;
      }
    }
    if (acted) {
      if (auto s = count_identity_graph_violations(connection); !s) return fail(s.error());
      if (auto s = bump_identity_revision(connection); !s) return fail(s.error());
    }
    if (version_update) {
      if (auto s = connection.execute("UPDATE identity_resolution_state SET applied_resolver_version=?1 WHERE id='default'",
                                      kCurrentResolverVersion);
          !s) {
        return fail(s.error());
      }
    }
    return true;
  });
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velk::graph
