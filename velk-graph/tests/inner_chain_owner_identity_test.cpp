#include "velk-graph/src/storage/migration/inner_chain_owner_identity.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/base_schema.h"
#include "velk-graph/tests/support/creation_through_search_map.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph::schema {
namespace {

using test::query_rows;

using Member = StoreStatus (*)(Connection&);

// The members in their inner-chain order.
constexpr Member kMembers[] = {
    &create_owner_annotation_tables,             // 5
    &widen_checks_and_create_apple_source_tables,  // 7
    &check_identity_identifier_regions,           // 8
    &add_address_book_columns_and_owner_notes,    // 9
    &add_owner_phone_region,                      // 14
    &create_strategy_outcome_triggers,            // 16
    &create_import_bookkeeping_tables,            // 17
};

// What the members need before them: the base text, the creation batches
// and the steps between them, in creation order up to the search map.
StoreStatus prerequisites(Connection& db) { return test::build_through_search_map(db); }

Connection open_memory() {
  auto opened = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return Connection();
  EXPECT_TRUE(opened->exec("PRAGMA foreign_keys=OFF").has_value());
  return std::move(*opened);
}

// The engine message of a failed status, or "" on success.
std::string message_of(const StoreStatus& status) {
  if (status) return "";
  if (status.error().source) return status.error().source->message;
  return std::string(status.error().code());
}

std::string run(Connection& db, std::string_view sql) { return message_of(db.exec(sql)); }

void run_all(Connection& db, std::span<const Member> members) {
  for (auto member : members) {
    auto ran = member(db);
    ASSERT_TRUE(ran.has_value()) << ran.error().describe();
  }
}

std::string all_objects(Connection& db) {
  return query_rows(db, "SELECT type,name,tbl_name,sql FROM sqlite_master ORDER BY 1,2");
}

std::int64_t legacy_alter_table(Connection& db) { return db.query_int64("PRAGMA legacy_alter_table").value_or(-1); }

// Built with foreign keys off, as creation does; foreign keys stay off.
Connection built() {
  Connection db = open_memory();
  auto ready = prerequisites(db);
  EXPECT_TRUE(ready.has_value()) << ready.error().describe();
  run_all(db, kMembers);
  return db;
}

TEST(InnerChainOwnerIdentity, BuildsTheSameSchemaTwiceAndEachMemberRerunChangesNothing) {
  Connection first = built();
  Connection second = built();
  const std::string objects = all_objects(first);
  ASSERT_FALSE(objects.empty());
  EXPECT_EQ(objects, all_objects(second));
  EXPECT_EQ(legacy_alter_table(first), 0);

  const std::string rows = query_rows(first, "SELECT * FROM workspace_preferences") +
                           query_rows(first, "SELECT * FROM contact_projection_revision") +
                           query_rows(first, "SELECT * FROM owner_cannot_link_binding");
  for (std::size_t i = 0; i < std::size(kMembers); ++i) {
    auto again = kMembers[i](first);
    ASSERT_TRUE(again.has_value()) << "member " << i << ": " << again.error().describe();
    EXPECT_EQ(all_objects(first), objects) << "member " << i;
  }
  EXPECT_EQ(rows, query_rows(first, "SELECT * FROM workspace_preferences") +
                      query_rows(first, "SELECT * FROM contact_projection_revision") +
                      query_rows(first, "SELECT * FROM owner_cannot_link_binding"));
  EXPECT_EQ(legacy_alter_table(first), 0);
}

TEST(InnerChainOwnerIdentity, WidenedCheckListsAndAddedColumnsAreInTheStoredText) {
  Connection db = built();
  struct Expect {
    const char* table;
    const char* fragment;
  };
  const Expect expectations[] = {
      {"source_account", "'gmail','whatsapp','apple'"},
      {"person_channel_aggregate", "'whatsapp_call','apple_direct','apple_group','apple_call','calendar_meeting'"},
      {"identity_attribute_observation", "'headline','connected_on','nickname','phonetic_name'"},
      {"identity_attribute_observation", "'note','group_label','is_company'"},
      {"identity_relation", "'follows','followed_by','contact_group'"},
      {"person_fact_evidence", "'vcard','owner','address_book','apple_message','apple_call','calendar_event'"},
      {"identity_identifier", "'personal','work','other','unknown','mobile','iphone','home','main','custom'"},
      {"person_note_revision", "length(body) BETWEEN 1 AND 16384"},
      {"address_book_card", "source_groups_digest TEXT"},
      {"vcard_import_run", "projection_version INTEGER NOT NULL DEFAULT 1"},
      {"person_note", "origin TEXT NOT NULL DEFAULT 'owner'"},
      {"workspace_preferences", "owner_phone_region TEXT"},
  };
  for (const auto& e : expectations) {
    auto sql = db.query_text("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", e.table);
    ASSERT_TRUE(sql.has_value() && sql->has_value()) << e.table;
    EXPECT_NE(sql->value().find(e.fragment), std::string::npos) << e.table << " lacks " << e.fragment;
  }
  auto old_body = db.query_bool("SELECT instr(sql,'AND 4000')>0 FROM sqlite_master WHERE name='person_note_revision'");
  EXPECT_EQ(old_body.value_or(true), false);
  auto order = query_rows(
      db, "SELECT name FROM pragma_table_info('address_book_card') WHERE cid>=8 ORDER BY cid");
  EXPECT_EQ(order, "observation_state;last_observed_at;last_seen_run;source_modified_at;source_modification_cookie;"
                   "source_groups_digest;");
}

// Rows every case may touch: card 1 (identity 1 of person 1) with one row in
// each annotation table, a second identity on another account, a strategy
// outcome, and a project with a goal version.
constexpr std::string_view kSeed = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'telegram','acc1','Me',0),(2,'gmail','acc2','Mail',0);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p1','contact',0,0),(2,'p2','contact',0,0);
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES (1,'i1',1,'ext1',1),(2,'i2',2,'ext2',2);
INSERT INTO owner_tag(id,public_id,name,name_norm,created_at) VALUES (1,'t1','Friends','friends',0);
INSERT INTO owner_label_event(id,public_id,card_identity_id,axis,value,tag_id,op,origin,created_at) VALUES (1,'l1',1,'sphere','family',NULL,'add','owner',0);
INSERT INTO owner_rating_event(id,public_id,card_identity_id,dimension,value,question_version,origin,created_at) VALUES (1,'r1',1,'trust',NULL,1,'owner',0);
INSERT INTO person_visibility_event(id,public_id,card_identity_id,state,reason,created_at) VALUES (1,'v1',1,'hidden','other',0);
INSERT INTO owner_suggestion_decision(id,public_id,card_identity_id,kind,key,decision,created_at) VALUES (1,'s1',1,'sphere','family','accept',0);
INSERT INTO person_note(id,public_id,card_identity_id,created_at) VALUES (1,'n1',1,0);
INSERT INTO person_note_revision(id,public_id,note_id,revision,action,body,polarity,created_at) VALUES (1,'nr1',1,1,'write','met at a fair','neutral',0);
INSERT INTO owner_card_binding(id,public_id,card_identity_id,platform,account_external_id,identity_external_id,original_actor,created_at) VALUES (1,'b1',1,'telegram','acc1','ext9','owner',10);
INSERT INTO owner_cannot_link_binding(id,a_platform,a_account_external_id,a_identity_external_id,b_platform,b_account_external_id,b_identity_external_id,created_at) VALUES (1,'gmail','acc2','ext2','telegram','acc1','ext1',0);
INSERT INTO project(id,name,created_at,updated_at) VALUES ('pr1','Project',0,0);
INSERT INTO goal_version(id,logical_id,project_id,version,goal_json,created_at) VALUES ('g1','goal','pr1',1,'{}',0);
INSERT INTO strategy_run(id,goal_version_id,request_key,run_version,request_json,response_json,created_at) VALUES ('sr1','g1','k',1,'{}','{}',0);
INSERT INTO strategy_plan(id,run_id,status,snapshot_json,created_at) VALUES ('sp1','sr1','ready','{}',0);
INSERT INTO strategy_action(id,plan_id,action_key,ordinal,snapshot_json,created_at) VALUES ('sa1','sp1','a',1,'{}',0);
INSERT INTO strategy_action_outcome(id,action_id,outcome_kind,occurred_at,created_at) VALUES ('so1','sa1','replied',0,0);
INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES ('art1',0,'ready',0);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'chat1','personal_chat');
)SQL";

Connection seeded() {
  Connection db = built();
  EXPECT_EQ(run(db, kSeed), "");
  EXPECT_EQ(run(db, "PRAGMA foreign_keys=ON"), "");
  return db;
}

struct Case {
  const char* name;
  const char* setup;     // must succeed; may be empty
  const char* sql;       // the statement under test
  const char* expected;  // "" for success, else a part of the engine message
};

constexpr char kCheck[] = "CHECK constraint failed";

const Case kCases[] = {
    // Append-only annotation events: no update, no delete while the card exists.
    {"label event update", "", "UPDATE owner_label_event SET created_at=1", "owner_label_event is immutable"},
    {"label event delete", "", "DELETE FROM owner_label_event", "owner_label_event is immutable"},
    {"rating event update", "", "UPDATE owner_rating_event SET value=1", "owner_rating_event is immutable"},
    {"rating event delete", "", "DELETE FROM owner_rating_event", "owner_rating_event is immutable"},
    {"visibility event update", "", "UPDATE person_visibility_event SET reason='deceased'",
     "person_visibility_event is immutable"},
    {"visibility event delete", "", "DELETE FROM person_visibility_event", "person_visibility_event is immutable"},
    {"suggestion decision update", "", "UPDATE owner_suggestion_decision SET decision='reject'",
     "owner_suggestion_decision is immutable"},
    {"suggestion decision delete", "", "DELETE FROM owner_suggestion_decision",
     "owner_suggestion_decision is immutable"},
    {"note revision update", "", "UPDATE person_note_revision SET body='other'", "person_note_revision is immutable"},
    {"note revision delete", "", "DELETE FROM person_note_revision", "person_note_revision is immutable"},
    {"note delete", "", "DELETE FROM person_note", "person_note is immutable"},
    {"cannot-link binding update", "", "UPDATE owner_cannot_link_binding SET created_at=5",
     "owner_cannot_link_binding is immutable"},
    {"card binding delete", "", "DELETE FROM owner_card_binding", "owner_card_binding is immutable"},

    // Owner tags keep their identity; the name may change.
    {"tag rename", "", "UPDATE owner_tag SET name='Close friends', name_norm='close friends'", ""},
    {"tag public id", "", "UPDATE owner_tag SET public_id='t2'", "owner_tag identity is immutable"},

    // Notes: only the deleted mark flips, origin never changes.
    {"note deleted", "", "UPDATE person_note SET deleted_at=5", ""},
    {"note restored", "UPDATE person_note SET deleted_at=5", "UPDATE person_note SET deleted_at=NULL", ""},
    {"note deleted twice", "UPDATE person_note SET deleted_at=5", "UPDATE person_note SET deleted_at=6",
     "person_note is immutable"},
    {"note other column", "", "UPDATE person_note SET created_at=1, deleted_at=5", "person_note is immutable"},
    {"note untouched mark", "", "UPDATE person_note SET public_id=public_id", "person_note is immutable"},
    {"note origin", "", "UPDATE person_note SET origin='address_book', deleted_at=5",
     "person_note origin is immutable"},
    {"note body at limit", "",
     "INSERT INTO person_note_revision(public_id,note_id,revision,action,body,polarity,created_at) "
     "VALUES ('nr2',1,2,'write',printf('%.*c',16384,'x'),'neutral',0)",
     ""},
    {"note body over limit", "",
     "INSERT INTO person_note_revision(public_id,note_id,revision,action,body,polarity,created_at) "
     "VALUES ('nr2',1,2,'write',printf('%.*c',16385,'x'),'neutral',0)",
     kCheck},

    // Label event shapes.
    {"closeness set", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'closeness','inner','set','owner',0)",
     ""},
    {"closeness clear", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'closeness',NULL,'clear','owner',0)",
     ""},
    {"closeness add", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'closeness','inner','add','owner',0)",
     kCheck},
    {"closeness clear with value", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'closeness','inner','clear','owner',0)",
     kCheck},
    {"circle dismissed by owner", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'circle_recommendation','dismissed','set','owner',0)",
     ""},
    {"circle dismissed by labeling", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'circle_recommendation','dismissed','set','labeling',0)",
     kCheck},
    {"sphere outside the list", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'sphere','neighbours','add','owner',0)",
     kCheck},
    {"sphere with blank-listed value", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'sphere','community','remove','owner',0)",
     ""},
    {"tag without tag", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,value,op,origin,created_at) "
     "VALUES ('l2',1,'tag',NULL,'add','owner',0)",
     kCheck},
    {"tag with tag", "",
     "INSERT INTO owner_label_event(public_id,card_identity_id,axis,tag_id,op,origin,created_at) "
     "VALUES ('l2',1,'tag',1,'add','owner',0)",
     ""},

    // Visibility event shapes.
    {"hidden without reason", "",
     "INSERT INTO person_visibility_event(public_id,card_identity_id,state,created_at) VALUES ('v2',1,'hidden',0)",
     kCheck},
    {"visible with reason", "",
     "INSERT INTO person_visibility_event(public_id,card_identity_id,state,reason,created_at) "
     "VALUES ('v2',1,'visible','other',0)",
     kCheck},
    {"visible with note", "",
     "INSERT INTO person_visibility_event(public_id,card_identity_id,state,note,created_at) "
     "VALUES ('v2',1,'visible','moved away',0)",
     kCheck},
    {"visible", "",
     "INSERT INTO person_visibility_event(public_id,card_identity_id,state,created_at) VALUES ('v2',1,'visible',0)",
     ""},

    // Ratings: NULL is "do not know"; values stay within -3..3.
    {"rating out of range", "",
     "INSERT INTO owner_rating_event(public_id,card_identity_id,dimension,value,question_version,origin,created_at) "
     "VALUES ('r2',1,'my_interest',4,1,'owner',0)",
     kCheck},

    // Card bindings: one live binding per key; removal is final.
    {"second live binding", "",
     "INSERT INTO owner_card_binding(public_id,card_identity_id,platform,account_external_id,identity_external_id,"
     "original_actor,created_at) VALUES ('b2',1,'telegram','acc1','ext9','owner',11)",
     "UNIQUE constraint failed"},
    {"binding after removal", "UPDATE owner_card_binding SET removed_at=20",
     "INSERT INTO owner_card_binding(public_id,card_identity_id,platform,account_external_id,identity_external_id,"
     "original_actor,created_at) VALUES ('b2',1,'telegram','acc1','ext9','owner',21)",
     ""},
    {"binding removed twice", "UPDATE owner_card_binding SET removed_at=20",
     "UPDATE owner_card_binding SET removed_at=30", "owner_card_binding is immutable"},
    {"binding label change", "", "UPDATE owner_card_binding SET label_snapshot='Anna'", ""},
    {"binding key change", "", "UPDATE owner_card_binding SET identity_external_id='ext8'",
     "owner_card_binding is immutable"},
    {"binding to a username", "",
     "INSERT INTO owner_card_binding(public_id,card_identity_id,platform,account_external_id,identity_external_id,"
     "original_actor,created_at) VALUES ('b2',1,'telegram','acc1','username:anna','owner',0)",
     kCheck},
    {"binding to manual", "",
     "INSERT INTO owner_card_binding(public_id,card_identity_id,platform,account_external_id,identity_external_id,"
     "original_actor,created_at) VALUES ('b2',1,'manual','acc1','ext7','owner',0)",
     kCheck},

    // Portable cannot-link decisions keep side a the smaller triple.
    {"cannot-link sides reversed", "",
     "INSERT INTO owner_cannot_link_binding(a_platform,a_account_external_id,a_identity_external_id,b_platform,"
     "b_account_external_id,b_identity_external_id,created_at) VALUES ('telegram','acc1','ext1','gmail','acc2','x',0)",
     kCheck},
    {"cannot-link sides equal", "",
     "INSERT INTO owner_cannot_link_binding(a_platform,a_account_external_id,a_identity_external_id,b_platform,"
     "b_account_external_id,b_identity_external_id,created_at) VALUES ('gmail','a','x','gmail','a','x',0)",
     kCheck},

    // Owner state projection.
    {"hidden state without reason", "",
     "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision) "
     "VALUES (1,0,1,0,0,0,1)",
     kCheck},
    {"rated mask over nine bits", "",
     "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision) "
     "VALUES (1,0,0,512,0,0,1)",
     kCheck},

    // Widened lists and added columns.
    {"apple account", "", "INSERT INTO source_account(platform,external_id,owner_label,created_at) "
                          "VALUES ('apple','mac','Mac',0)", ""},
    {"iphone label", "",
     "INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES (1,'phone','+15550100',1);"
     "INSERT INTO identity_identifier(identity_id,identifier_id,label,provenance,display_value,observation_key) "
     "VALUES (1,1,'iphone','live','+1 555 0100','k')",
     ""},
    {"card observation state", "",
     "INSERT INTO address_book_card(account_id,stable_key,identity_id,observation_state) "
     "VALUES (1,'k',1,'stale')",
     kCheck},
    {"card modification cookie length", "",
     "INSERT INTO address_book_card(account_id,stable_key,identity_id,source_modification_cookie) "
     "VALUES (1,'k',1,'0123456789abcde')",
     kCheck},
    {"projection version", "",
     "INSERT INTO vcard_book(account_id,label,created_at) VALUES (1,'Book',0);"
     "INSERT INTO vcard_import_run(id,account_id,selection_key,source_digest,source_bytes,files,cards,quarantined,"
     "new_contacts,new_revisions,created_at,projection_version) VALUES ('run',1,printf('%.64c','a'),"
     "printf('%.64c','b'),0,1,0,0,0,0,0,3)",
     kCheck},
    {"owner phone region", "", "UPDATE workspace_preferences SET owner_phone_region='GB'", ""},
    {"owner phone region outside the list", "", "UPDATE workspace_preferences SET owner_phone_region='XX'", kCheck},

    // Strategy outcomes are append-only, several per action.
    {"outcome update", "", "UPDATE strategy_action_outcome SET notes='x'", "strategy outcome is immutable"},
    {"outcome delete", "", "DELETE FROM strategy_action_outcome", "strategy outcome is immutable"},
    {"second outcome", "",
     "INSERT INTO strategy_action_outcome(id,action_id,outcome_kind,occurred_at,created_at) "
     "VALUES ('so2','sa1','met',1,1)",
     ""},

    // Import bookkeeping.
    {"pending range reversed", "",
     "INSERT INTO import_pending_range(chat_id,artifact_id,min_message_id,max_message_id) VALUES (1,'art1',5,4)",
     kCheck},
    {"pending range", "",
     "INSERT INTO import_pending_range(chat_id,artifact_id,min_message_id,max_message_id) VALUES (1,'art1',4,4)",
     ""},
};

TEST(InnerChainOwnerIdentity, ConstraintAndTriggerCases) {
  Connection db = seeded();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(db, "SAVEPOINT one_case"), "");
    if (*c.setup) {
      EXPECT_EQ(run(db, c.setup), "") << "setup";
    }
    const std::string got = run(db, c.sql);
    if (*c.expected == '\0') {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find(c.expected), std::string::npos) << "got: " << (got.empty() ? "success" : got);
    }
    ASSERT_EQ(run(db, "ROLLBACK TO one_case; RELEASE one_case"), "");
  }
}

TEST(InnerChainOwnerIdentity, DeletingTheCardCascadesThroughTheAnnotations) {
  Connection db = seeded();
  ASSERT_EQ(run(db, "DELETE FROM source_identity WHERE id=1"), "");
  for (const char* table : {"owner_label_event", "owner_rating_event", "person_visibility_event",
                            "owner_suggestion_decision", "person_note", "person_note_revision",
                            "owner_card_binding"}) {
    EXPECT_EQ(query_rows(db, std::string("SELECT count(*) FROM ") + table), "0;") << table;
  }
  EXPECT_EQ(query_rows(db, "PRAGMA foreign_key_check"), "");
}

TEST(InnerChainOwnerIdentity, CountersFollowOwnerStateBindingsAndContextVersions) {
  Connection db = seeded();
  auto mesh = [&] { return query_rows(db, "SELECT revision FROM mesh_search_profile_state"); };
  auto projection = [&] { return query_rows(db, "SELECT revision FROM contact_projection_revision"); };
  auto context = [&] { return query_rows(db, "SELECT seq FROM intelligence_context_state"); };

  const std::string mesh0 = mesh();
  ASSERT_EQ(run(db, "INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,"
                    "caution_count,revision) VALUES (1,0,0,0,0,0,1)"),
            "");
  EXPECT_EQ(mesh(), mesh0) << "a visible person does not change the search profile";
  ASSERT_EQ(run(db, "UPDATE person_owner_state SET hidden=1, hidden_reason='other', hidden_at=5"), "");
  const std::string mesh1 = mesh();
  EXPECT_NE(mesh1, mesh0);
  ASSERT_EQ(run(db, "DELETE FROM person_owner_state"), "");
  EXPECT_NE(mesh(), mesh1) << "removing a hidden person changes the search profile";

  // A labelled binding of a card whose person has no identity on another
  // account changes the projection; the card of person 1 qualifies.
  const std::string projection0 = projection();
  ASSERT_EQ(run(db, "INSERT INTO owner_card_binding(public_id,card_identity_id,platform,account_external_id,"
                    "identity_external_id,original_actor,label_snapshot,created_at) "
                    "VALUES ('b2',1,'gmail','acc2','anna@example.org','owner','Anna',0)"),
            "");
  const std::string projection1 = projection();
  EXPECT_NE(projection1, projection0);
  ASSERT_EQ(run(db, "UPDATE owner_card_binding SET removed_at=5 WHERE public_id='b2'"), "");
  EXPECT_NE(projection(), projection1);

  const std::string context0 = context();
  ASSERT_EQ(run(db, "INSERT INTO intelligence_context_version(id,kind,logical_id,version,project_id,goal_version_id,"
                    "author,author_id,payload_json,payload_sha256,created_at) VALUES ('cv1','goal','g',1,'pr1','g1',"
                    "'system','system:local','{\"schema_version\":\"planning-progress.v1\"}',"
                    "printf('%.64c','a'),0)"),
            "");
  EXPECT_EQ(context(), context0) << "planning progress does not advance the context";
  ASSERT_EQ(run(db, "INSERT INTO intelligence_context_version(id,kind,logical_id,version,project_id,goal_version_id,"
                    "author,author_id,payload_json,payload_sha256,created_at) VALUES ('cv2','goal','g',2,'pr1','g1',"
                    "'owner','owner:workspace','{}',printf('%.64c','a'),0)"),
            "");
  EXPECT_NE(context(), context0);
}

TEST(InnerChainOwnerIdentity, AddressBookNoteSearchFollowsCardsAndOwnerNotes) {
  Connection db = seeded();
  auto fts = [&] { return query_rows(db, "SELECT rowid,note_key,text FROM address_book_note_fts ORDER BY rowid"); };
  ASSERT_EQ(run(db, R"SQL(
INSERT INTO address_book_card(id,account_id,stable_key,identity_id) VALUES (7,1,'card-7',1);
INSERT INTO address_book_card_revision(id,card_id,raw_digest,fields_json,observed_at)
  VALUES (70,7,printf('%.64c','d'),'{"fields":{"owner_note":"met at the fair"}}',0),
         (71,7,printf('%.64c','e'),'{"fields":{"owner_note":42}}',0);
UPDATE address_book_card SET current_revision_id=70;
)SQL"),
            "");
  EXPECT_EQ(fts(), "") << "a card not observed as current has no searchable note";
  ASSERT_EQ(run(db, "UPDATE address_book_card SET observation_state='current'"), "");
  EXPECT_EQ(fts(), "7|source:7|met at the fair;");
  ASSERT_EQ(run(db, "UPDATE address_book_card SET current_revision_id=71"), "");
  EXPECT_EQ(fts(), "") << "a note that is not text is left out";

  ASSERT_EQ(run(db, R"SQL(
INSERT INTO person_note(id,public_id,card_identity_id,created_at,origin) VALUES (9,'n9',1,0,'address_book');
INSERT INTO person_note_revision(public_id,note_id,revision,action,body,polarity,created_at)
  VALUES ('n9r1',9,1,'write','likes sailing','positive',0);
)SQL"),
            "");
  EXPECT_EQ(fts(), "-9|owner:n9|likes sailing;");
  ASSERT_EQ(run(db, "INSERT INTO person_note_revision(public_id,note_id,revision,action,body,polarity,created_at) "
                    "VALUES ('n9r2',9,2,'delete','likes sailing','positive',1)"),
            "");
  EXPECT_EQ(fts(), "") << "a delete revision removes the note from the search";
  ASSERT_EQ(run(db, "INSERT INTO person_note_revision(public_id,note_id,revision,action,body,polarity,created_at) "
                    "VALUES ('n9r3',9,3,'restore','likes sailing and chess','positive',2)"),
            "");
  EXPECT_EQ(fts(), "-9|owner:n9|likes sailing and chess;");
  ASSERT_EQ(run(db, "INSERT INTO person_note_revision(public_id,note_id,revision,action,body,polarity,created_at) "
                    "VALUES ('n1r2',1,2,'write','not from the address book','neutral',3)"),
            "");
  EXPECT_EQ(fts(), "-9|owner:n9|likes sailing and chess;") << "owner-written notes are not indexed here";

  ASSERT_EQ(run(db, "UPDATE address_book_card SET current_revision_id=70"), "");
  ASSERT_EQ(run(db, "DELETE FROM source_identity WHERE id=1"), "");
  EXPECT_EQ(fts(), "") << "deleting the card removes both its note and its owner notes";
}

TEST(InnerChainOwnerIdentity, StrategyMemberDropsTheOneOutcomePerActionIndex) {
  Connection db = built();
  ASSERT_EQ(run(db, "CREATE UNIQUE INDEX one_strategy_outcome_per_action ON strategy_action_outcome(action_id)"), "");
  ASSERT_TRUE(create_strategy_outcome_triggers(db).has_value());
  EXPECT_EQ(query_rows(db, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='strategy_action_outcome' "
                          "AND name IN ('one_strategy_outcome_per_action','strategy_outcomes_by_action')"),
            "strategy_outcomes_by_action;");
}

TEST(InnerChainOwnerIdentity, CannotLinkDecisionsAreCopiedInCanonicalOrderOnce) {
  Connection db = open_memory();
  ASSERT_TRUE(prerequisites(db).has_value());
  // Identity 1 (telegram) sorts after identity 2 (gmail): side a is identity 2.
  ASSERT_EQ(run(db, R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES (1,'telegram','acc1','Me',0),(2,'gmail','acc2','Mail',0);
INSERT INTO source_identity(id,public_id,account_id,external_id) VALUES (1,'i1',1,'ext1'),(2,'i2',2,'ext2'),(3,'i3',1,'ext3');
INSERT INTO cannot_link(identity_a,identity_b,created_at) VALUES (1,2,-7),(1,3,40);
)SQL"),
            "");
  ASSERT_TRUE(create_owner_annotation_tables(db).has_value());
  const std::string expected =
      "gmail|acc2|ext2|telegram|acc1|ext1|0;telegram|acc1|ext1|telegram|acc1|ext3|40;";
  const char* rows =
      "SELECT a_platform,a_account_external_id,a_identity_external_id,b_platform,b_account_external_id,"
      "b_identity_external_id,created_at FROM owner_cannot_link_binding ORDER BY id";
  EXPECT_EQ(query_rows(db, rows), expected);
  ASSERT_TRUE(create_owner_annotation_tables(db).has_value());
  EXPECT_EQ(query_rows(db, rows), expected);
}

TEST(InnerChainOwnerIdentity, LegacyAlterTableIsRestoredAndRefusalsAreReported) {
  // Foreign keys on: the address-book member refuses before touching anything.
  {
    Connection db = built();
    ASSERT_EQ(run(db, "PRAGMA foreign_keys=ON"), "");
    const std::string before = all_objects(db);
    auto refused = add_address_book_columns_and_owner_notes(db);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, StoreErrorKind::schema_error);
    EXPECT_EQ(all_objects(db), before);
    EXPECT_EQ(legacy_alter_table(db), 0);
  }
  // A widening that cannot find its text fails; the setting is put back to
  // what it was before, whichever value that was.
  for (int previous : {0, 1}) {
    Connection db = open_memory();
    ASSERT_TRUE(run_base_schema(db).has_value());
    ASSERT_EQ(run(db, "PRAGMA legacy_alter_table=" + std::to_string(previous)), "");
    ASSERT_EQ(run(db, "CREATE TABLE person_fact_evidence(fact_id INTEGER, locator_kind TEXT)"), "");
    auto failed = widen_checks_and_create_apple_source_tables(db);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, StoreErrorKind::schema_error);
    EXPECT_EQ(legacy_alter_table(db), previous);
  }
  // Without the import attempt table the bookkeeping member fails.
  {
    Connection db = open_memory();
    auto failed = create_import_bookkeeping_tables(db);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, StoreErrorKind::database_error);
    EXPECT_EQ(query_rows(db, "SELECT count(*) FROM sqlite_master"), "0;");
  }
  // An identity_identifier without its region columns is not the base schema.
  {
    Connection db = open_memory();
    ASSERT_EQ(run(db, "CREATE TABLE identity_identifier(id INTEGER PRIMARY KEY, label TEXT)"), "");
    auto failed = check_identity_identifier_regions(db);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, StoreErrorKind::schema_error);
  }
}

TEST(InnerChainOwnerIdentity, AddColumnIfMissingAddsOnceAndRefusesOddNames) {
  Connection db = open_memory();
  ASSERT_EQ(run(db, "CREATE TABLE t(a INTEGER)"), "");
  ASSERT_TRUE(add_column_if_missing(db, "t", "b", "TEXT NOT NULL DEFAULT 'x'").has_value());
  ASSERT_TRUE(add_column_if_missing(db, "t", "b", "TEXT NOT NULL DEFAULT 'x'").has_value());
  EXPECT_EQ(query_rows(db, "SELECT sql FROM sqlite_master WHERE name='t'"),
            "CREATE TABLE t(a INTEGER, b TEXT NOT NULL DEFAULT 'x');");
  auto odd = add_column_if_missing(db, "t", "c INTEGER, d", "TEXT");
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(odd.error().kind, StoreErrorKind::schema_error);
  auto missing = add_column_if_missing(db, "nowhere", "b", "TEXT");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, StoreErrorKind::database_error);
}

}  // namespace
}  // namespace velk::graph::schema
