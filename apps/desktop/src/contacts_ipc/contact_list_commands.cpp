#include "apps/desktop/src/contacts_ipc/contact_list_commands.h"

#include "apps/desktop/src/workspace/workspace_slot.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>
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
std::expected<std::uint64_t, CommandError> unsigned_field(const CommandCall& call, const nlohmann::json& query,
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

// A pooled connection for reading the list, after bringing a stale
// projection up to date; a refresh that gives way to the owner's writes
// leaves the list marked stale and never fails the read.
graph::StoreResult<graph::PooledConnection> listing_connection(const graph::Store& store) {
  if (!store.read_only()) (void)graph::refresh_contact_projection(store, {});
  return store.connection();
}

// The "query" object of the arguments, or an argument error.
std::expected<const nlohmann::json*, CommandError> query_argument(const CommandCall& call) {
  const auto& args = call.arguments;
  const auto query = args.is_object() ? args.find("query") : args.end();
  if (query == args.end() || !query->is_object()) {
    return std::unexpected(argument_error(call.name(), "query", "expected an object"));
  }
  return &*query;
}

// Runs `step(store)` on the blocking pool with the workspace store.
template <class Step>
void run_on_store(const CommandCall& call, Responder reply, Step step) {
  auto slot = call.state<WorkspaceSlot>();
  if (!slot) {
    reply.answer(std::unexpected(slot.error()));
    return;
  }
  // A copy of the open workspace's handle: the work keeps the workspace it
  // started on even if the slot is replaced meanwhile.
  auto store = (*slot)->current();
  if (!store) {
    reply.answer(std::unexpected(CommandError{"workspace_unavailable"}));
    return;
  }
  run_blocking(call, [store = std::move(*store), step = std::move(step)]() { return step(store); }, std::move(reply));
}

ReplyJson rows_json(const std::vector<graph::ContactListRow>& rows) {
  ReplyJson items = ReplyJson::array();
  for (const auto& row : rows) items.push_back(row_json(row));
  return items;
}

void list_contacts(CommandCall call, Responder reply) {
  const auto query = query_argument(call);
  const auto page = query ? unsigned_field(call, **query, "page") : std::unexpected(query.error());
  const auto page_size = page ? unsigned_field(call, **query, "pageSize") : page;
  if (!page_size) {
    reply.answer(std::unexpected(page_size.error()));
    return;
  }
  run_on_store(call, std::move(reply),
               [page = *page, page_size = *page_size](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
                 auto connection = listing_connection(store);
                 if (!connection) return std::unexpected(connection.error());
                 auto listed = graph::list_contact_page(**connection, page, page_size);
                 if (!listed) return std::unexpected(listed.error());
                 ReplyJson out = ReplyJson::object();
                 out["items"] = rows_json(listed->items);
                 out["total"] = listed->total;
                 out["page"] = listed->page;
                 out["pageSize"] = listed->page_size;
                 if (listed->stale) out["stale"] = true;
                 return out;
               });
}

constexpr std::size_t kRevisionMaxBytes = 128;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void list_contacts_window(CommandCall call, Responder reply) {
  const auto& args = call.arguments;
  const auto query = query_argument(call);
  const auto rows = query ? unsigned_field(call, args, "rows") : std::unexpected(query.error());
  if (!rows) {
    reply.answer(std::unexpected(rows.error()));
    return;
  }
  std::vector<std::string> shown;
  const auto shown_value = args.find("shown");
  if (shown_value == args.end() || !shown_value->is_array()) {
    reply.answer(std::unexpected(argument_error(call.name(), "shown", "expected a list of texts")));
    return;
  }
  for (const auto& id : *shown_value) {
    if (!id.is_string()) {
      reply.answer(std::unexpected(argument_error(call.name(), "shown", "expected a list of texts")));
      return;
    }
    shown.push_back(id.get<std::string>());
  }
  std::optional<std::string> if_unchanged;
  if (const auto given = args.find("ifUnchanged"); given != args.end() && !given->is_null()) {
    if (!given->is_string()) {
      reply.answer(std::unexpected(argument_error(call.name(), "ifUnchanged", "expected a text")));
      return;
    }
    if_unchanged = given->get<std::string>();
  }
  // The request key: the query with its keys in sorted order, the row count
  // and the shown ids, so the same request always hashes alike.
  const std::string key = "[" + nlohmann::json(**query).dump() + "," + std::to_string(*rows) + "," +
                          nlohmann::json(shown).dump() + "]";
  run_on_store(
      call, std::move(reply),
      [rows = *rows, shown = std::move(shown), if_unchanged = std::move(if_unchanged),
       key](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
        std::optional<std::string> revision;
        if (if_unchanged) {
          revision = graph::contact_list_revision(store, key, unix_now());
          if (revision && if_unchanged->size() <= kRevisionMaxBytes && *revision == *if_unchanged) {
            ReplyJson same = ReplyJson::object();
            same["unchanged"] = true;
            same["revision"] = *revision;
            return same;
          }
        }
        auto connection = listing_connection(store);
        if (!connection) return std::unexpected(connection.error());
        auto window = graph::list_contact_window(**connection, rows, shown);
        if (!window) return std::unexpected(window.error());
        ReplyJson out = ReplyJson::object();
        out["items"] = rows_json(window->items);
        out["total"] = window->total;
        if (window->stale) out["stale"] = true;
        out["withdrawn"] = window->withdrawn;
        if (revision) out["revision"] = *revision;
        return out;
      });
}

}  // namespace

ReplyJson contact_row_json(const graph::ContactListRow& row) { return row_json(row); }

void register_commands(CommandRegistry& registry) {
  (void)registry.add_body("list_contacts", list_contacts);
  (void)registry.add_body("list_contacts_window", list_contacts_window);
}

}  // namespace velk::desktop::contacts
