#pragma once
// The revision of the task routes: a number that changes whenever an
// owner-visible route row changes. Screens built on the routes send it back
// with a change, and the change is refused when the routes moved meanwhile.
#include <array>
#include <cstdint>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

// Route rows the revision does not cover: fixed routes the owner never edits.
inline constexpr std::array<std::string_view, 5> kRevisionExcludedTaskKinds = {
    "context_extract_v2", "context_verify_v2", "context_resolve_v2", "mail_thread_v2", "query_parse"};

// More covered rows than this is "ai_policy_error".
inline constexpr std::size_t kMaxRevisionRouteRows = 64;

// SHA-256 over the covered rows in task-kind order (per row: task kind,
// engine and model id, each as its byte length in 8 bytes little-endian and
// its bytes, then `editable` in 8 bytes little-endian); the first 8 bytes of
// the digest read as a little-endian unsigned number.
StoreResult<std::uint64_t> task_route_revision(Connection& connection);

}  // namespace velk::graph
