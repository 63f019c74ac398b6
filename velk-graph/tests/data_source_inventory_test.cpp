#include "velk-graph/src/storage/data_source_inventory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

TEST(DataSourceInventoryTest, CountsPerAccountOldestFirst) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  {
    auto conn = store.open_connection();
    ASSERT_TRUE(conn) << conn.error().describe();
    auto seeded = conn->exec(R"SQL(
PRAGMA foreign_keys=OFF;
INSERT INTO source_account(id,platform,external_id,owner_label,created_at,sync_state) VALUES
  (5,'whatsapp','wa','WhatsApp',10,'paused'),(3,'telegram','tg','Telegram',10,'active'),
  (9,'manual','m','Cards',5,'active');
INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner) VALUES
  (1,'i1',5,'a',0),(2,'i2',5,'b',0),(3,'i3',5,'me',1),(4,'i4',3,'c',0);
INSERT INTO chat(id,public_id,account_id,external_id,kind,container_kind) VALUES
  (1,'c1',5,'g','whatsapp_group','group'),(2,'c2',5,'d','whatsapp_chat','dm'),
  (3,'c3',3,'t','personal_chat','group'),(4,'c4',3,'s','private_supergroup','group');
INSERT INTO message(id,account_id,chat_id,external_id,message_type) VALUES
  (1,5,1,'m1','text'),(2,5,2,'m2','text'),(3,5,2,'m3','text'),(4,3,3,'m4','text'),(5,3,4,'m5','text');
INSERT INTO artifact_blob(id,byte_size,state,created_at,account_id,source_family) VALUES
  ('a1',100,'ready',1,5,'archive'),('a2',50,'ready',1,5,'live');
INSERT INTO artifact_import_attempt(id,artifact_id,selected_at,state,duplicate,completed_at) VALUES
  ('t1','a1',1,'completed',0,70),('t2','a1',1,'duplicate',1,90),('t3','a1',1,'failed',0,99),
  ('t4','a2',1,'completed',0,80);
)SQL");
    ASSERT_TRUE(seeded) << seeded.error().describe();
  }
  auto rows = read_data_source_inventory(store);
  ASSERT_TRUE(rows) << rows.error().describe();
  ASSERT_EQ(rows->size(), 3u);
  // Oldest first, same second by id.
  EXPECT_EQ((*rows)[0].source_key, "manual_entry:9");
  EXPECT_EQ((*rows)[1].source_key, "manual_archive:3");
  EXPECT_EQ((*rows)[2].source_key, "local_whatsapp:5");

  const auto& manual = (*rows)[0];
  EXPECT_EQ(manual.artifact_bytes, 0u);
  EXPECT_EQ(manual.artifacts, 0u);
  EXPECT_FALSE(manual.last_completed_import_at);

  // A Telegram chat stored as a "group" container but of kind personal_chat
  // is no group chat, yet its messages are direct ones.
  const auto& telegram = (*rows)[1];
  EXPECT_EQ(telegram.chats, 2u);
  EXPECT_EQ(telegram.group_chats, 1u);
  EXPECT_EQ(telegram.direct_messages, 1u);

  DataSourceInventoryRow whatsapp;
  whatsapp.source_key = "local_whatsapp:5";
  whatsapp.kind = DataSourceKind::local_whatsapp;
  whatsapp.account_id = 5;
  whatsapp.owner_label = "WhatsApp";
  whatsapp.paused = true;
  whatsapp.created_at = 10;
  whatsapp.last_completed_import_at = 90;
  whatsapp.identities = 2;
  whatsapp.chats = 2;
  whatsapp.group_chats = 1;
  whatsapp.direct_messages = 2;
  whatsapp.messages = 3;
  whatsapp.artifact_bytes = 150;
  whatsapp.artifacts = 2;
  whatsapp.archive_imports = 3;
  whatsapp.duplicate_archive_imports = 1;
  EXPECT_EQ((*rows)[2], whatsapp);
}

TEST(DataSourceInventoryTest, RowReaderRejectsUnknownPlatformsAndClampsCounters) {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(conn);
  auto stmt = conn->prepare(
      "SELECT 7,'L','active',3,NULL,-4,1,1,1,1,1,1,1,1,'gmail' UNION ALL "
      "SELECT 8,'L','active',3,NULL,0,0,0,0,0,0,0,0,0,'x'");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value_or(false));
  auto first = read_source_inventory_row(*stmt);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(first->source_key, "manual_archive:7");
  EXPECT_EQ(first->identities, 0u);
  ASSERT_TRUE(stmt->step().value_or(false));
  auto second = read_source_inventory_row(*stmt);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, StoreErrorKind::database_error);
}

}  // namespace
}  // namespace velk::graph
