#pragma once
// Every row of a query as one text: columns joined by "|", rows ended by ";",
// NULL shown as "<null>". Compact enough to compare whole tables in one line.
#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::test {

inline std::string query_rows(Connection& connection, const std::string& sql) {
  auto stmt = connection.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return "";
  std::string out;
  while (stmt->step().value_or(false)) {
    for (int i = 0; i < stmt->column_count(); ++i) {
      if (i > 0) out += '|';
      out += stmt->column_text(i).value_or("<null>");
    }
    out += ';';
  }
  return out;
}

}  // namespace velk::graph::test
