#pragma once
// The input checks in front of the circle cancel and mesh key operation
// writes, the clock of circle writes and the processed-request count. A
// failed check writes nothing; the table writes themselves are closures of
// the feature stores, run here inside the store's write frame.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "velk-graph/src/mesh/mesh_digests.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

// What the cancel enqueue stores: the operation keyed by the circle scope
// key, with its digest, authority and cancel payload.
struct CircleCancelWrite {
  std::string scope_key;
  std::string digest;
  std::string authority;     // "owner" or "auto"
  std::string payload_json;  // the cancel payload, as hashed in the digest
  const CircleCancelRequest& request;
};

// The cancel enqueue closure of the circle operation queue store: checks an
// existing operation of the same id against the digest and inserts the
// operation and its network intent. True when it inserted, false when the
// same operation was already queued.
using CircleCancelEnqueue = std::function<StoreResult<bool>(Connection&, const CircleCancelWrite&)>;

// Checks the request ("invalid_selection" with nothing written: a negative
// time or grant revision, a nil operation, task or intent id, an owner
// request without the owner's confirmation, a nil origin or one equal to the
// operation id, a bad scope), then runs `enqueue` in one write.
StoreResult<bool> queue_circle_cancel(const Store& store, const MeshScope& scope, const CircleCancelRequest& request,
                                      const CircleCancelEnqueue& enqueue, const WriteOptions& options = WriteOptions{});

// The guard and clock the circle model-call store hands to its writes.
struct CircleWriteGuardAndClock {
  std::function<StoreStatus()> guard;
  std::function<std::chrono::system_clock::time_point()> clock;
};

// The guard's refusal passes through unchanged; then the clock in whole
// seconds (rounded down); a reading before the epoch is "ai_execution_stale".
StoreResult<std::int64_t> circle_write_clock(const CircleWriteGuardAndClock& guard_and_clock);

// How often an incoming request message was processed for the ticket.
StoreResult<std::int64_t> count_processed_request(Connection& conn, const MeshScope& scope,
                                                  std::string_view ticket_id, std::string_view message_id);

inline constexpr std::size_t kMeshKeyPublicFieldsMaxBytes = 16384;

struct MeshKeyOperation {
  MeshScope scope;
  std::string operation_id;
  std::string kind;
  std::string key_ref;
  std::string public_fields_json;
  MeshKeyStage stage = MeshKeyStage::pending;
  std::int64_t updated_at = 0;
};

// The key-operation write of the incoming-questions store: inserts the row
// or advances its stage.
using MeshKeyOperationWrite = std::function<StoreStatus(Connection&, const MeshKeyOperation&)>;
// Unix seconds.
using SecondsClock = std::function<std::int64_t()>;

// Checks the scope, that the ids, kind, key reference and stage text are
// printable ids, that the stage is known and that `public_fields_json` is
// ASCII of at most 16,384 bytes ("invalid_selection" with nothing written),
// then runs `write` in one write with the clock's reading.
StoreStatus save_mesh_key_operation(const Store& store, const MeshScope& scope, std::string_view operation_id,
                                    std::string_view kind, std::string_view key_ref,
                                    std::string_view public_fields_json, std::string_view stage,
                                    const SecondsClock& clock, const MeshKeyOperationWrite& write);

}  // namespace velk::graph
