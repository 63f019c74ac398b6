#include "velk-graph/src/keychain/workspace_keychain.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <regex>

#include "native/testing/memory_keychain.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/keychain_error.h"
#include "velk-graph/src/storage/open_connection.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;
using native::KeychainErrorKind;
using native::testing::MemoryKeychain;
using Op = MemoryKeychain::Operation;

constexpr std::string_view kBundle = "ai.fenmar.velk.dev";
constexpr std::string_view kGoodKey = "a-good-workspace-key-of-many-bytes";

struct Keychain {
  std::shared_ptr<MemoryKeychain> primary = std::make_shared<MemoryKeychain>();
  std::shared_ptr<MemoryKeychain> legacy = std::make_shared<MemoryKeychain>();
  KeychainSetting setting() const {
    return KeychainSetting{std::string(kBundle), [p = primary, l = legacy] { return native::KeychainBackends{p, l}; }};
  }
  std::string service() const { return setting().workspace_service(); }
  std::optional<std::string> stored_key() const { return primary->peek(service(), native::kDefaultWorkspaceAccount); }
};

// A small encrypted database keyed with `key` (the passphrase form).
void make_encrypted_file(const fs::path& path, std::string_view key) {
  KeyRecord record{SecretString(std::string(key))};
  KeyedOpenOptions options;
  options.flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  auto connection = open_keyed_connection(path, record, options);
  ASSERT_TRUE(connection.has_value()) << connection.error().describe();
  ASSERT_TRUE(connection->exec("CREATE TABLE t(x)").has_value());
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<KeychainErrorKind> source_of(const StoreError& error) { return keychain_error_of(error); }

TEST(WorkspaceSecret, SixteenBytesIsTheShortestKey) {
  auto short_key = wrap_workspace_secret(std::string(15, 'k'));
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().kind, StoreErrorKind::database_key_error);
  EXPECT_FALSE(short_key.error().source.has_value());
  auto key = wrap_workspace_secret(std::string(16, 'k'));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ((*key)->key_text.view(), std::string(16, 'k'));
}

struct LoadCase {
  const char* name;
  std::optional<std::string> stored;
  std::optional<KeychainErrorKind> read_failure;
  bool ok;
  std::optional<KeychainErrorKind> want_source;
  std::string_view want_detail;
};

class LoadTable : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTable, StoredKeysBecomeSecretsOrKeyErrors) {
  const auto& c = GetParam();
  Keychain k;
  if (c.stored) k.primary->put(k.service(), native::kDefaultWorkspaceAccount, *c.stored);
  if (c.read_failure) k.primary->fail(Op::get, *c.read_failure, k.service());
  auto store = open_keychain_store_for_workspace(k.setting(), "/nonexistent/workspace.db");
  auto secret = load_default_workspace_secret(*store, k.service());
  ASSERT_EQ(secret.has_value(), c.ok);
  if (c.ok) return;
  EXPECT_EQ(secret.error().kind, StoreErrorKind::database_key_error);
  EXPECT_EQ(source_of(secret.error()), c.want_source);
  EXPECT_EQ(describe_workspace_open_error(secret.error()).detail_code, c.want_detail);
  // The key never shows in what is reported.
  if (c.stored) {
    EXPECT_EQ(secret.error().describe().find(*c.stored), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LoadTable,
    ::testing::Values(
        LoadCase{"sixteen_bytes", std::string(16, 'a'), {}, true, {}, ""},
        LoadCase{"fifteen_bytes", std::string(15, 'a'), {}, false, {}, "workspace_open_key_failed"},
        LoadCase{"absent", {}, {}, false, {}, "workspace_open_key_failed"},
        LoadCase{"not_utf8", std::string("\xff\xfe-not-utf8-key-bytes"), {}, false, KeychainErrorKind::keychain_corrupt,
                 "workspace_open_key_failed"},
        LoadCase{"entitlement", {}, KeychainErrorKind::entitlement_missing, false,
                 KeychainErrorKind::entitlement_missing, "keychain_entitlement_missing"},
        LoadCase{"unreachable", {}, KeychainErrorKind::keychain_unavailable, false,
                 KeychainErrorKind::keychain_unavailable, "workspace_open_environment_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkspaceKey, FirstStartMakesA64HexKeyAndStoresIt) {
  velk::testing::TempDir dir;
  Keychain k;
  auto store = open_keychain_store_for_workspace(k.setting(), dir.file("workspace.db"));
  auto secret = read_or_create_workspace_secret(*store, k.service(), dir.file("workspace.db"));
  ASSERT_TRUE(secret.has_value()) << secret.error().describe();
  const std::string text((*secret)->key_text.view());
  EXPECT_TRUE(std::regex_match(text, std::regex("([0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}){2}")))
      << "not two version-4 UUIDs";
  EXPECT_EQ(k.stored_key(), text);
  // Read again: the same key, none made anew.
  auto again = read_or_create_workspace_secret(*store, k.service(), dir.file("workspace.db"));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->key_text.view(), text);
}

struct ContentCase {
  const char* name;
  std::optional<std::string> database;  // bytes of "workspace.db"
  std::optional<std::string> wal;       // bytes of "workspace.db-wal"
  bool database_is_directory;
  bool want_new_key;
};

class ContentTable : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ContentTable, AKeyIsMadeOnlyWhereNoContentCouldBeLockedOut) {
  const auto& c = GetParam();
  velk::testing::TempDir dir;
  const fs::path db = dir.file("workspace.db");
  if (c.database) write_file(db, *c.database);
  if (c.wal) write_file(dir.file("workspace.db-wal"), *c.wal);
  if (c.database_is_directory) fs::create_directory(db);
  Keychain k;
  auto store = open_keychain_store_for_workspace(k.setting(), db);
  auto secret = read_or_create_workspace_secret(*store, k.service(), db);
  EXPECT_EQ(secret.has_value(), c.want_new_key);
  EXPECT_EQ(k.stored_key().has_value(), c.want_new_key);
  if (!c.want_new_key) {
    EXPECT_EQ(secret.error().kind, StoreErrorKind::database_key_error);
    if (c.database) {
      std::ifstream in(db, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *c.database);  // left alone
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ContentTable,
    ::testing::Values(ContentCase{"no_file", {}, {}, false, true},
                      ContentCase{"empty_file", std::string(), {}, false, true},
                      ContentCase{"content_without_key", std::string("SQLite data"), {}, false, false},
                      ContentCase{"empty_wal_only", {}, std::string(), false, true},
                      ContentCase{"non_empty_wal_only", {}, std::string("frames"), false, false},
                      ContentCase{"directory_in_its_place", {}, {}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WorkspaceKey, KeychainFailuresNeverMakeANewKey) {
  velk::testing::TempDir dir;
  Keychain k;
  k.primary->fail(Op::get, KeychainErrorKind::keychain_unavailable);
  auto store = open_keychain_store_for_workspace(k.setting(), dir.file("workspace.db"));
  auto secret = read_or_create_workspace_secret(*store, k.service(), dir.file("workspace.db"));
  ASSERT_FALSE(secret.has_value());
  EXPECT_TRUE(is_environment_failure(secret.error()));
  EXPECT_EQ(k.primary->size(), 0u);

  Keychain refusing;
  refusing.primary->fail(Op::set, KeychainErrorKind::keychain_denied);
  store = open_keychain_store_for_workspace(refusing.setting(), dir.file("workspace.db"));
  secret = read_or_create_workspace_secret(*store, refusing.service(), dir.file("workspace.db"));
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(source_of(secret.error()), KeychainErrorKind::keychain_denied);
}

TEST(WorkspaceSecretValidator, LegacyWorkspaceKeyMigratesOnlyWhenItOpensTheFile) {
  velk::testing::TempDir dir;
  const fs::path db = dir.file("workspace.db");
  make_encrypted_file(db, kGoodKey);

  Keychain wrong;
  wrong.legacy->put(wrong.service(), native::kDefaultWorkspaceAccount, "a-wrong-key-of-enough-bytes");
  auto got = open_keychain_store_for_workspace(wrong.setting(), db)->get_secret(wrong.service(),
                                                                                 native::kDefaultWorkspaceAccount);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeychainErrorKind::keychain_unavailable);
  EXPECT_FALSE(wrong.stored_key().has_value());
  EXPECT_TRUE(wrong.legacy->peek(wrong.service(), native::kDefaultWorkspaceAccount).has_value());

  Keychain right;
  right.legacy->put(right.service(), native::kDefaultWorkspaceAccount, kGoodKey);
  // Without a path the workspace key is never migrated.
  got = open_keychain_store(right.setting())->get_secret(right.service(), native::kDefaultWorkspaceAccount);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), KeychainErrorKind::keychain_unavailable);
  got = open_keychain_store_for_workspace(right.setting(), db)->get_secret(right.service(),
                                                                           native::kDefaultWorkspaceAccount);
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->view(), kGoodKey);
  EXPECT_EQ(right.stored_key(), std::string(kGoodKey));

  // Nothing to check against (no file, or an empty one): accepted.
  const WorkspaceSecretValidator validator(right.service(), dir.file("missing.db"));
  EXPECT_TRUE(validator.check(right.service(), native::kDefaultWorkspaceAccount, "anything"));
  write_file(dir.file("empty.db"), "");
  EXPECT_TRUE(WorkspaceSecretValidator(right.service(), dir.file("empty.db"))
                  .check(right.service(), native::kDefaultWorkspaceAccount, "anything"));
  EXPECT_FALSE(validator.applies(right.service(), "other-account"));
  // A path whose metadata cannot be read (not just missing) proves nothing.
  write_file(dir.file("plain"), "x");
  EXPECT_FALSE(WorkspaceSecretValidator(right.service(), dir.file("plain") / "workspace.db")
                   .check(right.service(), native::kDefaultWorkspaceAccount, "anything"));
}

TEST(KeychainMigration, StartUpPassProvesTheWorkspaceKeyAgainstTheDataDirectory) {
  velk::testing::TempDir dir;
  make_encrypted_file(dir.file("workspace.db"), kGoodKey);
  Keychain k;
  k.legacy->put(k.service(), native::kDefaultWorkspaceAccount, "a-wrong-key-of-enough-bytes");
  auto report = run_keychain_migration(k.setting(), dir.path());
  EXPECT_EQ(report.state, native::MigrationState::incomplete);
  EXPECT_EQ(report.count(native::MigrationOutcome::verify_failed), 1u);

  Keychain denied;
  denied.primary->fail(Op::get, KeychainErrorKind::entitlement_missing);
  report = run_keychain_migration(denied.setting(), dir.path());
  EXPECT_EQ(report.state, native::MigrationState::error);
  EXPECT_EQ(report.error, KeychainErrorKind::entitlement_missing);
}

TEST(OpenWithKeychainSecret, NonEnvironmentalFailuresBecomeKeyErrors) {
  Keychain k;
  k.primary->put(k.service(), native::kDefaultWorkspaceAccount, kGoodKey);
  struct Case {
    StoreError opener_error;
    StoreErrorKind want;
  };
  for (const auto& c : {Case{StoreError::make(StoreErrorKind::schema_error), StoreErrorKind::database_key_error},
                        Case{StoreError::make(StoreErrorKind::io_error), StoreErrorKind::io_error},
                        Case{StoreError::from_engine(SQLITE_FULL, "full"), StoreErrorKind::database_error}}) {
    std::string seen;
    auto opened = open_workspace_with_keychain_secret(
        k.setting(), "/nonexistent/workspace.db", [&](const fs::path&, WorkspaceSecret secret) -> StoreResult<Store> {
          seen = std::string(secret->key_text.view());
          return fail(c.opener_error);
        });
    EXPECT_EQ(seen, kGoodKey);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().kind, c.want);
  }
}

TEST(WorkspaceOpenError, EnvironmentFailuresAndDetailCodes) {
  struct Case {
    StoreError error;
    bool environment;
    std::string_view error_key;
    std::string_view detail;
  };
  const auto keychain = [](KeychainErrorKind kind) {
    return keychain_store_error(StoreErrorKind::database_key_error, kind);
  };
  const Case cases[] = {
      {StoreError::make(StoreErrorKind::busy), true, "workspace_open_error", "workspace_open_environment_failed"},
      {StoreError::make(StoreErrorKind::insufficient_disk_space), true, "workspace_open_error",
       "workspace_open_environment_failed"},
      {StoreError::from_engine(SQLITE_IOERR_WRITE, "io"), true, "workspace_open_error",
       "workspace_open_environment_failed"},
      {StoreError::from_engine(SQLITE_LOCKED, "locked"), true, "workspace_open_error",
       "workspace_open_environment_failed"},
      {StoreError::from_engine(SQLITE_CORRUPT, "corrupt"), false, "workspace_open_error", "workspace_open_failed"},
      {keychain(KeychainErrorKind::entitlement_missing), true, "database_key_error", "keychain_entitlement_missing"},
      {keychain(KeychainErrorKind::keychain_denied), true, "database_key_error", "workspace_open_environment_failed"},
      {keychain(KeychainErrorKind::keychain_conflict), true, "database_key_error",
       "workspace_open_environment_failed"},
      {keychain(KeychainErrorKind::keychain_corrupt), false, "database_key_error", "workspace_open_key_failed"},
      {StoreError::make(StoreErrorKind::database_key_error), false, "database_key_error", "workspace_open_key_failed"},
      {StoreError::make(StoreErrorKind::schema_error), false, "workspace_open_error", "workspace_open_schema_failed"},
      {StoreError::make(StoreErrorKind::workspace_migration_failed), false, "workspace_open_error",
       "workspace_open_migration_failed"},
      {StoreError::make(StoreErrorKind::workspace_schema_mismatch), false, "workspace_open_error",
       "workspace_open_schema_mismatch"},
      {StoreError::make(StoreErrorKind::workspace_schema_obsolete), false, "workspace_open_error",
       "workspace_open_failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.describe());
    EXPECT_EQ(is_environment_failure(c.error), c.environment);
    const auto text = describe_workspace_open_error(c.error);
    EXPECT_EQ(text.error_key, c.error_key);
    EXPECT_EQ(text.message_key, c.error_key == "database_key_error" ? "startup.database_key_error.message"
                                                                    : "startup.workspace_open_error.message");
    EXPECT_EQ(text.detail_code, c.detail);
  }
}

}  // namespace
}  // namespace velk::graph

#include "velk-graph/src/keychain/agent_workspace.h"

namespace velk::graph {
namespace {

TEST(AgentWorkspace, NoFileOrAnEmptyOneIsUnavailableAndAKeyProblemIsAStoreError) {
  velk::testing::TempDir dir;
  Keychain k;
  k.primary->put(k.service(), native::kDefaultWorkspaceAccount, kGoodKey);
  auto slot = std::make_shared<WorkspaceKeySlot>();
  const fs::path db = dir.file("workspace.db");
  const AgentWorkspaceContext context{db, k.setting(), slot};

  auto opened = open_agent_workspace(context);  // missing
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(std::holds_alternative<AgentWorkspaceUnavailable>(opened.error()));
  write_file(db, "");
  opened = open_agent_workspace(context);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(std::holds_alternative<AgentWorkspaceUnavailable>(opened.error()));
  EXPECT_EQ(slot->key, nullptr);

  fs::remove(db);
  make_encrypted_file(db, "another-key-that-is-long-enough");
  opened = open_agent_workspace(context);
  ASSERT_FALSE(opened.has_value());
  ASSERT_TRUE(std::holds_alternative<StoreError>(opened.error()));
  EXPECT_EQ(std::get<StoreError>(opened.error()).kind, StoreErrorKind::database_key_error);
  ASSERT_NE(slot->key, nullptr);  // the key read is kept in the slot
  EXPECT_EQ(slot->key->key_text.view(), kGoodKey);

  k.primary->put(k.service(), native::kDefaultWorkspaceAccount, "another-key-that-is-long-enough");
  opened = open_agent_workspace(context);
  ASSERT_TRUE(opened.has_value()) << std::get<StoreError>(opened.error()).describe();
  EXPECT_TRUE(opened->connection().has_value());

  Keychain locked;
  locked.primary->fail(Op::get, KeychainErrorKind::keychain_denied);
  opened = open_agent_workspace(AgentWorkspaceContext{db, locked.setting(), slot});
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(source_of(std::get<StoreError>(opened.error())), KeychainErrorKind::keychain_denied);
}

}  // namespace
}  // namespace velk::graph

#include "velk-graph/src/keychain/startup_workspace.h"

namespace velk::graph {
namespace {

// An opener that creates a small encrypted file with the key it is given
// and opens it, or fails with the planted error.
WorkspaceOpener opener(std::optional<StoreError> failure, int* calls) {
  return [failure, calls](const fs::path& db, WorkspaceSecret secret) -> StoreResult<Store> {
    ++*calls;
    if (failure) return fail(*failure);
    if (!fs::exists(db)) make_encrypted_file(db, secret->key_text.view());
    return open_workspace_read_only(db, std::move(secret));
  };
}

struct StartupCase {
  const char* name;
  std::optional<std::string> stored_key;
  std::optional<std::string> file;  // "encrypted" makes one with kGoodKey; other texts are written as bytes
  std::optional<KeychainErrorKind> keychain_read_failure;
  std::optional<StoreErrorKind> open_failure;
  std::optional<StoreErrorKind> recovery_failure;
  StartupOpenOutcome want;
  bool want_dialog;
  int want_recovery_calls;
  std::optional<std::string_view> want_recorded;
};

class StartupTable : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupTable, OpensRetriesOnceAndAsksForTheDialogOnlyWhenTheRetryFails) {
  const auto& c = GetParam();
  velk::testing::TempDir dir;
  const fs::path db = dir.file("workspace.db");
  Keychain k;
  if (c.stored_key) k.primary->put(k.service(), native::kDefaultWorkspaceAccount, *c.stored_key);
  if (c.keychain_read_failure) k.primary->fail(Op::get, *c.keychain_read_failure);
  if (c.file) {
    if (*c.file == "encrypted") {
      make_encrypted_file(db, kGoodKey);
    } else {
      write_file(db, *c.file);
    }
  }
  int open_calls = 0, plain_calls = 0, recovery_calls = 0;
  const auto as_error = [](std::optional<StoreErrorKind> kind) -> std::optional<StoreError> {
    if (!kind) return std::nullopt;
    return StoreError::make(*kind);
  };
  const StartupOpeners openers{opener(as_error(c.open_failure), &open_calls), opener(std::nullopt, &plain_calls),
                               opener(as_error(c.recovery_failure), &recovery_calls)};
  std::vector<std::string> recorded;
  const auto attempt =
      open_workspace_at_startup(k.setting(), db, openers, [&](std::string_view code) { recorded.emplace_back(code); });

  EXPECT_EQ(attempt.outcome, c.want);
  EXPECT_EQ(attempt.store.has_value(), c.want == StartupOpenOutcome::opened);
  EXPECT_EQ(attempt.show_error_dialog, c.want_dialog);
  EXPECT_EQ(recovery_calls, c.want_recovery_calls);
  if (c.want_recorded) {
    EXPECT_EQ(recorded, std::vector<std::string>{std::string(*c.want_recorded)});
  } else {
    EXPECT_TRUE(recorded.empty());
  }
  if (c.want == StartupOpenOutcome::key_lost) {
    EXPECT_EQ(open_calls, 0);
    EXPECT_FALSE(k.stored_key().has_value());  // no key made over existing data
  }
}

using SO = StartupOpenOutcome;
using SK = StoreErrorKind;

INSTANTIATE_TEST_SUITE_P(
    Starts, StartupTable,
    ::testing::Values(
        StartupCase{"first_start", {}, {}, {}, {}, {}, SO::opened, false, 0, {}},
        StartupCase{"existing_workspace", std::string(kGoodKey), "encrypted", {}, {}, {}, SO::opened, false, 0, {}},
        StartupCase{"content_without_key", {}, "encrypted", {}, {}, {}, SO::key_lost, false, 0, {}},
        StartupCase{"wrong_key_retried_then_dialog", "a-wrong-key-of-enough-bytes", "encrypted", {},
                    SK::database_key_error, SK::database_key_error, SO::failed, true, 1, "workspace_open_key_failed"},
        StartupCase{"schema_failure_recovered", std::string(kGoodKey), "encrypted", {}, SK::schema_error, {},
                    SO::opened, false, 1, "workspace_open_schema_failed"},
        StartupCase{"disk_full_no_dialog", std::string(kGoodKey), "encrypted", {}, SK::insufficient_disk_space, {},
                    SO::environment, false, 0, "workspace_open_environment_failed"},
        StartupCase{"no_keychain_no_new_key", {}, {}, KeychainErrorKind::keychain_unavailable, {}, {},
                    SO::environment, false, 0, "workspace_open_environment_failed"},
        // The retry reads the key again and fails before any opener runs.
        StartupCase{"fifteen_byte_key", std::string(15, 'k'), "encrypted", {}, {}, {}, SO::failed, true, 0,
                    "workspace_open_key_failed"},
        StartupCase{"obsolete_goes_to_plain_opener", std::string(kGoodKey), "encrypted", {},
                    SK::workspace_schema_obsolete, {}, SO::opened, false, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velk::graph
