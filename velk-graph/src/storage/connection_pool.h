#pragma once
// The pool of engine connections shared by every clone of a store: LIFO reuse
// of idle connections, a baseline state restored on every return, generations
// that invalidation bumps, and statistics.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "velk-graph/src/storage/change_tracker.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity_of(const std::filesystem::path& path);

inline constexpr int kBaselinePragmaCount = 11;
// The pragmas restored on return, in the order they are compared and restored.
inline constexpr std::array<std::string_view, kBaselinePragmaCount> kBaselinePragmas = {
    "foreign_keys",   "query_only",         "secure_delete",   "cache_size",
    "temp_store",     "ignore_check_constraints", "trusted_schema", "recursive_triggers",
    "automatic_index", "defer_foreign_keys", "synchronous"};

struct ConnectionBaseline {
  std::int64_t temp_objects = 0;
  std::int64_t functions = 0;  // registrations made through the store (function_registrations)
  std::array<std::int64_t, kBaselinePragmaCount> pragmas{};
  int attached = 0;
  bool operator==(const ConnectionBaseline&) const = default;
};
StoreResult<ConnectionBaseline> read_connection_state(Connection& conn);

enum class DiscardReason : std::uint8_t {
  no_room = 0,
  stale_generation = 1,
  retired = 2,
  idle_too_long = 3,
  other_file = 4,
  pool_closed = 5,
  reset_failed = 6,
};
inline constexpr int kDiscardReasonCount = 7;

struct PoolStatistics {
  std::uint64_t reuses = 0;
  std::uint64_t opens_started = 0;
  std::uint64_t opens_completed = 0;
  std::uint64_t open_time_us = 0;
  std::array<std::uint64_t, kDiscardReasonCount> discards{};
  std::uint64_t checked_out = 0;
  std::uint64_t peak_checked_out = 0;
};

// The pair read together by work that must not outlive an invalidation.
struct StoreGenerations {
  std::uint64_t generation = 0;
  std::uint64_t retired = 0;
  bool operator==(const StoreGenerations&) const = default;
};

inline constexpr std::chrono::seconds kIdleLimit{60};
inline constexpr int kCachePermitLimit = 2;

class ConnectionPool;

// One engine connection with what the pool keeps about it.
struct PoolEntry {
  // The engine's hooks point at this state, and closing a connection inside
  // a transaction runs the rollback hook: declared before `conn` so it is
  // destroyed after the connection is closed.
  ChangeHookStatePtr hooks = make_change_hook_state();
  Connection conn;
  // The pool's own state query, kept prepared across returns (planning it
  // is most of what a return would otherwise cost). Declared after `conn`
  // so it is finalized first.
  Statement state_query;
  std::optional<FileIdentity> identity;
  ConnectionBaseline baseline;
  std::uint64_t generation = 0;
  std::chrono::steady_clock::time_point returned_at{};
};

// At most two connections of a pool hold an enlarged page cache at once.
class CachePermit {
 public:
  explicit CachePermit(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
  ~CachePermit();
  CachePermit(const CachePermit&) = delete;
  CachePermit& operator=(const CachePermit&) = delete;

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

// A checked-out connection. Must not be used by two threads at once; goes
// back to the pool (or is closed) when dropped.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(std::unique_ptr<PoolEntry> entry, std::shared_ptr<ConnectionPool> pool);
  ~PooledConnection();
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  Connection& operator*() const { return entry_->conn; }
  Connection* operator->() const { return &entry_->conn; }
  Connection& get() const { return entry_->conn; }
  std::uint64_t generation() const { return entry_->generation; }
  const ConnectionBaseline& baseline() const { return entry_->baseline; }
  ConnectionPool& pool() const { return *pool_; }

 private:
  void give_back();
  std::unique_ptr<PoolEntry> entry_;
  std::shared_ptr<ConnectionPool> pool_;
  int uncaught_at_checkout_ = 0;
};

// A cancellation token of work in flight: set when the pool is invalidated.
using CancellationToken = std::shared_ptr<std::atomic<bool>>;

// One use of an open store, held by work that runs on a connection of its
// own; given back when dropped. No use is granted once the gate is closed.
class StoreUse {
 public:
  explicit StoreUse(std::shared_ptr<std::atomic<std::int64_t>> gate) : gate_(std::move(gate)) {}
  ~StoreUse() {
    if (gate_) gate_->fetch_sub(1);
  }
  StoreUse(StoreUse&& other) noexcept = default;
  StoreUse& operator=(StoreUse&&) = delete;
  StoreUse(const StoreUse&) = delete;
  StoreUse& operator=(const StoreUse&) = delete;

 private:
  std::shared_ptr<std::atomic<std::int64_t>> gate_;
};

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  using Opener = std::function<StoreResult<Connection>()>;

  struct Settings {
    std::shared_ptr<std::atomic<std::int64_t>> gate;        // shared with read-only siblings
    std::shared_ptr<std::atomic<std::size_t>> max_idle;     // shared with read-only siblings
    std::optional<FileIdentity> file_identity;
    std::shared_ptr<ChangeTracker> change_tracker;
    std::filesystem::path path;
  };
  explicit ConnectionPool(Settings settings);
  ~ConnectionPool();

  // Checkout: gate, LIFO reuse of a fresh-enough idle connection of this
  // generation and file, else `open` (+ `after_open`, baseline read). The
  // connection is switched to the requested tracking mode.
  StoreResult<PooledConnection> checkout(const Opener& open, ChangeTrackingMode mode, std::uint32_t mask);

  // Closes every idle connection, bumps the generations and signals the
  // token of work in flight; every connection out now is closed on return.
  void invalidate();

  // Closes every idle connection (counted as "pool closed") without
  // invalidating: connections out now come back as usual, and work that
  // captured the generations or the token carries on.
  void close_idle();

  // The gate: closed while a reset or restore runs.
  void close_gate();
  void reopen_gate();
  bool gate_closed() const;
  // Users currently inside the gate (checked-out connections).
  std::int64_t gate_users() const;
  // One use for a dedicated connection; "busy" once the gate is closed.
  StoreResult<StoreUse> acquire_use();

  StoreGenerations generations() const;
  CancellationToken work_token();
  PoolStatistics statistics() const;
  std::size_t idle_count() const;
  std::size_t max_idle() const { return max_idle_->load(); }
  void set_max_idle(std::size_t value) { max_idle_->store(value); }
  const std::shared_ptr<ChangeTracker>& change_tracker() const { return settings_.change_tracker; }
  const Settings& settings() const { return settings_; }

  // The enlarged page cache of one checkout (see `reserve_large_cache`).
  bool try_take_cache_permit();
  void give_back_cache_permit();
  int cache_permits_in_use() const { return cache_permits_in_use_.load(); }

 private:
  friend class PooledConnection;
  void give_back(std::unique_ptr<PoolEntry> entry, bool unwinding);
  bool reset_for_reuse(PoolEntry& entry);
  void discard(std::unique_ptr<PoolEntry> entry, DiscardReason reason);
  bool enter_gate();
  void leave_gate();
  ChangeTrackingMode default_mode() const;

  Settings settings_;
  std::shared_ptr<std::atomic<std::int64_t>> gate_;
  std::shared_ptr<std::atomic<std::size_t>> max_idle_;
  mutable std::mutex idle_mutex_;
  std::deque<std::unique_ptr<PoolEntry>> idle_;  // oldest first
  CancellationToken token_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::uint64_t> retired_{0};
  std::atomic<int> cache_permits_in_use_{0};

  std::atomic<std::uint64_t> reuses_{0};
  std::atomic<std::uint64_t> opens_started_{0};
  std::atomic<std::uint64_t> opens_completed_{0};
  std::atomic<std::uint64_t> open_time_us_{0};
  std::array<std::atomic<std::uint64_t>, kDiscardReasonCount> discards_{};
  std::atomic<std::uint64_t> checked_out_{0};
  std::atomic<std::uint64_t> peak_checked_out_{0};
};

// Makes the pool gate counter and max-idle setting of a new pool.
std::shared_ptr<std::atomic<std::int64_t>> make_pool_gate();
std::shared_ptr<std::atomic<std::size_t>> make_max_idle(std::size_t value);

// Gives the connection an enlarged page cache of `size_kib` for this checkout
// when a permit is free (true), else changes nothing (false).
StoreResult<bool> reserve_large_cache(std::unique_ptr<CachePermit>& slot, ConnectionPool& pool,
                                      Connection& conn, std::int64_t size_kib);

}  // namespace velk::graph
