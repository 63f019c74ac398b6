#include "apps/desktop/src/contacts_ipc/contact_list_commands.h"

#include "apps/desktop/src/workspace/workspace_slot.h"

#include <array>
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
#include "velk-graph/src/people_search/contact_facets.h"
#include "velk-graph/src/storage/connection_pool.h"
#include "velk-graph/src/storage/store.h"

namespace velk::desktop::contacts {

namespace {

constexpr std::size_t kRevisionMaxBytes = 128;

ReplyJson row_json(const graph::ContactListRow& row) {
  ReplyJson out = ReplyJson::object();
  out["identityId"] = row.public_id;
  out["externalId"] = row.external_id;
  out["label"] = row.label;
  out["tier"] = row.tier;
  if (const auto tags = graph::contactability_tags(row.contactability); !tags.empty()) {
    ReplyJson list = ReplyJson::array();
    for (const auto tag : tags) list.push_back(std::string(tag));
    out["contactability"] = std::move(list);
  }
  ReplyJson metrics = ReplyJson::object();
  metrics["directMessageCount"] = row.direct_count;
  metrics["groupMessageCount"] = row.group_count;
  metrics["sharedGroupCount"] = row.shared_group_count;
  metrics["ownerActiveSharedGroupCount"] = row.owner_active_group_count;
  if (row.last_interaction_at) metrics["lastInteractionAt"] = *row.last_interaction_at;
  metrics["relationshipScore"] = std::isfinite(row.strength) ? ReplyJson(row.strength) : ReplyJson(nullptr);
  out["metrics"] = std::move(metrics);
  out["derivedStale"] = row.derived_stale;
  if (row.owner) {
    static constexpr std::array<std::string_view, 4> kCloseness{"inner", "close", "acquaintance", "distant"};
    ReplyJson owner = ReplyJson::object();
    owner["closeness"] = row.owner->closeness && *row.owner->closeness < kCloseness.size()
                             ? ReplyJson(std::string(kCloseness[*row.owner->closeness]))
                             : ReplyJson(nullptr);
    owner["spheresMask"] = row.owner->spheres_mask;
    owner["hidden"] = row.owner->hidden;
    owner["cardOnly"] = row.owner->manual_only;
    out["ownerState"] = std::move(owner);
  }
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

// The "query" argument read as the owner's contact list query, or an
// argument error naming the member that could not be read.
std::expected<graph::OwnerContactListQuery, CommandError> query_argument(const CommandCall& call) {
  const auto& args = call.arguments;
  const auto query = args.is_object() ? args.find("query") : args.end();
  if (query == args.end() || !query->is_object()) {
    return std::unexpected(argument_error(call.name(), "query", "expected an object"));
  }
  auto read = graph::read_owner_contact_list_query(*query);
  if (!read) return std::unexpected(argument_error(call.name(), "query", read.error()));
  return std::move(*read);
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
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
  auto query = query_argument(call);
  if (!query) {
    reply.answer(std::unexpected(query.error()));
    return;
  }
  run_on_store(call, std::move(reply),
               [owner = std::move(*query)](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
                 auto connection = listing_connection(store);
                 if (!connection) return std::unexpected(connection.error());
                 const graph::ContactListQuery normalized = graph::normalize_owner_query(owner);
                 auto listed = graph::list_contact_page(**connection, normalized, unix_now());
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

// The optional "ifUnchanged" text, or an argument error.
std::expected<std::optional<std::string>, CommandError> if_unchanged_argument(const CommandCall& call) {
  const auto& args = call.arguments;
  const auto given = args.is_object() ? args.find("ifUnchanged") : args.end();
  if (given == args.end() || given->is_null()) return std::optional<std::string>{};
  if (!given->is_string()) return std::unexpected(argument_error(call.name(), "ifUnchanged", "expected a text"));
  return std::optional<std::string>{given->get<std::string>()};
}

struct Revision {
  std::optional<std::string> text;
  bool unchanged = false;
};

// The revision of `key`, computed only when the caller sent one to compare;
// "unchanged" when it equals the one sent (at most 128 bytes, byte for byte).
Revision current_revision(const graph::Store& store, const std::optional<std::string>& if_unchanged,
                          const std::optional<std::string>& key) {
  Revision out;
  if (!if_unchanged || !key) return out;
  out.text = graph::contact_list_revision(store, *key, unix_now());
  out.unchanged = out.text && if_unchanged->size() <= kRevisionMaxBytes && *out.text == *if_unchanged;
  return out;
}

ReplyJson unchanged_answer(const std::string& revision) {
  ReplyJson same = ReplyJson::object();
  same["unchanged"] = true;
  same["revision"] = revision;
  return same;
}

void list_contacts_window(CommandCall call, Responder reply) {
  const auto& args = call.arguments;
  auto query = query_argument(call);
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
  auto if_unchanged = if_unchanged_argument(call);
  if (!if_unchanged) {
    reply.answer(std::unexpected(if_unchanged.error()));
    return;
  }
  // The request key: the canonical query key, the row count and the shown
  // ids, so the same request always hashes alike. A query without a key
  // simply gets no revision.
  std::optional<std::string> key;
  if (auto query_key = graph::build_contact_list_key(*query)) {
    key = "[" + *query_key + "," + std::to_string(*rows) + "," + nlohmann::json(shown).dump() + "]";
  }
  run_on_store(
      call, std::move(reply),
      [owner = std::move(*query), rows = *rows, shown = std::move(shown), if_unchanged = std::move(*if_unchanged),
       key = std::move(key)](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
        const auto revision = current_revision(store, if_unchanged, key);
        if (revision.unchanged) return unchanged_answer(*revision.text);
        auto connection = listing_connection(store);
        if (!connection) return std::unexpected(connection.error());
        const graph::ContactListQuery normalized = graph::normalize_owner_query(owner);
        auto window = graph::list_contact_window(**connection, normalized, rows, shown, unix_now());
        if (!window) return std::unexpected(window.error());
        ReplyJson out = ReplyJson::object();
        out["items"] = rows_json(window->items);
        out["total"] = window->total;
        if (window->stale) out["stale"] = true;
        out["withdrawn"] = window->withdrawn;
        if (revision.text) out["revision"] = *revision.text;
        return out;
      });
}

ReplyJson facet_counts_json(const graph::ContactFacetCounts& counts) {
  ReplyJson out = ReplyJson::object();
  out["total"] = counts.total;
  auto facet = [&](std::string_view name) {
    ReplyJson values = ReplyJson::object();
    for (const auto& [facet_name, list] : counts.facets) {
      if (facet_name != name) continue;
      for (const auto& value : list) {
        // The frequent contacts appear only when there are some.
        if (value.name == "frequent_contacts" && value.count == 0) continue;
        values[value.name] = value.count;
      }
    }
    out[std::string(name)] = std::move(values);
  };
  auto entries = [&](std::string_view name, const std::vector<graph::FacetEntry>& list) {
    ReplyJson items = ReplyJson::array();
    for (const auto& entry : list) {
      ReplyJson item = ReplyJson::object();
      item["value"] = entry.value;
      item["label"] = entry.label;
      item["count"] = entry.count;
      items.push_back(std::move(item));
    }
    out[std::string(name)] = std::move(items);
  };
  for (const auto name : {"tier", "preset", "spheres", "closeness", "channels", "lastSignal", "visibility",
                          "temperature", "roles", "industries", "sources"}) {
    facet(name);
  }
  entries("organizations", counts.organizations);
  entries("topics", counts.topics);
  facet("telegram");
  facet("apple");
  ReplyJson tags = ReplyJson::array();
  for (const auto& [id, count] : counts.tags) {
    ReplyJson tag = ReplyJson::object();
    tag["id"] = id;
    tag["count"] = count;
    tags.push_back(std::move(tag));
  }
  out["tags"] = std::move(tags);
  facet("spheresNone");
  facet("subjects");
  out["stale"] = counts.stale;
  return out;
}

void contact_facet_counts(CommandCall call, Responder reply) {
  auto query = query_argument(call);
  if (!query) {
    reply.answer(std::unexpected(query.error()));
    return;
  }
  auto if_unchanged = if_unchanged_argument(call);
  if (!if_unchanged) {
    reply.answer(std::unexpected(if_unchanged.error()));
    return;
  }
  // The key is the query key alone, so it never equals a window's key.
  std::optional<std::string> key;
  if (auto query_key = graph::build_contact_list_key(*query)) key = std::move(*query_key);
  run_on_store(call, std::move(reply),
               [owner = std::move(*query), if_unchanged = std::move(*if_unchanged),
                key = std::move(key)](const graph::Store& store) -> graph::StoreResult<ReplyJson> {
                 const auto revision = current_revision(store, if_unchanged, key);
                 if (revision.unchanged) return unchanged_answer(*revision.text);
                 auto connection = listing_connection(store);
                 if (!connection) return std::unexpected(connection.error());
                 auto counts =
                     graph::count_contact_facets(**connection, graph::normalize_owner_query(owner), unix_now());
                 if (!counts) return std::unexpected(counts.error());
                 ReplyJson out = facet_counts_json(*counts);
                 if (revision.text) out["revision"] = *revision.text;
                 return out;
               });
}

}  // namespace

ReplyJson contact_row_json(const graph::ContactListRow& row) { return row_json(row); }

void register_commands(CommandRegistry& registry) {
  (void)registry.add_body("contact_facet_counts", contact_facet_counts);
  (void)registry.add_body("list_contacts", list_contacts);
  (void)registry.add_body("list_contacts_window", list_contacts_window);
}

}  // namespace velk::desktop::contacts
