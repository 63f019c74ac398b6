#pragma once
// One identity pass: read the identity snapshot, run the resolver on it and
// write the plan into the graph.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "velk-graph/src/identity_store/plan_application.h"

namespace velk::graph {

class Store;

struct IdentityPassReport {
  std::int64_t snapshot_revision = 0;
  std::uint64_t identities = 0;
  std::uint64_t plan_components = 0;
  std::uint64_t candidates_proposed = 0;
  PlanApplication application;
};

struct IdentityPassFailure {
  // Where the pass stopped: reading the snapshot, resolving or applying.
  enum class Stage : std::uint8_t { snapshot, resolve, apply };
  Stage stage = Stage::snapshot;
  std::string code;    // the failure's code text
  std::string detail;  // ids only
  std::uint64_t components_committed = 0;
};

struct IdentityPassOptions {
  unsigned workers = 1;
  PlanApplyOptions apply;
};

std::expected<IdentityPassReport, IdentityPassFailure> run_identity_pass(const Store& store,
                                                                         const IdentityPassOptions& options);

// The report as one JSON object: the counts and the held-back anchors with
// their codes.
std::string identity_pass_report_json(const IdentityPassReport& report);

}  // namespace velk::graph
