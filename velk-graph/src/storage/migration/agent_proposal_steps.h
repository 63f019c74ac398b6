#pragma once
// Creation steps for the proposals that connected agents submit for the
// owner's decision (with their append-only event history and the write
// policy per proposal kind), the source kinds, span and source-group digest
// of commitments, and the final form of mail tasks.
//
// They run once, on the database being built, inside the caller's
// transaction with foreign keys off; none begins, commits or rolls back, and
// each stops at its first failing statement. They are not idempotent: the
// tables they create and the columns they add must not exist yet. An engine
// failure is "busy" (extended code 517) or "database_error".
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// ---- schema text (a file format: change only together with a migration) ----

// `agent_proposal` with its five indexes, `agent_proposal_event` with its two
// immutability triggers, and `agent_write_policy`. Later steps rebuild these
// tables from this text with wider kind lists, so its value-list ends are
// anchors for text replacement.
extern const std::string_view kAgentProposalTables;
// `commitment` accepting the source kinds up to "agent". The end of its
// source-kind list, `kCommitmentSourceKindsEnd`, is the anchor that
// `extend_commitment_sources` widens.
extern const std::string_view kCommitmentAgentSourceTable;
inline constexpr std::string_view kCommitmentSourceKindsEnd = "'w1_open_loop','agent')";
inline constexpr std::string_view kCommitmentContextSourceKindsEnd = "'w1_open_loop','agent','context_memory')";
// Drops the four `mail_task` indexes and renames the table to `mail_task_rebuilt`.
extern const std::string_view kMailTaskSetAside;
// `mail_task` accepting tasks of kind "agent".
extern const std::string_view kMailTaskTable;
// Copies every task back by id, drops `mail_task_rebuilt` and recreates the
// four indexes.
extern const std::string_view kMailTaskCopyBack;
// The index of commitments by source kind.
extern const std::string_view kCommitmentContextSourceIndex;
// The source span and source-group digest of commitments and of the owner's
// commitment decisions, and the index over the digest.
extern const std::string_view kCommitmentSourceSpanColumns;

// ---- steps ----

// The agent proposal tables; `commitment` rebuilt with the "agent" source
// kind (rows kept); `mail_task` rebuilt with the "agent" task kind (rows and
// ids kept, indexes recreated).
StoreStatus create_agent_proposal_tables(Connection& connection);
// `commitment` rebuilt again to accept the "context_memory" source kind (rows
// kept); the source-kind index; the span and group-digest columns and their
// index. The ALTERs are unguarded: a second run fails.
StoreStatus extend_commitment_sources(Connection& connection);

// The two steps above, in that order.
StoreStatus run_agent_proposal_steps(Connection& connection);

}  // namespace velk::graph::schema
