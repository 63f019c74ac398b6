#pragma once
// Evidence keys and the passages behind them: the message revision an
// "evidence-revision:" key or a context unit's key stands for, with an
// excerpt of at most 240 characters around the sentence that best matches
// the query.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk-graph/src/evidence/message_evidence_search.h"
#include "velk-graph/src/passage/evidence_query.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::passage {

// What an evidence key names: a revision id, a malformed revision key, or
// (nothing) a context unit key.
struct RevisionKey {
  std::optional<std::int64_t> revision_id;  // absent: malformed
};
// "evidence-revision:" then an optional sign and decimal digits that fit
// 64 bits; anything after the prefix that is not that is malformed.
std::optional<RevisionKey> parse_revision_key(std::string_view key);

struct PassageRevision {
  evidence::EvidenceMessageRow message;
  std::int64_t revision_id = 0;
  std::string search_text;  // search text, else content text, else empty
};

struct EvidencePassage {
  PassageRevision revision;
  std::string excerpt;
  std::optional<std::int64_t> unit_id;
};

// A passage the caller already holds: the representative revision (for a
// unit key) and its text, used instead of reading and cutting one.
struct PrecomputedPassage {
  std::optional<std::int64_t> revision_id;
  std::string text;
};

// The four statements of the passage reads, prepared together on one
// connection and reused for every key.
class PassageReader {
 public:
  static StoreResult<PassageReader> open(Connection& connection);

  // The current, complete revision, or nothing.
  StoreResult<std::optional<PassageRevision>> load_revision(std::int64_t revision_id);
  // The passage of a key, or nothing when its revision or unit is gone. A
  // malformed revision key is "invalid_embedding".
  StoreResult<std::optional<EvidencePassage>> load(std::string_view key, const PrecomputedPassage* precomputed,
                                                   std::span<const PassageTerm> terms);
  // The whole text a key stands for, as a reranker scores it: a unit's
  // chunk without its header (while the chunk's revision is readable), a
  // revision's search text; empty when it is gone. A malformed revision key
  // is "invalid_embedding".
  StoreResult<std::string> source_text(std::string_view key);

 private:
  Statement revision_;
  Statement unit_chunk_;
  Statement unit_members_;
  Statement member_count_;

  struct UnitChunk {
    std::int64_t unit_id = 0;
    std::int64_t revision_id = 0;
    std::int64_t header_bytes = 0;
    std::string chunk_text;
  };
  StoreResult<std::optional<UnitChunk>> load_unit_chunk(std::string_view key);
};

// The chunk text after its first `header_bytes` bytes; empty when the
// offset is past the end or inside a character.
std::string_view chunk_body(std::string_view chunk_text, std::int64_t header_bytes);

}  // namespace velk::graph::passage
