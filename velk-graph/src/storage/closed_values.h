#pragma once
// Enumerations stored as text, read back strictly: the readers compare exact
// bytes (no case folding, no trimming) and any other text is an error naming
// the column it came from, reported as "database_error". The numbering of
// each enumeration is the order of its values.
#include <array>
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

enum class AgentMessageRole : std::uint8_t { owner, agent, system };
enum class AgentMessageKind : std::uint8_t { question, queued, answer, card, event, imported_plan };
enum class ConnectionScope : std::uint8_t { personal, community };
enum class ModelMergeRunState : std::uint8_t { running, finished, cancelled, undone, partially_undone };
enum class ModelMergeRunKind : std::uint8_t { model_auto, rule_auto, owner_confident, owner_selected };
enum class OwnerLabelAxis : std::uint8_t { sphere, closeness, tag, circle_recommendation };
enum class OwnerLabelOp : std::uint8_t { add, remove, set, clear };
enum class OwnerLabelOrigin : std::uint8_t { owner, accepted_suggestion, labeling };
enum class OwnerRatingOrigin : std::uint8_t { owner, note_suggestion, labeling };
enum class CircleAgentIntent : std::uint8_t { request, clarify, cancel };
// `automatic` is stored as "auto".
enum class CircleAgentAutonomy : std::uint8_t { off, confirm, automatic };

// What each set reads and how its errors are worded.
template <class E>
struct ClosedValueSet;

#define VELK_CLOSED_VALUE_SET(E, N, COLUMN, DEBUG_NAME)          \
  template <>                                                    \
  struct ClosedValueSet<E> {                                     \
    static const std::array<std::string_view, N> texts;          \
    static constexpr std::string_view column = COLUMN;           \
    static constexpr std::string_view debug_name = DEBUG_NAME;   \
    static std::string error_text(std::string_view stored);      \
  }

VELK_CLOSED_VALUE_SET(AgentMessageRole, 3, "agent_message.role", "UnknownAgentMessageRole");
VELK_CLOSED_VALUE_SET(AgentMessageKind, 6, "agent_message.kind", "ClosedAgentValue");
VELK_CLOSED_VALUE_SET(ConnectionScope, 2, "mesh_projection_connection.scope", "InvalidConnectionScope");
VELK_CLOSED_VALUE_SET(ModelMergeRunState, 5, "model_merge_run.state", "InvalidMergeRunState");
VELK_CLOSED_VALUE_SET(ModelMergeRunKind, 4, "model_merge_run.kind", "InvalidMergeRunKind");
VELK_CLOSED_VALUE_SET(OwnerLabelAxis, 4, "owner_label_event.axis", "UnknownOwnerAnnotationValue");
VELK_CLOSED_VALUE_SET(OwnerLabelOp, 4, "owner_label_event.op", "UnknownOwnerAnnotationValue");
VELK_CLOSED_VALUE_SET(OwnerLabelOrigin, 3, "owner_label_event.origin", "UnknownOwnerAnnotationValue");
VELK_CLOSED_VALUE_SET(OwnerRatingOrigin, 3, "owner_rating_event.origin", "UnknownOwnerAnnotationValue");
VELK_CLOSED_VALUE_SET(CircleAgentIntent, 3, "intent", "UnknownVariant");
VELK_CLOSED_VALUE_SET(CircleAgentAutonomy, 3, "autonomy", "UnknownVariant");

#undef VELK_CLOSED_VALUE_SET

// The stored text of a value.
template <class E>
std::string_view closed_value_text(E value) {
  return ClosedValueSet<E>::texts[static_cast<std::size_t>(value)];
}

// The error for a stored text outside the set of E ("database_error" with the
// set's wording; the detail names the column).
template <class E>
StoreError closed_value_error(std::string_view stored) {
  return StoreError::with_detail(StoreErrorKind::database_error, std::string(ClosedValueSet<E>::debug_name),
                                 ClosedValueSet<E>::error_text(stored));
}

// The value whose text is exactly `stored`.
template <class E>
StoreResult<E> parse_closed_value(std::string_view stored) {
  const auto& texts = ClosedValueSet<E>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == stored) return static_cast<E>(i);
  }
  return fail(closed_value_error<E>(stored));
}

// Column `index` of the current row: TEXT (any other storage class is a
// conversion error of the column) holding one of the set's texts.
StoreResult<std::string> closed_value_column_text(const Statement& row, int index);
template <class E>
StoreResult<E> read_closed_value(const Statement& row, int index) {
  auto text = closed_value_column_text(row, index);
  if (!text) return fail(text.error());
  return parse_closed_value<E>(*text);
}

// The kind of data source a source account stands for, derived from its
// platform when the source inventory is read.
enum class DataSourceKind : std::uint8_t {
  local_apple,
  local_address_book,
  local_whatsapp,
  manual_entry,
  manual_archive,
};
std::string_view data_source_kind_text(DataSourceKind kind);
// A platform without a data-source kind is "database_error": the row is
// rejected rather than listed under a guessed kind.
StoreResult<DataSourceKind> data_source_kind_for_platform(std::string_view platform);

}  // namespace velk::graph
