#pragma once
// Whether the derived conversation layers are current with the source data:
// the record start-up and readiness reads take their verdict from. The
// derived-layer subsystem reads it (source change sequence, each layer's
// stored version, rows, rebuild time and source sequence, the identity
// resolver's applied version, the persons and chats marked dirty, the newest
// completed import) and implements the interface below.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/startup_checks.h"

namespace velk::graph {

struct DerivedLayerStatus {
  std::string layer;  // the layer's code
  LayerVerdict verdict = LayerVerdict::not_built;
  bool operator==(const DerivedLayerStatus&) const = default;
};

struct DerivedLayerFreshness {
  // The newest `completed_at` of an import attempt in state "completed", of
  // any source family; absent when there is none.
  std::optional<std::int64_t> newest_completed_import_at;
  std::vector<DerivedLayerStatus> layers;
  // The highest verdict means every layer is current.
  LayerVerdict overall = LayerVerdict::not_built;
  bool operator==(const DerivedLayerFreshness&) const = default;
};

class DerivedLayerFreshnessSource {
 public:
  virtual ~DerivedLayerFreshnessSource() = default;
  // Engine errors pass through as store errors.
  virtual StoreResult<DerivedLayerFreshness> load_derived_layer_freshness(Connection& connection) = 0;
};

}  // namespace velk::graph
