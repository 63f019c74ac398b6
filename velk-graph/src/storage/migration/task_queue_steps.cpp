// Schema steps of the task queue, person facts, account observations and the
// message search map. Schema text: a file format — later steps find and
// replace fragments of these CREATE texts, so change them only together with
// a migration.
#include "velk-graph/src/storage/migration/task_queue_steps.h"

#include <cstdint>
#include <string>
#include <vector>

#include "velk-graph/src/storage/migration/gmail_claim_steps.h"
#include "velk-graph/src/storage/migration/legacy_profile_fact_import.h"
#include "velk-graph/src/storage/migration/schema_probes.h"

namespace velk::graph::schema {

const std::string_view kLlmTaskQueueBatch = R"SQL(CREATE TABLE IF NOT EXISTS llm_task (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL CHECK(kind IN ('t2','t3','t5','t7')),
  person_id INTEGER REFERENCES person(id) ON DELETE CASCADE,
  merge_candidate_id INTEGER REFERENCES merge_candidate(id) ON DELETE CASCADE,
  priority_class INTEGER NOT NULL CHECK(priority_class BETWEEN 1 AND 5),
  priority_score INTEGER NOT NULL DEFAULT 0 CHECK(priority_score >= 0),
  model_key TEXT NOT NULL CHECK(length(model_key) BETWEEN 1 AND 128),
  prompt_version TEXT NOT NULL CHECK(length(prompt_version) BETWEEN 1 AND 64),
  pack_sha256 TEXT CHECK(pack_sha256 IS NULL OR length(pack_sha256) = 64),
  state TEXT NOT NULL DEFAULT 'queued' CHECK(state IN ('queued','leased','done','failed','skipped')),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK(attempts BETWEEN 0 AND 3),
  not_before INTEGER NOT NULL DEFAULT 0,
  lease_owner TEXT CHECK(lease_owner IS NULL OR length(lease_owner) BETWEEN 1 AND 64),
  lease_until INTEGER,
  lease_generation INTEGER NOT NULL DEFAULT 0 CHECK(lease_generation >= 0),
  last_error_code TEXT CHECK(last_error_code IS NULL OR length(last_error_code) BETWEEN 1 AND 64),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  CHECK((person_id IS NULL) <> (merge_candidate_id IS NULL)),
  CHECK((kind = 't7') = (merge_candidate_id IS NOT NULL)),
  CHECK((state = 'leased') = (lease_owner IS NOT NULL AND lease_until IS NOT NULL)),
  UNIQUE (person_id, kind, model_key, prompt_version),
  UNIQUE (merge_candidate_id, kind, model_key, prompt_version)
);
CREATE INDEX IF NOT EXISTS idx_llm_task_ready ON llm_task(state, priority_class, priority_score DESC, kind, id);
CREATE TABLE IF NOT EXISTS llm_task_run (
  id INTEGER PRIMARY KEY,
  task_id INTEGER REFERENCES llm_task(id) ON DELETE SET NULL,
  kind TEXT NOT NULL CHECK(kind IN ('t2','t3','t5','t7')),
  model_key TEXT NOT NULL CHECK(length(model_key) BETWEEN 1 AND 128),
  prompt_version TEXT NOT NULL CHECK(length(prompt_version) BETWEEN 1 AND 64),
  pack_tokens INTEGER NOT NULL CHECK(pack_tokens >= 0),
  prefill_tokens_per_second REAL CHECK(prefill_tokens_per_second IS NULL OR prefill_tokens_per_second >= 0),
  generation_tokens_per_second REAL CHECK(generation_tokens_per_second IS NULL OR generation_tokens_per_second >= 0),
  wall_ms INTEGER NOT NULL CHECK(wall_ms >= 0),
  json_valid INTEGER NOT NULL CHECK(json_valid IN (0,1)),
  accepted_count INTEGER NOT NULL CHECK(accepted_count >= 0),
  rejected_count INTEGER NOT NULL CHECK(rejected_count >= 0),
  rejected_reasons_json TEXT NOT NULL CHECK(json_valid(rejected_reasons_json)),
  outcome TEXT NOT NULL CHECK(outcome IN ('done','skipped','retry','failed','released')),
  error_code TEXT CHECK(error_code IS NULL OR length(error_code) BETWEEN 1 AND 64),
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_llm_task_run_task ON llm_task_run(task_id);
CREATE INDEX IF NOT EXISTS idx_llm_task_run_model ON llm_task_run(model_key, id);
CREATE TABLE IF NOT EXISTS llm_queue_control (
  id TEXT PRIMARY KEY CHECK(id = 'default'),
  owner_paused INTEGER NOT NULL DEFAULT 0 CHECK(owner_paused IN (0,1)),
  drift_reason TEXT CHECK(drift_reason IS NULL OR drift_reason IN ('json_invalid_rate_high','rejected_rate_high')),
  drift_baseline_run_id INTEGER NOT NULL DEFAULT 0 CHECK(drift_baseline_run_id >= 0),
  updated_at INTEGER NOT NULL
);
INSERT OR IGNORE INTO llm_queue_control(id, updated_at) VALUES('default', 0);
)SQL";

const std::string_view kLlmAllowBatteryColumn = R"SQL(ALTER TABLE workspace_preferences ADD COLUMN llm_allow_battery INTEGER NOT NULL DEFAULT 0 CHECK(llm_allow_battery IN (0,1));
)SQL";

const std::string_view kLlmPersonExclusionBatch = R"SQL(CREATE TABLE IF NOT EXISTS llm_person_exclusion (
  person_id INTEGER PRIMARY KEY REFERENCES person(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_llm_task_state_updated ON llm_task(state, updated_at DESC, id DESC);
)SQL";

const std::string_view kLlmFactsEnabledColumn = R"SQL(ALTER TABLE llm_queue_control ADD COLUMN facts_enabled INTEGER NOT NULL DEFAULT 1 CHECK(facts_enabled IN (0,1));
)SQL";

const std::string_view kLlmBriefsEnabledColumn = R"SQL(ALTER TABLE llm_queue_control ADD COLUMN briefs_enabled INTEGER NOT NULL DEFAULT 1 CHECK(briefs_enabled IN (0,1));
)SQL";

const std::string_view kLlmMergesEnabledColumn = R"SQL(ALTER TABLE llm_queue_control ADD COLUMN merges_enabled INTEGER NOT NULL DEFAULT 1 CHECK(merges_enabled IN (0,1));
)SQL";

const std::string_view kPersonFactOriginCheck = "CHECK((origin = 'llm') = (extraction_id IS NOT NULL))";

const std::string_view kPersonFactRelaxedOriginCheck =
    "CHECK(((origin = 'llm') = (extraction_id IS NOT NULL)) OR (origin = 'llm' AND extractor = 'legacy_profile@1' AND "
    "extraction_id IS NULL))";

const std::string_view kLlmTaskLeaseGenerationColumn =
    "ALTER TABLE llm_task ADD COLUMN lease_generation INTEGER NOT NULL DEFAULT 0 CHECK(lease_generation >= 0);";

const std::string_view kContactTopicLabelVersionIndex =
    "CREATE INDEX IF NOT EXISTS contact_topic_by_label_version ON contact_topic(label, algorithm_version, person_id);";

const std::string_view kAccountObservationWidenBatch = R"SQL(CREATE TABLE account_observation_v157 (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  subject TEXT NOT NULL,
  field TEXT NOT NULL CHECK(field IN ('display_name','username','phone','bio','common_chats_count','profile_photo','account_kind','contact','group_role','group_access','participant_slice','birthday','personal_channel','business_location','business_hours','business_intro','owner_note','last_seen','usernames','account_flags','registration_month','phone_country','lang_code')),
  scope TEXT NOT NULL DEFAULT '',
  event TEXT NOT NULL CHECK(event IN ('observed', 'confirmed', 'withdrawn')),
  value TEXT,
  as_of INTEGER NOT NULL,
  provenance TEXT NOT NULL,
  recorded_at INTEGER NOT NULL,
  CHECK((event = 'observed') = (value IS NOT NULL))
);
INSERT INTO account_observation_v157(id, account_id, subject, field, scope, event, value, as_of, provenance, recorded_at) SELECT id, account_id, subject, field, scope, event, value, as_of, provenance, recorded_at FROM account_observation ORDER BY id;
DROP TABLE account_observation;
ALTER TABLE account_observation_v157 RENAME TO account_observation;
CREATE INDEX account_observation_by_key ON account_observation(account_id, subject, field, scope, id);
CREATE TRIGGER immutable_account_observation_update BEFORE UPDATE ON account_observation
BEGIN
  SELECT RAISE(ABORT, 'account_observation is append-only');
END;
CREATE TABLE account_observation_override_v157 (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  subject TEXT NOT NULL,
  field TEXT NOT NULL CHECK(field IN ('display_name','username','phone','bio','common_chats_count','profile_photo','account_kind','contact','group_role','group_access','participant_slice','birthday','personal_channel','business_location','business_hours','business_intro','owner_note','last_seen','usernames','account_flags','registration_month','phone_country','lang_code')),
  scope TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL CHECK(action IN ('set', 'cleared')),
  value TEXT,
  set_at INTEGER NOT NULL,
  CHECK(action = 'set' OR value IS NULL)
);
INSERT INTO account_observation_override_v157(id, account_id, subject, field, scope, action, value, set_at) SELECT id, account_id, subject, field, scope, action, value, set_at FROM account_observation_override ORDER BY id;
DROP TABLE account_observation_override;
ALTER TABLE account_observation_override_v157 RENAME TO account_observation_override;
CREATE INDEX account_observation_override_by_key ON account_observation_override(account_id, subject, field, scope, id);
CREATE TRIGGER immutable_account_observation_override_update BEFORE UPDATE ON account_observation_override
BEGIN
  SELECT RAISE(ABORT, 'account_observation_override is append-only');
END;
)SQL";

const std::string_view kAccountObservationCurrentBatch = R"SQL(CREATE TABLE IF NOT EXISTS account_observation_current (
  account_id INTEGER NOT NULL REFERENCES source_account(id) ON DELETE CASCADE,
  subject TEXT NOT NULL,
  field TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT '',
  value TEXT NOT NULL,
  as_of INTEGER NOT NULL,
  PRIMARY KEY (account_id, subject, field, scope)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS account_observation_current_by_field ON account_observation_current(field, value);
CREATE TRIGGER IF NOT EXISTS account_observation_current_follow AFTER INSERT ON account_observation
BEGIN
  DELETE FROM account_observation_current WHERE NEW.event = 'withdrawn' AND account_id = NEW.account_id AND subject = NEW.subject AND field = NEW.field AND scope = NEW.scope;
  INSERT INTO account_observation_current(account_id, subject, field, scope, value, as_of) SELECT NEW.account_id, NEW.subject, NEW.field, NEW.scope, NEW.value, NEW.as_of WHERE NEW.event = 'observed' ON CONFLICT(account_id, subject, field, scope) DO UPDATE SET value = excluded.value, as_of = excluded.as_of;
  UPDATE account_observation_current SET as_of = MAX(as_of, NEW.as_of) WHERE NEW.event = 'confirmed' AND account_id = NEW.account_id AND subject = NEW.subject AND field = NEW.field AND scope = NEW.scope;
END;
)SQL";

const std::string_view kAccountObservationCurrentBackfill = R"SQL(INSERT OR REPLACE INTO account_observation_current(account_id, subject, field, scope, value, as_of) SELECT observed.account_id, observed.subject, observed.field, observed.scope, observed.value, (SELECT MAX(later.as_of) FROM account_observation later WHERE later.account_id = observed.account_id AND later.subject = observed.subject AND later.field = observed.field AND later.scope = observed.scope AND later.id >= observed.id) FROM account_observation observed WHERE observed.event = 'observed' AND observed.id = (SELECT MAX(last.id) FROM account_observation last WHERE last.account_id = observed.account_id AND last.subject = observed.subject AND last.field = observed.field AND last.scope = observed.scope AND last.event IN ('observed', 'withdrawn'));
)SQL";

const std::string_view kAccountObservationDirtyProfiles = R"SQL(INSERT OR IGNORE INTO person_profile_dirty(person_id, marked_at) SELECT DISTINCT identity.person_id, CAST(strftime('%s', 'now') AS INTEGER) FROM account_observation_current current JOIN source_identity identity ON identity.account_id = current.account_id AND identity.external_id = current.subject JOIN person_profile profile ON profile.person_id = identity.person_id WHERE current.field IN ('bio', 'account_kind', 'account_flags', 'contact', 'common_chats_count', 'group_role');
)SQL";

const std::string_view kMessageSearchMapBatch = R"SQL(CREATE TABLE IF NOT EXISTS message_search_fts_map (
  revision_id INTEGER PRIMARY KEY REFERENCES message_revision(id) ON DELETE CASCADE,
  fts_rowid INTEGER NOT NULL UNIQUE
);
CREATE INDEX IF NOT EXISTS message_by_chronology ON message((occurred_at IS NULL), occurred_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS message_revision_current_by_id ON message_revision(id, message_id) WHERE is_current = 1;
CREATE TRIGGER IF NOT EXISTS message_revision_search_fts_cleanup BEFORE DELETE ON message_revision
BEGIN
  SELECT CASE WHEN EXISTS ( SELECT 1 FROM message_search_fts_map index_map LEFT JOIN message_search_fts fts ON fts.rowid=index_map.fts_rowid WHERE index_map.revision_id=OLD.id AND (fts.rowid IS NULL OR fts.revision_id != OLD.id) ) THEN RAISE(ABORT,'message_search_fts_map_invalid') END;
  DELETE FROM message_search_fts WHERE rowid IN ( SELECT index_map.fts_rowid FROM message_search_fts_map index_map JOIN message_search_fts fts ON fts.rowid=index_map.fts_rowid WHERE index_map.revision_id=OLD.id AND fts.revision_id=OLD.id );
END;
)SQL";

const std::string_view kMessageSearchMapBackfill = R"SQL(INSERT INTO message_search_fts_map(revision_id, fts_rowid) SELECT revision_id, rowid FROM message_search_fts;
)SQL";

namespace {

// The text with its first `from` replaced by `to`.
std::string replace_first(std::string_view text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() - from.size() + to.size());
  out.append(text.substr(0, at)).append(to).append(text.substr(at + from.size()));
  return out;
}

// The text with every `from` replaced by `to`; `from` is not empty.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Copies the rows of `person_fact` into a table built from its own stored
// text with the relaxed origin rule, swaps it in, and restores the indexes
// and triggers the drop took with it.
StoreStatus rebuild_person_fact(Connection& connection, std::string_view definition) {
  auto foreign_keys = connection.query_int64("PRAGMA foreign_keys");
  if (!foreign_keys) return fail(foreign_keys.error());
  // Dropping the table with enforcement on would cascade into the evidence rows.
  if (*foreign_keys != 0) return fail(StoreErrorKind::database_error);

  std::vector<std::string> dependents;
  {
    auto stmt = connection.prepare(
        "SELECT sql FROM sqlite_schema WHERE tbl_name='person_fact' AND type IN ('index','trigger') AND sql IS NOT "
        "NULL ORDER BY type,name");
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      dependents.push_back(stmt->column_text_or_empty(0));
    }
  }

  const std::string copy_definition =
      replace_all(replace_first(definition, "person_fact", "person_fact_mcp_161"), kPersonFactOriginCheck,
                  kPersonFactRelaxedOriginCheck);
  if (auto created = connection.exec(copy_definition); !created) return created;
  if (auto moved = connection.exec(
          "INSERT INTO person_fact_mcp_161 SELECT * FROM person_fact; DROP TABLE person_fact; "
          "ALTER TABLE person_fact_mcp_161 RENAME TO person_fact;");
      !moved) {
    return moved;
  }
  for (const auto& text : dependents) {
    if (auto restored = connection.exec(text); !restored) return restored;
  }
  return {};
}

// Re-imports the legacy profile facts of every active person that has a
// current profile snapshot, in ascending id order.
StoreStatus reimport_legacy_profile_facts(Connection& connection) {
  std::vector<std::int64_t> persons;
  {
    auto stmt = connection.prepare(
        "SELECT id FROM person WHERE status='active' AND EXISTS(SELECT 1 FROM profile_snapshot snapshot "
        "WHERE snapshot.person_id=person.id AND snapshot.is_current=1) ORDER BY id");
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      persons.push_back(stmt->column_int64(0));
    }
  }
  for (std::int64_t person_id : persons) {
    auto imported = import_legacy_profile_facts(connection, person_id);
    if (!imported) return fail(imported.error());
  }
  return {};
}

constexpr std::string_view kQueueSwitchProbe =
    "SELECT EXISTS(SELECT 1 FROM pragma_table_info('llm_queue_control') WHERE name = ?1)";

struct QueueSwitch {
  std::string_view column;
  const std::string_view* add;
};

const QueueSwitch kQueueSwitches[] = {
    {"facts_enabled", &kLlmFactsEnabledColumn},
    {"briefs_enabled", &kLlmBriefsEnabledColumn},
    {"merges_enabled", &kLlmMergesEnabledColumn},
};

}  // namespace

StoreStatus create_llm_task_tables(Connection& connection) {
  if (auto ran = connection.exec(kLlmTaskQueueBatch); !ran) return ran;

  auto has_battery = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM pragma_table_info('workspace_preferences') WHERE name = 'llm_allow_battery')");
  if (!has_battery) return fail(has_battery.error());
  if (!*has_battery) {
    if (auto ran = connection.exec(kLlmAllowBatteryColumn); !ran) return ran;
  }

  if (auto ran = connection.exec(kLlmPersonExclusionBatch); !ran) return ran;

  for (const auto& queue_switch : kQueueSwitches) {
    auto present = connection.query_bool(kQueueSwitchProbe, queue_switch.column);
    if (!present) return fail(present.error());
    if (*present) continue;
    if (auto ran = connection.exec(*queue_switch.add); !ran) return ran;
  }
  return {};
}

StoreStatus relax_person_fact_origin_check(Connection& connection) {
  auto definition =
      connection.query_text("SELECT sql FROM sqlite_schema WHERE type='table' AND name='person_fact'");
  if (!definition) return fail(definition.error());
  if (!*definition) return fail(StoreErrorKind::database_error);
  const std::string& text = **definition;

  if (text.find(kPersonFactRelaxedOriginCheck) == std::string::npos) {
    if (text.find(kPersonFactOriginCheck) == std::string::npos) return fail(StoreErrorKind::database_error);
    if (auto rebuilt = rebuild_person_fact(connection, text); !rebuilt) return rebuilt;
  }

  if (auto imported = reimport_legacy_profile_facts(connection); !imported) return imported;

  auto has_generation = table_has_column(connection, "llm_task", "lease_generation");
  if (!has_generation) return fail(has_generation.error());
  if (!*has_generation) {
    if (auto ran = connection.exec(kLlmTaskLeaseGenerationColumn); !ran) return ran;
  }
  auto has_topics = table_exists(connection, "contact_topic");
  if (!has_topics) return fail(has_topics.error());
  if (*has_topics) {
    if (auto ran = connection.exec(kContactTopicLabelVersionIndex); !ran) return ran;
  }
  return ensure_agent_data_revision_triggers(connection);
}

StoreStatus widen_account_observation_fields(Connection& connection) {
  auto observations_exist = table_exists(connection, "account_observation");
  if (!observations_exist) return fail(observations_exist.error());
  if (*observations_exist) {
    auto widened = connection.query_bool(
        "SELECT instr(sql, ?2) > 0 FROM sqlite_master WHERE type='table' AND name=?1", "account_observation",
        "'lang_code'");
    if (!widened) return fail(widened.error());
    if (!*widened) {
      if (auto ran = connection.exec(kAccountObservationWidenBatch); !ran) return ran;
    }
  }

  auto current_existed = table_exists(connection, "account_observation_current");
  if (!current_existed) return fail(current_existed.error());
  if (auto ran = connection.exec(kAccountObservationCurrentBatch); !ran) return ran;
  // An existing current table is already in step through its trigger: a new
  // fill would only repeat it, and the profiles were marked when it was made.
  if (*current_existed) return {};

  if (auto ran = connection.exec(kAccountObservationCurrentBackfill); !ran) return ran;
  auto dirty_queue_exists = table_exists(connection, "person_profile_dirty");
  if (!dirty_queue_exists) return fail(dirty_queue_exists.error());
  if (!*dirty_queue_exists) return {};
  return connection.exec(kAccountObservationDirtyProfiles);
}

StoreStatus create_message_search_map(Connection& connection) {
  auto map_existed = table_exists(connection, "message_search_fts_map");
  if (!map_existed) return fail(map_existed.error());
  if (auto ran = connection.exec(kMessageSearchMapBatch); !ran) return ran;
  if (!*map_existed) {
    if (auto ran = connection.exec(kMessageSearchMapBackfill); !ran) return ran;
  }

  auto indexed = connection.query_int64("SELECT COUNT(*) FROM message_search_fts");
  if (!indexed) return fail(indexed.error());
  auto mapped = connection.query_int64("SELECT COUNT(*) FROM message_search_fts_map");
  if (!mapped) return fail(mapped.error());
  if (*indexed != *mapped) {
    return fail(StoreError::with_detail(StoreErrorKind::schema_error, "MessageSearchMapIncomplete",
                                        "message search map and full-text table differ in row count"));
  }
  return {};
}

}  // namespace velk::graph::schema
