#include "agent-mcp/src/server/wire_message.h"

#include <gtest/gtest.h>

namespace velk::agent {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DecodeLine, ClassifiesLines) {
  struct Row {
    std::string line;
    LineVerdict verdict;
  };
  const Row rows[] = {
      {"", LineVerdict::skip},
      {"\r", LineVerdict::skip},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", LineVerdict::message},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
       "\r",
       LineVerdict::message},
      {"\xEF\xBB\xBF"
       R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       LineVerdict::message},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"}  )", LineVerdict::message},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", LineVerdict::message},
      {R"({"jsonrpc":"2.0","id":"a","result":{}})", LineVerdict::message},
      {"not json", LineVerdict::unparsable},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", LineVerdict::unparsable},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"p\xC3\"}", LineVerdict::unparsable},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", LineVerdict::invalid_request},
      {R"({"id":1,"method":"ping"})", LineVerdict::invalid_request},
      {R"([1,2])", LineVerdict::invalid_request},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", LineVerdict::invalid_request},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", LineVerdict::invalid_request},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})", LineVerdict::invalid_request},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[1]})", LineVerdict::invalid_request},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})", LineVerdict::invalid_request},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"x"}})",
       LineVerdict::invalid_request},
      {R"({"jsonrpc":"2.0","id":1,"result":{},"error":{}})", LineVerdict::invalid_request},
      {"[" + nested(63) + "]", LineVerdict::invalid_request},  // 64 deep: shape, not depth
      {nested(65), LineVerdict::invalid_request},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(decode_line(row.line).verdict, row.verdict) << row.line;
  }
}

TEST(DecodeLine, NestingCapCountsEveryLevel) {
  const std::string at_cap = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":)" + nested(62) + "}}";
  const auto ok = decode_line(at_cap);
  EXPECT_EQ(ok.verdict, LineVerdict::message);
  const std::string over = R"({"jsonrpc":"2.0","id":1,"method":"x","params":{"a":)" + nested(63) + "}}";
  EXPECT_EQ(decode_line(over).verdict, LineVerdict::invalid_request);
}

TEST(DecodeLine, KeepsIdentifierKindsApartAndNotesRepeatedMembers) {
  const auto number = decode_line(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
  const auto text = decode_line(R"({"jsonrpc":"2.0","id":"7","method":"ping"})");
  ASSERT_EQ(number.verdict, LineVerdict::message);
  ASSERT_EQ(text.verdict, LineVerdict::message);
  EXPECT_NE(*number.message.id, *text.message.id);
  EXPECT_FALSE(number.message.duplicate_member);

  const auto repeated = decode_line(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t","arguments":{"a":1,"a":2}}})");
  ASSERT_EQ(repeated.verdict, LineVerdict::message);
  EXPECT_TRUE(repeated.message.duplicate_member);
}

TEST(RenderRequestId, WritesNumbersInDecimalWithSign) {
  EXPECT_EQ(render_request_id(RequestId{std::int64_t{-42}}), "-42");
  EXPECT_EQ(render_request_id(RequestId{std::string("abc")}), "abc");
}

}  // namespace
}  // namespace velk::agent
