#include "velk-graph/src/storage/change_tracker.h"

#include <sqlite3.h>

#include "velk-graph/src/storage/change_domains.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/writer_gate/writer_gate.h"

namespace velk::graph {

// ---- publication ----

ChangeTracker::ChangeTracker(std::uint32_t notification_mask) : notification_mask_(notification_mask) {}

void ChangeTracker::publish(std::uint32_t bits, bool quiet) {
  if (bits == 0) return;
  for (int bit = 0; bit < 32; ++bit) {
    if (bits & (1u << bit)) counters_[static_cast<std::size_t>(bit)].fetch_add(1);
  }
  changed_.fetch_or(bits);
  last_change_ms_.store(now_unix_ms());
  sequence_.fetch_add(1);
  if (!quiet && (bits & notification_mask_) != 0) {
    {
      std::lock_guard lock(mutex_);
      wakeups_.fetch_add(1);
    }
    wake_.notify_all();
  }
}

std::uint32_t ChangeTracker::take_changed() { return changed_.exchange(0); }

std::uint64_t ChangeTracker::wait_for_wakeup(std::uint64_t seen_wakeups, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, timeout, [&] { return wakeups_.load() != seen_wakeups; });
  return wakeups_.load();
}

// ---- per-connection hooks ----

struct ChangeHookState {
  ChangeTrackingMode mode = ChangeTrackingMode::untracked;
  std::uint32_t mask = 0;
  std::atomic<std::uint32_t> pending{0};
  std::atomic<std::uint32_t> committed{0};
  std::shared_ptr<ChangeTracker> tracker;
  TableClassifierCache classifier;
};

void ChangeHookStateDeleter::operator()(ChangeHookState* state) const { delete state; }

ChangeHookStatePtr make_change_hook_state() { return ChangeHookStatePtr(new ChangeHookState()); }

ChangeTrackingMode change_tracking_mode(const ChangeHookState& state) { return state.mode; }
std::uint32_t change_tracking_mask(const ChangeHookState& state) { return state.mask; }

namespace {

RowValue read_value(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
      return RowValue::null();
    case SQLITE_INTEGER:
      return RowValue::integer(sqlite3_value_int64(value));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
      return RowValue::text(std::string_view(text ? text : "", static_cast<std::size_t>(sqlite3_value_bytes(value))));
    }
    default:
      return RowValue::other();
  }
}

class PreupdateRow final : public RowChange {
 public:
  PreupdateRow(sqlite3* db, int op) : db_(db), op_(op) {}
  Op op() const noexcept override {
    switch (op_) {
      case SQLITE_INSERT: return Op::insert;
      case SQLITE_UPDATE: return Op::update;
      case SQLITE_DELETE: return Op::del;
      default: return Op::other;
    }
  }
  std::optional<RowValue> old_value(int column) const noexcept override {
    if (op_ != SQLITE_UPDATE && op_ != SQLITE_DELETE) return std::nullopt;
    return read(column, &sqlite3_preupdate_old);
  }
  std::optional<RowValue> new_value(int column) const noexcept override {
    if (op_ != SQLITE_UPDATE && op_ != SQLITE_INSERT) return std::nullopt;
    return read(column, &sqlite3_preupdate_new);
  }

 private:
  using Reader = int (*)(sqlite3*, int, sqlite3_value**);
  std::optional<RowValue> read(int column, Reader reader) const noexcept {
    if (column < 0 || column >= sqlite3_preupdate_count(db_)) return std::nullopt;
    sqlite3_value* value = nullptr;
    if (reader(db_, column, &value) != SQLITE_OK || value == nullptr) return std::nullopt;
    return read_value(value);
  }
  sqlite3* db_;
  int op_;
};

void on_row_change(void* arg, sqlite3* db, int op, const char* db_name, const char* table, sqlite3_int64,
                   sqlite3_int64) {
  auto* state = static_cast<ChangeHookState*>(arg);
  PreupdateRow row(db, op);
  auto bits = note_table_change(state->classifier, db_name ? db_name : "", table ? table : "", row);
  if (bits != 0) state->pending.fetch_or(bits);
}

int on_commit(void* arg) {
  auto* state = static_cast<ChangeHookState*>(arg);
  std::uint32_t bits =
      state->mode == ChangeTrackingMode::per_row ? state->pending.exchange(0) : state->mask;
  if (bits != 0) state->committed.fetch_or(bits);
  return 0;  // let the commit proceed
}

void on_rollback(void* arg) {
  auto* state = static_cast<ChangeHookState*>(arg);
  state->pending.store(0);
  state->committed.store(0);
}

int on_wal_commit(void* arg, sqlite3* db, const char* db_name, int frames) {
  auto* state = static_cast<ChangeHookState*>(arg);
  if (db_name == nullptr || std::string_view(db_name) != "main") return SQLITE_OK;
  auto bits = state->committed.exchange(0);
  if (bits != 0 && state->tracker) {
    // A background writer's commit is recorded but wakes nobody: the owner's
    // views refresh on their own work, not on every background batch.
    state->tracker->publish(bits, current_thread_holds_background_gate_entry());
  }
  if (frames >= kCheckpointFrames) {
    sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
  return SQLITE_OK;
}

}  // namespace

void set_change_tracking(sqlite3* db, ChangeHookState& state, ChangeTrackingMode mode, std::uint32_t mask,
                         std::shared_ptr<ChangeTracker> tracker) {
  state.mode = mode;
  state.mask = mask;
  state.pending.store(0);
  state.committed.store(0);
  state.tracker = std::move(tracker);
  state.classifier = TableClassifierCache{};
  if (mode == ChangeTrackingMode::untracked) {
    sqlite3_preupdate_hook(db, nullptr, nullptr);
    sqlite3_commit_hook(db, nullptr, nullptr);
    sqlite3_rollback_hook(db, nullptr, nullptr);
    // Removing our log hook also removed the engine's automatic checkpoint;
    // put the engine's default back so the log cannot grow without bound.
    sqlite3_wal_autocheckpoint(db, kCheckpointFrames);
    return;
  }
  sqlite3_preupdate_hook(db, mode == ChangeTrackingMode::per_row ? &on_row_change : nullptr,
                         mode == ChangeTrackingMode::per_row ? &state : nullptr);
  sqlite3_commit_hook(db, &on_commit, &state);
  sqlite3_rollback_hook(db, &on_rollback, &state);
  sqlite3_wal_hook(db, &on_wal_commit, &state);
}

}  // namespace velk::graph
