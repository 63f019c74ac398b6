// Commands run through the guard, the dispatcher and the shared runtime: the
// fence and its end check, where bodies run, exactly-once replies, timed
// completion events, progress channels and the conversion of outcomes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/app_state.h"
#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_catalogue.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/command_run.h"
#include "apps/desktop/src/dispatch/dispatcher.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/dispatch/workspace_fence.h"
#include "apps/desktop/src/run/duration_bucket.h"
#include "apps/desktop/src/runtime/async_runtime.h"
#include "apps/desktop/src/runtime/progress_channel.h"
#include "apps/desktop/src/security/security_state.h"
#include "apps/desktop/src/state_registry.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class TimedAnalytics : public AnalyticsPort {
 public:
  std::atomic<bool> queue_open{true};
  std::set<std::string, std::less<>> table{"import_telegram_file", "import_gmail_archive", "verify_artifact",
                                           "settings_get"};

  bool has_event_queue() const override { return queue_open.load(); }
  std::optional<std::string_view> analytics_command_name(std::string_view name) const override {
    const auto it = table.find(name);
    if (it == table.end()) return std::nullopt;
    return std::string_view(*it);
  }
  void queue_analytics_event(const AnalyticsEvent& event) override {
    std::lock_guard lock(mutex);
    events.push_back(event);
  }
  std::vector<AnalyticsEvent> completions() {
    std::lock_guard lock(mutex);
    std::vector<AnalyticsEvent> found;
    for (const auto& event : events) {
      if (event.kind == kAnalyticsOperationCompleted) found.push_back(event);
    }
    return found;
  }

  std::mutex mutex;
  std::vector<AnalyticsEvent> events;
};

std::optional<std::string> error_of(const CommandReply& reply) {
  if (reply) return std::nullopt;
  return reply.error().code;
}

class PrologueTest : public testing::Test {
 protected:
  PrologueTest() {
    state->security = security;
    states.manage(security);
    states.manage(state);
    EXPECT_TRUE(registry.add("security_lock", [](const json&) -> CommandReply { return json(nullptr); }).has_value());
  }

  // Starts an invocation through the guard; the future holds its answer.
  std::future<CommandReply> start(std::string_view name, json payload = json::object(), InvocationChannels channels = {}) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto answered = promise->get_future();
    Responder reply([promise](CommandReply outcome) { promise->set_value(std::move(outcome)); });
    EXPECT_TRUE(guard.invoke(name, std::move(payload), reply, std::move(channels))) << name;
    return answered;
  }

  static CommandReply finish(std::future<CommandReply>& answer) {
    EXPECT_EQ(answer.wait_for(10s), std::future_status::ready);
    return answer.get();
  }

  void lock_workspace() {
    security->with_state([](SecurityState& s) {
      s.enabled = true;
      s.locked = true;
      s.lock_counter->fetch_add(1);
    });
  }

  std::shared_ptr<SecurityRuntime> security = std::make_shared<SecurityRuntime>();
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  StateRegistry states;
  CommandRegistry registry;
  TimedAnalytics analytics;
  AsyncRuntime runtime{RuntimeOptions{3}};
  Dispatcher dispatcher{registry, DispatchServices{&states, &runtime, &analytics}};
  InvokeGuard guard{security, dispatcher, &analytics};
};

TEST_F(PrologueTest, ALockDuringAFencedCommandWithholdsItsReplyButNotItsWrite) {
  enum class Event { lock_request, lock_transition };
  struct Case {
    std::string_view command;
    Event event;
    bool withheld;
  };
  const Case cases[] = {
      {"settings_get", Event::lock_request, true},
      {"settings_get", Event::lock_transition, true},
      {"verify_artifact", Event::lock_request, true},
      {"security_set_auto_lock", Event::lock_request, false},  // unfenced: keeps its reply
      {"security_set_auto_lock", Event::lock_transition, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.command << " event " << int(c.event));
    CommandRegistry bodies;
    ASSERT_TRUE(bodies.add("security_lock", [](const json&) -> CommandReply { return json(nullptr); }).has_value());
    std::atomic<bool> wrote{false};
    std::latch running(1);
    std::latch overtaken(1);
    ASSERT_TRUE(bodies.add(c.command, [&](const json&) -> CommandReply {
                        wrote = true;  // committed before the lock arrives
                        running.count_down();
                        overtaken.wait();
                        return json("done");
                      }).has_value());
    auto lock_state = std::make_shared<SecurityRuntime>();
    StateRegistry own_states;
    own_states.manage(lock_state);
    Dispatcher own_dispatcher(bodies, DispatchServices{&own_states, &runtime, &analytics});
    InvokeGuard own_guard(lock_state, own_dispatcher, &analytics);

    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto answer = promise->get_future();
    ASSERT_TRUE(own_guard.invoke(c.command, json::object(), Responder([promise](CommandReply r) { promise->set_value(std::move(r)); })));
    running.wait();
    if (c.event == Event::lock_request) {
      EXPECT_TRUE(own_guard.invoke("security_lock", json::object()).has_value());
    } else {
      lock_state->with_state([](SecurityState& s) { s.lock_counter->fetch_add(1); });
    }
    overtaken.count_down();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const CommandReply reply = answer.get();
    if (c.withheld) {
      EXPECT_EQ(error_of(reply), "workspace_locked");
    } else {
      EXPECT_EQ(reply, CommandReply(json("done")));
    }
    EXPECT_TRUE(wrote.load()) << "whatever the body did stays done";
  }
}

TEST_F(PrologueTest, ASynchronousFencedCommandOvertakenOnItsOwnThreadIsWithheldToo) {
  ASSERT_TRUE(registry.add("account_status", [&](const json&) -> CommandReply {
                        security->count_lock_request();  // a request counted while the body runs
                        return json("status");
                      }).has_value());
  auto answer = start("account_status");
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << "synchronous: answered before invoke returned";
  EXPECT_EQ(error_of(answer.get()), "workspace_locked");
}

TEST_F(PrologueTest, TheFenceRefusesALockedWorkspaceBeforeAnythingIsDecoded) {
  // The guard's snapshot and the fence can disagree when a lock lands
  // between them; the dispatcher is called directly to stand for that.
  std::atomic<int> ran{0};
  for (std::string_view name : {"settings_get", "security_set_auto_lock"}) {
    ASSERT_TRUE(registry.add(name, [&](const json&) -> CommandReply {
                          ++ran;
                          return json("ran");
                        }).has_value());
  }
  lock_workspace();
  const auto fenced = dispatcher.dispatch_command("settings_get", json{{"fence", "ignored"}});
  ASSERT_TRUE(fenced.has_value());
  EXPECT_EQ(error_of(*fenced), "workspace_locked");
  EXPECT_EQ(ran.load(), 0);
  const auto unfenced = dispatcher.dispatch_command("security_set_auto_lock", json::object());
  EXPECT_EQ(unfenced, InvocationResult(CommandReply(json("ran"))));
  EXPECT_EQ(ran.load(), 1);
}

TEST_F(PrologueTest, WithoutTheSecurityRecordFencedCommandsAreUnavailable) {
  std::vector<std::string> ran;
  std::mutex ran_mutex;
  auto record = [&](std::string_view name) {
    return [&, name](const json&) -> CommandReply {
      std::lock_guard lock(ran_mutex);
      ran.emplace_back(name);
      return json("ran");
    };
  };
  ASSERT_TRUE(registry.add("settings_get", record("settings_get")).has_value());
  ASSERT_TRUE(registry.add("security_set_auto_lock", record("security_set_auto_lock")).has_value());
  // A body that needs the application state, which is registered only once
  // the workspace is open.
  ASSERT_TRUE(registry.add_body("window_mode", [](CommandCall call, Responder reply) {
                        auto app = call.state<AppState>();
                        if (!app) {
                          reply.answer(std::unexpected(app.error()));
                          return;
                        }
                        reply.answer(json("with state"));
                      }).has_value());
  StateRegistry empty;
  Dispatcher early(registry, DispatchServices{&empty, &runtime, nullptr});
  EXPECT_EQ(error_of(*early.dispatch_command("settings_get", json::object())), "workspace_unavailable");
  EXPECT_EQ(early.dispatch_command("security_set_auto_lock", json::object()), InvocationResult(CommandReply(json("ran"))));
  EXPECT_EQ(error_of(*early.dispatch_command("window_mode", json::object())), "state_not_registered");
  EXPECT_EQ(ran, std::vector<std::string>{"security_set_auto_lock"});
  EXPECT_EQ(dispatcher.dispatch_command("window_mode", json::object()), InvocationResult(CommandReply(json("with state"))));
}

TEST_F(PrologueTest, SynchronousCommandsRunOnTheDeliveringThreadAndOthersOnTheRuntime) {
  struct Case {
    std::string_view name;
    bool synchronous;
  };
  const Case cases[] = {{"account_status", true}, {"window_mode", true}, {"settings_get", false},
                        {"security_set_auto_lock", false}};
  for (const Case& c : cases) {
    ASSERT_EQ(find_catalogue_entry(c.name)->has(kMarkSynchronous), c.synchronous) << c.name;
    ASSERT_TRUE(registry.add(c.name, [&](const json&) -> CommandReply {
                          return json(runtime.on_runtime_thread() ? "runtime" : "caller");
                        }).has_value());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = start(c.name);
    if (c.synchronous) {
      ASSERT_EQ(answer.wait_for(0s), std::future_status::ready) << "answered before invoke returned";
    }
    EXPECT_EQ(finish(answer), CommandReply(json(c.synchronous ? "caller" : "runtime")));
  }
}

TEST_F(PrologueTest, EveryInvocationIsAnsweredExactlyOnce) {
  ASSERT_TRUE(registry.add_body("settings_get", [](CommandCall, Responder reply) {
                        reply.answer(json("first"));
                        reply.answer(json("second"));
                      }).has_value());
  ASSERT_TRUE(registry.add_body("security_set_auto_lock", [](CommandCall, Responder) {
                        // Loses its reply without answering.
                      }).has_value());
  ASSERT_TRUE(registry.add_body("verify_artifact", [](CommandCall, Responder) {
                        throw std::runtime_error("contents of a message");
                      }).has_value());
  ASSERT_TRUE(registry.add_body("account_status", [](CommandCall, Responder reply) {
                        reply.answer(json("kept"));
                        throw std::runtime_error("after the answer");
                      }).has_value());
  ASSERT_TRUE(registry.add_body("import_vcard_book", [](CommandCall call, Responder reply) {
                        // Answers later from another task, after the body returned.
                        run_blocking(call, [] { return 5; }, reply);
                      }).has_value());
  struct Case {
    std::string_view name;
    CommandReply expected;
  };
  const Case cases[] = {
      {"settings_get", json("first")},
      {"security_set_auto_lock", std::unexpected(CommandError{"internal_error"})},
      {"verify_artifact", std::unexpected(CommandError{"internal_error"})},
      {"account_status", json("kept")},
      {"import_vcard_book", json(5)},
      {"list_contacts", std::unexpected(CommandError{"not_implemented"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> deliveries{0};
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto answer = promise->get_future();
    ASSERT_TRUE(guard.invoke(c.name, json::object(), Responder([&deliveries, promise](CommandReply r) {
                               if (deliveries.fetch_add(1) == 0) promise->set_value(std::move(r));
                             })));
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get(), c.expected);
    runtime.spawn_blocking([] {}).wait();  // let any stray second answer arrive
    EXPECT_EQ(deliveries.load(), 1);
  }
}

TEST_F(PrologueTest, AnUnknownNameLeavesTheReplyToTheShell) {
  for (std::string_view name : {"Security_lock", "security_lock ", "settings_get\n", ""}) {
    SCOPED_TRACE(testing::Message() << "[" << name << "]");
    std::vector<CommandReply> delivered;
    Responder reply([&delivered](CommandReply r) { delivered.push_back(std::move(r)); });
    EXPECT_FALSE(guard.invoke(name, json::object(), reply));
    EXPECT_FALSE(reply.answered());
    // The shell answers with its own not-found error naming the command.
    EXPECT_TRUE(reply.answer(std::unexpected(CommandError{"unknown command `" + std::string(name) + "`"})));
    EXPECT_EQ(delivered.size(), 1U);
  }
  EXPECT_EQ(security->lock_requests(), 0U);
}

TEST_F(PrologueTest, ManyConcurrentInvocationsAreEachAnsweredWithTheirOwnReply) {
  ASSERT_TRUE(registry.add("settings_get", [](const json& arguments) -> CommandReply {
                        return json(arguments.at("n").get<int>() * 2);
                      }).has_value());
  constexpr int kCalls = 400;
  std::vector<std::future<CommandReply>> answers;
  for (int n = 0; n < kCalls; ++n) answers.push_back(start("settings_get", json{{"n", n}}));
  for (int n = 0; n < kCalls; ++n) EXPECT_EQ(finish(answers[static_cast<std::size_t>(n)]), CommandReply(json(2 * n)));
}

TEST_F(PrologueTest, AReplyTheWriterRefusesIsAnsweredAsAnError) {
  // One fenced and one unfenced command: both paths write the value before
  // answering.
  for (std::string_view name : {"settings_get", "clipboard_copy_text"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(registry.add(name, [](const json&) -> CommandReply {
                          return ReplyJson{{"ok", "fine"}, {"label", std::string("caf\xe9")}};
                        }).has_value());
    auto answer = start(name);
    const auto reply = finish(answer);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().code.find("UTF-8"), std::string::npos) << reply.error().code;
    EXPECT_TRUE(command_error_value(reply.error()).is_string());
  }
}

TEST_F(PrologueTest, ARuntimeThatIsShuttingDownAnswersUnavailable) {
  std::atomic<bool> ran{false};
  ASSERT_TRUE(registry.add("settings_get", [&](const json&) -> CommandReply {
                        ran = true;
                        return json("ran");
                      }).has_value());
  runtime.shutdown();
  auto answer = start("settings_get");
  EXPECT_EQ(error_of(finish(answer)), "workspace_unavailable");
  EXPECT_FALSE(ran.load());
}

TEST_F(PrologueTest, TimedCommandsReportOneCompletionEventOnlyForASuccessThatKeptItsFence) {
  struct Case {
    std::string_view name;
    bool fail;
    bool lock_request;
    bool queue_open;
    bool in_table;
    bool event;
  };
  const Case cases[] = {
      {"verify_artifact", false, false, true, true, true},
      {"verify_artifact", true, false, true, true, false},   // failed
      {"verify_artifact", false, true, true, true, false},   // overtaken by a lock
      {"verify_artifact", false, false, false, true, false}, // analytics off
      {"verify_artifact", false, false, true, false, false}, // no row in the table
      {"settings_get", false, false, true, true, false},     // not a timed command
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " fail=" << c.fail << " lock=" << c.lock_request
                                    << " queue=" << c.queue_open << " table=" << c.in_table);
    CommandRegistry bodies;
    ASSERT_TRUE(bodies.add(c.name, [&](const json&) -> CommandReply {
                        if (c.lock_request) security->count_lock_request();
                        if (c.fail) return std::unexpected(CommandError{"artifact_integrity_error"});
                        return json("ok");
                      }).has_value());
    TimedAnalytics port;
    port.queue_open = c.queue_open;
    if (!c.in_table) port.table.erase(std::string(c.name));
    Dispatcher timed(bodies, DispatchServices{&states, &runtime, &port});
    (void)timed.dispatch_command(c.name, json::object());
    const auto events = port.completions();
    if (c.event) {
      ASSERT_EQ(events.size(), 1U);
      EXPECT_EQ(events[0].bucket, static_cast<std::uint8_t>(DurationBucket::lt_10s));
      EXPECT_EQ(events[0].name, c.name);
      EXPECT_EQ(events[0].name.data(), port.table.find(c.name)->data()) << "the table's own copy";
    } else {
      EXPECT_TRUE(events.empty());
    }
  }
}

TEST_F(PrologueTest, TheEndCheckChoosesTheBucketFromTheTimerAndReportsOnce) {
  const CatalogueEntry& timed = *find_catalogue_entry("import_telegram_file");
  struct Case {
    std::chrono::nanoseconds elapsed;
    DurationBucket bucket;
  };
  const Case cases[] = {
      {1800s, DurationBucket::m5_to_30m},
      {1800s + 500ms, DurationBucket::gt_30m},
      {-1s, DurationBucket::unknown},  // the start lies after the current time
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    TimedAnalytics port;
    auto fence = require_open_workspace(timed, &states, &port);
    ASSERT_TRUE(fence && fence->timer);
    const auto start = fence->timer->start;
    auto finished = fence->timer->finished;
    EXPECT_EQ(check_workspace_fence(*fence, CommandReply(json(1)), start + c.elapsed), CommandReply(json(1)));
    ASSERT_EQ(port.completions().size(), 1U);
    EXPECT_EQ(port.completions()[0].bucket, static_cast<std::uint8_t>(c.bucket));
    EXPECT_TRUE(finished->load());
    // A second end check of the same fence reports nothing more.
    EXPECT_EQ(check_workspace_fence(*fence, CommandReply(json(2)), start + c.elapsed), CommandReply(json(2)));
    EXPECT_EQ(port.completions().size(), 1U);
  }
  TimedAnalytics port;
  auto untimed = require_open_workspace(*find_catalogue_entry("settings_get"), &states, &port);
  ASSERT_TRUE(untimed);
  EXPECT_FALSE(untimed->timer.has_value());
}

TEST_F(PrologueTest, ProgressFlowsThroughTheChannelUntilTheAnswer) {
  std::shared_ptr<ProgressChannel> kept;
  ASSERT_TRUE(registry.add_body("import_gmail_archive", [&](CommandCall call, Responder reply) {
                        auto channel = call.channel(kProgressChannelKey);
                        if (!channel) {
                          reply.answer(std::unexpected(channel.error()));
                          return;
                        }
                        kept = *channel;
                        for (int step = 1; step <= 3; ++step) (*channel)->send(json{{"step", step}});
                        reply.answer(json("imported"));
                      }).has_value());
  auto sink = std::make_shared<MemoryProgressSink>();
  InvocationChannels channels;
  channels.add(kProgressChannelKey, std::make_shared<ProgressChannel>(sink));
  auto answer = start("import_gmail_archive", json::object(), channels);
  EXPECT_EQ(finish(answer), CommandReply(json("imported")));
  EXPECT_EQ(sink->messages(), (std::vector<std::string>{R"({"step":1})", R"({"step":2})", R"({"step":3})"}));
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->closed()) << "the channel closes with the answer";
  EXPECT_FALSE(kept->send(json("late")));

  auto missing = start("import_gmail_archive");
  const auto error = error_of(finish(missing));
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("onProgress"), std::string::npos);
  EXPECT_NE(error->find("import_gmail_archive"), std::string::npos);
}

TEST_F(PrologueTest, BlockingStepsBecomeRepliesTheSameWayWithOrWithoutTheRuntime) {
  using graph::StoreError;
  using graph::StoreErrorKind;
  for (AsyncRuntime* on : {static_cast<AsyncRuntime*>(nullptr), &runtime}) {
    SCOPED_TRACE(on == nullptr ? "inline" : "runtime");
    CommandCall call;
    call.runtime = on;
    auto run = [&](auto step) {
      std::promise<CommandReply> promise;
      auto answer = promise.get_future();
      run_blocking(call, std::move(step), Responder([&promise](CommandReply r) { promise.set_value(std::move(r)); }));
      return answer.get();
    };
    EXPECT_EQ(run([] { return graph::StoreResult<int>(5); }), CommandReply(json(5)));
    EXPECT_EQ(run([]() -> graph::StoreResult<int> { return graph::fail(StoreErrorKind::busy); }),
              CommandReply(std::unexpected(CommandError{"busy"})));
    EXPECT_EQ(run([]() -> graph::StoreResult<int> { return graph::fail(StoreError::from_engine(517, "x")); }),
              CommandReply(std::unexpected(CommandError{"busy"})));
    EXPECT_EQ(run([]() -> std::expected<int, CommandError> { return std::unexpected(CommandError{"person_not_found"}); }),
              CommandReply(std::unexpected(CommandError{"person_not_found"})));
    EXPECT_EQ(run([]() -> graph::StoreStatus { return {}; }), CommandReply(json(nullptr)));
    EXPECT_EQ(run([]() -> int { throw std::runtime_error("boom"); }),
              CommandReply(std::unexpected(CommandError{"internal_error"})));
    EXPECT_EQ(run([] { return std::vector<int>{1, 2}; }), CommandReply(json::array({1, 2})));
    // Text that is not UTF-8 cannot be written: an error value, not a success.
    for (const char* text : {"a\xff", "\xc3", "\xed\xa0\x80"}) {
      SCOPED_TRACE(testing::Message() << "[" << text << "]");
      const auto bad = run([text] { return graph::StoreResult<json>(json{{"name", std::string(text)}}); });
      ASSERT_FALSE(bad);
      EXPECT_NE(bad.error().code.find("UTF-8"), std::string::npos) << bad.error().code;
      const auto bad_key = run([text] { return json{{std::string(text), 1}}; });
      EXPECT_FALSE(bad_key);
    }
  }
  runtime.shutdown();
  CommandCall call;
  call.runtime = &runtime;
  std::promise<CommandReply> promise;
  run_blocking(call, [] { return 1; }, Responder([&promise](CommandReply r) { promise.set_value(std::move(r)); }));
  EXPECT_EQ(promise.get_future().get(), CommandReply(std::unexpected(CommandError{"internal_error"})))
      << "a step that never ran";
}

TEST(CommandErrorValue, PlainCodesAreStringsAndRecordsStayObjects) {
  EXPECT_EQ(command_error_value(CommandError{"busy"}).dump(), R"("busy")");
  const auto record = structured_command_error(ReplyJson{{"code", "invalid_field"}, {"field", "email"}, {"index", 2}});
  EXPECT_EQ(record.code, "invalid_field");
  EXPECT_EQ(command_error_value(record).dump(), R"({"code":"invalid_field","field":"email","index":2})")
      << "members keep their order";
  for (const ReplyJson& bad : {ReplyJson("invalid_field"), ReplyJson{{"field", "email"}}, ReplyJson{{"code", 3}}}) {
    EXPECT_EQ(structured_command_error(bad), CommandError{"internal_error"}) << bad.dump();
  }
}

TEST(CommandRegistryBodies, OneBodyPerNameWhicheverForm) {
  using Outcome = std::expected<void, RegistrationError>;
  CommandRegistry registry;
  EXPECT_TRUE(registry.add_body("settings_get", [](CommandCall, Responder reply) { reply.answer(json(1)); }).has_value());
  EXPECT_EQ(registry.add("settings_get", [](const json&) -> CommandReply { return json(2); }),
            Outcome(std::unexpected(RegistrationError::duplicate_handler)));
  EXPECT_EQ(registry.add_body("settings_get ", [](CommandCall, Responder) {}),
            Outcome(std::unexpected(RegistrationError::unknown_command)));
  EXPECT_EQ(registry.add_body("list_contacts", CommandBody()),
            Outcome(std::unexpected(RegistrationError::empty_handler)));
  EXPECT_EQ(registry.refused_registrations().size(), 3U);
  EXPECT_EQ(registry.invoke("settings_get", json::object()), (std::expected<CommandReply, UnknownCommand>(json(1))));
  EXPECT_FALSE(registry.has_body("list_contacts"));
}

}  // namespace
}  // namespace velk::desktop

namespace velk::desktop {
namespace {

// A store handle over a path that is never opened: building one touches no file.
graph::Store unopened_store(const char* name) {
  graph::StoreConfig config;
  config.path = std::filesystem::path("/nonexistent") / name;
  config.key_text = graph::SecretString(std::string(64, 'a'));
  config.file_identity = graph::FileIdentity{};
  return graph::Store::build(std::move(config));
}

TEST_F(PrologueTest, ACommandStartedBeforeTheWorkspaceWasReplacedAnswersLocked) {
  const CatalogueEntry& entry = *find_catalogue_entry("settings_get");
  auto slot = std::make_shared<WorkspaceSlot>();
  slot->replace(unopened_store("first.db"));
  states.manage(slot);
  struct Case {
    std::string name;
    std::function<void()> between;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"same workspace", [] {}, true},
      {"replaced by another store", [&] { slot->replace(unopened_store("second.db")); }, false},
      {"closed", [&] { slot->replace(std::nullopt); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    slot->replace(unopened_store("first.db"));
    auto fence = require_open_workspace(entry, &states, nullptr);
    ASSERT_TRUE(fence);
    ASSERT_TRUE(fence->store);
    c.between();
    const auto answer = check_workspace_fence(*fence, CommandReply(json(7)));
    if (c.answered) {
      EXPECT_EQ(answer, CommandReply(json(7)));
    } else {
      EXPECT_EQ(answer, CommandReply(std::unexpected(workspace_locked_error())));
    }
  }
}

}  // namespace
}  // namespace velk::desktop
