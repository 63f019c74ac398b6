#pragma once
// The evidence-checked relationship brief an agent is shown for one person:
// only the next hook, the last topic, the last outcome and the open loops,
// each kept only when it is prose without contact details and its evidence
// holds up.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/query_context.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// One statement of a stored relationship brief with its evidence references.
struct BriefStatement {
  std::string text;
  nlohmann::json evidence = nlohmann::json::array();
};

struct BriefOpenLoop {
  BriefStatement statement;
  std::string who_owes;  // "owner" or "contact"
};

// The members of a stored relationship brief this read relies on.
struct RelationshipBriefRecord {
  std::optional<BriefStatement> next_hook;
  std::optional<BriefStatement> last_topic;
  std::optional<BriefStatement> last_outcome;
  std::vector<BriefOpenLoop> open_loops;
  std::vector<std::int64_t> account_ids;
  std::string model;
  std::string prompt_version;
  std::int64_t created_at = 0;
};

enum class BriefPlace : std::uint8_t { next_hook, last_topic, last_outcome, open_loop };

struct BriefEvidenceItem {
  std::string text;  // trimmed
  BriefPlace place = BriefPlace::next_hook;
  std::optional<std::string> who_owes;  // for open loops
  nlohmann::json evidence;              // what the evidence check returned
};

struct BriefEvidence {
  std::vector<BriefEvidenceItem> items;  // at least one
  std::string model;
  std::string prompt_version;
  std::int64_t created_at = 0;
};

// The neighbouring services the read is built from.
struct BriefEvidenceServices {
  // The eligible person behind a reference; absent when none.
  std::function<StoreResult<std::optional<std::int64_t>>(Connection&, std::string_view person_ref)> resolve_person;
  // The person's newest relationship brief; absent when none.
  std::function<StoreResult<std::optional<RelationshipBriefRecord>>(Connection&, std::int64_t person_id)> load_brief;
  // Whether the brief's letters are readable in the letter pack of its
  // accounts under the query's consent.
  std::function<StoreResult<bool>(Connection&, const RelationshipBriefRecord&)> letters_readable;
  // The agent evidence check of one statement: the evidence to show, or
  // absent when the statement must be dropped.
  std::function<StoreResult<std::optional<nlohmann::json>>(Connection&, const BriefStatement&, bool mail_shared)>
      check_evidence;
};

// The statements offered, in order: next hook, last topic, last outcome,
// then the open loops as stored; other brief members never are. A statement
// blank after trimming or holding contact details is skipped.
// Absent for an unknown or ineligible person, no brief, a refused source
// account, unreadable letters or no statement that survives the checks.
// "cancelled" or "budget_exceeded" from the query context, checked before
// the read and before each statement.
StoreResult<std::optional<BriefEvidence>> relationship_brief_evidence(const QueryContext& query,
                                                                      Connection& connection,
                                                                      std::string_view person_ref, bool mail_shared,
                                                                      const BriefEvidenceServices& services);

}  // namespace velk::graph
