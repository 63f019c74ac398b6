#include "agent-mcp/src/server/schema_builder.h"

#include <gtest/gtest.h>

#include "agent-mcp/src/server/preview_goal_tool.h"

namespace velk::agent {
namespace {

using nlohmann::json;

TEST(SchemaNullable, FollowsTheShapeOfTheSchema) {
  struct Row {
    json in;
    json out;
  };
  const Row rows[] = {
      {schema::string(), json::parse(R"({"type":["string","null"]})")},
      {schema::uint32(), json::parse(R"({"type":["integer","null"],"format":"uint32","minimum":0})")},
      {schema::ref("X"), json::parse(R"({"anyOf":[{"$ref":"#/$defs/X"},{"type":"null"}]})")},
      {json::parse(R"({"anyOf":[{"type":"string"}]})"), json::parse(R"({"anyOf":[{"type":"string"},{"type":"null"}]})")},
      {json::parse(R"({"anyOf":[{"type":"null"}]})"), json::parse(R"({"anyOf":[{"type":"null"}]})")},
      {json::parse(R"({"anyOf":[{"type":"string"}],"description":"d"})"),
       json::parse(R"({"anyOf":[{"anyOf":[{"type":"string"}],"description":"d"},{"type":"null"}]})")},
      {json::parse(R"({"type":"string","const":"a"})"), json::parse(R"({"type":["string","null"],"enum":["a",null]})")},
      {schema::string_enum({"a", "b"}), json::parse(R"({"type":["string","null"],"enum":["a","b",null]})")},
      {json::parse(R"({"type":["string","null"]})"), json::parse(R"({"type":["string","null"]})")},
  };
  for (const auto& row : rows) EXPECT_EQ(schema::nullable(row.in), row.out) << row.in.dump();
}

TEST(SchemaFinishing, TrimsTheRootAndChecksInputType) {
  auto root = schema::record({{"a", schema::ref("A")}, {"b", schema::nullable(schema::string()), false}}, true);
  root["title"] = "Input";
  root["description"] = "d";
  root["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  const auto done = schema::finish_input_schema(root, {{"A", schema::string_enum({"x"})}});
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->dump(),
            R"({"$defs":{"A":{"enum":["x"],"type":"string"}},"additionalProperties":false,)"
            R"("properties":{"a":{"$ref":"#/$defs/A"},"b":{"type":["string","null"]}},"required":["a"],"type":"object"})");
  EXPECT_EQ(schema::finish_input_schema(json::object()).error(),
            "Schema is missing 'type' field. The protocol requires inputSchema to have root type 'object'.");
  EXPECT_EQ(schema::finish_input_schema(schema::string()).error(),
            "The protocol requires tool inputSchema to have root type 'object', but found 'string'.");
  EXPECT_EQ(schema::finish_input_schema(json{{"type", json::array({"object"})}}).error(),
            "Schema 'type' field has unexpected format: [\"object\"]. Expected \"object\".");
  EXPECT_EQ(*schema::finish_input_schema(schema::record({}, true)),
            json::parse(R"({"type":"object","additionalProperties":false})"));
}

TEST(PreviewGoalDefinition, IsTheFixedContract) {
  const auto def = preview_goal_definition();
  EXPECT_EQ(def["name"], "preview_goal");
  EXPECT_EQ(def["title"], "Preview goal");
  EXPECT_EQ(def["annotations"], json::parse(R"({"title":"Preview goal","readOnlyHint":true,"destructiveHint":false,
      "idempotentHint":true,"openWorldHint":false})"));
  EXPECT_EQ(def["inputSchema"], json::parse(R"({
    "type":"object","required":["kind","criteria"],"additionalProperties":false,
    "properties":{
      "kind":{"enum":["person","fundraising","hiring","partnership","sales","community","advice","other"]},
      "criteria":{"type":"array","maxItems":6,"items":{
        "type":"object","required":["facet","value","mode"],"additionalProperties":false,
        "properties":{
          "facet":{"enum":["role","organization","place","topic","person","group","expertise"]},
          "value":{"type":"string","maxLength":256},
          "mode":{"enum":["must","prefer","exclude"]}}}}}})"));
  EXPECT_EQ(def["inputSchema"]["required"], json::parse(R"(["kind","criteria"])")) << "declaration order";
  EXPECT_EQ(def["outputSchema"], json::parse(R"({"type":"object","required":["data","meta"]})"));
}

}  // namespace
}  // namespace velk::agent
