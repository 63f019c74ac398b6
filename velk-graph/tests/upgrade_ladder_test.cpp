#include "velk-graph/src/storage/migration/upgrade_ladder.h"

#include <gtest/gtest.h>

#include "velk-graph/src/storage/keychain_error.h"
#include "velk-graph/src/storage/migration/schema_description.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/migration/upgrade_ladder_digests.h"

namespace velk::graph {
namespace {

class StoredDescriptions : public ::testing::TestWithParam<std::int64_t> {};

// A drift of the created schema must be a deliberate regeneration of the
// stored digests (velk-store ladder-digests), never silent.
TEST_P(StoredDescriptions, MatchWhatCreationBuilds) {
  auto version = GetParam();
  const auto* stored = stored_description(version);
  ASSERT_NE(stored, nullptr);
  auto description = describe_created_schema(version);
  ASSERT_TRUE(description) << description.error().describe();
  EXPECT_EQ(digest_description(*description), digests_of(*stored))
      << "the schema of version " << version
      << " differs from the stored description; if the change is deliberate, regenerate "
         "upgrade_ladder_digests.h with `velk-store ladder-digests`";
}

INSTANTIATE_TEST_SUITE_P(Versions, StoredDescriptions, ::testing::Range<std::int64_t>(251, 273));

// The opening accepts a file with this catalogue without describing it, so
// the stored digest must be exactly the one of what creation builds.
TEST(CreatedCatalogue, MatchesWhatCreationBuilds) {
  auto reference = build_reference_schema();
  ASSERT_TRUE(reference) << reference.error().describe();
  auto catalogue = catalogue_sha256(*reference);
  ASSERT_TRUE(catalogue) << catalogue.error().describe();
  EXPECT_EQ(*catalogue, kCreatedCurrentCatalogueSha256)
      << "regenerate upgrade_ladder_digests.h with `velk-store ladder-digests`";
}

// Any change to the catalogue changes its digest, a change in text alone too.
TEST(CreatedCatalogue, DigestFollowsEveryChange) {
  auto reference = build_reference_schema();
  ASSERT_TRUE(reference) << reference.error().describe();
  const auto before = catalogue_sha256(*reference).value();
  ASSERT_TRUE(reference->exec("DROP INDEX intelligence_claim_run"));
  const auto without_index = catalogue_sha256(*reference).value();
  EXPECT_NE(without_index, before);
  ASSERT_TRUE(reference->exec("CREATE INDEX intelligence_claim_run ON intelligence_claim(run_id, id)"));
  const auto respaced = catalogue_sha256(*reference).value();
  EXPECT_NE(respaced, before);
  EXPECT_NE(respaced, without_index);
  ASSERT_TRUE(reference->exec("DROP INDEX intelligence_claim_run"));
  ASSERT_TRUE(reference->exec(kClaimRunIndexSql));
  EXPECT_EQ(catalogue_sha256(*reference).value(), before);
}

class LadderFromVersion : public ::testing::TestWithParam<std::int64_t> {};

TEST_P(LadderFromVersion, ReachesExactlyTheCurrentSchema) {
  auto version = GetParam();
  auto file = build_version_reference(version);
  ASSERT_TRUE(file) << file.error().describe();
  ASSERT_TRUE(verify_starting_schema(*file, version, nullptr));
  std::uint64_t steps = 0;
  auto upgraded = run_upgrade_ladder(*file, steps, nullptr);
  ASSERT_TRUE(upgraded) << "from " << version << ": " << upgraded.error().describe();
  EXPECT_EQ(steps, static_cast<std::uint64_t>(kLadderTargetVersion - version));
  EXPECT_EQ(read_user_version(*file).value(), kLadderTargetVersion);
  EXPECT_EQ(file->query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check").value(), 0);
  EXPECT_EQ(file->query_int64("PRAGMA foreign_keys").value(), 1);
  EXPECT_TRUE(verify_target_schema(*file, nullptr));
  auto live = describe_schema(*file);
  ASSERT_TRUE(live);
  EXPECT_EQ(digest_description(*live), digests_of(*stored_description(kLadderTargetVersion)));
}

INSTANTIATE_TEST_SUITE_P(Versions, LadderFromVersion, ::testing::Range<std::int64_t>(251, 272));

TEST(UpgradeLadder, VersionsOutsideTheLadderHaveNoStep) {
  for (std::int64_t v : {250, 272, 0}) EXPECT_EQ(upgrade_step_from(v), nullptr) << v;
  for (std::int64_t v = 251; v < 272; ++v) EXPECT_NE(upgrade_step_from(v), nullptr) << v;
  // 269 and 270 differ only in data.
  EXPECT_EQ(digests_of(*stored_description(269)), digests_of(*stored_description(270)));
  EXPECT_EQ(stored_description(250), nullptr);
}

TEST(UpgradeLadder, StartingCheckToleratesOnlyTheMissingClaimRunIndex) {
  auto file = build_version_reference(255);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->exec("DROP INDEX intelligence_claim_run"));
  ASSERT_TRUE(verify_starting_schema(*file, 255, nullptr));
  std::uint64_t steps = 0;
  ASSERT_TRUE(run_upgrade_ladder(*file, steps, nullptr));
  EXPECT_TRUE(claim_run_index_state(*file).value());

  auto extra = build_version_reference(255);
  ASSERT_TRUE(extra);
  ASSERT_TRUE(extra->exec("CREATE INDEX not_in_255 ON person(created_at)"));
  auto before = describe_schema(*extra).value();
  auto verified = verify_starting_schema(*extra, 255, nullptr);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().kind, StoreErrorKind::workspace_migration_failed);
  EXPECT_EQ(describe_schema(*extra).value(), before);
  EXPECT_EQ(read_user_version(*extra).value(), 255);
}

TEST(UpgradeLadder, AFailedStepLeavesTheLastCompletedVersion) {
  auto file = build_version_reference(262);
  ASSERT_TRUE(file);
  // A temporary table shadows the table the step to 266 fills, so that step
  // fails; temporary objects are not part of the file's schema.
  ASSERT_TRUE(file->exec("CREATE TEMP TABLE rule_merge_name(unrelated INTEGER)"));
  std::uint64_t steps = 0;
  auto upgraded = run_upgrade_ladder(*file, steps, nullptr);
  ASSERT_FALSE(upgraded);
  EXPECT_EQ(classify_upgrade_error(upgraded.error()).kind, StoreErrorKind::workspace_migration_failed);
  EXPECT_EQ(steps, 3u);
  EXPECT_EQ(read_user_version(*file).value(), 265);
  EXPECT_TRUE(file->autocommit());
  EXPECT_EQ(file->query_int64("PRAGMA foreign_keys").value(), 1);
  auto live = describe_schema(*file);
  ASSERT_TRUE(live);
  EXPECT_EQ(digest_description(*live), digests_of(*stored_description(265)));
}

TEST(UpgradeLadder, ErrorClassificationKeepsEnvironmentFailures) {
  struct Case {
    StoreError error;
    StoreErrorKind kind;
  };
  const Case cases[] = {
      {StoreError::make(StoreErrorKind::busy), StoreErrorKind::busy},
      {StoreError::make(StoreErrorKind::insufficient_disk_space), StoreErrorKind::insufficient_disk_space},
      {StoreError::io(28, "no space"), StoreErrorKind::io_error},
      {StoreError::from_engine(13, "disk full"), StoreErrorKind::database_error},
      {StoreError::from_engine(5, "busy"), StoreErrorKind::database_error},
      {StoreError::from_engine(1, "no such table"), StoreErrorKind::workspace_migration_failed},
      {StoreError::make(StoreErrorKind::schema_error), StoreErrorKind::workspace_migration_failed},
      {keychain_store_error(StoreErrorKind::internal_error, KeychainErrorKind::keychain_denied),
       StoreErrorKind::internal_error},
      {keychain_store_error(StoreErrorKind::internal_error, KeychainErrorKind::keychain_conflict),
       StoreErrorKind::internal_error},
      {keychain_store_error(StoreErrorKind::internal_error, KeychainErrorKind::keychain_corrupt),
       StoreErrorKind::workspace_migration_failed},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_upgrade_error(c.error).kind, c.kind) << c.error.describe();
}

}  // namespace
}  // namespace velk::graph
