#pragma once
// A short owner-facing write that must not wait long: it waits for the
// writer at most `budget`, counted from when the writer wait begins (taking
// a connection from the pool is not waiting for another writer), and the
// engine's busy wait gets only what is left. A writer held past the budget,
// or an engine still busy when it runs out, answers "busy" and writes
// nothing; the import gate counts both.
#include <chrono>
#include <functional>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

StoreStatus write_within_budget(const Store& store, std::chrono::milliseconds budget,
                                const std::function<StoreStatus(Connection&)>& write);

}  // namespace velk::graph
