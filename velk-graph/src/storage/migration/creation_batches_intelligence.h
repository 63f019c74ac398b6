#pragma once
// Creation batches of the intelligence store: analysis context, claims and
// plans, the job scheduler, the re-analysis queue, memory, observed edges,
// contact decisions, mail embedding chunks and claim reviews. The schema
// creation runs them in two pieces with another step in between, so they
// come as two functions.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Context state (with its default row) and versions, owner assertions,
// analysis units and their sources, analysis runs, claims with evidence,
// open loops and plan versions.
extern const std::string_view kIntelligenceContextClaimsAndPlans;
// Job scheduler state (with its default row), analysis jobs and results.
extern const std::string_view kIntelligenceJobSchedulerAndJobs;
// The dirty queue of entities to re-analyse, its backfill cursor (with its
// default row) and the triggers that feed it.
extern const std::string_view kIntelligenceAnalysisDirtyQueue;
// Memory episodes and their sources, temporal claim data, open-loop
// temporal state and transitions.
extern const std::string_view kIntelligenceMemoryEpisodesAndTemporal;
// Observed edges with their sources, and opportunity hypotheses.
extern const std::string_view kIntelligenceObservedEdges;
// Append-only strategy contact decision events.
extern const std::string_view kStrategyContactDecisionEvents;
// Gmail embedding chunks, generation jobs and vectors.
extern const std::string_view kGmailEmbeddingChunks;
// Append-only claim review events.
extern const std::string_view kIntelligenceClaimReviewEvents;

// Context, claims and plans; jobs; dirty queue; memory — in that order,
// inside the caller's transaction.
StoreStatus run_intelligence_batches_first(Connection& connection);
// Observed edges; contact decisions; Gmail embedding chunks; claim reviews —
// in that order, inside the caller's transaction.
StoreStatus run_intelligence_batches_second(Connection& connection);

}  // namespace velk::graph::schema
