#include "apps/desktop/src/contacts_ipc/contact_list_commands.h"
#include "apps/desktop/src/workspace/workspace_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/state_registry.h"
#include "test-support/src/temp_dir.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::desktop {
namespace {

using nlohmann::json;

struct ContactCommands {
  velk::testing::TempDir dir;
  std::shared_ptr<graph::Store> store =
      std::make_shared<graph::Store>(graph::test::make_current_workspace(dir));
  StateRegistry states;
  CommandRegistry registry;

  std::shared_ptr<WorkspaceSlot> slot = std::make_shared<WorkspaceSlot>();

  ContactCommands() {
    slot->replace(*store);
    states.manage(slot);
    contacts::register_commands(registry);
  }

  CommandReply run(json arguments, std::string_view name = "list_contacts") {
    std::optional<CommandReply> answer;
    CommandCall call;
    call.entry = find_catalogue_entry(name);
    call.arguments = std::move(arguments);
    call.states = &states;
    registry.run(std::move(call), Responder([&](CommandReply reply) { answer = std::move(reply); }));
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(std::unexpected(CommandError{"no_answer"}));
  }
  void exec(std::string_view sql) {
    auto conn = store->connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql)) << sql;
  }
};

TEST(ContactListCommands, ANewContactIsListedOnTheFirstCallWithItsRowShape) {
  ContactCommands f;
  f.exec("INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','t','me',1);"
         "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(1,'p1','contact',1,1);"
         "INSERT INTO source_identity(id,public_id,account_id,external_id,label,person_id) "
         "VALUES(1,'i1',1,'42','Ann',1);"
         "INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
         "VALUES(1,1,'bootstrap',0.0,'system',1)");
  auto listed = f.run(json{{"query", {{"page", 0}, {"pageSize", 500}}}});
  ASSERT_TRUE(listed) << listed.error().code;
  EXPECT_EQ(listed->dump(),
            R"({"items":[{"identityId":"p1","externalId":"42","label":"Ann","tier":"observed","metrics":)"
            R"({"directMessageCount":0,"groupMessageCount":0,"sharedGroupCount":0,"ownerActiveSharedGroupCount":0,)"
            R"("relationshipScore":)" +
                (*listed)["items"][0]["metrics"]["relationshipScore"].dump() +
                R"(},"derivedStale":false}],"total":1,"page":0,"pageSize":100})");
}

TEST(ContactListCommands, UnreadableQueriesAndHugePagesAreRefused) {
  ContactCommands f;
  const struct {
    json arguments;
    const char* code;
  } cases[] = {
      {json::object(), "invalid args"},
      {json{{"query", {{"page", 0}}}}, "invalid args"},
      {json{{"query", {{"page", -1}, {"pageSize", 20}}}}, "invalid args"},
      {json{{"query", {{"page", std::uint64_t{1} << 62}, {"pageSize", 100}}}}, "record_limit"},
  };
  for (const auto& c : cases) {
    auto answer = f.run(c.arguments);
    ASSERT_FALSE(answer) << c.arguments.dump();
    EXPECT_TRUE(answer.error().code.starts_with(c.code)) << answer.error().code;
  }
}

TEST(ContactListCommands, WindowRevisionRoundTripsOnlyWhenTheStoreTracksChanges) {
  ContactCommands f;
  const json query = {{"page", 0}, {"pageSize", 20}};
  auto plain = f.run(json{{"query", query}, {"rows", 10}, {"shown", json::array()}}, "list_contacts_window");
  ASSERT_TRUE(plain) << plain.error().code;
  EXPECT_FALSE(plain->contains("revision"));
  EXPECT_EQ((*plain)["withdrawn"], json::array());
  EXPECT_FALSE(plain->contains("stale"));

  // A tracked store on the same file.
  auto config = graph::test::config_for(f.dir.file("workspace.db"), graph::test::kRawKey);
  config.change_tracker = std::make_shared<graph::ChangeTracker>(0);
  config.tracking_mode = graph::ChangeTrackingMode::per_row;
  *f.store = graph::Store::build(std::move(config));
  f.slot->replace(*f.store);
  const json ask = {{"query", query}, {"rows", 10}, {"shown", json::array()}, {"ifUnchanged", ""}};
  auto first = f.run(ask, "list_contacts_window");
  ASSERT_TRUE(first) << first.error().code;
  ASSERT_TRUE(first->contains("revision"));
  const auto revision = (*first)["revision"].get<std::string>();
  EXPECT_EQ(std::count(revision.begin(), revision.end(), '.'), 3);
  EXPECT_EQ(revision.size() - revision.rfind('.') - 1, 16u);

  json again = ask;
  again["ifUnchanged"] = revision;
  auto same = f.run(again, "list_contacts_window");
  ASSERT_TRUE(same) << same.error().code;
  // The minute may turn between the two calls; then the rows come back.
  if (same->contains("unchanged")) {
    EXPECT_EQ(same->dump(), R"({"unchanged":true,"revision":")" + revision + R"("})");
  } else {
    EXPECT_NE((*same)["revision"], revision);
  }
  json other_rows = again;
  other_rows["rows"] = 11;
  auto different = f.run(other_rows, "list_contacts_window");
  ASSERT_TRUE(different) << different.error().code;
  EXPECT_FALSE(different->contains("unchanged"));

  json too_long = ask;
  too_long["ifUnchanged"] = std::string(129, '0');
  auto never = f.run(too_long, "list_contacts_window");
  ASSERT_TRUE(never) << never.error().code;
  EXPECT_FALSE(never->contains("unchanged"));
}

TEST(ContactListCommands, FiltersReachTheStoreAndDefaultsDoNotChangeTheRevision) {
  ContactCommands f;
  f.exec("INSERT INTO source_account(id,platform,external_id,owner_label,created_at) VALUES(1,'telegram','t','me',1);"
         "INSERT INTO person(id,public_id,kind,created_at,updated_at) VALUES(1,'p1','contact',1,1),"
         "(2,'p2','contact',1,1);"
         "INSERT INTO source_identity(id,public_id,account_id,external_id,label,person_id) "
         "VALUES(1,'i1',1,'42','Ann',1),(2,'i2',1,'43','Bob',2);"
         "INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
         "VALUES(1,1,'bootstrap',0.0,'system',1),(2,2,'bootstrap',0.0,'system',1)");
  auto by_text = f.run(json{{"query", {{"page", 0}, {"pageSize", 0}, {"text", "43"}, {"sort", "name"}}}});
  ASSERT_TRUE(by_text) << by_text.error().code;
  EXPECT_EQ((*by_text)["total"], 1);
  EXPECT_EQ((*by_text)["pageSize"], 1);
  EXPECT_EQ((*by_text)["items"][0]["identityId"], "p2");
  // The owner's state and the contact's channels travel with the row.
  f.exec("INSERT INTO person_owner_state(person_id,spheres_mask,closeness,hidden,rated_mask,note_count,caution_count,"
         "revision) VALUES(2,5,'close',0,0,0,0,1);"
         "UPDATE contact_projection SET contactability=1024 WHERE person_id=2");
  auto annotated = f.run(json{{"query", {{"page", 0}, {"pageSize", 5}, {"text", "43"}}}});
  ASSERT_TRUE(annotated) << annotated.error().code;
  const auto& row = (*annotated)["items"][0];
  EXPECT_EQ(row["contactability"].dump(), R"(["gmail_message"])");
  EXPECT_EQ(row["ownerState"].dump(), R"({"closeness":"close","spheresMask":5,"hidden":false,"cardOnly":false})");
  EXPECT_FALSE((*by_text)["items"][0].contains("ownerState"));
  auto frequent = f.run(json{{"query", {{"page", 0}, {"pageSize", 5}, {"sort", "telegram_frequent_rank"}}}});
  ASSERT_TRUE(frequent) << frequent.error().code;
  auto refused = f.run(json{{"query", {{"page", 0}, {"pageSize", 5}, {"sort", "frequency"}}}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().code.find("untagged enum WireSort"), std::string::npos) << refused.error().code;

  auto config = graph::test::config_for(f.dir.file("workspace.db"), graph::test::kRawKey);
  config.change_tracker = std::make_shared<graph::ChangeTracker>(0);
  config.tracking_mode = graph::ChangeTrackingMode::per_row;
  *f.store = graph::Store::build(std::move(config));
  f.slot->replace(*f.store);
  auto revision_of = [&](const json& query) {
    auto answer = f.run(json{{"query", query}, {"rows", 5}, {"shown", json::array()}, {"ifUnchanged", ""}},
                        "list_contacts_window");
    EXPECT_TRUE(answer) << answer.error().code;
    return answer ? (*answer)["revision"].get<std::string>() : std::string();
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto plain = revision_of({{"page", 0}, {"pageSize", 20}});
    const auto spelled = revision_of({{"page", 0}, {"pageSize", 20}, {"visibility", "visible"}, {"tagIds", json::array()}});
    const auto other = revision_of({{"page", 0}, {"pageSize", 20}, {"visibility", "all"}});
    // Only a minute turning between the calls could part the first two.
    if (plain.substr(0, plain.rfind('.')) != spelled.substr(0, spelled.rfind('.'))) continue;
    EXPECT_EQ(plain, spelled);
    EXPECT_NE(plain.substr(plain.rfind('.')), other.substr(other.rfind('.')));
    break;
  }
}

TEST(ContactListCommands, FacetCountsAnswerEveryKeyAndSkipUnchangedWork) {
  ContactCommands f;
  auto config = graph::test::config_for(f.dir.file("workspace.db"), graph::test::kRawKey);
  config.change_tracker = std::make_shared<graph::ChangeTracker>(0);
  config.tracking_mode = graph::ChangeTrackingMode::per_row;
  *f.store = graph::Store::build(std::move(config));
  f.slot->replace(*f.store);
  const json query = {{"page", 0}, {"pageSize", 20}};
  auto counts = f.run(json{{"query", query}}, "contact_facet_counts");
  ASSERT_TRUE(counts) << counts.error().code;
  std::vector<std::string> keys;
  for (const auto& [key, value] : counts->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"total", "tier", "preset", "spheres", "closeness", "channels",
                                            "lastSignal", "visibility", "temperature", "roles", "industries",
                                            "sources", "organizations", "topics", "telegram", "apple", "tags",
                                            "spheresNone", "subjects", "stale"}));
  EXPECT_EQ((*counts)["closeness"].dump(), R"({"inner":0,"close":0,"acquaintance":0})");
  EXPECT_EQ((*counts)["telegram"].dump(), R"({"mutual":0,"close_friends":0,"with_bio":0,"seen_week":0,"no_bots":0})");
  EXPECT_EQ((*counts)["tags"], json::array());

  for (int attempt = 0; attempt < 2; ++attempt) {
    auto first = f.run(json{{"query", query}, {"ifUnchanged", ""}}, "contact_facet_counts");
    ASSERT_TRUE(first) << first.error().code;
    ASSERT_TRUE(first->contains("revision"));
    const auto revision = (*first)["revision"].get<std::string>();
    auto again = f.run(json{{"query", query}, {"ifUnchanged", revision}}, "contact_facet_counts");
    ASSERT_TRUE(again) << again.error().code;
    if (!again->contains("unchanged")) continue;  // the minute turned
    EXPECT_EQ(again->dump(), R"({"unchanged":true,"revision":")" + revision + R"("})");
    // The window's revision of the same query differs: its key holds rows and shown.
    auto window = f.run(json{{"query", query}, {"rows", 5}, {"shown", json::array()}, {"ifUnchanged", ""}},
                        "list_contacts_window");
    ASSERT_TRUE(window);
    EXPECT_NE((*window)["revision"], revision);
    break;
  }
}

}  // namespace
}  // namespace velk::desktop
