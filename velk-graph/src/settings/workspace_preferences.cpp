#include "velk-graph/src/settings/workspace_preferences.h"

#include <openssl/evp.h>

#include <array>
#include <string>

#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

constexpr std::string_view kPreferencesRow =
    "SELECT full_name, email, role, telegram_url, linkedin_url, x_url, website_url, language, theme, "
    "max_cpu_cores, max_memory_percent, max_parallel_tasks, max_model_storage_bytes, updated_at, "
    "soft_personal_enabled FROM workspace_preferences WHERE id = 'default'";

constexpr std::string_view kRouteRows =
    "SELECT task_kind, engine, model_id, editable FROM settings_task_route ORDER BY rowid";

// Fixed routes of the version-2 pipelines: never shown to the owner.
constexpr std::array<std::string_view, 4> kHiddenTaskKinds = {"context_extract_v2", "context_verify_v2",
                                                              "context_resolve_v2", "mail_thread_v2"};

// Query parsing can always be switched between the hosted route and the
// local model, whatever its stored flag says.
constexpr std::string_view kAlwaysEditableTaskKind = "query_parse";

constexpr std::array<std::string_view, 2> kOriginTexts = {"velk_cloud_preset", "data_settings"};
constexpr std::array<std::string_view, 5> kScopeTexts = {"personal", "personal_with_intros",
                                                         "personal_with_corridors",
                                                         "participating_with_all_corridors", "participating_groups"};
constexpr std::array<std::string_view, 5> kPermissionRuleTexts = {"ask", "always_thread", "always", "owner_only",
                                                                  "suggest"};

bool is_hidden_task_kind(std::string_view kind) {
  for (auto hidden : kHiddenTaskKinds) {
    if (hidden == kind) return true;
  }
  return false;
}

Theme theme_of(std::string_view text) {
  if (text == "dark") return Theme::dark;
  if (text == "light") return Theme::light;
  return Theme::system;
}

StoreError unknown_engine() {
  return StoreError::with_detail(StoreErrorKind::database_error, "UnknownTaskEngine",
                                 "a task route names an unknown engine");
}

StoreResult<std::vector<TaskRoute>> read_visible_routes(Connection& connection) {
  auto stmt = connection.cached(kRouteRows);
  if (!stmt) return fail(stmt.error());
  std::vector<TaskRoute> routes;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto kind = row_columns::text(*stmt, 0);
    if (!kind) return fail(kind.error());
    if (is_hidden_task_kind(*kind)) continue;
    auto engine_text = row_columns::text(*stmt, 1);
    if (!engine_text) return fail(engine_text.error());
    auto engine = parse_task_engine(*engine_text);
    if (!engine) return fail(unknown_engine());
    auto model = row_columns::text(*stmt, 2);
    if (!model) return fail(model.error());
    auto editable = row_columns::flag(*stmt, 3);
    if (!editable) return fail(editable.error());
    const bool shown_editable = *editable || *kind == kAlwaysEditableTaskKind;
    routes.push_back(TaskRoute{std::move(*kind), *engine, std::move(*model), shown_editable});
  }
  return routes;
}

StoreResult<WorkspacePreferences> read_preferences_row(Connection& connection) {
  auto stmt = connection.query_row(kPreferencesRow);
  if (!stmt) return fail(stmt.error());
  WorkspacePreferences prefs;
  std::string* texts[] = {&prefs.full_name,    &prefs.email, &prefs.role,        &prefs.telegram_url,
                          &prefs.linkedin_url, &prefs.x_url, &prefs.website_url, &prefs.language};
  int column = 0;
  for (auto* target : texts) {
    auto text = row_columns::text(*stmt, column++);
    if (!text) return fail(text.error());
    *target = std::move(*text);
  }
  auto theme = row_columns::text(*stmt, column++);
  if (!theme) return fail(theme.error());
  prefs.theme = theme_of(*theme);
  std::uint64_t* limits[] = {&prefs.max_cpu_cores, &prefs.max_memory_percent, &prefs.max_parallel_tasks,
                             &prefs.max_model_storage_bytes};
  for (auto* target : limits) {
    auto value = row_columns::count(*stmt, column++);
    if (!value) return fail(value.error());
    *target = *value;
  }
  auto updated_at = row_columns::int64(*stmt, column++);
  if (!updated_at) return fail(updated_at.error());
  prefs.updated_at = *updated_at;
  auto soft_personal = row_columns::flag(*stmt, column++);
  if (!soft_personal) return fail(soft_personal.error());
  prefs.soft_personal_enabled = *soft_personal;
  return prefs;
}

}  // namespace

StoreResult<WorkspacePreferences> read_workspace_preferences(Connection& connection) {
  auto prefs = read_preferences_row(connection);
  if (!prefs) return fail(prefs.error());
  auto routes = read_visible_routes(connection);
  if (!routes) return fail(routes.error());
  prefs->task_routes = std::move(*routes);
  return prefs;
}

StoreResult<WorkspacePreferences> load_workspace_preferences(const Store& store) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  return read_workspace_preferences(conn->get());
}

StoreResult<bool> set_model_merge_enabled(Connection& connection, bool enabled) {
  auto run = connection.execute(
      "UPDATE workspace_preferences SET model_merge_enabled=?1,updated_at=?2 "
      "WHERE id='default' AND model_merge_enabled<>?1",
      enabled, unix_now_secs());
  if (!run) return fail(run.error());
  return connection.changes() > 0;
}

StoreResult<bool> read_model_merge_enabled(Connection& connection) {
  return connection.query_bool("SELECT model_merge_enabled FROM workspace_preferences WHERE id='default'");
}

StoreResult<bool> read_rule_merge_enabled(Connection& connection) {
  return connection.query_bool("SELECT rule_merge_enabled FROM workspace_preferences WHERE id='default'");
}

std::string_view consent_origin_text(ConsentOrigin origin) {
  return kOriginTexts.at(static_cast<std::size_t>(origin));
}

std::string_view consent_scope_text(ConsentScope scope) { return kScopeTexts.at(static_cast<std::size_t>(scope)); }

StoreStatus upsert_band_consent(Connection& connection, std::optional<std::uint8_t> band, ConsentOrigin origin,
                                ConsentScope scope) {
  if (band && *band > kMaxConsentBand) return fail(StoreErrorKind::invalid_selection);
  const bool corridor_scope =
      scope == ConsentScope::personal_with_corridors || scope == ConsentScope::participating_with_all_corridors;
  // The consent table refuses these combinations; they are skipped so that a
  // preset or a settings change never fails on them.
  if (origin == ConsentOrigin::data_settings && corridor_scope) return {};
  if (origin == ConsentOrigin::velk_cloud_preset &&
      !(band == std::uint8_t{1} && scope == ConsentScope::participating_with_all_corridors)) {
    return {};
  }
  std::optional<std::int64_t> band_value;
  if (band) band_value = *band;
  return connection.execute(
      "INSERT INTO settings_context_memory_band_consent(id,band,origin,revision,scope) "
      "VALUES('default',?1,?2,1,?3) ON CONFLICT(id) DO UPDATE SET band=excluded.band,origin=excluded.origin, "
      "revision=revision+1,scope=excluded.scope "
      "WHERE band IS NOT excluded.band OR origin<>excluded.origin OR scope<>excluded.scope",
      band_value, consent_origin_text(origin), consent_scope_text(scope));
}

std::string consent_slice_token(std::string_view text, std::uint8_t band, ConsentScope scope) {
  std::string input = "context-consent-slice.v1:";
  input.append(text);
  input.push_back(':');
  input.append(std::to_string(band));
  input.push_back(':');
  input.append(consent_scope_text(scope));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  std::string hex;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return hex;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

std::optional<AgentPermissionRule> parse_agent_permission_rule(std::string_view text) {
  for (std::size_t i = 0; i < kPermissionRuleTexts.size(); ++i) {
    if (kPermissionRuleTexts[i] == text) return static_cast<AgentPermissionRule>(i);
  }
  return std::nullopt;
}

}  // namespace velk::graph
