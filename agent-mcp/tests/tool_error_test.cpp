#include "agent-mcp/src/tool_error.h"

#include <gtest/gtest.h>

namespace velk::agent {
namespace {

using graph::ErrorSource;
using graph::StoreError;
using graph::StoreErrorKind;

TEST(QueryErrorToToolError, MapsEveryKindToItsCode) {
  struct Row {
    StoreErrorKind kind;
    std::string_view code;
  };
  const Row rows[] = {
      {StoreErrorKind::invalid_selection, "invalid_argument"},
      {StoreErrorKind::record_limit, "invalid_argument"},
      {StoreErrorKind::database_key_error, "workspace_locked"},
      {StoreErrorKind::schema_error, "workspace_outdated"},
      {StoreErrorKind::workspace_schema_obsolete, "workspace_outdated"},
      {StoreErrorKind::stale_cursor, "stale_cursor"},
      {StoreErrorKind::budget_exceeded, "deadline_exceeded"},
      {StoreErrorKind::cancelled, "cancelled"},
      {StoreErrorKind::busy, "busy"},
      // Store codes that read like agent codes are still internal.
      {StoreErrorKind::not_found, "internal_error"},
      {StoreErrorKind::import_busy, "internal_error"},
      {StoreErrorKind::internal_error, "internal_error"},
      {StoreErrorKind::database_error, "internal_error"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(query_error_to_tool_error(StoreError::make(row.kind)).code, row.code) << graph::code_text(row.kind);
  }
  EXPECT_EQ(query_error_to_tool_error(StoreError::make(StoreErrorKind::record_limit)).message,
            query_error_to_tool_error(StoreError::make(StoreErrorKind::invalid_selection)).message);
  EXPECT_EQ(query_error_to_tool_error(StoreError::make(StoreErrorKind::stale_cursor)).message,
            "The page changed. Repeat the search.");
}

TEST(QueryErrorToToolError, NewerBuildIsToldByTheSourceTypeNotItsText) {
  EXPECT_EQ(query_error_to_tool_error(graph::workspace_newer_than_build()).code, "workspace_newer_app");

  // Another source whose text happens to read the same.
  StoreError lookalike = StoreError::with_detail(StoreErrorKind::workspace_schema_obsolete, "SomethingElse",
                                                 "workspace newer than this build");
  EXPECT_EQ(query_error_to_tool_error(lookalike).code, "workspace_outdated");
  StoreError engine = StoreError::from_engine(1, "workspace newer than this build");
  engine.kind = StoreErrorKind::workspace_schema_obsolete;
  EXPECT_EQ(query_error_to_tool_error(engine).code, "workspace_outdated");
}

TEST(QueryErrorToToolError, NeverCarriesTheSourceText) {
  StoreError error = StoreError::from_engine(1, "secret table person_private near SELECT");
  for (int k = 0; k < graph::kStoreErrorKindCount; ++k) {
    error.kind = static_cast<StoreErrorKind>(k);
    const ToolError converted = query_error_to_tool_error(error);
    EXPECT_EQ(converted.message.find("person_private"), std::string::npos);
    EXPECT_FALSE(converted.reason);
  }
}

TEST(ToolErrorResult, WritesCodeMessageAndOnlyAPresentReason) {
  ToolError plain = new_tool_error(tool_code::busy, "Wait.");
  EXPECT_EQ(tool_error_json(plain), R"({"code":"busy","message":"Wait."})");
  ToolError with_reason = plain;
  with_reason.reason = "semantic_admission_busy";
  EXPECT_EQ(tool_error_json(with_reason), R"({"code":"busy","message":"Wait.","reason":"semantic_admission_busy"})");

  const auto result = tool_error_result(plain);
  EXPECT_EQ(result.dump(), R"({"content":[{"type":"text","text":"{\"code\":\"busy\",\"message\":\"Wait.\"}"}],)"
                           R"("isError":true})");
  // A message with broken bytes still writes.
  EXPECT_NO_THROW((void)tool_error_json(new_tool_error(tool_code::category_disabled, "bad \xFF byte")));
}

}  // namespace
}  // namespace velk::agent
