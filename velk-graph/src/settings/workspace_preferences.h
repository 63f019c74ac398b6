#pragma once
// The owner-wide settings kept in the single "default" rows of the workspace:
// the preferences row with every visible task route, the two switches of
// automatic merging, the owner's consent for hosted context-memory analysis
// and the parse of agent permission rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/settings/task_route.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

enum class Theme : std::uint8_t {
  system = 0,
  dark = 1,
  light = 2,
};

struct WorkspacePreferences {
  std::string full_name;
  std::string email;
  std::string role;
  std::string telegram_url;
  std::string linkedin_url;
  std::string x_url;
  std::string website_url;
  std::string language;
  Theme theme = Theme::system;
  std::uint64_t max_cpu_cores = 0;
  std::uint64_t max_memory_percent = 0;
  std::uint64_t max_parallel_tasks = 0;
  std::uint64_t max_model_storage_bytes = 0;
  std::int64_t updated_at = 0;
  bool soft_personal_enabled = false;
  std::vector<TaskRoute> task_routes;
  bool operator==(const WorkspacePreferences&) const = default;
};

// Reads the preferences row and the routes the owner sees, in row order:
// "query_parse" is always shown as editable, and the fixed version-2 context
// and mail routes are left out. A missing row is "database_error", as is a
// route engine outside the known set. Runs inside a caller's transaction too.
StoreResult<WorkspacePreferences> read_workspace_preferences(Connection& connection);

// The same on a pooled connection of the store.
StoreResult<WorkspacePreferences> load_workspace_preferences(const Store& store);

// Sets the switch of automatic model-assisted merging. True when the value
// changed; setting the value it already has touches nothing, not even
// `updated_at`.
StoreResult<bool> set_model_merge_enabled(Connection& connection, bool enabled);
StoreResult<bool> read_model_merge_enabled(Connection& connection);
StoreResult<bool> read_rule_merge_enabled(Connection& connection);

enum class ConsentOrigin : std::uint8_t {
  velk_cloud_preset = 0,
  data_settings = 1,
};

enum class ConsentScope : std::uint8_t {
  personal = 0,
  personal_with_intros = 1,
  personal_with_corridors = 2,
  participating_with_all_corridors = 3,
  participating_groups = 4,
};

inline constexpr std::uint8_t kMaxConsentBand = 4;

std::string_view consent_origin_text(ConsentOrigin origin);
std::string_view consent_scope_text(ConsentScope scope);

// Inside the caller's transaction: stores the hosted context-memory consent.
// Combinations the consent table refuses are skipped, not written: "data
// settings" with either corridor scope, and a cloud preset other than band 1
// with all corridors. An unchanged consent keeps its revision; a change
// raises it by one. A band above 4 is "invalid_selection".
StoreStatus upsert_band_consent(Connection& connection, std::optional<std::uint8_t> band, ConsentOrigin origin,
                                ConsentScope scope);

// Lowercase hexadecimal SHA-256 of "context-consent-slice.v1:<text>:<band>:<scope>".
// A caller about to change the consent compares the token it was given with
// a fresh one, so that a consent changed meanwhile is not overwritten.
std::string consent_slice_token(std::string_view text, std::uint8_t band, ConsentScope scope);

enum class AgentPermissionRule : std::uint8_t {
  ask = 0,
  always_thread = 1,
  always = 2,
  owner_only = 3,
  suggest = 4,
};

// Exact match of "ask", "always_thread", "always", "owner_only", "suggest".
std::optional<AgentPermissionRule> parse_agent_permission_rule(std::string_view text);

}  // namespace velk::graph
