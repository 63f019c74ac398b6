#include "apps/desktop/src/source_import/telegram_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/dispatcher.h"
#include "apps/desktop/src/runtime/async_runtime.h"
#include "apps/desktop/src/runtime/progress_channel.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/source_import/source_import_state.h"
#include "apps/desktop/src/state_registry.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "test-support/src/telegram_export_generator.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::desktop::source_import {
namespace {

using nlohmann::json;

// The dispatcher with the import state, a picker that answers the path the
// test sets, and an importer that remembers what it imported.
struct ImportCommands {
  velk::testing::TempDir dir;
  graph::Store store = graph::test::make_current_workspace(dir);
  StateRegistry states;
  CommandRegistry registry;
  AsyncRuntime runtime;
  std::shared_ptr<SecurityRuntime> security = std::make_shared<SecurityRuntime>();
  std::shared_ptr<SourceImportState> imports = std::make_shared<SourceImportState>();
  std::optional<std::filesystem::path> picked;
  std::vector<PickRequest> requests;
  std::set<std::string> imported_digests;
  int importer_calls = 0;
  int substrate_runs = 0;
  std::function<void()> during_import;
  std::unique_ptr<Dispatcher> dispatcher;

  ImportCommands() {
    auto slot = std::make_shared<WorkspaceSlot>();
    slot->replace(store);
    auto app = std::make_shared<AppState>();
    app->security = security;
    app->set_lifecycle_stage(kLifecycleRunning);
    states.manage(security);
    states.manage(app);
    states.manage(slot);
    states.manage(imports);
    imports->picker = [this](const PickRequest& request) {
      requests.push_back(request);
      if (!picked) return PickOutcome{PickOutcome::Kind::dismissed, {}};
      return PickOutcome{PickOutcome::Kind::picked, *picked};
    };
    imports->telegram_importer = [this](const graph::Store&, TelegramImportRequest request)
        -> std::expected<TelegramImportFigures, std::string> {
      ++importer_calls;
      if (during_import) during_import();
      if (request.stops.any()) return std::unexpected(std::string("cancelled"));
      TelegramImportFigures figures;
      figures.attempt_id = "attempt";
      figures.artifact_id = request.digest.substr(0, 8);
      figures.duplicate = !imported_digests.insert(request.digest).second;
      figures.messages_processed = 3;
      return figures;
    };
    imports->substrate = [this](const graph::Store&) { ++substrate_runs; };
    register_commands(registry);
    dispatcher = std::make_unique<Dispatcher>(registry, DispatchServices{&states, &runtime, nullptr});
  }
  ~ImportCommands() { runtime.shutdown(); }

  CommandReply run(std::string_view name, json arguments, std::shared_ptr<MemoryProgressSink> sink = nullptr) {
    std::promise<CommandReply> promise;
    auto answer = promise.get_future();
    InvocationChannels channels;
    if (sink) channels.add(kProgressChannelKey, std::make_shared<ProgressChannel>(sink));
    const bool known = dispatcher->dispatch(
        name, std::move(arguments),
        Responder([&promise](CommandReply reply) { promise.set_value(std::move(reply)); }), channels);
    EXPECT_TRUE(known);
    return answer.get();
  }

  // A folder export with photos, selected through the picker.
  std::string select_folder(const std::filesystem::path& root) {
    picked = root;
    auto selected = run("select_telegram_file", json{{"kind", "directory"}});
    EXPECT_TRUE(selected.has_value()) << selected.error().code;
    return selected ? (*selected)["grantId"].get<std::string>() : std::string();
  }
};

std::filesystem::path make_export(const velk::testing::TempDir& dir, int photos) {
  const auto root = dir.path() / "export";
  std::filesystem::create_directories(root / "photos");
  velk::testing::write_file(root / "result.json", velk::testing::generate_telegram_export({}).json);
  for (int i = 0; i < photos; ++i) velk::testing::write_file(root / "photos" / fmt::format("{}.jpg", i), "jpeg");
  return root;
}

TEST(TelegramImportCommands, AFolderExportImportsOnceAndAgainAsDuplicate) {
  ImportCommands f;
  const auto root = make_export(f.dir, 5);
  const auto id = f.select_folder(root);
  ASSERT_EQ(f.requests.back().title_key, "picker.telegram.directory");
  EXPECT_TRUE(f.requests.back().folder);

  auto sink = std::make_shared<MemoryProgressSink>();
  auto first = f.run("import_telegram_file", json{{"grantId", id}}, sink);
  ASSERT_TRUE(first.has_value()) << first.error().code;
  EXPECT_EQ((*first)["duplicate"], false);
  EXPECT_EQ((*first)["warnings"], json::array({"telegram_auxiliary_files_not_imported:5"}));
  EXPECT_FALSE(sink->messages().empty());
  EXPECT_NE(sink->messages().front().find("\"phase\":\"validating\""), std::string::npos);
  EXPECT_EQ(f.substrate_runs, 1);
  ASSERT_TRUE(f.imports->last_outcome().has_value());
  EXPECT_EQ(f.imports->last_outcome()->code, ImportOutcomeCode::completed);

  // The selection served one import.
  auto repeated = f.run("import_telegram_file", json{{"grantId", id}});
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error().code, "invalid_file_grant");

  auto again = f.run("import_telegram_file", json{{"grantId", f.select_folder(root)}});
  ASSERT_TRUE(again.has_value()) << again.error().code;
  EXPECT_EQ((*again)["duplicate"], true);
  EXPECT_EQ(f.substrate_runs, 1);
}

TEST(TelegramImportCommands, ChangesBetweenSelectAndImportAreRefusedAndEndTheSelection) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path&)> change;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"same-size edit",
       [](const std::filesystem::path& root) {
         auto text = velk::testing::read_file(root / "result.json");
         text[text.size() - 2] = text[text.size() - 2] == ' ' ? '\n' : ' ';
         velk::testing::write_file(root / "result.json", text);
       },
       "artifact_integrity_error"},
      {"a file added",
       [](const std::filesystem::path& root) { velk::testing::write_file(root / "photos" / "new.jpg", "x"); },
       "artifact_integrity_error"},
      {"JSON swapped for a link",
       [](const std::filesystem::path& root) {
         std::filesystem::rename(root / "result.json", root / ".." / "moved.json");
         std::filesystem::create_symlink(root / ".." / "moved.json", root / "result.json");
       },
       "invalid_selection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImportCommands f;
    const auto root = make_export(f.dir, 2);
    const auto id = f.select_folder(root);
    c.change(root);
    auto imported = f.run("import_telegram_file", json{{"grantId", id}});
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(imported.error().code, c.code);
    EXPECT_EQ(f.importer_calls, 0);
    EXPECT_FALSE(f.imports->telegram_selections.find(id).has_value());
    EXPECT_EQ(f.imports->last_outcome()->code, ImportOutcomeCode::rejected_input);
  }
}

TEST(TelegramImportCommands, CancelDuringTheDigestStoresNothing) {
  ImportCommands f;
  const auto root = f.dir.path() / "big";
  std::filesystem::create_directories(root);
  std::string json_text = velk::testing::generate_telegram_export({.target_bytes = 2u << 20}).json;
  velk::testing::write_file(root / "result.json", json_text);
  const auto id = f.select_folder(root);
  // The first validating report cancels the running import.
  struct CancellingSink : ProgressSink {
    std::shared_ptr<SourceImportState> imports;
    void deliver(const nlohmann::json&) override { imports->slot->cancel_current(SourceKind::telegram); }
  };
  auto sink = std::make_shared<CancellingSink>();
  sink->imports = f.imports;
  std::promise<CommandReply> promise;
  auto answer = promise.get_future();
  InvocationChannels channels;
  channels.add(kProgressChannelKey, std::make_shared<ProgressChannel>(sink));
  f.dispatcher->dispatch("import_telegram_file", json{{"grantId", id}},
                         Responder([&promise](CommandReply reply) { promise.set_value(std::move(reply)); }), channels);
  const auto reply = answer.get();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().code, "cancelled");
  EXPECT_EQ(f.importer_calls, 0);
  EXPECT_EQ(f.imports->last_outcome()->code, ImportOutcomeCode::cancelled);
}

TEST(TelegramImportCommands, SelectionsKindsEvictionAndHeadlessPicker) {
  ImportCommands f;
  const auto root = make_export(f.dir, 0);
  // A null kind is a JSON file pick; an unknown kind is refused before the picker.
  f.picked = root / "result.json";
  auto file = f.run("select_telegram_file", json{{"kind", nullptr}});
  ASSERT_TRUE(file.has_value()) << file.error().code;
  EXPECT_EQ(f.requests.back().extensions, std::vector<std::string>{"json"});
  EXPECT_EQ((*file)["report"]["supportState"], "supported");
  EXPECT_EQ(f.run("select_telegram_file", json{{"kind", "tar"}}).error().code, "invalid_selection");

  f.picked.reset();  // dismissed: null, nothing kept
  const auto grants = f.imports->grants.size();
  auto dismissed = f.run("select_manual_source", json{{"kind", "file"}});
  ASSERT_TRUE(dismissed.has_value());
  EXPECT_TRUE(dismissed->is_null());
  EXPECT_EQ(f.imports->grants.size(), grants);

  f.picked = root;
  auto manual = f.run("select_manual_source", json{{"kind", "directory"}});
  ASSERT_TRUE(manual.has_value()) << manual.error().code;
  EXPECT_EQ((*manual)["platform"], "telegram");
  EXPECT_EQ((*manual)["kind"], "directory");
  EXPECT_TRUE((*manual)["gmailPreflight"].is_null());

  // A failed check leaves no grant behind.
  const auto empty = f.dir.path() / "empty";
  std::filesystem::create_directories(empty);
  const auto before = f.imports->grants.size();
  f.picked = empty;
  EXPECT_EQ(f.run("select_telegram_file", json{{"kind", "directory"}}).error().code, "unsupported_export");
  EXPECT_EQ(f.imports->grants.size(), before);

  // Nine selections keep the last eight; the first one's import is refused.
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) ids.push_back(f.select_folder(root));
  EXPECT_EQ(f.imports->telegram_selections.size(), 8u);
  EXPECT_EQ(f.run("import_telegram_file", json{{"grantId", ids[0]}}).error().code, "invalid_file_grant");

  // Without a window the picker is unavailable.
  f.imports->picker = SourceImportState().picker;
  EXPECT_EQ(f.run("select_telegram_file", json{{"kind", "zip"}}).error().code, "file_picker_unavailable");
}

}  // namespace
}  // namespace velk::desktop::source_import
