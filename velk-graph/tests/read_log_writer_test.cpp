#include "velk-graph/src/read_log/read_log_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/read_log/read_receipt.h"

namespace velk::graph {
namespace {

namespace fs = std::filesystem;

ReadLogLine goal_line(std::string outcome = "prepared") {
  ReadLogLine line;
  line.ts = 1'700'000'000;
  line.client_label = "Agent 1.0";
  line.tool = "get_goal";
  line.outcome = std::move(outcome);
  line.goal_ref = std::string(64, 'c');
  line.session_ref = std::string(32, 'd');
  line.read_id = std::string(32, 'e');
  return line;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

QueryContext in(std::chrono::milliseconds ms) { return QueryContext{std::chrono::steady_clock::now() + ms, {}}; }

TEST(ReadLogLine, SerialisedFormAndChecks) {
  auto line = goal_line();
  line.generation = std::string(64, 'f');
  auto bytes = serialize_read_log_line(line);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes,
            "{\"ts\":1700000000,\"client_label\":\"Agent 1.0\",\"tool\":\"get_goal\",\"topic_key\":null,"
            "\"handoff_ref\":null,\"object_count\":0,\"outcome\":\"prepared\",\"goal_ref\":\"" +
                std::string(64, 'c') + "\",\"session_ref\":\"" + std::string(32, 'd') + "\",\"read_id\":\"" +
                std::string(32, 'e') + "\",\"generation\":\"" + std::string(64, 'f') + "\"}\n");
  EXPECT_EQ(parse_read_log_line(bytes->substr(0, bytes->size() - 1)), line);

  struct Case {
    const char* name;
    std::function<void(ReadLogLine&)> edit;
  };
  const Case refused[] = {
      {"label with a slash", [](ReadLogLine& l) { l.client_label = "a/b"; }},
      {"empty tool", [](ReadLogLine& l) { l.tool.clear(); }},
      {"negative time", [](ReadLogLine& l) { l.ts = -1; }},
      {"upper-case topic", [](ReadLogLine& l) { l.topic_key = std::string(64, 'A'); }},
      {"hand-off zero", [](ReadLogLine& l) { l.handoff_ref = 0; }},
      {"grant without read id", [](ReadLogLine& l) {
         l.grant_ref = std::string(64, 'a');
         l.read_id.reset();
       }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto bad = goal_line();
    c.edit(bad);
    auto result = serialize_read_log_line(bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), ReadLogFailure::line_rejected);
  }
}

TEST(ReadLogLine, LengthBoundary) {
  // A goal reference the importer would drop leaves the line valid, so it
  // pads the JSON to the exact bound.
  auto line = goal_line("released");
  line.goal_ref = "";
  const auto base = read_log_line_json(line).size();
  line.goal_ref = std::string(kReadLogMaxLineBytes - 1 - base, '.');
  ASSERT_EQ(read_log_line_json(line).size(), 4094u);
  auto longest = serialize_read_log_line(line);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 4095u);
  line.goal_ref->push_back('.');
  auto over = serialize_read_log_line(line);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ReadLogFailure::line_rejected);
}

TEST(ReadLogParse, AcceptsObjectOrArrayAndRefusesTheRest) {
  const std::string ok = R"({"ts":1,"client_label":"a","tool":"t","topic_key":null,"handoff_ref":null,"object_count":0,"outcome":"x"})";
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {ok, true},
      {"  \t" + ok + " \r\n", true},
      {R"([1,"a","t",null,null,0,"x",null,null,null,null,null])", true},
      {R"({"ts":1,"client_label":"a","tool":"t","object_count":0,"outcome":"x"})", true},
      {R"({"ts":1,"client_label":"a","tool":"t","object_count":0,"outcome":"x","extra":1})", false},
      {R"({"ts":1,"ts":2,"client_label":"a","tool":"t","object_count":0,"outcome":"x"})", false},
      {R"({"client_label":"a","tool":"t","object_count":0,"outcome":"x"})", false},
      {R"({"ts":1,"client_label":"a","tool":"t","object_count":-1,"outcome":"x"})", false},
      {ok + "x", false},
      {"   ", false},
      {"[1,2]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_read_log_line(c.text).has_value(), c.accepted);
  }
}

TEST(ReadReceipt, SealsEveryMemberAndTheEpoch) {
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::span<const std::uint8_t> k(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  auto line = goal_line();
  compute_read_receipt_id(line, k, "epoch-1");
  ASSERT_TRUE(line.generation);
  const auto first = *line.generation;
  EXPECT_TRUE(is_lower_hex(first, 64));
  compute_read_receipt_id(line, k, "epoch-1");
  EXPECT_EQ(*line.generation, first);
  EXPECT_TRUE(verify_read_receipt(line, k, "epoch-1"));
  EXPECT_FALSE(verify_read_receipt(line, k, "epoch-2"));

  const std::function<void(ReadLogLine&)> edits[] = {
      [](ReadLogLine& l) { l.ts += 1; },
      [](ReadLogLine& l) { l.client_label += "x"; },
      [](ReadLogLine& l) { l.object_count = 1; },
      [](ReadLogLine& l) { l.outcome = "released"; },
      [](ReadLogLine& l) { l.topic_key = std::string(64, '0'); },
      [](ReadLogLine& l) { l.handoff_ref = 5; },
      [](ReadLogLine& l) { l.read_id = std::string(32, '1'); },
      [](ReadLogLine& l) { l.session_ref.reset(); },
  };
  for (std::size_t i = 0; i < std::size(edits); ++i) {
    SCOPED_TRACE(i);
    auto changed = line;
    edits[i](changed);
    EXPECT_FALSE(verify_read_receipt(changed, k, "epoch-1"));
  }
  auto upper = line;
  for (auto& c : *upper.generation) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_read_receipt(upper, k, "epoch-1"));

  // An empty epoch still contributes the zero separator.
  auto unsealed = line;
  unsealed.generation.reset();
  Blake3Key derived = blake3_derive_key(kReadReceiptContext, k);
  const auto expected = blake3_keyed_hash(derived, std::string(1, '\0') + read_log_line_json(unsealed));
  EXPECT_EQ(read_receipt_digest(line, k, ""), expected);
}

class ReadLogWriter : public ::testing::Test {
 protected:
  fs::path log() const { return paths_.log; }
  std::expected<void, ReadLogFailure> append(const ReadLogLine& line,
                                             std::chrono::milliseconds budget = std::chrono::seconds(5)) {
    return log_goal_tool_read(log(), line, in(budget));
  }

  velk::testing::TempDir dir_;
  ReadLogPaths paths_ = read_log_paths(dir_.path());
};

TEST_F(ReadLogWriter, FirstAppendCreatesPrivateLogAndRepairsTornLines) {
  ASSERT_TRUE(append(goal_line()));
  struct stat info {};
  ASSERT_EQ(::stat(log().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const auto one = contents(log());
  EXPECT_EQ(one, *serialize_read_log_line(goal_line()));

  write_file(log(), one + "{\"ts\":1,\"cli");
  ::chmod(log().c_str(), 0644);
  ASSERT_TRUE(append(goal_line()));
  EXPECT_EQ(contents(log()), one + "{\"ts\":1,\"cli!\n" + one);
  ASSERT_EQ(::stat(log().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ReadLogWriter, RefusesLinksInPlaceOfTheLog) {
  ASSERT_TRUE(append(goal_line()));
  fs::create_hard_link(log(), dir_.file("second-name"));
  auto hard = append(goal_line());
  ASSERT_FALSE(hard);
  EXPECT_EQ(hard.error(), ReadLogFailure::not_regular_file);
  fs::remove(dir_.file("second-name"));

  fs::rename(log(), dir_.file("elsewhere"));
  fs::create_symlink(dir_.file("elsewhere"), log());
  auto linked = append(goal_line());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), ReadLogFailure::not_regular_file);
}

TEST_F(ReadLogWriter, RotationGatedByTheImporterCursor) {
  const std::string line_bytes = *serialize_read_log_line(goal_line());
  const auto fill = [&](std::uint64_t size) {
    std::string text(size, 'x');
    text.back() = '\n';
    write_file(log(), text);
  };
  struct Case {
    const char* name;
    std::uint64_t log_size;
    std::optional<std::uint64_t> previous_size;  // ".1" present
    std::string cursor;                          // "" = none; "prev-end", "prev-inside", "current"
    const char* outcome;
    bool released;
    bool rotated;
  };
  const Case cases[] = {
      {"at the limit", kReadLogRotateBytes, std::nullopt, "", "ok", false, false},
      {"one byte over, no previous log", kReadLogRotateBytes + 1, std::nullopt, "", "ok", false, true},
      {"previous imported to its end", kReadLogRotateBytes + 1, 10, "prev-end", "ok", false, true},
      {"cursor inside the previous log", kReadLogRotateBytes + 1, 10, "prev-inside", "refused", false, false},
      {"released line while the importer lags", kReadLogRotateBytes + 1, 10, "prev-inside", "ok", true, false},
      {"released line at the ceiling", kReadLogReleasedCeilingBytes, 10, "prev-inside", "refused", true, false},
      {"cursor on the current log", kReadLogRotateBytes + 1, 10, "current", "ok", false, true},
      {"cursor past the current log's end", kReadLogRotateBytes + 1, 10, "current-past", "refused", false, false},
      {"no cursor", kReadLogRotateBytes + 1, 10, "", "refused", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& p : {paths_.log, paths_.previous, paths_.cursor}) fs::remove(p);
    fill(c.log_size);
    if (c.previous_size) write_file(paths_.previous, std::string(*c.previous_size, 'p'));
    struct stat prev {}, cur {};
    ::stat(paths_.previous.c_str(), &prev);
    ::stat(paths_.log.c_str(), &cur);
    if (c.cursor == "prev-end") write_file(paths_.cursor, "{\"inode\":" + std::to_string(prev.st_ino) + ",\"offset\":10}");
    if (c.cursor == "prev-inside") write_file(paths_.cursor, "[" + std::to_string(prev.st_ino) + ",4]");
    if (c.cursor == "current") write_file(paths_.cursor, "{\"inode\":" + std::to_string(cur.st_ino) + ",\"offset\":0}");
    if (c.cursor == "current-past") {
      write_file(paths_.cursor, "{\"inode\":" + std::to_string(cur.st_ino) +
                                    ",\"offset\":" + std::to_string(c.log_size + 1) + "}");
    }
    auto result = append(goal_line(c.released ? "released" : "prepared"));
    if (std::string(c.outcome) == "ok") {
      ASSERT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), ReadLogFailure::previous_log_not_imported);
    }
    if (c.rotated) {
      EXPECT_EQ(fs::file_size(paths_.previous), c.log_size);
      EXPECT_EQ(fs::file_size(log()), line_bytes.size());
    } else if (std::string(c.outcome) == "ok") {
      EXPECT_EQ(fs::file_size(log()), c.log_size + line_bytes.size());
    } else {
      EXPECT_EQ(fs::file_size(log()), c.log_size);
    }
  }
}

TEST_F(ReadLogWriter, HeldLockTimesOutOrIsCancelled) {
  ASSERT_TRUE(append(goal_line()));
  const int holder = ::open(paths_.lock.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  auto late = append(goal_line(), std::chrono::milliseconds(40));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), ReadLogFailure::timed_out);

  auto flag = std::make_shared<std::atomic<bool>>(false);
  QueryContext limits = in(std::chrono::seconds(5));
  limits.cancellation_tokens.push_back(flag);
  std::thread canceller([flag] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    flag->store(true);
  });
  auto stopped = log_goal_tool_read(log(), goal_line(), limits);
  canceller.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), ReadLogFailure::interrupted);
  ::close(holder);
  EXPECT_TRUE(append(goal_line()));
}

TEST_F(ReadLogWriter, WithdrawByTruncatingUnderTheLock) {
  ASSERT_TRUE(append(goal_line()));
  const auto before_text = contents(log());
  auto prepared = write_read_log_line(log(), in(std::chrono::seconds(5)), false);
  ASSERT_TRUE(prepared);
  auto size_before = append_read_log_line_durably(prepared->log.get(), *serialize_read_log_line(goal_line()));
  ASSERT_TRUE(size_before);
  EXPECT_EQ(*size_before, before_text.size());
  ASSERT_EQ(::ftruncate(prepared->log.get(), static_cast<off_t>(*size_before)), 0);
  EXPECT_EQ(contents(log()), before_text);
}

}  // namespace
}  // namespace velk::graph
