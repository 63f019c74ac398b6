#include "native/src/keychain/keychain_migration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "native/src/keychain/platform_keychain.h"
#include "native/testing/memory_keychain.h"

namespace velk::native {
namespace {

using testing::MemoryKeychain;
using Op = MemoryKeychain::Operation;

constexpr std::string_view kBundle = "ai.fenmar.velk.dev";
const std::string kWorkspaceService = keychain_service(kBundle, kWorkspaceServiceSuffix);
const std::string kMeshService = keychain_service(kBundle, kMeshServiceSuffix);
const std::string kMarkerService = keychain_service(kBundle, kMigrationServiceSuffix);

// Accepts a secret unless it is the one planted as wrong.
class FakeValidator final : public SecretValidator {
 public:
  explicit FakeValidator(std::string refused = "wrong-key") : refused_(std::move(refused)) {}
  bool applies(std::string_view service, std::string_view account) const override {
    return service == kWorkspaceService && account == kDefaultWorkspaceAccount;
  }
  bool check(std::string_view, std::string_view, std::string_view secret) const override {
    return secret != refused_;
  }

 private:
  std::string refused_;
};

struct Keychains {
  std::shared_ptr<MemoryKeychain> primary = std::make_shared<MemoryKeychain>();
  std::shared_ptr<MemoryKeychain> legacy = std::make_shared<MemoryKeychain>();
  KeychainBackends backends() const { return {primary, legacy}; }
  MigratingSecretStore store() const {
    return MigratingSecretStore(kMarkerService, backends(), std::make_shared<FakeValidator>());
  }
};

struct ItemCase {
  const char* name;
  std::string service;
  std::optional<std::string> primary;
  std::optional<std::string> legacy;
  std::optional<KeychainErrorKind> legacy_read_error;
  bool corrupt_primary_writes;
  MigrationOutcome want;
  std::optional<std::string> want_carried;
  std::optional<std::string> want_primary_after;
  std::optional<std::string> want_legacy_after;
};

class MigrateItemTable : public ::testing::TestWithParam<ItemCase> {};

TEST_P(MigrateItemTable, MovesOnlyProvenCopiesAndKeepsTheRestWhereItWas) {
  const auto& c = GetParam();
  Keychains k;
  const std::string account(kDefaultWorkspaceAccount);
  if (c.primary) k.primary->put(c.service, account, *c.primary);
  if (c.legacy) k.legacy->put(c.service, account, *c.legacy);
  if (c.legacy_read_error) k.legacy->fail(Op::get, *c.legacy_read_error);
  if (c.corrupt_primary_writes) k.primary->corrupt_writes("garbled");

  MigratedItem item = migrate_keychain_item(*k.primary, *k.legacy, c.service, account, FakeValidator());
  EXPECT_EQ(item.outcome, c.want);
  if (c.want_carried) {
    ASSERT_TRUE(item.value.has_value());
    EXPECT_EQ(item.value->view(), *c.want_carried);
  } else {
    EXPECT_FALSE(item.value.has_value());
  }
  EXPECT_EQ(k.primary->peek(c.service, account), c.want_primary_after);
  EXPECT_EQ(k.legacy->peek(c.service, account), c.want_legacy_after);
}

using MO = MigrationOutcome;
constexpr auto kDenied = KeychainErrorKind::keychain_denied;
constexpr auto kUnavailable = KeychainErrorKind::keychain_unavailable;

INSTANTIATE_TEST_SUITE_P(
    Outcomes, MigrateItemTable,
    ::testing::Values(
        ItemCase{"legacy_only_migrates", kMeshService, {}, "s1", {}, false, MO::migrated, "s1", "s1", {}},
        ItemCase{"both_equal_drops_legacy", kMeshService, "s1", "s1", {}, false, MO::already_present, "s1", "s1", {}},
        ItemCase{"primary_only", kMeshService, "s1", {}, {}, false, MO::already_present, "s1", "s1", {}},
        ItemCase{"neither", kMeshService, {}, {}, {}, false, MO::absent, {}, {}, {}},
        ItemCase{"legacy_denied", kMeshService, "p", {}, kDenied, false, MO::denied, "p", "p", {}},
        ItemCase{"legacy_unreachable", kMeshService, {}, {}, kUnavailable, false, MO::failed, {}, {}, {}},
        ItemCase{"conflict_changes_nothing", kMeshService, "p", "l", {}, false, MO::conflict, "p", "p", "l"},
        ItemCase{"readback_differs_copy_removed", kMeshService, {}, "s1", {}, true, MO::readback_mismatch, {}, {},
                 "s1"},
        ItemCase{"wrong_legacy_workspace_key", kWorkspaceService, {}, "wrong-key", {}, false, MO::verify_failed, {},
                 {}, "wrong-key"},
        ItemCase{"wrong_key_in_both_stays", kWorkspaceService, "wrong-key", "wrong-key", {}, false,
                 MO::verify_failed, "wrong-key", "wrong-key", "wrong-key"},
        // The validator only looks at the workspace key: the same bytes
        // elsewhere migrate unchecked.
        ItemCase{"other_items_unchecked", kMeshService, {}, "wrong-key", {}, false, MO::migrated, "wrong-key",
                 "wrong-key", {}},
        ItemCase{"good_workspace_key_migrates", kWorkspaceService, {}, "good-key", {}, false, MO::migrated,
                 "good-key", "good-key", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MigratingSecretStore, ReadMissingThePrimaryMigratesUntilTheMarkerExists) {
  Keychains k;
  k.legacy->put(kMeshService, "ns", "legacy-only");
  auto store = k.store();
  auto got = store.get_secret(kMeshService, "ns");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->view(), "legacy-only");
  EXPECT_EQ(k.primary->peek(kMeshService, "ns"), "legacy-only");
  EXPECT_FALSE(k.legacy->peek(kMeshService, "ns").has_value());

  // With the marker the legacy keychain is never looked at again.
  k.primary->put(kMarkerService, kMigrationMarkerAccount, "1");
  k.legacy->put(kMeshService, "hidden", "x");
  got = store.get_secret(kMeshService, "hidden");
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  k.primary->put(kMeshService, "b", "1");
  auto listed = store.list_accounts(kMeshService);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<std::string>{"b", "ns"}));
  EXPECT_TRUE(store.delete_secret(kMeshService, "hidden").has_value());
  EXPECT_EQ(k.legacy->peek(kMeshService, "hidden"), "x");
}

TEST(MigratingSecretStore, ListJoinsBothKeychainsSortedWithoutDuplicates) {
  Keychains k;
  k.primary->put(kMeshService, "b", "1");
  k.primary->put(kMeshService, "a", "1");
  k.legacy->put(kMeshService, "a", "1");
  k.legacy->put(kMeshService, "c", "1");
  auto listed = k.store().list_accounts(kMeshService);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<std::string>{"a", "b", "c"}));

  k.legacy->fail(Op::list, KeychainErrorKind::keychain_denied);
  listed = k.store().list_accounts(kMeshService);
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), KeychainErrorKind::keychain_denied);
}

TEST(MigratingSecretStore, OutcomesBecomeKeychainErrors) {
  Keychains k;
  k.legacy->put(kWorkspaceService, kDefaultWorkspaceAccount, "wrong-key");
  k.legacy->put(kMeshService, "conflict", "l");
  k.primary->put(kMeshService, "conflict-other", "p");
  auto store = k.store();
  auto got = store.get_secret(kWorkspaceService, kDefaultWorkspaceAccount);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeychainErrorKind::keychain_unavailable);
  EXPECT_FALSE(k.primary->peek(kWorkspaceService, kDefaultWorkspaceAccount).has_value());

  // A marker that cannot be read is the answer, never "absent".
  k.primary->fail(Op::get, KeychainErrorKind::entitlement_missing, kMarkerService);
  got = store.get_secret(kMeshService, "missing");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeychainErrorKind::entitlement_missing);
  EXPECT_FALSE(store.set_secret(kMeshService, "x", "y").has_value());
  EXPECT_EQ(k.primary->peek(kMeshService, "x"), "y");  // the primary write itself went through
}

TEST(MigratingSecretStore, WritesAndDeletesClearTheLegacyCopyBeforeTheMarker) {
  Keychains k;
  k.legacy->put(kMeshService, "a", "old");
  auto store = k.store();
  ASSERT_TRUE(store.set_secret(kMeshService, "a", "new").has_value());
  EXPECT_EQ(k.primary->peek(kMeshService, "a"), "new");
  EXPECT_FALSE(k.legacy->peek(kMeshService, "a").has_value());

  k.legacy->put(kMeshService, "b", "old");
  k.primary->put(kMeshService, "b", "old");
  ASSERT_TRUE(store.delete_secret(kMeshService, "b").has_value());
  EXPECT_EQ(k.primary->size() + k.legacy->size(), 1u);
}

TEST(KeychainMigrationPass, ConflictLeavesThePassIncompleteAndRunsAgain) {
  Keychains k;
  k.legacy->put(kWorkspaceService, kDefaultWorkspaceAccount, "good-key");
  k.legacy->put(kMeshService, "m", "legacy");
  k.primary->put(kMeshService, "m", "primary");
  k.legacy->put(keychain_service(kBundle, kDeviceServiceSuffix), "ed25519-seed", "seed");

  for (int run = 0; run < 2; ++run) {
    const auto report = run_keychain_migration_pass(k.backends(), kBundle, FakeValidator());
    EXPECT_EQ(report.state, MigrationState::incomplete);
    EXPECT_EQ(report.count(MO::conflict), 1u);
    EXPECT_EQ(report.count(MO::migrated), run == 0 ? 2u : 0u);
    EXPECT_FALSE(k.primary->peek(kMarkerService, kMigrationMarkerAccount).has_value());
    const auto diagnostics = migration_diagnostics(report);
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].code, "keychain_migration_incomplete");
    EXPECT_EQ(diagnostics[1].code, "keychain_migration_conflict");
  }
  EXPECT_EQ(k.primary->peek(kWorkspaceService, kDefaultWorkspaceAccount), "good-key");
}

TEST(KeychainMigrationPass, CleanPassWritesTheMarkerAndTheNextIsSkipped) {
  Keychains k;
  k.legacy->put(kMeshService, "m1", "x");
  k.primary->put(kMeshService, "m2", "y");
  auto report = run_keychain_migration_pass(k.backends(), kBundle, FakeValidator());
  EXPECT_EQ(report.state, MigrationState::complete);
  EXPECT_EQ(report.count(MO::migrated), 1u);
  EXPECT_EQ(k.primary->peek(kMarkerService, kMigrationMarkerAccount), "1");
  ASSERT_EQ(migration_diagnostics(report).size(), 1u);
  EXPECT_EQ(migration_diagnostics(report)[0].code, "keychain_migration_complete");
  EXPECT_EQ(migration_log_line(report),
            R"({"level":"info","event":"keychain_migration","migrated":1,"already_present":0,"absent":0,)"
            R"("denied":0,"conflict":0,"readback_mismatch":0,"verify_failed":0,"failed":0})");

  k.legacy->put(kMeshService, "late", "z");
  report = run_keychain_migration_pass(k.backends(), kBundle, FakeValidator());
  EXPECT_EQ(report.state, MigrationState::skipped);
  EXPECT_TRUE(migration_diagnostics(report).empty());
  EXPECT_FALSE(migration_log_line(report).has_value());
  EXPECT_EQ(k.legacy->peek(kMeshService, "late"), "z");
}

TEST(KeychainMigrationPass, MarkerFailuresAndListFailures) {
  {
    Keychains k;
    k.primary->fail(Op::get, KeychainErrorKind::entitlement_missing);
    const auto report = run_keychain_migration_pass(k.backends(), kBundle, FakeValidator());
    EXPECT_EQ(report.state, MigrationState::error);
    const auto diagnostics = migration_diagnostics(report);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, "keychain_entitlement_missing");
  }
  {
    Keychains k;
    k.legacy->fail(Op::list, KeychainErrorKind::keychain_denied, kMeshService);
    k.legacy->fail(Op::list, KeychainErrorKind::keychain_unavailable, kWorkspaceService);
    const auto report = run_keychain_migration_pass(k.backends(), kBundle, FakeValidator());
    EXPECT_EQ(report.state, MigrationState::incomplete);
    EXPECT_EQ(report.count(MO::denied), 1u);
    EXPECT_EQ(report.count(MO::failed), 1u);
  }
  {
    Keychains k;
    k.primary->fail(Op::set, KeychainErrorKind::keychain_denied, kMarkerService);
    const auto report = run_keychain_migration_pass(k.backends(), kBundle, FakeValidator());
    EXPECT_EQ(report.state, MigrationState::error);
    EXPECT_EQ(migration_diagnostics(report)[0].code, "keychain_unavailable");
  }
}

TEST(KeychainMigrationReport, CountsSaturate) {
  KeychainMigrationReport report;
  report.counts[static_cast<std::size_t>(MO::failed)] = std::numeric_limits<std::uint32_t>::max();
  report.add(MO::failed);
  report.add(MO::denied);
  EXPECT_EQ(report.count(MO::failed), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(report.problems(), std::numeric_limits<std::uint32_t>::max());
}

TEST(PlatformKeychain, LegacyKeychainIsAlwaysEmpty) {
  LegacyKeychainBackend legacy;
  auto got = legacy.get_secret(kWorkspaceService, kDefaultWorkspaceAccount);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(legacy.delete_secret(kWorkspaceService, "x").has_value());
  EXPECT_TRUE(legacy.list_accounts(kWorkspaceService)->empty());
  EXPECT_FALSE(legacy.set_secret(kWorkspaceService, "x", "y").has_value());
}

TEST(PlatformKeychain, NamesTheBusWouldRefuseAreUnavailableWithoutAnyCall) {
  ProtectedKeychainBackend keychain;
  for (const std::string& name : {std::string(), std::string("\xff\xfe"), std::string(4097, 'a')}) {
    auto got = keychain.get_secret(name, "account");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), KeychainErrorKind::keychain_unavailable);
    EXPECT_FALSE(keychain.set_secret(kWorkspaceService, name, "x").has_value());
  }
}

TEST(PlatformKeychain, NoSessionBusIsUnavailableNotAbsent) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velk-no-bus", 1);
  ProtectedKeychainBackend keychain;
  auto got = keychain.get_secret(kWorkspaceService, kDefaultWorkspaceAccount);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeychainErrorKind::keychain_unavailable);
  EXPECT_FALSE(keychain.set_secret(kWorkspaceService, kDefaultWorkspaceAccount, "k").has_value());
  EXPECT_FALSE(keychain.list_accounts(kWorkspaceService).has_value());
}

}  // namespace
}  // namespace velk::native
