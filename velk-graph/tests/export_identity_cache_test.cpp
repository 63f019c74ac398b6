#include <sqlite3.h>

#include <gtest/gtest.h>

#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

constexpr const char* kArtifact = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";

void add_artifact(test::PersonGraph& g, const char* id = kArtifact) {
  g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES(?1,0,'capturing',1)", id);
}

TEST(OwnerSourceAccount, PlatformsAndRefresh) {
  test::PersonGraph g;
  for (const char* refused : {"linkedin", "manual", "Telegram", ""}) {
    auto r = ensure_owner_source_account(g.conn(), refused, "me", "Me");
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().kind, StoreErrorKind::invalid_selection);
  }
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM source_account"), 0);

  auto first = ensure_owner_source_account(g.conn(), "telegram", "tg-1", "Ann");
  ASSERT_TRUE(first) << first.error().describe();
  auto second = ensure_owner_source_account(g.conn(), "telegram", "tg-1", "Annie");
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(g.text("SELECT owner_label FROM source_account WHERE id=?1", *first), "Annie");
  EXPECT_EQ(g.text("SELECT label||'|'||is_owner||'|'||p.kind FROM source_identity i JOIN person p ON p.id=i.person_id "
                   "WHERE i.account_id=?1 AND i.external_id='tg-1'",
                   *first),
            "Annie|1|owner");
  auto book = ensure_owner_source_account(g.conn(), "address_book", "ab-owner", "Ann");
  ASSERT_TRUE(book);
  EXPECT_NE(*book, *first);
  // Both owner identities sit on the one owner person.
  EXPECT_EQ(g.query("SELECT COUNT(DISTINCT person_id) FROM source_identity WHERE is_owner=1"), 1);
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));
}

TEST(ExportIdentityUpsert, CachedRepeatWritesNothingAndRecordsTheArtifact) {
  test::PersonGraph g;
  add_artifact(g);
  const std::int64_t account = g.telegram();
  ExportIdentityCache cache;
  auto first = upsert_export_identity(cache, g.conn(), account, "42", "Bob", kArtifact);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_artifact_observation WHERE identity_id=?1 AND artifact_id=?2",
                    first->identity_id, kArtifact),
            1);
  const auto before = sqlite3_total_changes64(g.conn().handle());
  const std::int64_t journal = g.query("SELECT COUNT(*) FROM identity_change_journal");
  auto again = upsert_export_identity(cache, g.conn(), account, "42", "Bob", kArtifact);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(sqlite3_total_changes64(g.conn().handle()), before);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_change_journal"), journal);

  // A new label is a miss: written and cached; absent and present labels differ.
  ASSERT_TRUE(upsert_export_identity(cache, g.conn(), account, "42", "Robert", kArtifact));
  EXPECT_EQ(g.text("SELECT label FROM source_identity WHERE id=?1", first->identity_id), "Robert");
  ASSERT_TRUE(upsert_export_identity(cache, g.conn(), account, "42", std::nullopt, kArtifact));
  EXPECT_EQ(g.text("SELECT label FROM source_identity WHERE id=?1", first->identity_id), "Robert");
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.find(account, "42")->label.has_value());

  // A failing step caches nothing.
  g.exec("CREATE TEMP TRIGGER refuse_seen BEFORE INSERT ON identity_artifact_observation "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto refused = upsert_export_identity(cache, g.conn(), account, "43", "Carol", kArtifact);
  ASSERT_FALSE(refused);
  EXPECT_EQ(cache.find(account, "43"), nullptr);
}

TEST(ExportIdentityUpsert, CacheIsClearedWhenAMissFindsItFull) {
  ExportIdentityCache cache;
  for (std::int64_t i = 0; i < 8192; ++i) cache.store(1, std::to_string(i), {i, false, std::nullopt});
  EXPECT_EQ(cache.size(), 8192u);
  // Overwriting a present key keeps everything.
  cache.store(1, "5", {5, true, "x"});
  EXPECT_EQ(cache.size(), 8192u);
  // The 8,193rd entry clears the cache first.
  cache.store(2, "0", {9000, false, std::nullopt});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(1, "5"), nullptr);
  ASSERT_NE(cache.find(2, "0"), nullptr);
  EXPECT_EQ(cache.find(2, "0")->identity_id, 9000);
}

}  // namespace
}  // namespace velk::graph
