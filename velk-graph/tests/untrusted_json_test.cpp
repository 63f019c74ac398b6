#include "velk-graph/src/mesh/untrusted_json.h"

#include <gtest/gtest.h>

#include <string>

namespace velk::graph {
namespace {

std::string arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(UntrustedJson, SizeAndDepthAreBoundedBeforeParsing) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_bytes;
    bool parses;
  };
  const Case cases[] = {
      {"64 levels", arrays(64), 1000, true},
      {"65 levels", arrays(65), 1000, false},
      {"brackets inside a string do not nest", "[\"" + std::string(200, '[') + "\"]", 1000, true},
      {"an escaped quote keeps the string open", R"(["\"[[[[", 1])", 1000, true},
      {"deep objects", std::string(65, '{'), 1000, false},
      {"at the size limit", R"({"a":1})", 7, true},
      {"one byte over", R"({"a":1})", 6, false},
      {"not JSON", "{\"a\":", 1000, false},
      {"a deep string of brackets in a large text", "[\"" + std::string(100000, '{') + "\"]", 200000, true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_untrusted_json(c.text, c.max_bytes).has_value(), c.parses) << c.name;
  EXPECT_FALSE(json_nesting_within(arrays(3), 2));
  EXPECT_TRUE(json_nesting_within(arrays(2), 2));
  // Member order is kept by the ordered form.
  auto ordered = parse_untrusted_ordered_json(R"({"z":1,"a":2})", 100);
  ASSERT_TRUE(ordered);
  EXPECT_EQ(ordered->dump(), R"({"z":1,"a":2})");
}

}  // namespace
}  // namespace velk::graph
