#include "velk-graph/src/storage/circle_storage_validation.h"

#include <array>
#include <string_view>

namespace velk::graph {
namespace {

// Each query answers 1 when some row breaks a rule.
constexpr std::array<std::string_view, 6> kViolations = {
    // A backup copy has every link removed.
    "SELECT EXISTS(SELECT 1 FROM circle_invite_binding WHERE invite_url IS NOT NULL)",
    // The scope triple: each part 1 to 128 bytes.
    "SELECT EXISTS(SELECT 1 FROM circle_invite_binding WHERE "
    "COALESCE(length(CAST(account_id AS BLOB)),0) NOT BETWEEN 1 AND 128 OR "
    "COALESCE(length(CAST(device_id AS BLOB)),0) NOT BETWEEN 1 AND 128 OR "
    "COALESCE(length(CAST(workspace_generation AS BLOB)),0) NOT BETWEEN 1 AND 128)",
    "SELECT EXISTS(SELECT 1 FROM mesh_peer_person_link WHERE "
    "COALESCE(length(CAST(account_id AS BLOB)),0) NOT BETWEEN 1 AND 128 OR "
    "COALESCE(length(CAST(device_id AS BLOB)),0) NOT BETWEEN 1 AND 128 OR "
    "COALESCE(length(CAST(workspace_generation AS BLOB)),0) NOT BETWEEN 1 AND 128)",
    "SELECT EXISTS(SELECT 1 FROM circle_hint_state WHERE "
    "COALESCE(length(CAST(account_id AS BLOB)),0) NOT BETWEEN 1 AND 128 OR "
    "COALESCE(length(CAST(device_id AS BLOB)),0) NOT BETWEEN 1 AND 128 OR "
    "COALESCE(length(CAST(workspace_generation AS BLOB)),0) NOT BETWEEN 1 AND 128)",
    // A person anchor is a manual contact card.
    "SELECT EXISTS(SELECT 1 FROM circle_invite_binding b WHERE b.person_anchor IS NOT NULL AND NOT EXISTS("
    "SELECT 1 FROM source_identity i JOIN source_account a ON a.id=i.account_id "
    "WHERE i.id=b.person_anchor AND i.is_owner=0 AND a.platform='manual'))",
    "SELECT EXISTS(SELECT 1 FROM mesh_peer_person_link b WHERE b.person_anchor IS NOT NULL AND NOT EXISTS("
    "SELECT 1 FROM source_identity i JOIN source_account a ON a.id=i.account_id "
    "WHERE i.id=b.person_anchor AND i.is_owner=0 AND a.platform='manual'))",
};

}  // namespace

StoreStatus validate_circle_storage(Connection& connection) {
  auto present = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='circle_invite_binding')");
  if (!present) return fail(present.error());
  if (!*present) return {};
  for (auto sql : kViolations) {
    auto broken = connection.query_bool(sql);
    if (!broken) return fail(broken.error());
    if (*broken) return fail(StoreErrorKind::schema_error);
  }
  return {};
}

}  // namespace velk::graph
