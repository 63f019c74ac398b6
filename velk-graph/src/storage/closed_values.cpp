#include "velk-graph/src/storage/closed_values.h"

#include <string>

#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {

const std::array<std::string_view, 3> ClosedValueSet<AgentMessageRole>::texts = {"owner", "agent", "system"};
const std::array<std::string_view, 6> ClosedValueSet<AgentMessageKind>::texts = {
    "question", "queued", "answer", "card", "event", "imported_plan"};
const std::array<std::string_view, 2> ClosedValueSet<ConnectionScope>::texts = {"personal", "community"};
const std::array<std::string_view, 5> ClosedValueSet<ModelMergeRunState>::texts = {
    "running", "finished", "cancelled", "undone", "partially_undone"};
const std::array<std::string_view, 4> ClosedValueSet<ModelMergeRunKind>::texts = {
    "model_auto", "rule_auto", "owner_confident", "owner_selected"};
const std::array<std::string_view, 4> ClosedValueSet<OwnerLabelAxis>::texts = {"sphere", "closeness", "tag",
                                                                               "circle_recommendation"};
const std::array<std::string_view, 4> ClosedValueSet<OwnerLabelOp>::texts = {"add", "remove", "set", "clear"};
const std::array<std::string_view, 3> ClosedValueSet<OwnerLabelOrigin>::texts = {"owner", "accepted_suggestion",
                                                                                 "labeling"};
const std::array<std::string_view, 3> ClosedValueSet<OwnerRatingOrigin>::texts = {"owner", "note_suggestion",
                                                                                  "labeling"};
const std::array<std::string_view, 3> ClosedValueSet<CircleAgentIntent>::texts = {"request", "clarify", "cancel"};
const std::array<std::string_view, 3> ClosedValueSet<CircleAgentAutonomy>::texts = {"off", "confirm", "auto"};

namespace {

// Stored texts are not echoed into errors: they may hold owner data.
std::string invalid_value_of(std::string_view column) {
  return "invalid value of column \"" + std::string(column) + "\"";
}

template <class E>
std::string unknown_variant() {
  std::string out = "unknown variant, expected one of ";
  const auto& texts = ClosedValueSet<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += texts[i];
    out += '`';
  }
  return out;
}

}  // namespace

std::string ClosedValueSet<AgentMessageRole>::error_text(std::string_view) {
  return "unknown value of column \"role\"";
}
std::string ClosedValueSet<AgentMessageKind>::error_text(std::string_view) { return "closed agent value"; }
std::string ClosedValueSet<ConnectionScope>::error_text(std::string_view) { return invalid_value_of("scope"); }
std::string ClosedValueSet<ModelMergeRunState>::error_text(std::string_view) { return invalid_value_of("state"); }
std::string ClosedValueSet<ModelMergeRunKind>::error_text(std::string_view) { return invalid_value_of("kind"); }
std::string ClosedValueSet<OwnerLabelAxis>::error_text(std::string_view) { return "unknown owner annotation value"; }
std::string ClosedValueSet<OwnerLabelOp>::error_text(std::string_view) { return "unknown owner annotation value"; }
std::string ClosedValueSet<OwnerLabelOrigin>::error_text(std::string_view) {
  return "unknown owner annotation value";
}
std::string ClosedValueSet<OwnerRatingOrigin>::error_text(std::string_view) {
  return "unknown owner annotation value";
}
std::string ClosedValueSet<CircleAgentIntent>::error_text(std::string_view) {
  return unknown_variant<CircleAgentIntent>();
}
std::string ClosedValueSet<CircleAgentAutonomy>::error_text(std::string_view) {
  return unknown_variant<CircleAgentAutonomy>();
}

StoreResult<std::string> closed_value_column_text(const Statement& row, int index) {
  return row_columns::text(row, index);
}

std::string_view data_source_kind_text(DataSourceKind kind) {
  switch (kind) {
    case DataSourceKind::local_apple: return "local_apple";
    case DataSourceKind::local_address_book: return "local_address_book";
    case DataSourceKind::local_whatsapp: return "local_whatsapp";
    case DataSourceKind::manual_entry: return "manual_entry";
    case DataSourceKind::manual_archive: return "manual_archive";
  }
  return "manual_archive";
}

StoreResult<DataSourceKind> data_source_kind_for_platform(std::string_view platform) {
  if (platform == "apple") return DataSourceKind::local_apple;
  if (platform == "address_book") return DataSourceKind::local_address_book;
  if (platform == "whatsapp") return DataSourceKind::local_whatsapp;
  if (platform == "manual") return DataSourceKind::manual_entry;
  if (platform == "gmail" || platform == "twitter" || platform == "telegram" || platform == "linkedin" ||
      platform == "facebook") {
    return DataSourceKind::manual_archive;
  }
  return fail(StoreError::with_detail(StoreErrorKind::database_error, "UnknownSourcePlatform",
                                      invalid_value_of("platform")));
}

}  // namespace velk::graph
