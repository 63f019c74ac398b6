#pragma once
// The lexical half of message search: current message revisions whose
// search text matches a full-text expression, filtered by the request and
// the reader's visibility rules, ranked, and returned as evidence keys.
//
// Two paths. The single ranked statement (agent searches, and desktop
// searches without batched ranking) ranks and filters in SQL. The batched
// path reads every match's bm25 score once and filters the best-scored rows
// in growing batches, so a broad term costs one scan instead of joining
// every match.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velk-graph/src/semantic/message_search_sql.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::semantic {

inline constexpr std::string_view kRevisionEvidencePrefix = "evidence-revision:";
inline constexpr std::uint32_t kMaxLexicalLimit = 2000;

struct LexicalSearchOptions {
  std::optional<std::string> account_ids;                 // JSON array of source_account ids
  std::optional<std::string> platforms;                   // JSON array of platform names
  std::optional<std::string> excluded_person_public_ids;  // JSON array of person public ids
  std::optional<std::string> excluded_person_public_id;
  std::optional<std::string> author_person_pool;  // JSON array of person ids
  bool verified_source_only = false;
  bool batched_ranking = false;
  bool no_snippets = false;
};

struct LexicalCandidate {
  std::string evidence_key;
  std::optional<std::string> snippet;
  std::int64_t revision_id = 0;
  bool operator==(const LexicalCandidate&) const = default;
};

struct LexicalSearchResult {
  std::vector<LexicalCandidate> candidates;
  std::uint64_t matched = 0;
};

// `query` is a full-text expression built by the caller from quoted terms.
StoreResult<LexicalSearchResult> run_lexical_message_search(Connection& connection, std::string_view query,
                                                            const MessageSearchRequest& request,
                                                            bool exclude_deleted, std::uint32_t limit,
                                                            const LexicalSearchOptions* options, bool agent_mode,
                                                            const std::atomic<bool>& cancel);

// Moves the `batch` lowest scores of scored[front..] to the front, with
// every entry tied with the last of them; gives how many entries the batch
// holds (all remaining ones when `batch` is not smaller).
std::size_t take_lexical_batch(std::vector<std::pair<double, std::int64_t>>& scored, std::size_t front,
                               std::size_t batch);

// The batched path's next batch size: from the share of examined matches
// that passed the filters so far, or double the last one while none did;
// clamped to 256..65,536.
std::size_t next_lexical_batch_size(std::size_t previous, std::size_t kept, std::size_t limit,
                                    std::size_t examined);

// The snippet of one revision for one query, cached per revision for the
// life of the reader (one search), so several candidates of one revision
// cost one read.
class RevisionSnippetReader {
 public:
  RevisionSnippetReader(Connection& connection, std::string query)
      : connection_(&connection), query_(std::move(query)) {}
  StoreResult<std::optional<std::string>> snippet_for_revision(std::int64_t revision_id);

 private:
  Connection* connection_;
  std::string query_;
  std::unordered_map<std::int64_t, std::optional<std::string>> cache_;
};

// Prepares the snippet statement (through the statement cache) and gives
// the reader; a query the engine refuses fails here.
StoreResult<RevisionSnippetReader> open_revision_snippet_reader(Connection& connection, std::string_view query);

// The semantic list, or (when the semantic stage produced none) an empty
// list with the status replaced by "semantic_pending".
template <class T>
std::vector<T> semantic_or_pending(std::optional<std::vector<T>> list, std::string& status) {
  if (!list) {
    status = "semantic_pending";
    return {};
  }
  return std::move(*list);
}

}  // namespace velk::graph::semantic
