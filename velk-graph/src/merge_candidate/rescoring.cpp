#include "velk-graph/src/merge_candidate/rescoring.h"

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity-resolution/src/resolver/resolution_types.h"
#include "velk-graph/src/merge_score/merge_score.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

namespace {

struct CandidateRow {
  std::int64_t id = 0;
  ScoreCandidateInput input;
  std::string reasons_json;
};

struct RescoreUpdate {
  std::string reasons_json;
  double rank = 0.0;
  const CandidateRow* row = nullptr;
};

StoreResult<std::vector<CandidateRow>> load_pending(const Store& store) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto statement = (*conn)->prepare(
      "SELECT id, person_a, person_b, anchor_a, anchor_b, rule_id, review_rank, reasons_json FROM merge_candidate "
      "WHERE state = 'pending' AND resolver_version = ?1 AND anchor_a IS NOT NULL AND anchor_b IS NOT NULL "
      "ORDER BY id");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_int64(1, static_cast<std::int64_t>(identity::kResolverVersion)); !b) {
    return fail(b.error());
  }
  std::vector<CandidateRow> rows;
  for (;;) {
    auto step = statement->step();
    if (!step) return fail(step.error());
    if (!*step) return rows;
    CandidateRow row;
    row.id = statement->column_int64(0);
    row.input = ScoreCandidateInput{statement->column_int64(1),       statement->column_int64(2),
                                    statement->column_int64(3),       statement->column_int64(4),
                                    statement->column_text_or_empty(5), statement->column_double(6)};
    row.reasons_json = statement->column_text_or_empty(7);
    rows.push_back(std::move(row));
  }
}

// The rewrite of one candidate, or nothing when score and rank are unchanged.
StoreResult<std::optional<RescoreUpdate>> plan_update(Connection& connection, const CandidateRow& row) {
  nlohmann::json reasons = nlohmann::json::parse(row.reasons_json, nullptr, false);
  if (reasons.is_discarded() || !(reasons.is_object() || reasons.is_null())) {
    return fail(StoreErrorKind::schema_error);
  }
  auto scored = compute_merge_score(connection, row.input, reasons);
  if (!scored) return fail(scored.error());
  const nlohmann::json score = merge_score_to_json(scored->score);
  const bool boosted = scored->new_rank != scored->base_rank;
  const double rank = static_cast<double>(scored->new_rank) / 10000.0;
  if (reasons.is_object()) {
    auto stored = reasons.find("scoreV1");
    const bool same_score = stored != reasons.end() && *stored == score;
    const bool same_base = reasons.contains("baseRankBps") == boosted;
    if (same_score && same_base && std::fabs(rank - row.input.review_rank) < 1e-9) {
      return std::optional<RescoreUpdate>{};
    }
  } else {
    reasons = nlohmann::json::object();
  }
  reasons["scoreV1"] = score;
  if (boosted) {
    reasons["baseRankBps"] = scored->base_rank;
  } else {
    reasons.erase("baseRankBps");
  }
  return std::optional<RescoreUpdate>{RescoreUpdate{reasons.dump(), rank, &row}};
}

StoreResult<std::vector<RescoreUpdate>> plan_batch(const Store& store, const std::vector<CandidateRow>& rows,
                                                   std::size_t begin, std::size_t end) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  Connection& connection = **conn;
  if (auto s = connection.exec("BEGIN DEFERRED"); !s) return fail(s.error());
  std::vector<RescoreUpdate> updates;
  StoreStatus status;
  for (std::size_t i = begin; i < end && status; ++i) {
    auto update = plan_update(connection, rows[i]);
    if (!update) {
      status = fail(update.error());
    } else if (*update) {
      updates.push_back(std::move(**update));
    }
  }
  if (status) status = connection.exec("COMMIT");
  if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
  if (!status) return fail(status.error());
  return updates;
}

}  // namespace

StoreStatus bump_review_revision(Connection& connection) {
  if (auto s = connection.execute("UPDATE identity_resolution_state SET review_revision=review_revision+1 "
                                  "WHERE id='default'");
      !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::schema_error);
  return {};
}

StoreResult<RescoreOutcome> rescore_merge_candidates(const Store& store, const std::function<bool()>& cancelled) {
  auto rows = load_pending(store);
  if (!rows) return fail(rows.error());
  RescoreOutcome outcome;
  outcome.candidates = rows->size();
  for (std::size_t begin = 0; begin < rows->size(); begin += kRescoreBatch) {
    if (cancelled()) return fail(StoreErrorKind::cancelled);
    const std::size_t end = std::min(rows->size(), begin + kRescoreBatch);
    auto updates = plan_batch(store, *rows, begin, end);
    if (!updates) return fail(updates.error());
    if (updates->empty()) continue;
    if (cancelled()) return fail(StoreErrorKind::cancelled);
    WriteOptions options;
    options.enter_gate = true;
    auto changed = store_write(store, options, [&](Connection& connection) -> StoreResult<std::uint64_t> {
      std::uint64_t count = 0;
      for (const auto& update : *updates) {
        const CandidateRow& row = *update.row;
        // A row decided, merged away or rewritten since it was read stays as it is.
        if (auto s = connection.execute(
                "UPDATE merge_candidate SET reasons_json = ?1, review_rank = ?2 WHERE id = ?3 AND state = 'pending' "
                "AND reasons_json = ?4 AND review_rank = ?5 AND person_a = ?6 AND person_b = ?7",
                update.reasons_json, update.rank, row.id, row.reasons_json, row.input.review_rank,
                row.input.person_a, row.input.person_b);
            !s) {
          return fail(s.error());
        }
        count += static_cast<std::uint64_t>(connection.changes());
      }
      if (count > 0) {
        if (auto s = bump_review_revision(connection); !s) return fail(s.error());
      }
      return count;
    });
    if (!changed) return fail(changed.error());
    outcome.updated += *changed;
  }
  return outcome;
}

StoreResult<RescoreOutcome> rescore_merge_candidates_detached(const Store& store) {
  return rescore_merge_candidates(store, [] { return false; });
}

}  // namespace velk::graph
