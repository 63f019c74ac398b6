// The ensure steps of the Apple sources and the contact projections: what
// each reports as a change, the rule that `all_call_events` carries the
// Telegram part exactly when `telegram_call` exists, the eligibility filter
// of Apple calls, the projection state that a new projection table drops,
// the touch-event channel list, the triggers, and idempotence of the chain.
#include "velk-graph/src/storage/migration/ensure_apple_sources.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/backup_touch_steps.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/src/storage/migration/creation_batches_sources.h"
#include "velk-graph/src/storage/migration/schema_probes.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using schema::ensure_apple_calendar_source;
using schema::ensure_apple_call_source;
using schema::ensure_apple_chat_tables;
using schema::ensure_apple_source_tables;
using schema::ensure_contact_projection_tables;

// The touch-event table as the backup creation step makes it (its own step,
// not part of what is tested here).
const std::string kTouchEventTable(schema::kTouchEventBatch);

// What an older build left: the same table before "imessage" joined the list.
std::string old_touch_event_table() {
  std::string text = kTouchEventTable;
  const std::string with = ",'imessage'";
  text.erase(text.find(with), with.size());
  return text;
}

// The Telegram call table as its own creation step makes it; only its
// columns matter to the view.
constexpr const char* kTelegramCallTable = R"SQL(CREATE TABLE telegram_call (
  account_id INTEGER NOT NULL, external_id TEXT NOT NULL, chat_id INTEGER NOT NULL, message_id INTEGER PRIMARY KEY,
  revision_id INTEGER NOT NULL, peer_identity_id INTEGER NOT NULL, occurred_at INTEGER, duration_seconds INTEGER,
  discard_reason TEXT, direction TEXT NOT NULL, state TEXT NOT NULL, medium TEXT NOT NULL))SQL";

// The address-book column step of creation adds this column before the
// contact projection step runs; the scope triggers read it.
constexpr const char* kCardObservationState =
    "ALTER TABLE address_book_card ADD COLUMN observation_state TEXT NOT NULL DEFAULT 'not_observed' "
    "CHECK(observation_state IN ('current','not_observed'))";

const std::string kHash(64, 'a');

std::string error_text(const StoreError& error) {
  std::string text(code_text(error.kind));
  if (error.source) text += ": " + error.source->message;
  return text;
}

// A plain in-memory workspace with the base schema, the source batches and
// the touch-event table; foreign keys off (as after creation).
Connection open_workspace(const std::string& touch_event_table = kTouchEventTable) {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return Connection();
  Connection db = std::move(*opened);
  EXPECT_TRUE(db.exec("PRAGMA foreign_keys=OFF").has_value());
  auto base = schema::run_base_schema(db);
  EXPECT_TRUE(base.has_value()) << error_text(base.error());
  auto sources = schema::run_source_creation_batches(db);
  EXPECT_TRUE(sources.has_value()) << error_text(sources.error());
  auto touch = db.exec(touch_event_table);
  EXPECT_TRUE(touch.has_value()) << error_text(touch.error());
  return db;
}

void run(Connection& db, const std::string& sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done.has_value()) << sql << "\n  -> " << error_text(done.error());
}

bool ok(const StoreResult<bool>& result) {
  EXPECT_TRUE(result.has_value()) << error_text(result.error());
  return result.value_or(false);
}

void ensure_ok(const StoreStatus& status) { ASSERT_TRUE(status.has_value()) << error_text(status.error()); }

std::string schema_objects(Connection& db) {
  return test::query_rows(db, "SELECT type,name,sql FROM sqlite_master ORDER BY 1,2");
}

std::string view_text(Connection& db) {
  return test::query_rows(db, "SELECT sql FROM sqlite_master WHERE type='view' AND name='all_call_events'");
}

bool mentions(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

// The five chain members in chain order; the change flag of each (the
// contact projection member reports none).
std::vector<bool> run_chain(Connection& db) {
  std::vector<bool> changed;
  changed.push_back(ok(ensure_apple_source_tables(db)));
  if (!table_has_column(db, "address_book_card", "observation_state").value_or(true)) {
    run(db, kCardObservationState);
  }
  auto projection = ensure_contact_projection_tables(db);
  EXPECT_TRUE(projection.has_value()) << error_text(projection.error());
  changed.push_back(false);
  changed.push_back(ok(ensure_apple_call_source(db)));
  changed.push_back(ok(ensure_apple_chat_tables(db)));
  changed.push_back(ok(ensure_apple_calendar_source(db)));
  return changed;
}

TEST(EnsureAppleSources, ChainCreatesEverythingOnceThenChangesNothing) {
  Connection db = open_workspace();
  run(db, "PRAGMA foreign_keys=ON");
  run(db, "INSERT INTO contact_projection_state(id,revision,algorithm_version,row_count) VALUES ('default',0,14,0)");

  EXPECT_EQ(run_chain(db), (std::vector<bool>{true, false, true, true, true}));
  for (const char* name : {"apple_source_state", "machine_contact_projection", "contact_phone_country",
                           "contact_scope_projection", "contact_name_alias_projection",
                           "apple_group_name_projection", "apple_call_source", "apple_chat_source",
                           "apple_group_member", "apple_reaction_event", "apple_calendar_source",
                           "apple_calendar_revision", "calendar_owner_fts"}) {
    EXPECT_EQ(table_exists(db, name), true) << name;
  }
  const std::string objects = schema_objects(db);
  const std::string rows = test::query_rows(db, "SELECT * FROM contact_projection_state") + "/" +
                           test::query_rows(db, "SELECT * FROM contact_projection_revision");
  EXPECT_EQ(rows, "default|0|14|0;/default|0;");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(run_chain(db), (std::vector<bool>{false, false, false, false, false}));
    EXPECT_EQ(schema_objects(db), objects);
    EXPECT_EQ(test::query_rows(db, "SELECT * FROM contact_projection_state") + "/" +
                  test::query_rows(db, "SELECT * FROM contact_projection_revision"),
              rows);
  }
  EXPECT_EQ(test::query_rows(db, "SELECT COUNT(*) FROM pragma_foreign_key_check"), "0;");
}

TEST(EnsureAppleSources, SourceTablesReportOnlyAMissingTable) {
  Connection db = open_workspace();
  ASSERT_TRUE(ok(ensure_apple_source_tables(db)));
  ASSERT_FALSE(ok(ensure_apple_source_tables(db)));

  for (const char* table : {"apple_source_state", "address_book_card", "address_book_card_revision",
                            "address_book_group", "address_book_group_member", "apple_message_source",
                            "apple_handle_class", "call_event", "calendar_event", "calendar_event_revision",
                            "calendar_event_participant"}) {
    SCOPED_TRACE(table);
    const std::string own_objects =
        std::string("SELECT type,name,sql FROM sqlite_master WHERE tbl_name='") + table + "' ORDER BY 1,2";
    const std::string before = test::query_rows(db, own_objects);
    ASSERT_FALSE(before.empty());
    run(db, std::string("DROP TABLE ") + table);

    EXPECT_TRUE(ok(ensure_apple_source_tables(db)));
    EXPECT_EQ(test::query_rows(db, own_objects), before);
    EXPECT_FALSE(ok(ensure_apple_source_tables(db)));
  }
}

// Each step acts on the database left by the one before.
struct ViewStep {
  const char* what;
  const char* sql;  // run before the ensure step; may be empty
  bool changed;
  bool telegram_part;
};

TEST(EnsureAppleSources, CallEventsViewCarriesTelegramPartExactlyWhenTheTableExists) {
  Connection db = open_workspace();
  ASSERT_TRUE(ok(ensure_apple_source_tables(db)));
  ASSERT_FALSE(mentions(view_text(db), "apple_call_source"));

  const ViewStep steps[] = {
      {"first form of the view, no call source table", "", true, false},
      {"nothing to do", "", false, false},
      {"telegram_call appears", kTelegramCallTable, true, true},
      {"nothing to do with telegram", "", false, true},
      {"telegram_call goes away", "DROP TABLE telegram_call", true, false},
      {"nothing to do without telegram", "", false, false},
      {"view missing, table present", "DROP VIEW all_call_events", true, false},
      {"first form back while telegram_call exists",
       "DROP VIEW all_call_events; CREATE TABLE telegram_call(x); CREATE VIEW all_call_events AS SELECT "
       "account_id,external_id FROM call_event",
       true, true},
      {"stale view mentions telegram_call without the table",
       "DROP TABLE telegram_call; DROP VIEW all_call_events; CREATE VIEW all_call_events AS SELECT account_id "
       "FROM call_event WHERE NOT EXISTS(SELECT 1 FROM apple_call_source) AND 'telegram_call' IS NOT NULL",
       true, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (*step.sql) run(db, step.sql);
    EXPECT_EQ(ok(ensure_apple_call_source(db)), step.changed);
    const std::string text = view_text(db);
    EXPECT_TRUE(mentions(text, "apple_call_source")) << text;
    EXPECT_EQ(mentions(text, "telegram_call"), step.telegram_part) << text;
  }
}

TEST(EnsureAppleSources, CallEventsViewHidesIneligibleAppleCalls) {
  Connection db = open_workspace();
  run(db, kTelegramCallTable);
  run_chain(db);
  run(db, "PRAGMA foreign_keys=ON");
  run(db, R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'address_book','ab','Owner',0),(2,'whatsapp','wa','Owner',0);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (1,'i1',1,'x1'),(2,'i2',2,'x2');
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',2,'chat1','private');
INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES ('art',0,'ready',0);
INSERT INTO call_event(account_id,external_id,peer_identity_id,occurred_at,duration_seconds,direction,state,medium,participants) VALUES
  (1,'c1',1,10,5,'incoming','completed','phone',2),
  (1,'c2',1,11,5,'outgoing','completed','facetime_audio',3),
  (1,'c3',1,12,5,'outgoing','missed','phone',2),
  (1,'c4',1,13,5,'incoming','completed','facetime_video',2);
)SQL");
  run(db, "INSERT INTO whatsapp_call(account_id,external_id,call_kind,chat_id,peer_identity_id,occurred_at,"
          "duration_seconds,direction,state,content_hash) VALUES "
          "(2,'w1','direct',1,2,20,7,'outgoing','completed','" + kHash + "'),"
          "(2,'w2','group',1,2,21,0,'incoming','missed','" + kHash + "'),"
          "(2,'w3','unknown',NULL,2,22,0,'incoming','other','" + kHash + "')");
  run(db, "INSERT INTO apple_call_source(account_id,external_id,artifact_id,record_digest,observed_state,"
          "last_seen_run,eligible) VALUES "
          "(1,'c3','art','" + kHash + "','current','run1',1),"
          "(1,'c4','art','" + kHash + "','not_observed','run1',0)");
  run(db, "INSERT INTO telegram_call(account_id,external_id,chat_id,message_id,revision_id,peer_identity_id,"
          "occurred_at,duration_seconds,direction,state,medium) VALUES "
          "(2,'t1',1,100,200,2,30,9,'incoming','completed','telegram_video')");

  const std::string query =
      "SELECT external_id,account_id,peer_identity_id,occurred_at,duration_seconds,direction,state,medium,"
      "participants,chat_id,call_kind FROM all_call_events ORDER BY external_id";
  EXPECT_EQ(test::query_rows(db, query),
            "c1|1|1|10|5|incoming|completed|phone|2|<null>|direct;"
            "c2|1|1|11|5|outgoing|completed|facetime_audio|3|<null>|group;"
            "c3|1|1|12|5|outgoing|missed|phone|2|<null>|direct;"
            "t1|2|2|30|9|incoming|completed|telegram_video|2|1|direct;"
            "w1|2|2|20|7|outgoing|completed|whatsapp_audio|2|1|direct;"
            "w2|2|2|21|0|incoming|missed|whatsapp_audio|3|1|group;"
            "w3|2|2|22|0|incoming|other|whatsapp_audio|2|<null>|unknown;");

  // The view reads eligibility live: accepted again, the call is back.
  run(db, "UPDATE apple_call_source SET eligible=1 WHERE external_id='c4'");
  EXPECT_EQ(test::query_rows(db, "SELECT external_id FROM all_call_events WHERE account_id=1 ORDER BY 1"),
            "c1;c2;c3;c4;");
  // Deleting the call removes its source row with it.
  run(db, "DELETE FROM call_event WHERE external_id='c3'");
  EXPECT_EQ(test::query_rows(db, "SELECT external_id FROM apple_call_source ORDER BY 1"), "c4;");
}

struct StateCase {
  const char* what;
  const char* before;  // run once the projection tables exist (or are partly removed)
  bool tables_exist;   // the projection tables exist before the step
  bool state_kept;
};

TEST(EnsureAppleSources, NewProjectionTableDropsAStateThatCountsRowsOrHasActivePersons) {
  const StateCase cases[] = {
      {"new tables, empty state, no persons", "", false, true},
      {"new tables, state counts rows", "UPDATE contact_projection_state SET row_count=3", false, false},
      {"new tables, an active person",
       "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','contact',0,0)", false, false},
      {"only the alias table is new", "UPDATE contact_projection_state SET row_count=3; "
                                      "DROP TABLE contact_name_alias_projection",
       true, false},
      {"only the group-name table is new", "UPDATE contact_projection_state SET row_count=3; "
                                           "DROP TABLE apple_group_name_projection",
       true, false},
      {"all tables there, state counts rows and persons are active",
       "UPDATE contact_projection_state SET row_count=3; "
       "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','contact',0,0)",
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection db = open_workspace();
    ASSERT_TRUE(ok(ensure_apple_source_tables(db)));
    run(db, kCardObservationState);
    if (c.tables_exist) ensure_ok(ensure_contact_projection_tables(db));
    run(db, "INSERT INTO contact_projection_state(id,revision,algorithm_version,row_count) VALUES "
            "('default',0,14,0)");
    if (*c.before) run(db, c.before);

    ensure_ok(ensure_contact_projection_tables(db));
    EXPECT_EQ(test::query_rows(db, "SELECT COUNT(*) FROM contact_projection_state"), c.state_kept ? "1;" : "0;");
  }
}

TEST(EnsureAppleSources, TouchEventChannelListGainsImessageOnce) {
  const std::string definition = "SELECT sql FROM sqlite_master WHERE name='person_touch_event'";
  const std::string root_page = "SELECT rootpage FROM sqlite_master WHERE name='person_touch_event'";
  const std::string insert_touch =
      "INSERT INTO person_touch_event(id,person_public_id,anchor_identity_public_id,identifier_id,medium,"
      "author_id,occurred_at,created_at) VALUES ('t1','p1','i1',1,'phone','owner:workspace',5,6)";
  {
    SCOPED_TRACE("list already holds imessage: the table is left alone");
    Connection db = open_workspace();
    ASSERT_TRUE(ok(ensure_apple_source_tables(db)));
    run(db, kCardObservationState);
    const std::string text = test::query_rows(db, definition);
    const std::string page = test::query_rows(db, root_page);
    ensure_ok(ensure_contact_projection_tables(db));
    EXPECT_EQ(test::query_rows(db, definition), text);
    EXPECT_EQ(test::query_rows(db, root_page), page);
  }
  {
    SCOPED_TRACE("older list: rebuilt with imessage, rows and triggers kept");
    Connection db = open_workspace(old_touch_event_table());
    ASSERT_TRUE(ok(ensure_apple_source_tables(db)));
    run(db, kCardObservationState);
    run(db, insert_touch);
    ASSERT_FALSE(mentions(test::query_rows(db, definition), "'imessage'"));
    ensure_ok(ensure_contact_projection_tables(db));
    EXPECT_TRUE(mentions(test::query_rows(db, definition), "'facebook','imessage')"));
    EXPECT_EQ(test::query_rows(db, "SELECT id,medium FROM person_touch_event"), "t1|phone;");
    run(db, "INSERT INTO person_touch_event(id,person_public_id,anchor_identity_public_id,identifier_id,medium,"
            "author_id,occurred_at,created_at) VALUES ('t2','p1','i1',1,'imessage','owner:workspace',5,6)");
    auto refused = db.exec("DELETE FROM person_touch_event");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(mentions(error_text(refused.error()), "person_touch_event is immutable"));
  }
  {
    SCOPED_TRACE("no touch-event table: schema_error");
    Connection db = open_workspace();
    ASSERT_TRUE(ok(ensure_apple_source_tables(db)));
    run(db, kCardObservationState);
    run(db, "DROP TABLE person_touch_event");
    auto failed = ensure_contact_projection_tables(db);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, StoreErrorKind::schema_error);
  }
}

struct ChatCase {
  const char* what;
  const char* sql;  // breaks a fully ensured database
  const char* restored_column;  // "table.column" that must exist again, or empty
};

TEST(EnsureAppleSources, ChatTablesReportMissingTablesAndColumns) {
  const ChatCase cases[] = {
      {"apple_message_source lost artifact_id",
       "DROP INDEX apple_message_source_artifact; ALTER TABLE apple_message_source DROP COLUMN artifact_id",
       "apple_message_source.artifact_id"},
      {"apple_handle_class lost classified_through_rowid",
       "ALTER TABLE apple_handle_class DROP COLUMN classified_through_rowid",
       "apple_handle_class.classified_through_rowid"},
      {"apple_reaction_event missing", "DROP TABLE apple_reaction_event", ""},
      {"apple_chat_source missing", "DROP TABLE apple_chat_source", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Connection db = open_workspace();
    ASSERT_TRUE(ok(ensure_apple_source_tables(db)));
    ASSERT_TRUE(ok(ensure_apple_chat_tables(db)));
    for (const char* column : {"classified_through_rowid", "content_hash", "artifact_id"}) {
      EXPECT_EQ(table_has_column(db, "apple_handle_class", column), true) << column;
    }
    EXPECT_EQ(table_has_column(db, "apple_message_source", "artifact_id"), true);
    ASSERT_FALSE(ok(ensure_apple_chat_tables(db)));
    const std::string objects = test::query_rows(db, "SELECT type,name FROM sqlite_master ORDER BY 1,2");

    run(db, c.sql);
    EXPECT_TRUE(ok(ensure_apple_chat_tables(db)));
    EXPECT_EQ(test::query_rows(db, "SELECT type,name FROM sqlite_master ORDER BY 1,2"), objects);
    if (*c.restored_column) {
      const std::string name = c.restored_column;
      const auto dot = name.find('.');
      EXPECT_EQ(table_has_column(db, name.substr(0, dot), name.substr(dot + 1)), true);
    }
    EXPECT_FALSE(ok(ensure_apple_chat_tables(db)));
  }
}

TEST(EnsureAppleSources, CalendarStepEmptiesTheOwnerIndexAndReportsOnlyANewTable) {
  Connection db = open_workspace();
  ASSERT_TRUE(ok(ensure_apple_source_tables(db)));
  ASSERT_TRUE(ok(ensure_apple_calendar_source(db)));
  run(db, "INSERT INTO calendar_owner_fts(rowid,title,notes) VALUES (7,'Lunch','notes')");
  EXPECT_FALSE(ok(ensure_apple_calendar_source(db)));
  EXPECT_EQ(test::query_rows(db, "SELECT COUNT(*) FROM calendar_owner_fts"), "0;");
}

// A statement and what it must give: "" for success, else a fragment of the
// error text.
struct TriggerCase {
  std::string sql;
  const char* error;
};

TEST(EnsureAppleSources, TriggersAndConstraints) {
  Connection db = open_workspace();
  run_chain(db);
  run(db, "PRAGMA foreign_keys=ON");
  run(db, R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'address_book','ab','Owner',0),(2,'whatsapp','wa','Owner',0);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (1,'i1',1,'x1'),(2,'i2',1,'x2');
INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES ('art',0,'ready',0);
)SQL");
  const std::string revision = "SELECT revision FROM contact_projection_revision";
  const std::string digest = "'" + kHash + "'";

  const TriggerCase cases[] = {
      // Cards and their immutable revisions.
      {"INSERT INTO address_book_card(id,account_id,stable_key,identity_id) VALUES (1,1,'k1',1)", ""},
      {("INSERT INTO address_book_card_revision(id,card_id,raw_digest,fields_json,observed_at) VALUES "
        "(1,1," + digest + ",'{}',0)"), ""},
      {"UPDATE address_book_card_revision SET observed_at=1", "address-book revisions are immutable"},
      {"INSERT INTO address_book_card(account_id,stable_key,identity_id) VALUES (1,'',1)", "CHECK constraint"},
      // Calendar events, revisions and Apple payloads.
      {"INSERT INTO calendar_event(id,account_id,external_id,starts_at,ends_at,all_day,status,owner_role,"
       "attendee_count,is_one_to_one,title_digest,recurring) VALUES (1,1,'e1',10,5,0,'confirmed','organizer',2,1,"
       "'x',0)",
       "CHECK constraint"},
      {("INSERT INTO calendar_event(id,account_id,external_id,starts_at,ends_at,all_day,status,owner_role,"
        "attendee_count,is_one_to_one,title_digest,recurring) VALUES (1,1,'e1',10,20,0,'confirmed','organizer',2,1," +
        digest + ",0)"), ""},
      {("INSERT INTO calendar_event_revision(id,event_id,raw_digest,title,observed_at) VALUES (1,1," + digest +
        ",'Lunch',0)"), ""},
      {"UPDATE calendar_event_revision SET title='Dinner'", "calendar revisions are immutable"},
      {"INSERT INTO apple_calendar_revision(revision_id,artifact_id,fields_json) VALUES (1,'art','{}')", ""},
      {"UPDATE apple_calendar_revision SET fields_json='[]'", "calendar payloads are immutable"},
      {"INSERT INTO apple_calendar_source(event_id,current_artifact_id,observed_state,last_seen_run,"
       "last_observed_at,opaque_participants,any_declined) VALUES (1,'art','current','r',0,257,0)",
       "CHECK constraint"},
      // The owner's calendar index loses an event's entry with the event.
      {"INSERT INTO calendar_owner_fts(rowid,title,notes) VALUES (1,'Lunch','')", ""},
      {"DELETE FROM calendar_event WHERE id=1", ""},
      // Apple call sources belong to an existing call.
      {("INSERT INTO apple_call_source(account_id,external_id,artifact_id,record_digest,observed_state,"
        "last_seen_run) VALUES (1,'nope','art'," + digest + ",'current','r')"),
       "FOREIGN KEY constraint"},
      {"INSERT INTO apple_handle_class(account_id,identity_id,classifier_version,class,signals_json) VALUES "
       "(1,1,1,'personal','[]')",
       "CHECK constraint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto done = db.exec(c.sql);
    if (*c.error == '\0') {
      EXPECT_TRUE(done.has_value()) << error_text(done.error());
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_TRUE(mentions(error_text(done.error()), c.error)) << error_text(done.error());
    }
  }
  EXPECT_EQ(test::query_rows(db, "SELECT COUNT(*) FROM calendar_owner_fts"), "0;");
  EXPECT_EQ(test::query_rows(db, revision), "1;");  // the card insert above
}

// A statement and by how much it must raise the contact projection revision.
struct RevisionCase {
  const char* sql;
  int raises;
};

TEST(EnsureAppleSources, ScopeTriggersRaiseTheProjectionRevisionOnRelevantChangesOnly) {
  Connection db = open_workspace();
  run_chain(db);
  run(db, "PRAGMA foreign_keys=ON");
  run(db, R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'address_book','ab','Owner',0),(2,'whatsapp','wa','Owner',0);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (1,'i1',1,'x1'),(2,'i2',1,'x2');
INSERT INTO address_book_group(id,account_id,stable_key,name) VALUES (1,1,'g1','Friends');
)SQL");
  const RevisionCase cases[] = {
      {"INSERT INTO address_book_card(id,account_id,stable_key,identity_id) VALUES (1,1,'k1',1)", 1},
      {"UPDATE address_book_card SET dedup_key='d'", 0},
      {"UPDATE address_book_card SET is_me=0", 0},
      {"UPDATE address_book_card SET is_me=1", 1},
      {"UPDATE address_book_card SET is_company=1", 1},
      {"UPDATE address_book_card SET identity_id=2", 1},
      {"UPDATE address_book_card SET observation_state='current'", 1},
      {"INSERT INTO address_book_group_member(id,group_id,card_id,valid_from) VALUES (1,1,1,5)", 1},
      {"UPDATE address_book_group_member SET valid_from=4", 0},
      {"UPDATE address_book_group_member SET valid_to=9", 1},
      {"UPDATE address_book_group SET name='Family'", 0},
      {"UPDATE address_book_group SET stable_key='g2'", 1},
      {"UPDATE source_account SET external_id='ab2' WHERE id=1", 1},
      {"UPDATE source_account SET owner_label='Me' WHERE id=1", 0},
      {"UPDATE source_account SET external_id='wa2' WHERE id=2", 0},
      {"DELETE FROM address_book_group_member", 1},
      {"DELETE FROM address_book_card", 1},
  };
  std::int64_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    run(db, c.sql);
    expected += c.raises;
    EXPECT_EQ(test::query_rows(db, "SELECT revision FROM contact_projection_revision"),
              std::to_string(expected) + ";");
  }
}

}  // namespace
}  // namespace velk::graph
