#pragma once
// The contact projection as read-only SQL: one row per active contact with
// its label, direct, group and call activity, reachability bits, tier and
// last interaction time. The text ends with the common table expression
// `contacts`; callers put the node expressions in front with
// `compose_cte_query` and add their own final SELECT. The full form serves
// the owner's views; the machine form leaves out Apple sources and the
// owner's own naming.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velk::graph {

// "WITH" and a line feed, then every expression of the projection, without a
// final SELECT.
std::string build_contact_projection_sql(bool machine_form);

// Puts `expressions` (texts without "WITH") in front of `query`, merging with
// a leading "WITH" and line feed of the query.
std::string compose_cte_query(std::span<const std::string> expressions, std::string_view query);

// `person_node`, `identity_node`, `platform_chat_node` and `chat_node`, as one
// text for `compose_cte_query`; the machine form keeps only the accounts of
// the seven messaging and mail platforms.
std::string contact_node_expressions_sql(bool machine_form);

// The ranked contact list of visible, eligible contacts; ?1 is the row limit.
std::string contact_list_sql();

// The same columns for the given persons (ids written into the text),
// visible and eligible only, ordered by public id.
std::string contacts_by_id_sql(std::span<const std::int64_t> person_ids);

}  // namespace velk::graph
