// Classification of one changed row into change domains. This runs inside the
// engine's pre-update callback for every changed row, so the common path is a
// comparison with the cached table name; only three tables read column values.
#include "velk-graph/src/storage/change_domains.h"

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velk::graph {
namespace {

static_assert(kAllDomainsButInternal == (((1u << kChangeDomainCount) - 1u) & ~ChangeDomain::internal));

consteval bool domain_names_complete() {
  for (std::string_view name : kChangeDomainNames) {
    if (name.empty()) return false;
  }
  return true;
}
static_assert(domain_names_complete());

// Endings of the shadow tables the engine keeps for a full-text index.
constexpr std::array<std::string_view, 5> kFullTextShadowSuffixes = {"_data", "_idx", "_content", "_docsize",
                                                                      "_config"};

ChangeMask classify_table_name(std::string_view table) {
  if (auto known = change_domains_of_table(table)) return *known;
  for (std::string_view suffix : kFullTextShadowSuffixes) {
    if (table.ends_with(suffix)) {
      if (auto base = change_domains_of_table(table.substr(0, table.size() - suffix.size()))) return *base;
      break;  // the endings exclude one another: no other can match
    }
  }
  if (table.starts_with("sqlite_stat") || table == "sqlite_sequence") return ChangeDomain::internal;
  if (table.starts_with("circle_v2_") || table.starts_with("mesh_")) return ChangeDomain::mesh;
  return kAllDomainsButInternal;
}

// ---- Row refinements -------------------------------------------------------

constexpr std::string_view kAnalysisJobTable = "intelligence_analysis_job";
constexpr int kAnalysisJobTaskColumn = 2;
constexpr std::string_view kLabelingTask = "labeling_frame.v1";

constexpr std::string_view kAnalysisJobResultTable = "intelligence_analysis_job_result";
constexpr int kAnalysisJobResultKindColumn = 3;
constexpr std::string_view kMailThreadSummaryKind = "mail_thread_summary.v1";

constexpr std::string_view kProjectionStateTable = "context_memory_projection_state";

// A value that cannot be read counts as a match: adding a domain too many
// costs a refresh, missing one leaves a stale view.
bool text_matches(const std::optional<RowValue>& value, std::string_view expected) {
  return !value || (value->type == RowValue::Type::text && value->text_value == expected);
}

// The new row of an insert, the old row of a delete, either row of an update.
bool changed_row_holds_text(const RowChange& row, int column, std::string_view expected) {
  switch (row.op()) {
    case RowChange::Op::insert:
      return text_matches(row.new_value(column), expected);
    case RowChange::Op::del:
      return text_matches(row.old_value(column), expected);
    case RowChange::Op::update:
      return text_matches(row.old_value(column), expected) || text_matches(row.new_value(column), expected);
    case RowChange::Op::other:
      return false;
  }
  return false;
}


constexpr std::size_t kMaxBookkeepingTextBytes = 4096;

constexpr std::array<int, 2> kNullableTextColumns = {kPriorityProfileSha256, kPriorityCursorJson};
constexpr std::array<int, 7> kTextColumns = {kResolveProfileHash,   kResolveCursor,   kResolveUpper,
                                             kDefinitionGeneration, kDefinitionCursor, kDefinitionUpper,
                                             kDefinitionSourceSnapshot};
constexpr std::array<int, 2> kFlagColumns = {kResolveComplete, kDefinitionComplete};
constexpr std::array<int, 6> kCounterColumns = {kFrontierOrder,           kPriorityRevision,
                                                kUnitRevision,            kDefinitionVectorRevision,
                                                kDefinitionVectorCount,   kCorridorReactivationRevision};

using ProjectionRow = std::array<RowValue, kProjectionColumnCount>;

// Reads a whole row through `read`; nothing when any column cannot be read.
// Here an unreadable value must not count as a match: the match would hide a
// change behind "internal", while announcing the table's mask is always safe.
template <class Read>
std::optional<ProjectionRow> read_projection_row(Read read) {
  ProjectionRow row;
  for (int column = 0; column < kProjectionColumnCount; ++column) {
    auto value = read(column);
    if (!value) return std::nullopt;
    row[static_cast<std::size_t>(column)] = *value;
  }
  return row;
}

bool is_default_id(const RowValue& value) {
  return value.type == RowValue::Type::text && value.text_value == "default";
}
bool is_bounded_text(const RowValue& value) {
  return value.type == RowValue::Type::text && value.text_value.size() <= kMaxBookkeepingTextBytes;
}
bool is_counter(const RowValue& value) {
  return value.type == RowValue::Type::integer && value.integer_value >= 0;
}
bool is_flag(const RowValue& value) {
  return value.type == RowValue::Type::integer && (value.integer_value == 0 || value.integer_value == 1);
}
bool is_integer(const RowValue& value, std::int64_t expected) {
  return value.type == RowValue::Type::integer && value.integer_value == expected;
}

// The columns other than id, revision and owner_revision; the nullable text
// columns are checked by the caller, since an update needs both rows for them.
bool bookkeeping_columns_well_formed(const ProjectionRow& row) {
  for (int column : kTextColumns) {
    if (!is_bounded_text(row[static_cast<std::size_t>(column)])) return false;
  }
  for (int column : kFlagColumns) {
    if (!is_flag(row[static_cast<std::size_t>(column)])) return false;
  }
  for (int column : kCounterColumns) {
    if (!is_counter(row[static_cast<std::size_t>(column)])) return false;
  }
  return true;
}

bool insert_is_bookkeeping(const ProjectionRow& row) {
  if (!is_default_id(row[kId]) || !is_integer(row[kRevision], 0) || !is_integer(row[kOwnerRevision], 0)) {
    return false;
  }
  for (int column : kNullableTextColumns) {
    const RowValue& value = row[static_cast<std::size_t>(column)];
    if (value.type != RowValue::Type::null && !is_bounded_text(value)) return false;
  }
  return bookkeeping_columns_well_formed(row);
}

bool update_is_bookkeeping(const ProjectionRow& before, const ProjectionRow& after) {
  if (!is_default_id(before[kId]) || !is_default_id(after[kId])) return false;
  for (int column : {kRevision, kOwnerRevision}) {
    const RowValue& old_value = before[static_cast<std::size_t>(column)];
    const RowValue& new_value = after[static_cast<std::size_t>(column)];
    if (!is_counter(old_value) || !is_counter(new_value) || old_value.integer_value != new_value.integer_value) {
      return false;
    }
  }
  for (int column : kNullableTextColumns) {
    const RowValue& old_value = before[static_cast<std::size_t>(column)];
    const RowValue& new_value = after[static_cast<std::size_t>(column)];
    const bool both_null = old_value.type == RowValue::Type::null && new_value.type == RowValue::Type::null;
    if (!both_null && !(is_bounded_text(old_value) && is_bounded_text(new_value))) return false;
  }
  return bookkeeping_columns_well_formed(before) && bookkeeping_columns_well_formed(after);
}

// True when a change of the projection state only moved bookkeeping: an
// update that keeps the revisions, or the first insert of the row at zero.
bool projection_change_is_bookkeeping(const RowChange& row) {
  auto read_old = [&row](int column) { return row.old_value(column); };
  auto read_new = [&row](int column) { return row.new_value(column); };
  switch (row.op()) {
    case RowChange::Op::insert: {
      auto after = read_projection_row(read_new);
      return after && insert_is_bookkeeping(*after);
    }
    case RowChange::Op::update: {
      auto before = read_projection_row(read_old);
      if (!before) return false;
      auto after = read_projection_row(read_new);
      return after && update_is_bookkeeping(*before, *after);
    }
    case RowChange::Op::del:
    case RowChange::Op::other:
      return false;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> change_domain_names(ChangeMask mask) {
  std::vector<std::string_view> names;
  for (int bit = 0; bit < kChangeDomainCount; ++bit) {
    if (mask & (1u << bit)) names.push_back(kChangeDomainNames[static_cast<std::size_t>(bit)]);
  }
  return names;
}

ChangeMask classify_change_table(TableClassifierCache& cache, std::string_view db_name,
                                 std::string_view table) noexcept {
  if (db_name != "main") return 0;
  if (cache.filled && cache.table == table) return cache.mask;
  const ChangeMask mask = classify_table_name(table);
  // The cache is an optimisation: when the name cannot be stored, the next
  // change simply classifies again.
  cache.filled = false;
  try {
    cache.table.assign(table);
    cache.mask = mask;
    cache.filled = true;
  } catch (...) {
  }
  return mask;
}

ChangeMask note_table_change(TableClassifierCache& cache, std::string_view db_name, std::string_view table,
                             const RowChange& row) noexcept {
  if (db_name != "main") return 0;
  const ChangeMask mask = classify_change_table(cache, db_name, table);
  if (table == kAnalysisJobTable) {
    return changed_row_holds_text(row, kAnalysisJobTaskColumn, kLabelingTask) ? mask | ChangeDomain::labeling
                                                                              : mask;
  }
  if (table == kAnalysisJobResultTable) {
    return changed_row_holds_text(row, kAnalysisJobResultKindColumn, kMailThreadSummaryKind)
               ? mask | ChangeDomain::mail
               : mask;
  }
  if (table == kProjectionStateTable) {
    return projection_change_is_bookkeeping(row) ? ChangeDomain::internal : mask;
  }
  return mask;
}

}  // namespace velk::graph
