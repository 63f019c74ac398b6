#pragma once
// The stored rows of the owner's queued imports (`source_import_job`): one
// row per unfinished job with a file grant, written and deleted within the
// queue's 250 ms budget, and read back at start-up.
#include <chrono>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

inline constexpr std::chrono::milliseconds kJobRowBudget{250};

// INSERT OR REPLACE of the row; "busy" when the writer is not had within
// the budget. Values above the largest signed 64-bit number leave the row
// unwritten ("record_limit").
StoreStatus write_source_import_job_row(const Store& store, const SourceImportJob& row);

// Every row, "ORDER BY queue_order, id".
StoreResult<std::vector<SourceImportJob>> read_source_import_job_rows(const Store& store);

}  // namespace velk::graph
