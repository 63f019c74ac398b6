#pragma once
// Runs one cached statement with bound values and hands every row to a
// callback; the first failing step, or the first failing callback, ends the
// loop with its error.
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

template <class OnRow, class... Args>
StoreStatus for_each_row(Connection& connection, std::string_view sql, OnRow&& on_row, const Args&... args) {
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return b;
  while (true) {
    auto step = stmt->step();
    if (!step) return fail(step.error());
    if (!*step) return {};
    if constexpr (std::is_same_v<std::invoke_result_t<OnRow&, const Statement&>, void>) {
      on_row(static_cast<const Statement&>(*stmt));
    } else {
      if (auto s = on_row(static_cast<const Statement&>(*stmt)); !s) return s;
    }
  }
}

// The statement's first row handed to `on_row`; false when there is none.
template <class OnRow, class... Args>
StoreResult<bool> with_first_row(Connection& connection, std::string_view sql, OnRow&& on_row, const Args&... args) {
  auto stmt = connection.cached(sql);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(args...); !b) return fail(b.error());
  auto step = stmt->step();
  if (!step) return fail(step.error());
  if (!*step) return false;
  on_row(static_cast<const Statement&>(*stmt));
  return true;
}

// Column 0 of the first row as an integer; nothing when there is no row or
// the value is NULL.
template <class... Args>
StoreResult<std::optional<std::int64_t>> first_optional_int64(Connection& connection, std::string_view sql,
                                                              const Args&... args) {
  std::optional<std::int64_t> value;
  auto found = with_first_row(
      connection, sql,
      [&](const Statement& row) {
        if (!row.column_is_null(0)) value = row.column_int64(0);
      },
      args...);
  if (!found) return fail(found.error());
  return value;
}

}  // namespace velk::graph
