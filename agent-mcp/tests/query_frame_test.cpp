#include "agent-mcp/src/server/query_frame.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

namespace velk::agent {
namespace {

using namespace std::chrono_literals;

TEST(QueryDeadlineFromNow, NeverGrantsMoreThanTenSeconds) {
  struct Row {
    std::chrono::nanoseconds budget;
    std::chrono::nanoseconds granted;
  };
  const Row rows[] = {{5s, 5s}, {10s, 10s}, {10s + 1ns, 10s}, {20s, 10s}, {0s, 0s}};
  for (const auto& row : rows) {
    const auto before = QueryClock::now();
    const auto deadline = query_deadline_from_now(row.budget);
    const auto after = QueryClock::now();
    EXPECT_GE(deadline, before + row.granted);
    EXPECT_LE(deadline, after + row.granted);
  }
}

// Six calls held inside their query; a seventh is refused at once, and one
// more is admitted again when one of the six has ended.
TEST(RunToolQuery, SeventhConcurrentCallIsBusy) {
  AgentQueryQueue queue;
  asio::thread_pool blocking(8);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch running(2);  // the two permit holders

  std::vector<std::future<std::expected<QueryResult, ExecutionFailure>>> calls;
  for (int i = 0; i < 6; ++i) {
    calls.push_back(std::async(std::launch::async, [&] {
      return run_tool_query(queue, blocking, 10s, CancelChain{}, [&](const CancelChain&) -> QueryResult {
        running.count_down();
        released.wait();
        return nlohmann::json(1);
      });
    }));
  }
  running.wait();
  while (queue.admitted.load() < 6) std::this_thread::yield();

  auto seventh = run_tool_query(queue, blocking, 10s, CancelChain{}, [](const CancelChain&) -> QueryResult {
    return nlohmann::json(7);
  });
  ASSERT_FALSE(seventh.has_value());
  EXPECT_EQ(seventh.error(), ExecutionFailure::queue_full);
  EXPECT_EQ(queue.admitted.load(), 6u) << "a refused call undoes its admission";

  release.set_value();
  for (auto& call : calls) {
    auto result = call.get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(**result, 1);
  }
  EXPECT_EQ(queue.admitted.load(), 0u);
  auto again = run_tool_query(queue, blocking, 10s, CancelChain{}, [](const CancelChain&) -> QueryResult {
    return nlohmann::json(8);
  });
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(**again, 8);
}

TEST(RunToolQuery, ReportsCancellationDeadlineAndFaults) {
  AgentQueryQueue queue;
  asio::thread_pool blocking(2);

  CancelChain cancelled;
  auto outer = std::make_shared<std::atomic<bool>>(true);
  cancelled.outer.push_back(outer);
  bool ran = false;
  auto a = run_tool_query(queue, blocking, 5s, cancelled, [&](const CancelChain&) -> QueryResult {
    ran = true;
    return nlohmann::json(nullptr);
  });
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), ExecutionFailure::cancelled);
  EXPECT_FALSE(ran);

  auto b = run_tool_query(queue, blocking, 0s, CancelChain{}, [](const CancelChain&) -> QueryResult {
    return nlohmann::json(nullptr);
  });
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), ExecutionFailure::deadline_exceeded);

  auto c = run_tool_query(queue, blocking, 5s, CancelChain{}, [](const CancelChain&) -> QueryResult {
    throw std::runtime_error("fault");
  });
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error(), ExecutionFailure::internal);

  // A query that sees its flag set while it runs is answered "cancelled".
  CancelChain chain;
  auto d = run_tool_query(queue, blocking, 5s, chain, [](const CancelChain& ch) -> QueryResult {
    ch.own->store(true);
    return nlohmann::json(1);
  });
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error(), ExecutionFailure::cancelled);

  auto e = run_tool_query(queue, blocking, 5s, CancelChain{}, [](const CancelChain&) -> QueryResult {
    return tool_fail(new_tool_error(tool_code::not_found, "No such thing."));
  });
  ASSERT_TRUE(e.has_value());
  ASSERT_FALSE(e->has_value());
  EXPECT_EQ(e->error().code, "not_found");
  EXPECT_EQ(queue.admitted.load(), 0u);
}

TEST(AnswerToolResult, TextEqualsStructuredContentWithSortedKeys) {
  const auto value = nlohmann::json::parse(R"({"b":1,"a":{"d":2,"c":3}})");
  const auto result = answer_tool_result(value);
  EXPECT_EQ(result["content"][0]["text"], R"({"a":{"c":3,"d":2},"b":1})");
  EXPECT_EQ(result["structuredContent"], value);
  EXPECT_EQ(result["isError"], false);
}

// A string answer whose whole tool result is exactly `target` bytes: a plain
// letter costs 2 bytes (text and structured content), a line feed 5.
nlohmann::json answer_of_result_size(std::size_t target) {
  const auto base = tool_result_size(answer_tool_result(nlohmann::json("")));
  std::size_t gap = target - base;
  std::string text;
  if (gap % 2 == 1) {
    text.push_back('\n');
    gap -= 5;
  }
  text.append(gap / 2, 'x');
  nlohmann::json value(text);
  EXPECT_EQ(tool_result_size(answer_tool_result(value)), target);
  return value;
}

TEST(BoundedAnswerResult, AllowsExactly65536Bytes) {
  const auto at_limit = bounded_answer_result(answer_of_result_size(kMaxToolResultBytes));
  EXPECT_EQ(at_limit["isError"], false);
  const auto over = bounded_answer_result(answer_of_result_size(kMaxToolResultBytes + 1));
  EXPECT_EQ(over["isError"], true);
  EXPECT_EQ(over["content"][0]["text"], tool_error_json(internal_tool_error()));
  EXPECT_FALSE(over.contains("structuredContent"));
}

TEST(FinishToolAnswer, OverBudgetAsksForASmallerPage) {
  EXPECT_EQ(finish_tool_answer(answer_of_result_size(kMaxToolResultBytes))["isError"], false);
  const auto over = finish_tool_answer(answer_of_result_size(kMaxToolResultBytes + 1));
  EXPECT_EQ(over["content"][0]["text"],
            R"({"code":"invalid_argument","message":"The response exceeds the safe output budget. Use a smaller page."})");
}

TEST(RemainingQueryBudget, DeadlineFirstThenCancellation) {
  CancelChain cancelled;
  cancelled.own->store(true);
  const auto past = QueryClock::now() - 1ms;
  EXPECT_EQ(remaining_query_budget(past, cancelled).error().code, "deadline_exceeded");
  EXPECT_EQ(remaining_query_budget(past, CancelChain{}).error().message,
            "The query exceeded its execution budget. Narrow the request.");
  const auto future = QueryClock::now() + 1h;
  EXPECT_EQ(remaining_query_budget(future, cancelled).error().code, "cancelled");
  CancelChain parent_cancelled;
  parent_cancelled.outer.push_back(std::make_shared<std::atomic<bool>>(true));
  EXPECT_EQ(remaining_query_budget(future, parent_cancelled).error().message, "The request was cancelled.");
  const auto left = remaining_query_budget(future, CancelChain{});
  ASSERT_TRUE(left.has_value());
  EXPECT_GT(*left, 59min);
  EXPECT_LE(*left, 1h);
}

TEST(BoundedAnswerResult, AnUnwritableValueIsAnInternalError) {
  const auto result = bounded_answer_result(nlohmann::json(std::string("bad \xFF text")));
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(result["content"][0]["text"], tool_error_json(internal_tool_error()));
}

}  // namespace
}  // namespace velk::agent

#include "agent-mcp/src/server/mcp_session.h"

namespace velk::agent {
namespace {

TEST(DurationPercentile, PicksOneEntryOfTheSortedList) {
  using std::chrono::milliseconds;
  EXPECT_FALSE(duration_percentile({}, 0.5).has_value());
  for (double p : {0.0, 0.5, 0.9, 1.0, 3.0}) EXPECT_EQ(duration_percentile({milliseconds(7)}, p), milliseconds(7));
  std::vector<std::chrono::nanoseconds> ten;
  for (int i = 10; i >= 1; --i) ten.push_back(milliseconds(i));
  EXPECT_EQ(duration_percentile(ten, 0.9), milliseconds(9)) << "index round(8.1) = 8";
  EXPECT_EQ(duration_percentile(ten, 0.5), milliseconds(6)) << "index round(4.5) = 5, half away from zero";
  EXPECT_EQ(duration_percentile(ten, 2.0), milliseconds(10));
}

}  // namespace
}  // namespace velk::agent
