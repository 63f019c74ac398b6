#pragma once
// The application's own scalar SQL functions, registered on every store
// connection so that queries rank people, detect stale derived rows, match
// mail party names, cut safe excerpts for agents and fingerprint LinkedIn
// records inside SQL with the same result as the code that wrote the stored
// values. The pure computations behind them are exposed for that code.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/content_digest.h"
#include "velk-graph/src/storage/store_error.h"

struct sqlite3;

namespace velk::graph {

// Registers, in this order: quorve_relationship_strength,
// quorve_relationship_strength_v2, quorve_mail_name_tokens,
// quorve_agent_fts_excerpt and quorve_linkedin_fingerprint. Any engine
// failure comes back as the store error; functions registered before it stay.
StoreStatus register_application_functions(sqlite3* db);

// Registers quorve_affect_source_digest (see affect_source_digest).
StoreStatus register_affect_source_digest(sqlite3* db);

// Registers velk_owned_snapshot_lifetime (no arguments, answers 0) holding a
// copy of `keepalive`; the engine drops that copy when the connection closes,
// so the object lives at least as long as any connection registered with it.
StoreStatus register_owned_snapshot_lifetime(sqlite3* db, std::shared_ptr<void> keepalive);

// How many times a function was registered (or replaced, or removed) on this
// connection through the store. Every registration of the system goes
// through the store, so a connection whose count has not moved still has the
// function set it had; the pool compares counts instead of listing the
// engine's functions on every return.
std::uint64_t function_registrations(sqlite3* db);

// 0.18·ln(1+a) + 0.06·ln(1+b) + 0.08·ln(1+c) + 0.12·ln(1+d), negatives as 0.
double relationship_strength(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d);

// The ranking score of a person: weighted ln(1+n) of the direct non-mail
// interactions, mail, groups, shared groups and groups where the owner is
// active (negatives as 0), plus a small bonus when the person is contactable.
double relationship_strength_v2(std::int64_t direct, std::int64_t mail, std::int64_t groups,
                                std::int64_t shared, std::int64_t owner_active, bool contactable);

// The display name lower-cased (full Unicode mapping) and split into runs of
// alphabetic or numeric characters, each run preceded by one space, so that
// instr(tokens, ' ' || prefix) > 0 tests a word prefix. The name must be valid
// UTF-8 (the SQL function rejects anything else before calling this).
std::string mail_name_tokens(std::string_view display_name);

// A bounded excerpt around the unique occurrence of `snippet` in `source`, as
// compact JSON {"source","range":{"start","end"},"highlighted","partial_start",
// "partial_end"}; nothing when the snippet is empty, absent or not unique, the
// texts are too long or not valid UTF-8, the source holds a zero byte or an
// armoured block ("-----begin " in any case), or the window is too wide.
// `highlighted` is dropped when longer than 2112 characters or not valid UTF-8.
std::optional<std::string> agent_fts_excerpt(std::string_view source, std::string_view snippet,
                                             std::optional<std::string_view> highlighted);

}  // namespace velk::graph
