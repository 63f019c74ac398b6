// The runner on complete schemas: the ensure chain at every open, the
// singleton rows, the claim-run index repair and the version check.
#include <gtest/gtest.h>

#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

std::string schema_objects(Connection& c) {
  return test::query_rows(c, "SELECT type,name,sql FROM sqlite_master ORDER BY 1,2");
}

Connection current_schema() {
  auto reference = build_version_reference(kCurrentSchemaVersion);
  EXPECT_TRUE(reference) << reference.error().describe();
  return std::move(*reference);
}

TEST(EnsureChain, RunsAgainWithoutChangingACurrentFile) {
  auto c = current_schema();
  auto first = migrate_to_current(c, true, kCurrentSchemaVersion);
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_FALSE(*first);
  auto objects = schema_objects(c);
  auto routes = test::query_rows(c, "SELECT task_kind,engine,model_id,editable FROM settings_task_route ORDER BY 1");
  auto second = migrate_to_current(c, true, kCurrentSchemaVersion);
  ASSERT_TRUE(second) << second.error().describe();
  EXPECT_FALSE(*second);
  EXPECT_EQ(schema_objects(c), objects);
  EXPECT_EQ(test::query_rows(c, "SELECT task_kind,engine,model_id,editable FROM settings_task_route ORDER BY 1"), routes);
  EXPECT_EQ(c.query_int64("PRAGMA foreign_keys").value(), 1);
  EXPECT_TRUE(c.autocommit());
}

TEST(EnsureChain, RestoresAMissingSingletonRowAndRebuildsTheCallProjection) {
  auto c = current_schema();
  ASSERT_TRUE(c.exec("DELETE FROM llm_queue_control"));
  // A projected call with nothing behind it: the rebuild must drop it.
  ASSERT_TRUE(c.exec("PRAGMA foreign_keys=OFF"));
  ASSERT_TRUE(c.exec("INSERT INTO telegram_call(account_id,external_id,chat_id,message_id,revision_id,"
                     "peer_identity_id,occurred_at,direction,state,medium) "
                     "VALUES(1,'x',1,1,1,1,1,'incoming','missed','telegram_audio')"));
  ASSERT_TRUE(c.exec("PRAGMA foreign_keys=ON"));
  auto migrated = migrate_to_current(c, true, kCurrentSchemaVersion);
  ASSERT_TRUE(migrated) << migrated.error().describe();
  EXPECT_TRUE(*migrated);
  EXPECT_EQ(c.query_int64("SELECT COUNT(*) FROM llm_queue_control WHERE id='default'").value(), 1);
  EXPECT_EQ(c.query_int64("SELECT COUNT(*) FROM telegram_call").value(), 0);
}

TEST(EnsureChain, AddsTheMissingClaimRunIndexAfterComparingWithTheReference) {
  auto c = current_schema();
  ASSERT_TRUE(c.exec("DROP INDEX intelligence_claim_run"));
  auto migrated = migrate_to_current(c, true, kCurrentSchemaVersion);
  ASSERT_TRUE(migrated) << migrated.error().describe();
  EXPECT_TRUE(claim_run_index_state(c).value());

  // A file that differs from the reference in anything else is not repaired.
  ASSERT_TRUE(c.exec("DROP INDEX intelligence_claim_run; CREATE INDEX stray ON person(updated_at)"));
  auto refused = migrate_to_current(c, true, kCurrentSchemaVersion);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::schema_error);
  EXPECT_FALSE(claim_run_index_state(c).value());
}

TEST(SchemaVersions, Version270IsVersion269WithAnotherNumber) {
  auto v269 = build_version_reference(269);
  auto v270 = build_version_reference(270);
  ASSERT_TRUE(v269 && v270);
  EXPECT_EQ(schema_objects(*v269), schema_objects(*v270));
  EXPECT_EQ(read_user_version(*v270).value(), 270);
}

TEST(SchemaVersions, CheckSchemaMatchesVersion) {
  auto c = current_schema();
  EXPECT_TRUE(check_schema_matches_version(c, kCurrentSchemaVersion));
  auto other = check_schema_matches_version(c, 271);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, StoreErrorKind::workspace_schema_obsolete);
  // Without the claim-run index the file is compared with a reference of its version.
  ASSERT_TRUE(c.exec("DROP INDEX intelligence_claim_run"));
  EXPECT_TRUE(check_schema_matches_version(c, kCurrentSchemaVersion));
  ASSERT_TRUE(c.exec("DROP TRIGGER immutable_artifact_content_hash"));
  auto changed = check_schema_matches_version(c, kCurrentSchemaVersion);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind, StoreErrorKind::workspace_schema_obsolete);
}

}  // namespace
}  // namespace velk::graph

namespace velk::graph {
namespace {

class CreatedVersion : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(CreatedVersion, IsConsistentAndRecordsItsVersion) {
  auto version = GetParam();
  auto c = build_version_reference(version);
  ASSERT_TRUE(c) << version << ": " << c.error().describe();
  EXPECT_EQ(read_user_version(*c).value(), version);
  EXPECT_EQ(c->query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check").value(), 0);
  EXPECT_EQ(c->query_text("PRAGMA integrity_check").value(), "ok");
  // Goal tables arrive with version 236.
  EXPECT_EQ(c->query_bool("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE name='goal_event')").value(),
            version >= 236);
}

INSTANTIATE_TEST_SUITE_P(Versions, CreatedVersion, ::testing::Values(231, 232, 233, 234, 235, 236, 239, 249, 250));

}  // namespace
}  // namespace velk::graph
