#pragma once
// Shared pieces of the search commands: reading typed fields of a query
// argument, running a store step for the open workspace, and the message
// evidence record every search answer carries.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_reply.h"
#include "apps/desktop/src/dispatch/command_run.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "apps/desktop/src/workspace/workspace_slot.h"
#include "velk-graph/src/evidence/message_evidence_search.h"

namespace velk::desktop::people_search {

// Reads the fields of one query object; the first refusal is kept and
// every later read answers nothing.
class FieldReader {
 public:
  FieldReader(std::string_view command, std::string_view argument, const nlohmann::json& object)
      : command_(command), argument_(argument), object_(object) {}

  std::string text(std::string_view key);
  std::optional<std::string> optional_text(std::string_view key);
  // A JSON integer in 0..2^bits-1: no fraction, no sign.
  std::uint64_t unsigned_integer(std::string_view key, int bits = 64);
  std::optional<std::int64_t> optional_signed(std::string_view key);
  bool boolean(std::string_view key);
  const nlohmann::json* value(std::string_view key, bool required);

  void refuse(std::string_view key, std::string_view message);
  const std::optional<CommandError>& error() const { return error_; }

 private:
  std::string_view command_;
  std::string_view argument_;
  const nlohmann::json& object_;
  std::optional<CommandError> error_;
};

// A query given as an array of values in `keys` order becomes the object
// with those keys; an object is copied. Anything else is nothing.
std::optional<nlohmann::json> query_object(const nlohmann::json& query, std::initializer_list<std::string_view> keys);

// Runs `step(store)` on the blocking pool with the open workspace's store.
// Without one the answer is "workspace_unavailable"; a workspace replaced
// while the step ran answers "workspace_locked".
template <class Step>
void run_on_workspace(const CommandCall& call, Responder reply, Step step) {
  // No workspace slot (a set-up that ended in recovery) means no open
  // workspace, as for a closed one.
  auto slot = call.state<WorkspaceSlot>();
  if (!slot) {
    reply.answer(std::unexpected(CommandError{"workspace_unavailable"}));
    return;
  }
  auto store = (*slot)->current();
  if (!store) {
    reply.answer(std::unexpected(CommandError{"workspace_unavailable"}));
    return;
  }
  run_blocking(
      call,
      [slot = *slot, store = std::move(*store), step = std::move(step)]() -> std::expected<ReplyJson, CommandError> {
        auto outcome = step(store);
        if (!slot->holds(store)) return std::unexpected(CommandError{"workspace_locked"});
        if (!outcome) return std::unexpected(command_error_of(outcome.error()));
        return std::move(*outcome);
      },
      std::move(reply));
}

// The `EvidenceHit` record of one message.
ReplyJson evidence_hit_json(const graph::evidence::EvidenceMessageRow& row);

}  // namespace velk::desktop::people_search
