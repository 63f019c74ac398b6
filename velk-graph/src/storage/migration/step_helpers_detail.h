#pragma once
// Small text tools shared by the step helper sources; not part of their
// interface.
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::schema::detail {

// A name that can stand in SQL text and in trigger names as it is: a lower
// case letter or underscore, then lower case letters, digits or underscores.
bool is_plain_identifier(std::string_view name);

// The failure of a helper given a name or value outside what it accepts.
StoreError invalid_schema_argument(std::string_view what);

// 'a','b','c': each value a single-quoted SQL string (quotes doubled),
// joined by commas without blanks.
std::string quoted_value_list(std::span<const std::string_view> values);

void replace_every(std::string& text, std::string_view from, std::string_view to);

// `sql` without trailing blanks and semicolons, so that it can be followed
// by ";" in a batch.
std::string_view without_trailing_semicolon(std::string_view sql);

}  // namespace velk::graph::schema::detail
