#pragma once
// The inner chain of schema creation: 39 idempotent members run in a fixed
// order when the touch-event tables are created. Some are ensure members that
// also run at every open of a current file; running them here as well makes
// a new file end exactly like an upgraded one. The order matters: later
// members rebuild or widen what earlier ones create.
#include <span>
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

struct InnerChainMember {
  // 1 to 39, in chain order.
  int position;
  std::string_view name;
  // Whether the runner's ensure chain also runs this member at every open.
  bool also_at_open;
  StoreStatus (*run)(Connection& connection);
};

// An ensure member that reports whether it changed something, with that
// report dropped: inside creation nothing looks at it.
template <StoreResult<bool> (*Ensure)(Connection&)>
StoreStatus without_change_report(Connection& connection) {
  if (auto changed = Ensure(connection); !changed) return fail(changed.error());
  return {};
}

// The members in chain order.
std::span<const InnerChainMember> inner_chain_members();

// Runs `members` in the given order, stopping at the first failure, which is
// returned unchanged. Never begins, commits or rolls back.
StoreStatus run_inner_chain_members(Connection& connection, std::span<const InnerChainMember> members);

// The fixed chain: `run_inner_chain_members` over `inner_chain_members()`.
StoreStatus run_inner_chain(Connection& connection);

}  // namespace velk::graph::schema
