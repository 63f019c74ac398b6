#include "apps/desktop/src/contacts_ipc/contact_list_commands.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "apps/desktop/src/dispatch/command_call.h"
#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/command_run.h"
#include "apps/desktop/src/dispatch/responder.h"
#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop::contacts {

namespace {

ReplyJson row_json(const graph::ContactListRow& row) {
  ReplyJson out = ReplyJson::object();
  out["identityId"] = row.public_id;
  out["externalId"] = row.external_id;
  out["label"] = row.label;
  out["tier"] = row.tier;
  ReplyJson metrics = ReplyJson::object();
  metrics["directMessageCount"] = row.direct_count;
  metrics["groupMessageCount"] = row.group_count;
  metrics["sharedGroupCount"] = row.shared_group_count;
  metrics["ownerActiveSharedGroupCount"] = row.owner_active_group_count;
  if (row.last_interaction_at) metrics["lastInteractionAt"] = *row.last_interaction_at;
  metrics["relationshipScore"] = std::isfinite(row.strength) ? ReplyJson(row.strength) : ReplyJson(nullptr);
  out["metrics"] = std::move(metrics);
  out["derivedStale"] = row.derived_stale;
  if (row.is_service) out["isService"] = true;
  return out;
}

// The unsigned integer under `key` of the query object, or an argument error.
std::expected<std::uint64_t, CommandError> unsigned_field(const CommandCall& call, const ReplyJson& query,
                                                          std::string_view key) {
  const auto found = query.find(key);
  const bool unsigned_value =
      found != query.end() && (found->is_number_unsigned() ||
                               (found->is_number_integer() && found->get<std::int64_t>() >= 0));
  if (!unsigned_value) {
    return std::unexpected(argument_error(call.name(), key, "expected an unsigned integer"));
  }
  return found->get<std::uint64_t>();
}

void list_contacts(CommandCall call, Responder reply) {
  const auto query = call.arguments.is_object() ? call.arguments.find("query") : call.arguments.end();
  if (query == call.arguments.end() || !query->is_object()) {
    reply.answer(std::unexpected(argument_error(call.name(), "query", "expected an object")));
    return;
  }
  const auto page = unsigned_field(call, *query, "page");
  const auto page_size = page ? unsigned_field(call, *query, "pageSize") : page;
  if (!page || !page_size) {
    reply.answer(std::unexpected(page ? page_size.error() : page.error()));
    return;
  }
  auto store = call.state<graph::Store>();
  if (!store) {
    reply.answer(std::unexpected(store.error()));
    return;
  }
  run_blocking(
      call,
      [store = *store, page = *page, page_size = *page_size]() -> graph::StoreResult<ReplyJson> {
        // A refresh that gives way to the owner's writes leaves the list
        // marked stale; it never fails the read.
        if (!store->read_only()) (void)graph::refresh_contact_projection(*store, {});
        auto connection = store->connection();
        if (!connection) return std::unexpected(connection.error());
        auto listed = graph::list_contact_page(**connection, page, page_size);
        if (!listed) return std::unexpected(listed.error());
        ReplyJson out = ReplyJson::object();
        ReplyJson items = ReplyJson::array();
        for (const auto& row : listed->items) items.push_back(row_json(row));
        out["items"] = std::move(items);
        out["total"] = listed->total;
        out["page"] = listed->page;
        out["pageSize"] = listed->page_size;
        if (listed->stale) out["stale"] = true;
        return out;
      },
      std::move(reply));
}

}  // namespace

void register_commands(CommandRegistry& registry) { (void)registry.add_body("list_contacts", list_contacts); }

}  // namespace velk::desktop::contacts
