#include "apps/desktop/src/setup/lock_settings.h"

namespace velk::desktop {

graph::StoreStatus read_lock_settings(const graph::Store& store, SecurityRuntime& lock_state) {
  auto conn = store.connection();
  if (!conn) return std::unexpected(conn.error());
  auto statement =
      conn->get().prepare("SELECT enhanced_lock_enabled, auto_lock_minutes FROM workspace_security WHERE id = 'default'");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  bool enabled = false;
  std::uint32_t minutes = kDefaultAutoLockMinutes;
  if (*row) {
    enabled = statement->column_int64(0) == 1;
    const std::int64_t stored = statement->column_int64(1);
    if (stored == 5 || stored == 15 || stored == 30) minutes = static_cast<std::uint32_t>(stored);
  }
  lock_state.with_state([&](SecurityState& state) {
    state.enabled = enabled;
    state.auto_lock_minutes = minutes;
    state.locked = enabled;
    state.add_revision();
  });
  return {};
}

}  // namespace velk::desktop
