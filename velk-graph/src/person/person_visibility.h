#pragma once
// The owner's hiding and showing of a person, kept as immutable events on
// the person's owner card so that the decision follows the card through
// merges, splits and undos; the walk that finds a hiding that reached a
// person through splits; and the two repairs that keep the owner's hiding
// and card bindings alive when a source account goes away. Everything runs
// inside the caller's write transaction.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

enum class VisibilityReason : std::uint8_t { deceased = 0, lost_contact = 1, not_relevant = 2, do_not_contact = 3, other = 4 };
std::string_view visibility_reason_text(VisibilityReason reason);
std::optional<VisibilityReason> parse_visibility_reason(std::string_view text);

struct HiddenVisibility {
  VisibilityReason reason = VisibilityReason::other;
  std::optional<std::string> note;
};

// Hidden with a reason (and an optional note of 1 to 512 bytes), or shown
// when `hidden` is absent. A showing always outranks a hiding inherited
// through a split.
StoreStatus set_person_visibility(Connection& connection, std::int64_t person_id,
                                  const std::optional<HiddenVisibility>& hidden, std::int64_t now);

struct InheritedVisibility {
  VisibilityReason reason = VisibilityReason::other;
  std::int64_t event_created_at = 0;
  std::int64_t event_id = 0;        // 0 when the walk gave up deep in the lineage
  std::int64_t effective_time = 0;  // when the hiding reached the person
  bool operator==(const InheritedVisibility&) const = default;
};

inline constexpr int kMaxVisibilityLineageRounds = 16;

// The hiding a person inherited through the splits that made it; the
// persons the walk passed through are added to `sources`.
StoreResult<std::optional<InheritedVisibility>> inherited_person_visibility(Connection& connection,
                                                                           std::int64_t person_id,
                                                                           std::set<std::int64_t>& sources);

// Before a Telegram account leaves: hidings only its persons' lineage carried
// are put on a card of their own.
StoreStatus preserve_hidden_before_account_leave(Connection& connection, std::int64_t telegram_account_id,
                                                 std::int64_t now);

// After a source account was deleted: the owner's denials, hidings and card
// anchors are made whole again.
StoreStatus restore_owner_state_after_account_delete(Connection& connection, std::int64_t now);

}  // namespace velk::graph
