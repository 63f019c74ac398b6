#include "velk-graph/src/settings/task_routes.h"

#include <algorithm>
#include <vector>

#include "velk-graph/src/settings/task_route_revision.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::string_view kAgentTaskKind = "agent";
constexpr std::string_view kAgentTurnTaskKind = "agent_turn";
constexpr std::string_view kQueryParseTaskKind = "query_parse";
constexpr std::uint64_t kRevisionMask = (std::uint64_t{1} << 53) - 1;

// Kinds whose local default is the generative model: switching them back
// from the hosted route returns them to their default row (`updated_at` 0).
constexpr std::array<std::string_view, 7> kLocalModelDefaultKinds = {
    "t2", "t5", "t7", "goal", "context_extract", "context_verify", "context_resolve"};

bool contains(std::span<const std::string_view> list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Unicode White_Space code points.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length in bytes of the UTF-8 sequence a lead byte starts; 0 for a byte
// that cannot lead one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

char32_t decode(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (bytes.size() == 1) return lead;
  char32_t c = lead & (0xFF >> (bytes.size() + 1));
  for (std::size_t i = 1; i < bytes.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  return c;
}

// Trims Unicode white space from both ends; stops at bytes that are not
// well-formed UTF-8 rather than guessing.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(text.front()));
    if (n == 0 || n > text.size() || !is_white_space(decode(text.substr(0, n)))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = sequence_length(static_cast<unsigned char>(text[start]));
    if (n == 0 || start + n != text.size() || !is_white_space(decode(text.substr(start)))) break;
    text.remove_suffix(n);
  }
  return text;
}

bool model_id_is_valid(const std::string& model_id) {
  return model_id.size() <= kMaxTaskRouteModelIdBytes && !trim_white_space(model_id).empty();
}

bool route_is_valid(const TaskRoute& route) { return route.editable && model_id_is_valid(route.model_id); }

std::uint64_t reduce_revision(std::uint64_t revision) {
  revision &= kRevisionMask;
  return revision == 0 ? 1 : revision;
}

StoreStatus ensure_revision(Connection& conn, std::uint64_t expected) {
  auto current = task_route_revision(conn);
  if (!current) return fail(current.error());
  if (reduce_revision(*current) != reduce_revision(expected)) {
    return fail(StoreError::with_detail(StoreErrorKind::ai_execution_stale, "TaskRoutesMoved",
                                        "the task routes changed since they were read"));
  }
  return {};
}

StoreError no_route_changed() {
  return StoreError::with_detail(StoreErrorKind::invalid_selection, "TaskRouteNotEditable",
                                 "the task route does not exist or cannot be changed");
}

Store deadline_store(const Store& store) { return store.with_writer_wait(WriterWaitMode::deadline); }

WriteOptions owner_write_options() {
  WriteOptions options;
  options.deadline_budget = kOwnerWriteBudget;
  return options;
}

// Writes one route's engine and trimmed model; true when its editable row changed.
StoreResult<bool> write_route(Connection& conn, const TaskRoute& route, std::int64_t now) {
  auto run = conn.execute(
      "UPDATE settings_task_route SET engine=?1,model_id=?2,updated_at=?3 WHERE task_kind=?4 AND editable=1",
      task_engine_text(route.engine), trim_white_space(route.model_id), now, route.task_kind);
  if (!run) return fail(run.error());
  return conn.changes() == 1;
}

StoreResult<WorkspacePreferences> follow_agent_and_read(Connection& conn, std::int64_t now) {
  if (auto aligned = schema::align_agent_turn_route(conn, now); !aligned) return fail(aligned.error());
  return read_workspace_preferences(conn);
}

StoreStatus switch_agent_route(Connection& conn, bool hosted, std::int64_t now) {
  if (hosted) {
    return conn.execute(
        "UPDATE settings_task_route SET engine='velk_cloud',model_id='velk:agent_turn',updated_at=?1 "
        "WHERE task_kind='agent' AND editable=1 AND engine<>'velk_cloud'",
        now);
  }
  return conn.execute(
      "UPDATE settings_task_route SET engine='local',model_id=?1,updated_at=?2 "
      "WHERE task_kind='agent' AND editable=1 AND engine='velk_cloud'",
      schema::kLocalGenerativeModel, now);
}

StoreStatus switch_route(Connection& conn, const HostedRouteChoice& choice, std::int64_t now) {
  const std::string& kind = choice.task_kind;
  if (kind == kAgentTurnTaskKind) {
    if (auto s = switch_agent_route(conn, choice.use_hosted, now); !s) return s;
    return schema::align_agent_turn_route(conn, now);
  }
  const bool fixed_allowed = kind == kQueryParseTaskKind;
  auto exists = conn.query_bool(
      "SELECT EXISTS(SELECT 1 FROM settings_task_route WHERE task_kind=?1 AND (editable=1 OR ?2))", kind,
      fixed_allowed);
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(no_route_changed());
  if (choice.use_hosted) {
    return conn.execute(
        "UPDATE settings_task_route SET engine='velk_cloud',model_id=?1,updated_at=?2 "
        "WHERE task_kind=?3 AND (editable=1 OR ?4) AND engine<>'velk_cloud'",
        *hosted_model_id(kind), now, kind, fixed_allowed);
  }
  if (contains(kLocalModelDefaultKinds, kind)) {
    return conn.execute(
        "UPDATE settings_task_route SET engine='local',model_id=?1,updated_at=0 "
        "WHERE task_kind=?2 AND editable=1 AND engine='velk_cloud'",
        schema::kLocalGenerativeModel, kind);
  }
  return conn.execute(
      "UPDATE settings_task_route SET engine='local',model_id=?1,updated_at=?2 "
      "WHERE task_kind=?3 AND (editable=1 OR ?4) AND engine='velk_cloud'",
      schema::kOnDeviceModel, now, kind, fixed_allowed);
}

template <class Item, class KindOf>
bool has_repeated_kind(std::span<const Item> items, KindOf kind_of) {
  std::vector<std::string_view> kinds;
  kinds.reserve(items.size());
  for (const auto& item : items) kinds.push_back(kind_of(item));
  std::sort(kinds.begin(), kinds.end());
  return std::adjacent_find(kinds.begin(), kinds.end()) != kinds.end();
}

bool routes_are_valid(std::span<const TaskRoute> routes) {
  if (routes.empty() || routes.size() > kMaxTaskRouteChanges) return false;
  for (const auto& route : routes) {
    if (!route_is_valid(route)) return false;
    if (route.task_kind != kAgentTaskKind && !is_hosted_task_kind(route.task_kind)) return false;
  }
  // A second "agent" route is a repeated kind.
  return !has_repeated_kind(routes, [](const TaskRoute& r) { return std::string_view(r.task_kind); });
}

bool choices_are_valid(std::span<const HostedRouteChoice> choices) {
  if (choices.empty() || choices.size() > kMaxTaskRouteChanges) return false;
  for (const auto& choice : choices) {
    if (!is_hosted_task_kind(choice.task_kind)) return false;
  }
  return !has_repeated_kind(choices, [](const HostedRouteChoice& c) { return std::string_view(c.task_kind); });
}

}  // namespace

bool is_hosted_task_kind(std::string_view task_kind) { return contains(kHostedTaskKinds, task_kind); }

std::optional<std::string> hosted_model_id(std::string_view task_kind) {
  if (task_kind == kAgentTaskKind) return "velk:agent_turn";
  if (!is_hosted_task_kind(task_kind)) return std::nullopt;
  return "velk:" + std::string(task_kind);
}

StoreResult<WorkspacePreferences> replace_task_routes(const Store& store, std::uint64_t expected_revision,
                                                      std::span<const TaskRoute> routes) {
  if (!routes_are_valid(routes)) return fail(StoreErrorKind::invalid_selection);
  return store_write(deadline_store(store), owner_write_options(),
                     [&](Connection& conn) -> StoreResult<WorkspacePreferences> {
                       if (auto fresh = ensure_revision(conn, expected_revision); !fresh) return fail(fresh.error());
                       const std::int64_t now = unix_now_secs();
                       for (const auto& route : routes) {
                         auto changed = write_route(conn, route, now);
                         if (!changed) return fail(changed.error());
                         if (!*changed) return fail(no_route_changed());
                       }
                       return follow_agent_and_read(conn, now);
                     });
}

StoreResult<WorkspacePreferences> update_task_route(const Store& store, const TaskRoute& route,
                                                    std::optional<std::uint64_t> expected_revision) {
  if (expected_revision) return replace_task_routes(store, *expected_revision, std::span(&route, 1));
  if (!route_is_valid(route)) return fail(StoreErrorKind::invalid_selection);
  // The update, the "agent_turn" follow-up and the read share one
  // transaction, so no reader sees the two agent routes apart.
  return store_write(deadline_store(store), owner_write_options(),
                     [&](Connection& conn) -> StoreResult<WorkspacePreferences> {
                       const std::int64_t now = unix_now_secs();
                       auto changed = write_route(conn, route, now);
                       if (!changed) return fail(changed.error());
                       if (!*changed) return fail(no_route_changed());
                       return follow_agent_and_read(conn, now);
                     });
}

StoreResult<WorkspacePreferences> apply_hosted_route_choice(const Store& store,
                                                            std::span<const HostedRouteChoice> choices,
                                                            std::uint64_t expected_revision,
                                                            bool set_hosted_consent) {
  if (!choices_are_valid(choices)) return fail(StoreErrorKind::invalid_selection);
  return store_write(deadline_store(store), owner_write_options(),
                     [&](Connection& conn) -> StoreResult<WorkspacePreferences> {
                       if (auto fresh = ensure_revision(conn, expected_revision); !fresh) return fail(fresh.error());
                       const std::int64_t now = unix_now_secs();
                       for (const auto& choice : choices) {
                         if (auto s = switch_route(conn, choice, now); !s) return fail(s.error());
                       }
                       if (set_hosted_consent) {
                         if (auto s = upsert_band_consent(conn, std::uint8_t{1}, ConsentOrigin::velk_cloud_preset,
                                                          ConsentScope::participating_with_all_corridors);
                             !s) {
                           return fail(s.error());
                         }
                       }
                       return follow_agent_and_read(conn, now);
                     });
}

}  // namespace velk::graph
