#include "apps/desktop/src/dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/state_registry.h"

namespace velk::desktop {
namespace {

using nlohmann::json;

class FakeAnalytics : public AnalyticsPort {
 public:
  bool queue_open = true;
  bool queue_fails = false;  // the recorder throws while queueing
  std::set<std::string, std::less<>> table;  // names with a row in the analytics command table
  std::vector<AnalyticsEvent> events;

  bool has_event_queue() const override { return queue_open; }
  std::optional<std::string_view> analytics_command_name(std::string_view name) const override {
    const auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return std::string_view(*it);
  }
  void queue_analytics_event(const AnalyticsEvent& event) override {
    if (queue_fails) throw std::runtime_error("the event queue failed");
    events.push_back(event);
  }
};

// Names whose bodies record that they ran.
constexpr std::string_view kBodies[] = {"security_lock", "security_unlock", "security_status",
                                        "update_note_renderer_state", "security_cancel_authentication",
                                        "settings_get", "mail_work_ask", "accept_merge_candidate",
                                        "verify_artifact"};

class GuardTest : public testing::Test {
 protected:
  GuardTest() {
    states.manage(security);
    for (std::string_view name : kBodies) {
      EXPECT_TRUE(registry.add(name, [this, name](const json&) -> CommandReply {
                    ran.emplace_back(name);
                    return json("ran");
                  }).has_value());
    }
  }

  void lock_workspace() {
    security->with_state([](SecurityState& state) {
      state.enabled = true;
      state.locked = true;
    });
  }

  // Registers the application state as the shell does once the workspace is
  // open (the first registration stays), at `stage`.
  std::shared_ptr<AppState> open_workspace(LifecycleStage stage) {
    auto state = states.find<AppState>();
    if (!state) {
      state = std::make_shared<AppState>();
      state->security = security;
      states.manage(state);
    }
    state->set_lifecycle_stage(stage);
    return state;
  }

  static std::optional<std::string> error_of(const InvocationResult& result) {
    if (!result.has_value() || result->has_value()) return std::nullopt;
    return result->error().code;
  }

  std::shared_ptr<SecurityRuntime> security = std::make_shared<SecurityRuntime>();
  StateRegistry states;  // the shell registers the security record first thing
  CommandRegistry registry;
  FakeAnalytics analytics;
  Dispatcher dispatcher{registry, DispatchServices{&states, nullptr, &analytics}};
  InvokeGuard guard{security, dispatcher, &analytics};
  std::vector<std::string> ran;
};

constexpr std::string_view kLockPassers[] = {"security_lock", "security_unlock", "security_status",
                                             "update_note_renderer_state", "security_cancel_authentication"};

TEST_F(GuardTest, ClosingAndFinishedRefuseEverythingAndCountNothing) {
  const std::string_view names[] = {"security_status", "security_lock", "bootstrap_status", "settings_get",
                                    "analytics_screen", "no_such_command"};
  for (LifecycleStage stage : {kLifecycleClosing, kLifecycleFinished}) {
    for (bool locked : {false, true}) {
      if (locked) lock_workspace();
      open_workspace(stage);
      for (std::string_view name : names) {
        SCOPED_TRACE(testing::Message() << int(stage) << " locked=" << locked << " " << name);
        analytics.table.insert(std::string(name));
        EXPECT_EQ(error_of(guard.invoke(name, json{{"screen", "people"}})), "workspace_unavailable");
      }
    }
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(analytics.events.empty());
  EXPECT_EQ(security->lock_requests(), 0U);
}

TEST_F(GuardTest, RunningStagesLetCommandsThrough) {
  for (LifecycleStage stage : {kLifecycleRunning, kLifecycleExitSequence, kLifecycleUpdateWaiting,
                               kLifecycleRunningNoExit}) {
    SCOPED_TRACE(int(stage));
    open_workspace(stage);
    ran.clear();
    EXPECT_EQ(guard.invoke("settings_get", json::object()), InvocationResult(CommandReply(json("ran"))));
    EXPECT_EQ(ran, std::vector<std::string>{"settings_get"});
  }
}

TEST_F(GuardTest, OnlyAdmittedCommandsCountAsTheOwnerAtWork) {
  const auto state = open_workspace(kLifecycleRunning);
  lock_workspace();
  EXPECT_EQ(error_of(guard.invoke("settings_get", json::object())), "workspace_locked");
  state->set_lifecycle_stage(kLifecycleClosing);
  EXPECT_EQ(error_of(guard.invoke("security_status", json::object())), "workspace_unavailable");
  EXPECT_FALSE(state->owner_interaction->last()) << "refused commands are not interactions";

  state->set_lifecycle_stage(kLifecycleRunning);
  const auto before = std::chrono::steady_clock::now();
  guard.invoke("security_status", json::object());
  const auto last = state->owner_interaction->last();
  ASSERT_TRUE(last);
  EXPECT_GE(*last, before);
  EXPECT_TRUE(state->owner_interaction->within(std::chrono::steady_clock::now(), kOwnerActivityWindow));
  EXPECT_FALSE(state->owner_interaction->within(*last + kOwnerActivityWindow, kOwnerActivityWindow));
}

TEST_F(GuardTest, LockedWorkspaceLetsOnlyTheFiveLockCommandsThrough) {
  lock_workspace();
  for (std::string_view name : kLockPassers) {
    SCOPED_TRACE(name);
    ran.clear();
    EXPECT_EQ(guard.invoke(name, json::object()), InvocationResult(CommandReply(json("ran"))));
    EXPECT_EQ(ran, std::vector<std::string>{std::string(name)});
  }
  const std::string_view refused[] = {"settings_get", "mail_work_ask", "bootstrap_status", "analytics_screen",
                                      "security_enable", "SECURITY_LOCK", "security_lock "};
  ran.clear();
  for (std::string_view name : refused) {
    SCOPED_TRACE(name);
    analytics.table.insert(std::string(name));
    EXPECT_EQ(error_of(guard.invoke(name, json{{"screen", "people"}})), "workspace_locked");
  }
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(analytics.events.empty()) << "refused invocations are not reported";
  EXPECT_EQ(security->lock_requests(), 1U) << "only the exact \"security_lock\" counts";
}

TEST_F(GuardTest, LockRequestIsCountedBeforeTheBodyRunsInEveryState) {
  // Lock off, lock on and unlocked, already locked, and before the workspace is open.
  std::vector<std::uint64_t> seen_by_body;
  CommandRegistry counting;
  ASSERT_TRUE(counting.add("security_lock", [&](const json&) -> CommandReply {
                        seen_by_body.push_back(security->lock_requests());
                        return json(nullptr);
                      }).has_value());
  Dispatcher counting_dispatcher(counting, nullptr);
  InvokeGuard counting_guard(security, counting_dispatcher, nullptr);

  const auto witness = unlock_witness(security);
  ASSERT_TRUE(witness.has_value());
  ASSERT_TRUE(counting_guard.invoke("security_lock", json::object()).has_value());
  EXPECT_FALSE(witness->still_valid()) << "a fenced command started before the request loses its reply";
  security->with_state([](SecurityState& s) { s.enabled = true; });
  ASSERT_TRUE(counting_guard.invoke("security_lock", json::object()).has_value());
  lock_workspace();
  ASSERT_TRUE(counting_guard.invoke("security_lock", json::object()).has_value());
  EXPECT_EQ(seen_by_body, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST_F(GuardTest, NamesAreExactAndUnknownNamesCountNothing) {
  const std::string_view unknown[] = {"SECURITY_LOCK", "security_lock ", " security_lock", "Security_Lock",
                                      "security_lo", "", "no_such_command"};
  for (std::string_view name : unknown) {
    SCOPED_TRACE(testing::Message() << "[" << name << "]");
    analytics.table.insert(std::string(name));
    EXPECT_EQ(guard.invoke(name, json::object()), InvocationResult(std::unexpected(UnknownCommand{std::string(name)})));
  }
  EXPECT_EQ(security->lock_requests(), 0U);
  EXPECT_TRUE(ran.empty());
}

TEST_F(GuardTest, BootstrapStatusIsAnsweredBeforeTheWorkspaceOpens) {
  const auto result = guard.invoke("bootstrap_status", json::object());
  ASSERT_TRUE(result.has_value() && result->has_value());
  // The reply keeps the fixed member order all the way through the dispatcher.
  EXPECT_EQ((**result).dump(),
            R"({"app_version":"0.5.4","contract_version":1,"parser_available":true,)"
            R"("encrypted_storage_available":true,"graph_projection_available":true,"knowledge_v2":true})");
  EXPECT_EQ(bootstrap_status_reply().dump(),
            R"({"app_version":"0.5.4","contract_version":1,"parser_available":true,)"
            R"("encrypted_storage_available":true,"graph_projection_available":true,"knowledge_v2":true})");
}

TEST_F(GuardTest, CommandEventsFollowTheTableTheQueueAndSelfRecording) {
  analytics.table = {"settings_get", "mail_work_ask", "security_status"};
  struct Case {
    std::string_view name;
    bool queue_open;
    bool expect_event;
  };
  const Case cases[] = {
      {"settings_get", true, true},
      {"security_status", true, true},
      {"accept_merge_candidate", true, false},  // no row in the table
      {"mail_work_ask", true, false},           // its body reports its own event
      {"settings_get", false, false},           // analytics off
      {"no_such_command", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    analytics.events.clear();
    analytics.queue_open = c.queue_open;
    ran.clear();
    (void)guard.invoke(c.name, json::object());
    if (c.expect_event) {
      ASSERT_EQ(analytics.events.size(), 1U);
      EXPECT_EQ(analytics.events[0].kind, kAnalyticsCommandInvoked);
      EXPECT_EQ(analytics.events[0].name, c.name);
      // The table's own copy, not the caller's buffer.
      EXPECT_EQ(analytics.events[0].name.data(), analytics.table.find(c.name)->data());
    } else {
      EXPECT_TRUE(analytics.events.empty());
    }
    if (find_catalogue_entry(c.name) != nullptr) {
      EXPECT_EQ(ran.size(), 1U) << "the command still runs";
    }
  }
}

TEST_F(GuardTest, CommandsRunWithoutAnyAnalyticsRecorder) {
  Dispatcher bare_dispatcher(registry, DispatchServices{&states, nullptr, nullptr});
  InvokeGuard bare_guard(security, bare_dispatcher, nullptr);
  EXPECT_EQ(bare_guard.invoke("settings_get", json::object()), InvocationResult(CommandReply(json("ran"))));
}

TEST_F(GuardTest, AFailingAnalyticsRecorderNeverReachesTheInvocation) {
  // The guard's command event, the completion event of a timed command and
  // the screen event all go to a recorder that throws: every command still
  // runs once and gets its own answer.
  analytics.table = {"settings_get", "verify_artifact", "security_lock"};
  analytics.queue_fails = true;
  struct Case {
    std::string_view name;
    json payload;
    CommandReply expected;
    bool body_runs;
  };
  const Case cases[] = {
      {"settings_get", json::object(), json("ran"), true},
      {"security_lock", json::object(), json("ran"), true},
      {"verify_artifact", json::object(), json("ran"), true},  // timed: fails while reporting its completion
      {"analytics_screen", json{{"screen", "people"}}, json(nullptr), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ran.clear();
    InvocationResult result = std::unexpected(UnknownCommand{});
    EXPECT_NO_THROW(result = guard.invoke(c.name, c.payload));
    EXPECT_EQ(result, InvocationResult(c.expected));
    EXPECT_EQ(ran.size(), c.body_runs ? 1U : 0U);
  }
  EXPECT_EQ(security->lock_requests(), 1U);
  EXPECT_TRUE(analytics.events.empty());
}

TEST(SelfRecordingCommands, ListHoldsExactlyCatalogueNames) {
  EXPECT_TRUE(records_own_analytics_event("mail_work_ask"));
  EXPECT_TRUE(records_own_analytics_event("apple_mail_connect"));
  EXPECT_FALSE(records_own_analytics_event("settings_get"));
  EXPECT_FALSE(records_own_analytics_event("Mail_work_ask"));
  int count = 0;
  for (const CatalogueEntry& entry : command_catalogue()) count += records_own_analytics_event(entry.name) ? 1 : 0;
  EXPECT_EQ(count, 48) << "every self-recording command is a catalogue name";
}

TEST_F(GuardTest, AnalyticsScreenQueuesOnlyListedScreensAndAnswersNull) {
  struct Case {
    json payload;
    bool queue_open;
    std::optional<std::string_view> event;
  };
  const Case cases[] = {
      {json{{"screen", "people"}}, true, "people"},
      {json{{"screen", "onboarding_setup"}}, true, "onboarding_setup"},
      {json{{"screen", "People"}}, true, std::nullopt},
      {json{{"screen", "people "}}, true, std::nullopt},
      {json{{"screen", "dashboard"}}, true, std::nullopt},
      {json{{"screen", ""}}, true, std::nullopt},
      {json{{"screen", "people"}}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    analytics.events.clear();
    analytics.queue_open = c.queue_open;
    EXPECT_EQ(guard.invoke("analytics_screen", c.payload), InvocationResult(CommandReply(json(nullptr))));
    if (c.event) {
      ASSERT_EQ(analytics.events.size(), 1U);
      EXPECT_EQ(analytics.events[0], (AnalyticsEvent{kAnalyticsScreenViewed, *c.event}));
      EXPECT_EQ(analytics.events[0].name.data(), find_analytics_screen(*c.event)->data()) << "the list's copy";
    } else {
      EXPECT_TRUE(analytics.events.empty());
    }
  }
}

TEST_F(GuardTest, AnalyticsScreenRefusesBadArgumentsAndAMissingRecorder) {
  const json bad[] = {json::object(), json{{"screen", 3}}, json{{"screen", nullptr}}, json::binary({1, 2}),
                      json{{"Screen", "people"}}};
  for (const json& payload : bad) {
    SCOPED_TRACE(payload.dump());
    analytics.events.clear();
    const auto error = error_of(guard.invoke("analytics_screen", payload));
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("analytics_screen"), std::string::npos);
    EXPECT_NE(error->find("screen"), std::string::npos);
    EXPECT_TRUE(analytics.events.empty());
  }
  Dispatcher bare_dispatcher(registry, nullptr);
  InvokeGuard bare_guard(security, bare_dispatcher, nullptr);
  EXPECT_EQ(error_of(bare_guard.invoke("analytics_screen", json{{"screen", "people"}})), "state_not_registered");
}

TEST(AnalyticsScreens, ListIsExactAndComplete) {
  for (std::string_view screen : {"overview", "settings_security", "import_running", "error", "onboarding_setup"}) {
    EXPECT_EQ(find_analytics_screen(screen), std::optional<std::string_view>(screen));
  }
  for (std::string_view screen : {"Overview", "settings", "onboarding", " error", "error\n"}) {
    EXPECT_FALSE(find_analytics_screen(screen).has_value()) << screen;
  }
}

}  // namespace
}  // namespace velk::desktop
