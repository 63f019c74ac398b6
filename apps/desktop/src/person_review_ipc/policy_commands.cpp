#include "apps/desktop/src/person_review_ipc/policy_commands.h"

#include <memory>
#include <string_view>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/command_run.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "velk-graph/src/identity_store/rule_switch.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop::person_review {

namespace {

using graph::PolicyRule;

graph::StoreResult<ReplyJson> status_reply(const graph::StoreResult<graph::RuleSwitchState>& state) {
  if (!state) return std::unexpected(state.error());
  ReplyJson reply = ReplyJson::object();
  reply["enabled"] = state->enabled;
  reply["remainingSystemLinks"] = state->open_system_links;
  return reply;
}

// Runs `step(store)` on the blocking pool with the workspace store.
template <class Step>
void run_on_store(const CommandCall& call, Responder reply, Step step) {
  auto store = call.state<graph::Store>();
  if (!store) {
    reply.answer(std::unexpected(store.error()));
    return;
  }
  run_blocking(call, [store = *store, step = std::move(step)]() { return step(*store); }, std::move(reply));
}

CommandBody read_switch(PolicyRule rule) {
  return [rule](CommandCall call, Responder reply) {
    run_on_store(call, std::move(reply), [rule](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
      auto connection = store.connection();
      if (!connection) return std::unexpected(connection.error());
      return status_reply(graph::load_rule_switch_state(**connection, rule));
    });
  };
}

CommandBody set_switch(PolicyRule rule) {
  return [rule](CommandCall call, Responder reply) {
    const auto found = call.arguments.is_object() ? call.arguments.find("enabled") : call.arguments.end();
    if (found == call.arguments.end() || !found->is_boolean()) {
      reply.answer(std::unexpected(argument_error(call.name(), "enabled", "expected a boolean")));
      return;
    }
    const bool enabled = found->get<bool>();
    run_on_store(call, std::move(reply),
                 [rule, enabled](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
                   return status_reply(graph::set_identity_rule_switch(store, rule, enabled));
                 });
  };
}

}  // namespace

void register_commands(CommandRegistry& registry) {
  (void)registry.add_body("identity_address_book_policy", read_switch(PolicyRule::address_book_card));
  (void)registry.add_body("identity_email_name_policy", read_switch(PolicyRule::email_name));
  (void)registry.add_body("identity_set_address_book_policy", set_switch(PolicyRule::address_book_card));
  (void)registry.add_body("identity_set_email_name_policy", set_switch(PolicyRule::email_name));
}

}  // namespace velk::desktop::person_review
