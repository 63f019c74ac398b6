#pragma once
// Replaying the live account observations of messaging accounts into
// identifier observations and display names. A live observation stays open
// until the next observation or withdrawal of the same field closes it; a
// closed one is never reopened. Replays are idempotent.
#include <cstdint>
#include <optional>
#include <string>

#include "velk-graph/src/identity/identifier_observation.h"
#include "velk-graph/src/ingest/import_sink/artifact_chunk_reader.h"

namespace velk::graph {

inline constexpr std::int64_t kLiveReplayPageRows = 128;

struct LiveAccountObservation {
  std::int64_t identity_id = 0;
  std::string identity_public_id;
  std::int64_t as_of = 0;
};

struct LiveIdentifierValue {
  std::string observation_key;
  IdentifierKind kind = IdentifierKind::phone;
  std::string display_value;
};

// Records one live value, first closing the stored open observation under
// the same key when the event carries an end. Answers the changes (0 to 2).
StoreResult<std::uint64_t> record_live_identifier_observation(Connection& connection,
                                                              const LiveAccountObservation& observation,
                                                              const LiveIdentifierValue& value,
                                                              std::optional<std::int64_t> valid_to,
                                                              ChangedIdentifiers& changed);

struct LiveReplayPage {
  bool had_rows = false;
  std::int64_t last_id = 0;
  std::uint64_t changes = 0;
};

// One page of up to 128 observations after `after_id`; the cancellation flags
// are checked before the page and before each row.
StoreResult<LiveReplayPage> apply_live_account_observations_page(Connection& connection, std::int64_t after_id,
                                                                 const import_sink::CancelFlags& flags);
// Every page from the start; the total changes, saturating.
StoreResult<std::uint64_t> apply_all_live_account_observations(Connection& connection,
                                                               const import_sink::CancelFlags& flags);

}  // namespace velk::graph
