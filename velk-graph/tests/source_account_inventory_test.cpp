#include "velk-graph/src/sources/source_account_inventory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

using velk::testing::TempDir;

void seed(const Store& store, const std::string& sql) {
  auto conn = store.open_connection();
  ASSERT_TRUE(conn) << conn.error().describe();
  auto done = conn->exec("PRAGMA foreign_keys=OFF;\n" + sql);
  ASSERT_TRUE(done) << done.error().describe();
}

// A store whose connections cannot be opened: anything that reaches for one
// fails with something other than "invalid_selection".
Store unreachable_store(const TempDir& dir) {
  return test::make_store(dir.path() / "missing" / "workspace.db", test::kRawKey);
}

TEST(SourceAccountInventoryTest, EmptyWorkspaceHasNothingToList) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  auto books = list_vcard_books(store);
  ASSERT_TRUE(books) << books.error().describe();
  EXPECT_TRUE(books->empty());
  auto accounts = list_gmail_accounts(store);
  ASSERT_TRUE(accounts) << accounts.error().describe();
  EXPECT_TRUE(accounts->empty());
  auto chats = list_whatsapp_chats(store, std::nullopt, 0, 10);
  ASSERT_TRUE(chats) << chats.error().describe();
  EXPECT_EQ(chats->total, 0u);
  EXPECT_TRUE(chats->rows.empty());
  auto bio = load_owner_telegram_bio(store);
  ASSERT_TRUE(bio) << bio.error().describe();
  EXPECT_FALSE(bio->has_value());
}

TEST(SourceAccountInventoryTest, VcardBooksCountTheirOwnRowsAndDistinctGroups) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  seed(store, R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'address_book','b1','Work',1),(2,'address_book','b2','Home',1);
INSERT INTO vcard_book(account_id,label,created_at) VALUES (2,'Home',20),(1,'Work',30);
INSERT INTO vcard_contact(id,account_id,stable_key,identity_id,created_at) VALUES
  (1,1,printf('%064d',1),11,1),(2,1,printf('%064d',2),12,1),(3,2,printf('%064d',3),13,1);
INSERT INTO vcard_contact_revision(id,contact_id,raw_digest,properties_json,recorded_at) VALUES
  (1,1,printf('%064d',1),'[]',1),(2,1,printf('%064d',2),'[]',1),(3,2,printf('%064d',3),'[]',1),
  (4,3,printf('%064d',4),'[]',1);
INSERT INTO vcard_import_run(id,account_id,selection_key,source_digest,source_bytes,files,cards,quarantined,
  new_contacts,new_revisions,created_at) VALUES
  ('r1',1,printf('%064d',1),printf('%064d',1),1,1,1,0,1,1,1),
  ('r2',1,printf('%064d',2),printf('%064d',2),1,1,1,0,1,1,1),
  ('r3',2,printf('%064d',3),printf('%064d',3),1,1,1,0,1,1,1);
INSERT INTO vcard_card_observation(run_id,member_name,ordinal,start_offset,end_offset,kind,groups_json,reason)
VALUES ('r1','a.vcf',1,0,1,'quarantined','["Friends","Golf"]','x'),
       ('r2','a.vcf',1,0,1,'quarantined','["Golf","Family"]','x'),
       ('r3','b.vcf',1,0,1,'quarantined','["Elsewhere"]','x');
)SQL");
  auto books = list_vcard_books(store);
  ASSERT_TRUE(books) << books.error().describe();
  // Oldest book first; each figure counts only the book's own account.
  std::vector<VcardBookSummary> expected = {{"Home", 1, 1, 1, 1}, {"Work", 2, 3, 2, 3}};
  EXPECT_EQ(*books, expected);
}

TEST(SourceAccountInventoryTest, GmailFiguresLeaveAppleMailRunsOutOfArchiveCounts) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  seed(store, R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'gmail','apple@example.org','A',10),(2,'gmail','archive@example.org','B',5),
  (3,'telegram','tg','T',1);
INSERT INTO gmail_account_settings(account_id,category,updated_at) VALUES (2,'business',1);
INSERT INTO gmail_mail(id,account_id,stable_key,body_digest,current_revision_id,created_at) VALUES
  (1,1,printf('%064d',1),printf('%064d',1),2,1),(2,2,printf('%064d',2),printf('%064d',2),3,1);
INSERT INTO gmail_mail_revision(id,mail_id,raw_digest,body_text,body_html,headers_json,labels_json,
  review_reasons_json,attachment_parts,classifier_version,recorded_at,html_text_fallback) VALUES
  (1,1,printf('%064d',1),'old','<p>old</p>','[]','[]','[]',0,1,1,0),
  (2,1,printf('%064d',2),'héllo',NULL,'[]','[]','[]',0,1,1,1),
  (3,2,printf('%064d',3),'abc','<b>x</b>','[]','[]','[]',0,1,1,NULL);
INSERT INTO gmail_import_run(id,account_id,source_key,source_size,parser_version,classifier_version,state,
  prefix_digest,created_at,completed_at) VALUES
  ('a1',1,'a991e0000000a11e'||printf('%048d',1),100,1,1,'complete',printf('%064d',1),1,2),
  ('a2',1,'a991e0000000a11e'||printf('%048d',2),200,1,1,'complete',printf('%064d',1),1,2),
  ('g1',2,printf('%064d',7),300,1,1,'complete',printf('%064d',1),1,2),
  ('g2',2,printf('%064d',7),400,1,1,'complete',printf('%064d',1),1,2),
  ('g3',2,printf('%064d',8),500,1,1,'running',printf('%064d',1),1,NULL);
)SQL");
  auto accounts = list_gmail_accounts(store);
  ASSERT_TRUE(accounts) << accounts.error().describe();
  ASSERT_EQ(accounts->size(), 2u);
  const auto& archive = (*accounts)[0];
  EXPECT_EQ(archive.external_id, "archive@example.org");
  EXPECT_EQ(archive.category, std::optional<std::string>("business"));
  EXPECT_EQ(archive.current_bytes, 3u + 8u);
  EXPECT_EQ(archive.archive_runs, 2u);  // the running one is not counted
  EXPECT_EQ(archive.archive_sources, 1u);
  EXPECT_EQ(archive.archive_source_bytes, 700u);
  EXPECT_EQ(archive.html_fallback_mails, 0u);

  const auto& apple = (*accounts)[1];
  EXPECT_EQ(apple.external_id, "apple@example.org");
  EXPECT_EQ(apple.category, std::nullopt);
  EXPECT_EQ(apple.mails, 1u);
  EXPECT_EQ(apple.revisions, 2u);
  // The current revision has no HTML: only its text counts, in UTF-8 bytes.
  EXPECT_EQ(apple.current_bytes, 6u);
  EXPECT_EQ(apple.all_revision_bytes, 6u + 3u + 10u);
  EXPECT_EQ(apple.archive_runs, 0u);
  EXPECT_EQ(apple.archive_sources, 0u);
  EXPECT_EQ(apple.archive_source_bytes, 0u);
  EXPECT_EQ(apple.html_fallback_mails, 1u);
}

void seed_whatsapp(const Store& store) {
  seed(store, R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'whatsapp','me','WA',1),(2,'telegram','tg','TG',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p-alice','contact',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,person_id) VALUES
  (1,'i-alice',1,'alice@s',1),(2,'i-bob',1,'bob@s',NULL);
INSERT INTO chat(id,public_id,account_id,external_id,kind,label,direct_peer_identity_id) VALUES
  (1,'c-alice',1,'alice@s','whatsapp_chat','Alice',1),
  (2,'c-bob',1,'bob@s','whatsapp_chat','Bob 100%',2),
  (3,'c-club',1,'club@g','whatsapp_group',NULL,NULL),
  (4,'c-quiet',1,'quiet@s','whatsapp_chat','Quiet',NULL),
  (5,'c-undated',1,'undated@s','whatsapp_chat','Undated',NULL),
  (6,'c-telegram',2,'t','personal_chat','Alice too',NULL);
INSERT INTO whatsapp_chat(account_id,jid,kind,content_hash,chat_id) VALUES
  (1,'alice@s','direct',printf('%064d',1),1),(1,'bob@s','direct',printf('%064d',2),2),
  (1,'club@g','group',printf('%064d',3),3),(1,'quiet@s','direct',printf('%064d',4),4),
  (1,'undated@s','direct',printf('%064d',5),5),(2,'t','direct',printf('%064d',6),6);
INSERT INTO message(id,account_id,chat_id,external_id,message_type,occurred_at) VALUES
  (1,1,1,'m1','text',100),(2,1,1,'m2','text',NULL),(3,1,2,'m3','text',300),
  (4,1,3,'m4','text',200),(5,1,5,'m5','text',NULL);
)SQL");
}

TEST(SourceAccountInventoryTest, WhatsappChatsNewestFirstWithUndatedLast) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  seed_whatsapp(store);
  auto page = list_whatsapp_chats(store, std::nullopt, 0, 100);
  ASSERT_TRUE(page) << page.error().describe();
  EXPECT_EQ(page->total, 5u);  // the chat of a Telegram account is not listed
  std::vector<WhatsappChatRow> expected = {
      {"c-bob", "Bob 100%", "direct", 1, 300, std::nullopt},
      {"c-club", "club@g", "group", 1, 200, std::nullopt},
      {"c-alice", "Alice", "direct", 2, 100, "p-alice"},
      {"c-undated", "Undated", "direct", 1, std::nullopt, std::nullopt},
      {"c-quiet", "Quiet", "direct", 0, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(page->rows, expected);

  auto second = list_whatsapp_chats(store, std::nullopt, 3, 1);
  ASSERT_TRUE(second) << second.error().describe();
  EXPECT_EQ(second->total, 5u);
  ASSERT_EQ(second->rows.size(), 1u);
  EXPECT_EQ(second->rows[0].chat_public_id, "c-undated");
}

TEST(SourceAccountInventoryTest, WhatsappQueriesMatchLabelsOrJids) {
  TempDir dir;
  Store store = test::make_current_workspace(dir);
  seed_whatsapp(store);
  struct Case {
    std::optional<std::string> query;
    std::vector<std::string> chats;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"c-bob", "c-club", "c-alice", "c-undated", "c-quiet"}},
      {"   ", {"c-bob", "c-club", "c-alice", "c-undated", "c-quiet"}},
      {" ali ", {"c-alice"}},
      {"\xe3\x80\x80\tali\xc2\xa0", {"c-alice"}},  // Unicode white space is trimmed too
      {"club@", {"c-club"}},            // no label: the JID is searched
      {"%", {"c-bob", "c-club", "c-alice", "c-undated", "c-quiet"}},  // a wildcard, not a literal
      {"B_b", {"c-bob"}},
      {"nobody", {}},
  };
  for (const auto& c : cases) {
    auto page = list_whatsapp_chats(store, c.query, 0, 100);
    ASSERT_TRUE(page) << page.error().describe();
    std::vector<std::string> ids;
    for (const auto& row : page->rows) ids.push_back(row.chat_public_id);
    EXPECT_EQ(ids, c.chats) << c.query.value_or("<none>");
    EXPECT_EQ(page->total, c.chats.size()) << c.query.value_or("<none>");
  }
}

TEST(SourceAccountInventoryTest, WhatsappPageSizeIsCheckedBeforeAConnection) {
  TempDir dir;
  Store broken = unreachable_store(dir);
  for (std::int32_t size : {0, -1, 101, 1000}) {
    auto page = list_whatsapp_chats(broken, std::nullopt, 0, size);
    ASSERT_FALSE(page) << size;
    EXPECT_EQ(page.error().kind, StoreErrorKind::invalid_selection) << size;
  }
  for (std::int32_t size : {1, 100}) {
    auto page = list_whatsapp_chats(broken, std::nullopt, 0, size);
    ASSERT_FALSE(page) << size;
    EXPECT_NE(page.error().kind, StoreErrorKind::invalid_selection) << size;
  }
}

// The owner with a Telegram account (1), identity "42", and two archive
// artifacts of that account: "dated" whose chats end at 200, and "undated"
// without chat ranges. A Telegram account of someone else (2) carries the
// same subject to show it is ignored.
constexpr const char* kBioBase = R"SQL(
INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES
  (1,'telegram','me','TG',1),(2,'telegram','other','TG2',1);
INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES (1,'p-owner','owner',1,1);
INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,person_id) VALUES
  (1,'i-owner',1,'42',1,1),(2,'i-other',2,'42',0,NULL);
INSERT INTO chat(id,public_id,account_id,external_id,kind) VALUES (1,'c1',1,'c','personal_chat');
INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at,account_id,source_family) VALUES
  ('dated','hd',1,'ready',1,1,'archive'),('undated','hu',1,'ready',1,1,'archive'),
  ('capturing','hc',1,'capturing',1,1,'archive');
INSERT INTO archive_chat_range(chat_id,artifact_id,min_message_id,max_message_id,min_occurred_at,max_occurred_at)
  VALUES (1,'dated',1,2,150,200),(1,'capturing',1,2,150,900);
)SQL";

TEST(SourceAccountInventoryTest, OwnerTelegramBioTakesTheNewestEvidence) {
  struct Case {
    const char* name;
    const char* observations;  // rows of account_observation: (id,account,field,scope,event,value,as_of,provenance)
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"newer archive wins",
       "(1,1,'bio','','observed','live',100,'live'),(2,1,'bio','archive:hd','observed','archived',1,'archive')",
       "archived"},
      {"live wins at equal times",
       "(1,1,'bio','','observed','live',200,'telegram_live_account'),"
       "(2,1,'bio','archive:hd','observed','archived',1,'archive')",
       "live"},
      {"newer withdrawal leaves nothing",
       "(1,1,'bio','','observed','live',100,'live'),(2,1,'bio','archive:hd','observed','archived',1,'archive'),"
       "(3,1,'bio','','withdrawn',NULL,300,'live')",
       std::nullopt},
      {"archive without chat ranges has no time",
       "(1,1,'bio','','observed','live',1,'live'),(2,1,'bio','archive:hu','observed','archived',1,'archive')",
       "live"},
      {"untimed archive alone still answers", "(2,1,'bio','archive:hu','observed','archived',1,'archive')",
       "archived"},
      {"confirmation carries the live time forward",
       "(1,1,'bio','','observed','live',100,'live'),(2,1,'bio','','confirmed',NULL,300,'telegram_live_account'),"
       "(3,1,'bio','archive:hd','observed','archived',1,'archive')",
       "live"},
      {"confirmation after the next observation does not count",
       "(1,1,'bio','','observed','live',100,'live'),(2,1,'bio','','observed','older',90,'live'),"
       "(3,1,'bio','','confirmed',NULL,300,'live'),(4,1,'bio','archive:hd','observed','archived',1,'archive')",
       "archived"},
      {"only the owner's account and ready archive artifacts count",
       "(1,2,'bio','','observed','stranger',900,'live'),"
       "(2,1,'bio','archive:hc','observed','capturing',1,'archive'),"
       "(3,1,'bio','archive:hd','observed','archived',1,'archive')",
       "archived"},
      {"other provenances and fields are ignored",
       "(1,1,'bio','','observed','imported',900,'import'),(2,1,'username','','observed','name',900,'live'),"
       "(3,1,'bio','archive:hd','observed','archived',1,'archive')",
       "archived"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Store store = test::make_current_workspace(dir);
    seed(store, std::string(kBioBase) +
                    "INSERT INTO account_observation(id,account_id,field,scope,event,value,as_of,provenance,"
                    "subject,recorded_at) SELECT column1,column2,column3,column4,column5,column6,column7,column8,"
                    "'42',1 FROM (VALUES " +
                    c.observations + ");");
    auto bio = load_owner_telegram_bio(store);
    ASSERT_TRUE(bio) << bio.error().describe();
    EXPECT_EQ(*bio, c.expected);
  }
}

TEST(SourceAccountInventoryTest, HostedSourceKindsAreAClosedList) {
  for (std::size_t i = 0; i < kHostedSourceKindTexts.size(); ++i) {
    auto kind = parse_hosted_source_kind(kHostedSourceKindTexts[i]);
    ASSERT_TRUE(kind) << kHostedSourceKindTexts[i];
    EXPECT_EQ(hosted_source_kind_text(*kind), kHostedSourceKindTexts[i]);
  }
  EXPECT_EQ(parse_hosted_source_kind("apple_calls"), HostedSourceKind::apple_calls);
  for (std::string_view bad : {"", "Telegram", "apple_mail", "gmail ", "signal"}) {
    EXPECT_FALSE(parse_hosted_source_kind(bad)) << bad;
  }
  const auto message = hosted_source_kind_error("signal");
  for (auto name : kHostedSourceKindTexts) {
    EXPECT_NE(message.find("`" + std::string(name) + "`"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace velk::graph
