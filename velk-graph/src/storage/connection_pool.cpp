#include "velk-graph/src/storage/connection_pool.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <exception>
#include <vector>

#include "velk-graph/src/storage/open_connection.h"
#include "velk-graph/src/storage/sql_functions.h"

namespace velk::graph {
namespace {

// The gate counter holds the number of users; closing adds a large negative
// bias so the users stay countable while the gate reads as closed.
constexpr std::int64_t kClosedBias = -(std::int64_t{1} << 62);

constexpr std::string_view kStateQuery =
    "SELECT (SELECT COUNT(*) FROM temp.sqlite_master),"
    " foreign_keys.foreign_keys, query_only.query_only, secure_delete.secure_delete,"
    " cache_size.cache_size, temp_store.temp_store,"
    " ignore_check_constraints.ignore_check_constraints, trusted_schema.trusted_schema,"
    " recursive_triggers.recursive_triggers, automatic_index.automatic_index,"
    " defer_foreign_keys.defer_foreign_keys, synchronous.synchronous"
    " FROM pragma_foreign_keys AS foreign_keys, pragma_query_only AS query_only,"
    " pragma_secure_delete AS secure_delete, pragma_cache_size AS cache_size,"
    " pragma_temp_store AS temp_store,"
    " pragma_ignore_check_constraints AS ignore_check_constraints,"
    " pragma_trusted_schema AS trusted_schema, pragma_recursive_triggers AS recursive_triggers,"
    " pragma_automatic_index AS automatic_index, pragma_defer_foreign_keys AS defer_foreign_keys,"
    " pragma_synchronous AS synchronous";

std::uint64_t micros_since(std::chrono::steady_clock::time_point start) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, us.count()));
}

}  // namespace

std::optional<FileIdentity> file_identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

StoreResult<ConnectionBaseline> run_state_query(Connection& conn, Statement& stmt) {
  ConnectionBaseline state;
  for (int i = 2; sqlite3_db_name(conn.handle(), i) != nullptr; ++i) ++state.attached;
  auto row = stmt.step();
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreError::from_engine(SQLITE_ERROR, "connection state query returned no row"));
  state.temp_objects = stmt.column_int64(0);
  state.functions = static_cast<std::int64_t>(function_registrations(conn.handle()));
  for (int i = 0; i < kBaselinePragmaCount; ++i) state.pragmas[static_cast<std::size_t>(i)] = stmt.column_int64(1 + i);
  stmt.reset();
  return state;
}

StoreResult<ConnectionBaseline> read_entry_state(PoolEntry& entry) {
  if (!entry.state_query) {
    auto stmt = entry.conn.prepare(kStateQuery);
    if (!stmt) return fail(stmt.error());
    entry.state_query = std::move(*stmt);
  }
  return run_state_query(entry.conn, entry.state_query);
}

}  // namespace

StoreResult<ConnectionBaseline> read_connection_state(Connection& conn) {
  auto stmt = conn.prepare(kStateQuery);
  if (!stmt) return fail(stmt.error());
  return run_state_query(conn, *stmt);
}

std::shared_ptr<std::atomic<std::int64_t>> make_pool_gate() { return std::make_shared<std::atomic<std::int64_t>>(0); }

std::shared_ptr<std::atomic<std::size_t>> make_max_idle(std::size_t value) {
  return std::make_shared<std::atomic<std::size_t>>(value);
}

// ---- CachePermit ----

CachePermit::~CachePermit() {
  if (pool_) pool_->give_back_cache_permit();
}

StoreResult<bool> reserve_large_cache(std::unique_ptr<CachePermit>& slot, ConnectionPool& pool, Connection& conn,
                                      std::int64_t size_kib) {
  if (!slot) {
    if (!pool.try_take_cache_permit()) return false;
    slot = std::make_unique<CachePermit>(pool.shared_from_this());
  }
  // A negative cache size is a size in KiB. The value is an integer we
  // format ourselves, never outside text.
  if (auto s = conn.exec("PRAGMA cache_size = " + std::to_string(-size_kib)); !s) return fail(s.error());
  return true;
}

// ---- PooledConnection ----

PooledConnection::PooledConnection(std::unique_ptr<PoolEntry> entry, std::shared_ptr<ConnectionPool> pool)
    : entry_(std::move(entry)), pool_(std::move(pool)), uncaught_at_checkout_(std::uncaught_exceptions()) {}

PooledConnection::~PooledConnection() { give_back(); }

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    give_back();
    entry_ = std::move(other.entry_);
    pool_ = std::move(other.pool_);
    uncaught_at_checkout_ = other.uncaught_at_checkout_;
  }
  return *this;
}

void PooledConnection::give_back() {
  if (!entry_ || !pool_) return;
  bool unwinding = std::uncaught_exceptions() > uncaught_at_checkout_;
  pool_->give_back(std::move(entry_), unwinding);
  pool_.reset();
}

// ---- ConnectionPool ----

ConnectionPool::ConnectionPool(Settings settings)
    : settings_(std::move(settings)),
      gate_(settings_.gate ? settings_.gate : make_pool_gate()),
      max_idle_(settings_.max_idle ? settings_.max_idle : make_max_idle(0)) {}

ConnectionPool::~ConnectionPool() = default;

bool ConnectionPool::enter_gate() {
  auto value = gate_->load();
  for (;;) {
    if (value < 0) return false;
    if (gate_->compare_exchange_weak(value, value + 1)) return true;
  }
}

void ConnectionPool::leave_gate() { gate_->fetch_sub(1); }

StoreResult<StoreUse> ConnectionPool::acquire_use() {
  if (!enter_gate()) return fail(StoreErrorKind::busy);
  return StoreUse(gate_);
}

void ConnectionPool::close_gate() {
  auto value = gate_->load();
  while (value >= 0 && !gate_->compare_exchange_weak(value, value + kClosedBias)) {
  }
}

void ConnectionPool::reopen_gate() {
  auto value = gate_->load();
  while (value < 0 && !gate_->compare_exchange_weak(value, value - kClosedBias)) {
  }
}

bool ConnectionPool::gate_closed() const { return gate_->load() < 0; }

std::int64_t ConnectionPool::gate_users() const {
  auto value = gate_->load();
  return value < 0 ? value - kClosedBias : value;
}

StoreGenerations ConnectionPool::generations() const {
  std::lock_guard lock(idle_mutex_);
  return {generation_.load(), retired_.load()};
}

CancellationToken ConnectionPool::work_token() {
  std::lock_guard lock(idle_mutex_);
  if (!token_) token_ = std::make_shared<std::atomic<bool>>(false);
  return token_;
}

PoolStatistics ConnectionPool::statistics() const {
  PoolStatistics s;
  s.reuses = reuses_.load();
  s.opens_started = opens_started_.load();
  s.opens_completed = opens_completed_.load();
  s.open_time_us = open_time_us_.load();
  for (int i = 0; i < kDiscardReasonCount; ++i) s.discards[static_cast<std::size_t>(i)] = discards_[static_cast<std::size_t>(i)].load();
  s.checked_out = checked_out_.load();
  s.peak_checked_out = peak_checked_out_.load();
  return s;
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(idle_mutex_);
  return idle_.size();
}

bool ConnectionPool::try_take_cache_permit() {
  int in_use = cache_permits_in_use_.load();
  while (in_use < kCachePermitLimit) {
    if (cache_permits_in_use_.compare_exchange_weak(in_use, in_use + 1)) return true;
  }
  return false;
}

void ConnectionPool::give_back_cache_permit() { cache_permits_in_use_.fetch_sub(1); }

ChangeTrackingMode ConnectionPool::default_mode() const {
  return settings_.change_tracker ? ChangeTrackingMode::per_row : ChangeTrackingMode::untracked;
}

void ConnectionPool::discard(std::unique_ptr<PoolEntry> entry, DiscardReason reason) {
  discards_[static_cast<std::size_t>(reason)].fetch_add(1);
  entry.reset();  // closes the engine connection
}

StoreResult<PooledConnection> ConnectionPool::checkout(const Opener& open, ChangeTrackingMode mode,
                                                       std::uint32_t mask) {
  if (!enter_gate()) return fail(StoreErrorKind::busy);
  auto now = std::chrono::steady_clock::now();
  std::unique_ptr<PoolEntry> entry;
  if (max_idle_->load() > 0) {
    std::vector<std::pair<std::unique_ptr<PoolEntry>, DiscardReason>> dropped;
    // Read before the idle list is locked: a file-system call inside the lock
    // would make every concurrent checkout and return queue behind it.
    const auto current = settings_.file_identity ? settings_.file_identity : file_identity_of(settings_.path);
    {
      std::lock_guard lock(idle_mutex_);
      if (retired_.load() != 0) {
        for (auto& e : idle_) dropped.emplace_back(std::move(e), DiscardReason::retired);
        idle_.clear();
      }
      while (!idle_.empty()) {
        auto candidate = std::move(idle_.back());
        idle_.pop_back();
        if (candidate->generation != generation_.load()) {
          dropped.emplace_back(std::move(candidate), DiscardReason::stale_generation);
        } else if (now - candidate->returned_at >= kIdleLimit) {
          dropped.emplace_back(std::move(candidate), DiscardReason::idle_too_long);
        } else if (!candidate->identity || !current || *candidate->identity != *current) {
          dropped.emplace_back(std::move(candidate), DiscardReason::other_file);
        } else {
          entry = std::move(candidate);
          break;
        }
      }
      while (!idle_.empty() && now - idle_.front()->returned_at >= kIdleLimit) {
        dropped.emplace_back(std::move(idle_.front()), DiscardReason::idle_too_long);
        idle_.pop_front();
      }
    }
    for (auto& [e, reason] : dropped) discard(std::move(e), reason);
  }

  if (!entry) {
    opens_started_.fetch_add(1);
    auto started = std::chrono::steady_clock::now();
    auto conn = open();
    if (!conn) {
      leave_gate();
      return fail(conn.error());
    }
    if (auto s = register_affect_source_digest(conn->handle()); !s) {
      leave_gate();
      return fail(s.error());
    }
    opens_completed_.fetch_add(1);
    open_time_us_.fetch_add(micros_since(started));
    entry = std::make_unique<PoolEntry>();
    entry->conn = std::move(*conn);
    // The identity is read after the open: a new file exists only now.
    entry->identity = settings_.file_identity ? settings_.file_identity : file_identity_of(settings_.path);
    entry->generation = generation_.load();
    auto baseline = read_entry_state(*entry);
    if (!baseline) {
      leave_gate();
      return fail(baseline.error());
    }
    entry->baseline = *baseline;
    set_change_tracking(entry->conn.handle(), *entry->hooks, mode, mask, settings_.change_tracker);
  } else {
    reuses_.fetch_add(1);
    auto have = change_tracking_mode(*entry->hooks);
    bool differs = have != mode || (mode == ChangeTrackingMode::fixed_mask && change_tracking_mask(*entry->hooks) != mask);
    if (differs) set_change_tracking(entry->conn.handle(), *entry->hooks, mode, mask, settings_.change_tracker);
  }

  auto out = checked_out_.fetch_add(1) + 1;
  auto peak = peak_checked_out_.load();
  while (out > peak && !peak_checked_out_.compare_exchange_weak(peak, out)) {
  }
  return PooledConnection(std::move(entry), shared_from_this());
}

bool ConnectionPool::reset_for_reuse(PoolEntry& entry) {
  Connection& conn = entry.conn;
  conn.flush_statement_cache();
  if (!conn.set_busy_timeout_ms(kBusyTimeoutMs)) return false;
  if (conn.has_running_statement()) return false;
  auto mode = default_mode();
  if (change_tracking_mode(*entry.hooks) != mode || change_tracking_mask(*entry.hooks) != 0) {
    set_change_tracking(conn.handle(), *entry.hooks, mode, 0, settings_.change_tracker);
  }
  if (!conn.autocommit()) return false;

  auto state = read_entry_state(entry);
  if (!state) return false;
  if (state->temp_objects != 0 || state->attached != 0 || state->functions != entry.baseline.functions) return false;
  if (state->pragmas == entry.baseline.pragmas) return true;
  for (std::size_t i = 0; i < kBaselinePragmas.size(); ++i) {
    if (state->pragmas[i] == entry.baseline.pragmas[i]) continue;
    // Names come from the fixed list above; values are integers.
    auto sql = "PRAGMA " + std::string(kBaselinePragmas[i]) + " = " + std::to_string(entry.baseline.pragmas[i]);
    if (!conn.exec(sql)) return false;
  }
  auto again = read_entry_state(entry);
  return again && again->pragmas == entry.baseline.pragmas;
}

void ConnectionPool::give_back(std::unique_ptr<PoolEntry> entry, bool unwinding) {
  checked_out_.fetch_sub(1);
  struct GateExit {
    ConnectionPool* pool;
    ~GateExit() { pool->leave_gate(); }
  } gate_exit{this};

  if (unwinding) return discard(std::move(entry), DiscardReason::reset_failed);
  if (gate_closed()) return discard(std::move(entry), DiscardReason::pool_closed);
  if (retired_.load() != 0) return discard(std::move(entry), DiscardReason::retired);
  if (entry->generation != generation_.load()) return discard(std::move(entry), DiscardReason::stale_generation);
  if (max_idle_->load() == 0) {
    std::deque<std::unique_ptr<PoolEntry>> all;
    {
      std::lock_guard lock(idle_mutex_);
      all.swap(idle_);
    }
    discard(std::move(entry), DiscardReason::no_room);
    for (auto& e : all) discard(std::move(e), DiscardReason::no_room);
    return;
  }
  if (!reset_for_reuse(*entry)) return discard(std::move(entry), DiscardReason::reset_failed);

  std::vector<std::pair<std::unique_ptr<PoolEntry>, DiscardReason>> dropped;
  {
    std::lock_guard lock(idle_mutex_);
    auto now = std::chrono::steady_clock::now();
    while (!idle_.empty() && now - idle_.front()->returned_at >= kIdleLimit) {
      dropped.emplace_back(std::move(idle_.front()), DiscardReason::idle_too_long);
      idle_.pop_front();
    }
    auto limit = max_idle_->load();
    while (idle_.size() > limit) {
      dropped.emplace_back(std::move(idle_.front()), DiscardReason::no_room);
      idle_.pop_front();
    }
    if (gate_closed()) {
      dropped.emplace_back(std::move(entry), DiscardReason::pool_closed);
    } else if (retired_.load() != 0) {
      dropped.emplace_back(std::move(entry), DiscardReason::retired);
    } else if (entry->generation != generation_.load()) {
      dropped.emplace_back(std::move(entry), DiscardReason::stale_generation);
    } else if (idle_.size() >= limit) {
      dropped.emplace_back(std::move(entry), DiscardReason::no_room);
    } else {
      entry->returned_at = now;
      idle_.push_back(std::move(entry));
    }
  }
  for (auto& [e, reason] : dropped) discard(std::move(e), reason);
}

void ConnectionPool::close_idle() {
  std::deque<std::unique_ptr<PoolEntry>> all;
  {
    std::lock_guard lock(idle_mutex_);
    all.swap(idle_);
  }
  for (auto& e : all) discard(std::move(e), DiscardReason::pool_closed);
}

void ConnectionPool::invalidate() {
  std::deque<std::unique_ptr<PoolEntry>> all;
  {
    std::lock_guard lock(idle_mutex_);
    if (token_) {
      token_->store(true);
      token_.reset();
    }
    retired_.fetch_add(1);
    generation_.fetch_add(1);
    all.swap(idle_);
  }
  for (auto& e : all) discard(std::move(e), DiscardReason::retired);
}

}  // namespace velk::graph
