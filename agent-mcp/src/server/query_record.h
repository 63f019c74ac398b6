#pragma once
// The current-query record of one tool call: the snapshot token and owner
// digest of the last query the body finished, and the read pins it
// registered after. The tool's worker opens a scope around the body on the
// body's thread and turns what it takes out into the final gate request, so
// the answer is re-checked against exactly what it was built from.
#include <optional>
#include <string>
#include <vector>

#include "agent-mcp/src/server/access_gate.h"
#include "velk-graph/src/agent_reads/owner_read_digest.h"

namespace velk::agent {

struct CurrentQueryRecord {
  std::optional<std::string> token;
  std::optional<graph::OwnerReadDigest> owner_digest;
  std::vector<GateCheck> pins;
};

// Opens an empty record for the calling thread; scopes nest, the inner one
// hiding the outer until it ends.
class QueryRecordScope {
 public:
  QueryRecordScope();
  ~QueryRecordScope();
  QueryRecordScope(const QueryRecordScope&) = delete;
  QueryRecordScope& operator=(const QueryRecordScope&) = delete;
  CurrentQueryRecord take();

 private:
  CurrentQueryRecord record_;
  CurrentQueryRecord* outer_;
};

// Inside a scope: the token and digest of the query just finished (the pins
// are kept). Outside: nothing.
void install_query_task_context(const std::string& token, const std::optional<graph::OwnerReadDigest>& digest);
// Inside a scope after a query finished: the pin joins the record. Else it is
// dropped unchecked.
void register_read_pin(GateCheck pin);

// The final gate of the answer: token, digest and pins in registration
// order; nothing when no query finished.
std::optional<SnapshotCheck> final_gate_request(CurrentQueryRecord record);

}  // namespace velk::agent
