#include "velk-graph/src/evidence/projection_apply.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <array>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/contact_projection/contact_projection_query.h"
#include "velk-graph/src/contact_projection/side_projections.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_slice.h"

namespace velk::graph {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kWideValueColumns =
    "public_id, external_id, label, tier, direct_count, group_count, shared_group_count, "
    "owner_active_group_count, last_interaction_at, contactability, strength";

constexpr std::string_view kNextTableShape =
    "(person_id INTEGER PRIMARY KEY, public_id TEXT NOT NULL, external_id TEXT NOT NULL, label TEXT NOT NULL, "
    "tier TEXT NOT NULL, direct_count INTEGER NOT NULL, group_count INTEGER NOT NULL, "
    "shared_group_count INTEGER NOT NULL, owner_active_group_count INTEGER NOT NULL, last_interaction_at INTEGER, "
    "contactability INTEGER NOT NULL, strength REAL NOT NULL";

// One stored table and the temporary table its next state is built into.
struct ProjectionPair {
  std::string_view stored;
  std::string_view next;
  bool machine_form;
};

constexpr std::array<ProjectionPair, 2> kPairs{{
    {"contact_projection", "contact_projection_next", false},
    {"machine_contact_projection", "machine_contact_projection_next", true},
}};

std::string value_columns(const ProjectionPair& pair) {
  return std::string(kWideValueColumns) + (pair.machine_form ? "" : ", is_service");
}

// The workspaces (by their shared connection pool, which every clone of a
// store holds) on which a refresh runs now: at most one per workspace.
class RefreshRegistry {
 public:
  bool try_begin(const ConnectionPool* pool) {
    std::lock_guard lock(mutex_);
    return running_.insert(pool).second;
  }
  void end(const ConnectionPool* pool) {
    std::lock_guard lock(mutex_);
    running_.erase(pool);
  }

 private:
  std::mutex mutex_;
  std::set<const ConnectionPool*> running_;
};

RefreshRegistry& refresh_registry() {
  static RefreshRegistry registry;
  return registry;
}

// What the progress handler checks between engine steps.
struct StopState {
  const Store* store;
  const CancelChain* cancel;
};

int stop_requested(void* context) {
  const auto* state = static_cast<const StopState*>(context);
  return (state->cancel->fired() || state->store->cancel_requested()) ? 1 : 0;
}

bool interrupted(const StoreError& error) {
  return error.source && error.source->type == ErrorSource::Type::engine &&
         error.source->primary_code == SQLITE_INTERRUPT;
}

ProjectionRefreshStatus stop_status(const CancelChain& cancel) {
  return cancel.fired() ? ProjectionRefreshStatus::cancelled : ProjectionRefreshStatus::yielded;
}

struct BuildRevision {
  std::int64_t revision = 0;
  std::int64_t membership_revision = 0;
};

StoreStatus drop_next_tables(Connection& connection) {
  std::string sql;
  for (const auto& pair : kPairs) sql += "DROP TABLE IF EXISTS temp." + std::string(pair.next) + ";";
  if (auto s = connection.exec(sql); !s) return s;
  return drop_side_projection_tables(connection);
}

std::string insert_next_sql(const ProjectionPair& pair) {
  const std::array<std::string, 1> nodes{contact_node_expressions_sql(pair.machine_form)};
  return compose_cte_query(nodes, build_contact_projection_sql(pair.machine_form)) + " INSERT INTO temp." +
         std::string(pair.next) + "(person_id, " + value_columns(pair) +
         ") SELECT internal_id, public_id, external_id, label, tier, direct_count, group_count, shared_group_count, "
         "owner_active_group_count, last_interaction_at, contactability, "
         "quorve_relationship_strength_v2(direct_count - direct_mail_count, direct_mail_count, group_count, "
         "shared_group_count, owner_active_group_count, (contactability & 49152) != 0)" +
         (pair.machine_form ? "" : ", is_service") + " FROM contacts";
}

StoreResult<BuildRevision> build_contact_projection_next(Connection& connection) {
  if (auto s = drop_next_tables(connection); !s) return fail(s.error());
  std::string create;
  for (const auto& pair : kPairs) {
    create += "CREATE TEMP TABLE " + std::string(pair.next) + std::string(kNextTableShape) +
              (pair.machine_form ? ");" : ", is_service INTEGER NOT NULL);");
  }
  if (auto s = connection.exec(create); !s) return fail(s.error());
  if (auto s = connection.exec("BEGIN DEFERRED"); !s) return fail(s.error());
  auto result = [&]() -> StoreResult<BuildRevision> {
    auto row = connection.query_row(
        "SELECT revision, membership_revision FROM main.contact_projection_revision WHERE id = 'default'");
    if (!row) return fail(row.error());
    const BuildRevision seen{row->column_int64(0), row->column_int64(1)};
    for (const auto& pair : kPairs) {
      auto statement = connection.prepare(insert_next_sql(pair));
      if (!statement) return fail(statement.error());
      if (auto s = statement->run(); !s) return fail(s.error());
    }
    // The side tables describe the same snapshot as the projection.
    if (auto s = build_side_projections(connection); !s) return fail(s.error());
    return seen;
  }();
  if (!result) {
    (void)connection.exec("ROLLBACK");
    return result;
  }
  if (auto s = connection.exec("COMMIT"); !s) return fail(s.error());
  return result;
}

std::string range_predicate(std::string_view column, bool bounded) {
  return "(" + std::string(column) + " > ?1" + (bounded ? " AND " + std::string(column) + " <= ?2)" : ")");
}

// The slice's last person id, or nothing when fewer than `size` ids follow
// the cursor in every table (the slice is then the last one).
StoreResult<std::optional<std::int64_t>> slice_end(Connection& connection, std::int64_t cursor, std::int64_t size) {
  std::optional<std::int64_t> end;
  for (const auto& pair : kPairs) {
    for (const std::string& table : {"temp." + std::string(pair.next), "main." + std::string(pair.stored)}) {
      auto statement = connection.cached("SELECT person_id FROM " + table +
                                         " WHERE person_id > ?1 ORDER BY person_id LIMIT 1 OFFSET ?2");
      if (!statement) return fail(statement.error());
      if (auto b = statement->bind_all(cursor, size - 1); !b) return fail(b.error());
      auto row = statement->step();
      if (!row) return fail(row.error());
      if (*row) end = std::min(end.value_or(statement->column_int64(0)), statement->column_int64(0));
    }
  }
  return end;
}

StoreResult<std::int64_t> run_counted(Connection& connection, const std::string& sql, std::int64_t cursor,
                                      std::optional<std::int64_t> end) {
  auto statement = connection.cached(sql);
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_int64(1, cursor); !b) return fail(b.error());
  if (end) {
    if (auto b = statement->bind_int64(2, *end); !b) return fail(b.error());
  }
  if (auto s = statement->run(); !s) return fail(s.error());
  return static_cast<std::int64_t>(sqlite3_changes64(connection.handle()));
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  return a > INT64_MAX - b ? INT64_MAX : a + b;
}

StoreResult<std::int64_t> apply_pair(Connection& connection, const ProjectionPair& pair, std::int64_t cursor,
                                     std::optional<std::int64_t> end) {
  const bool bounded = end.has_value();
  const std::string stored = "main." + std::string(pair.stored);
  const std::string next = "temp." + std::string(pair.next);
  const std::string columns = value_columns(pair);
  // Rows whose person left the projection.
  const std::string remove_gone = "DELETE FROM " + stored + " WHERE " + range_predicate("person_id", bounded) +
                                  " AND person_id NOT IN (SELECT person_id FROM " + next + " WHERE " +
                                  range_predicate("person_id", bounded) + ")";
  // A public id may move to another person; its old holder gives it up first.
  const std::string free_public_ids =
      "DELETE FROM " + stored + " WHERE public_id IN (SELECT moved.public_id FROM " + next +
      " moved JOIN main.person alive ON alive.id = moved.person_id WHERE " +
      range_predicate("moved.person_id", bounded) + ") AND NOT EXISTS (SELECT 1 FROM " + next +
      " same WHERE same.person_id = " + std::string(pair.stored) + ".person_id AND same.public_id = " +
      std::string(pair.stored) + ".public_id)";
  std::string equal = "kept.person_id = fresh.person_id";
  std::string update;
  std::string_view rest = columns;
  while (!rest.empty()) {
    const auto comma = rest.find(", ");
    const std::string column(rest.substr(0, comma));
    equal += " AND kept." + column + " IS fresh." + column;
    update += (update.empty() ? "" : ", ") + column + " = excluded." + column;
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 2);
  }
  const std::string upsert = "INSERT INTO " + stored + "(person_id, " + columns + ") SELECT person_id, " + columns +
                             " FROM " + next + " fresh WHERE " + range_predicate("fresh.person_id", bounded) +
                             " AND EXISTS (SELECT 1 FROM main.person alive WHERE alive.id = fresh.person_id)"
                             " AND NOT EXISTS (SELECT 1 FROM " + stored + " kept WHERE " + equal +
                             ") ON CONFLICT(person_id) DO UPDATE SET " + update;
  std::int64_t changed = 0;
  for (const std::string* sql : {&remove_gone, &free_public_ids, &upsert}) {
    auto n = run_counted(connection, *sql, cursor, end);
    if (!n) return fail(n.error());
    changed = saturating_add(changed, *n);
  }
  return changed;
}

// The stored state's revision when it claims this algorithm, else nothing.
StoreResult<std::optional<std::int64_t>> stored_state_revision(Connection& connection) {
  auto statement = connection.cached(
      "SELECT revision FROM main.contact_projection_state WHERE id = 'default' AND algorithm_version = ?1 "
      "AND membership_revision IS NOT NULL");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_int64(1, kContactProjectionAlgorithmVersion); !b) return fail(b.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{statement->column_int64(0)};
}

StoreStatus finish_contact_projection_apply(Connection& connection, const BuildRevision& build) {
  auto old_version = connection.cached("SELECT algorithm_version FROM main.contact_projection_state WHERE id = 'default'");
  if (!old_version) return fail(old_version.error());
  auto has_old = old_version->step();
  if (!has_old) return fail(has_old.error());
  const bool mark_mail_profiles = *has_old && old_version->column_int64(0) < 11;
  old_version->reset();
  if (mark_mail_profiles) {
    // Older versions counted mail differently; profiles built from them are redone.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (auto s = connection.execute(
            "INSERT OR IGNORE INTO person_profile_dirty(person_id, marked_at) SELECT DISTINCT aggregate.person_id, ?1 "
            "FROM person_channel_aggregate aggregate WHERE aggregate.channel = 'gmail_direct' "
            "AND EXISTS (SELECT 1 FROM person_profile profile WHERE profile.person_id = aggregate.person_id)",
            static_cast<std::int64_t>(now));
        !s)
      return s;
  }
  if (auto s = connection.exec("DELETE FROM main.contact_projection_state"); !s) return s;
  if (auto s = connection.execute(
          "INSERT INTO main.contact_projection_state(id, revision, algorithm_version, row_count, membership_revision) "
          "VALUES ('default', ?1, ?2, (SELECT COUNT(*) FROM main.contact_projection), ?3)",
          build.revision, kContactProjectionAlgorithmVersion, build.membership_revision);
      !s)
    return s;
  auto rows = connection.query_int64("SELECT row_count FROM main.contact_projection_state WHERE id = 'default'");
  if (!rows) return fail(rows.error());
  if (auto repaired = repair_contact_projection_counts(connection, *rows); !repaired) return fail(repaired.error());
  return {};
}

// One write transaction under the background writer. `body` returns false to
// end the refresh as current (a later build already landed).
enum class SliceOutcome : std::uint8_t { committed, not_acquired, superseded };

template <class Body>
StoreResult<SliceOutcome> write_transaction(const Store& store, Connection& connection, const CancelChain& cancel,
                                            ContactProjectionRefresh& out, Body&& body) {
  auto writer = try_acquire_background_writer(store, nullptr, cancel.tokens, "contact_projection");
  if (!writer) return fail(writer.error());
  if (!*writer) return SliceOutcome::not_acquired;
  const auto started = Clock::now();
  if (auto s = connection.exec("BEGIN IMMEDIATE"); !s) return fail(s.error());
  auto result = body();
  if (!result) {
    (void)connection.exec("ROLLBACK");
    return fail(result.error());
  }
  if (auto s = connection.exec("COMMIT"); !s) {
    (void)connection.exec("ROLLBACK");
    return fail(s.error());
  }
  out.write_time += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  return *result;
}

StoreResult<ProjectionRefreshStatus> apply_contact_projection(const Store& store, Connection& connection,
                                                              const BuildRevision& build, const CancelChain& cancel,
                                                              ContactProjectionRefresh& out) {
  auto slice_size = WriteSlice::create(kProjectionSliceStart, kProjectionSliceMin, kProjectionSliceMax);
  assert(slice_size);
  std::int64_t size = kProjectionSliceStart;
  std::int64_t cursor = INT64_MIN;
  bool first = true;
  for (;;) {
    std::optional<std::int64_t> end;
    const auto started = Clock::now();
    auto slice = write_transaction(store, connection, cancel, out, [&]() -> StoreResult<SliceOutcome> {
      auto stored = stored_state_revision(connection);
      if (!stored) return fail(stored.error());
      if (*stored && **stored > build.revision) return SliceOutcome::superseded;
      if (first) {
        // Readers must never take a half-applied projection for current.
        if (auto s = connection.exec(
                "UPDATE main.contact_projection_state SET revision = revision - 1 WHERE id = 'default' AND revision = "
                "(SELECT revision FROM main.contact_projection_revision WHERE id = 'default')");
            !s)
          return fail(s.error());
      }
      auto bound = slice_end(connection, cursor, size);
      if (!bound) return fail(bound.error());
      end = *bound;
      for (const auto& pair : kPairs) {
        auto n = apply_pair(connection, pair, cursor, end);
        if (!n) return fail(n.error());
      }
      return SliceOutcome::committed;
    });
    if (!slice) return fail(slice.error());
    if (*slice == SliceOutcome::not_acquired) return stop_status(cancel);
    if (*slice == SliceOutcome::superseded) return ProjectionRefreshStatus::current;
    first = false;
    ++out.slices;
    // The slice covers `size` persons whether or not their rows changed.
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();
    size = static_cast<std::int64_t>(adapt_write_slice(*slice_size, static_cast<std::uint64_t>(size),
                                                       static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed, 0)),
                                                       static_cast<std::uint64_t>(kDefaultWriteSliceTarget.count())));
    if (!end) break;
    if (cancel.fired() || store.cancel_requested()) return stop_status(cancel);
    cursor = *end;
  }
  auto closing = write_transaction(store, connection, cancel, out, [&]() -> StoreResult<SliceOutcome> {
    auto stored = stored_state_revision(connection);
    if (!stored) return fail(stored.error());
    if (*stored && **stored > build.revision) {
      if (auto s = connection.execute(
              "UPDATE main.contact_projection_state SET revision = ?1, membership_revision = "
              "MIN(membership_revision, ?2) WHERE id = 'default'",
              build.revision, build.membership_revision);
          !s)
        return fail(s.error());
      return SliceOutcome::committed;
    }
    if (auto s = apply_side_projections(connection); !s) return fail(s.error());
    if (auto s = finish_contact_projection_apply(connection, build); !s) return fail(s.error());
    return SliceOutcome::committed;
  });
  if (!closing) return fail(closing.error());
  if (*closing == SliceOutcome::not_acquired) return stop_status(cancel);
  return ProjectionRefreshStatus::applied;
}

StoreResult<ContactProjectionRefresh> refresh_on(const Store& store, Connection& connection,
                                                 const CancelChain& cancel) {
  ContactProjectionRefresh out;
  StopState stop{&store, &cancel};
  sqlite3_progress_handler(connection.handle(), 10000, &stop_requested, &stop);
  auto run = [&]() -> StoreResult<ProjectionRefreshStatus> {
    auto build = build_contact_projection_next(connection);
    if (!build) return fail(build.error());
    return apply_contact_projection(store, connection, *build, cancel, out);
  }();
  sqlite3_progress_handler(connection.handle(), 0, nullptr, nullptr);
  (void)drop_next_tables(connection);
  if (!run) {
    if (interrupted(run.error())) {
      out.status = stop_status(cancel);
      return out;
    }
    return fail(run.error());
  }
  out.status = *run;
  return out;
}

}  // namespace

StoreResult<ContactProjectionRefresh> refresh_contact_projection(const Store& store, const CancelChain& cancel) {
  if (store.read_only()) return fail(StoreErrorKind::invalid_selection);
  if (cancel.fired()) return ContactProjectionRefresh{ProjectionRefreshStatus::cancelled, {}, 0};
  if (store.cancel_requested()) return ContactProjectionRefresh{ProjectionRefreshStatus::yielded, {}, 0};
  {
    auto pooled = store.connection();
    if (!pooled) return fail(pooled.error());
    auto freshness = check_contact_projection_freshness(pooled->get());
    if (!freshness) return fail(freshness.error());
    if (*freshness == ProjectionFreshness::current) return ContactProjectionRefresh{};
  }
  const ConnectionPool* workspace = store.pool_ptr().get();
  if (!refresh_registry().try_begin(workspace)) {
    return ContactProjectionRefresh{ProjectionRefreshStatus::yielded, {}, 0};
  }
  struct EndRefresh {
    const ConnectionPool* workspace;
    ~EndRefresh() { refresh_registry().end(workspace); }
  } end_refresh{workspace};
  auto connection = store.open_connection();
  if (!connection) return fail(connection.error());
  return refresh_on(store, *connection, cancel);
}

StoreStatus rebuild_contact_projection(const Store& store, const CancelChain& cancel) {
  auto done = refresh_contact_projection(store, cancel);
  if (!done) return fail(done.error());
  if (done->status == ProjectionRefreshStatus::cancelled) return fail(StoreErrorKind::cancelled);
  return {};
}

StoreResult<std::int64_t> read_contact_projection_generation(Connection& connection) {
  return connection.query_int64(
      "SELECT COALESCE((SELECT generation FROM contact_projection_generation WHERE id = 1), 0)");
}

StoreResult<bool> repair_contact_projection_counts(Connection& connection, std::int64_t expected_rows) {
  auto sum = connection.query_int64("SELECT COALESCE(SUM(row_count), 0) FROM contact_projection_count");
  if (!sum) return fail(sum.error());
  if (*sum == expected_rows) return false;
  if (auto s = connection.exec("DELETE FROM contact_projection_count;"
                               "INSERT INTO contact_projection_count(tier, is_service, row_count) "
                               "SELECT tier, is_service, COUNT(*) FROM contact_projection GROUP BY tier, is_service");
      !s)
    return fail(s.error());
  return true;
}

}  // namespace velk::graph
