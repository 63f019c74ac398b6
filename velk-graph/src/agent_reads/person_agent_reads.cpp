#include "velk-graph/src/agent_reads/person_agent_reads.h"

#include <array>
#include <type_traits>

#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, 5> kAgentMessagingPlatforms = {"telegram", "whatsapp", "linkedin", "facebook",
                                                                       "twitter"};

bool is_agent_messaging_platform(std::string_view platform) {
  for (auto p : kAgentMessagingPlatforms)
    if (p == platform) return true;
  return false;
}

}  // namespace

StoreResult<bool> person_in_agent_view(Connection& connection, std::int64_t person_id,
                                       const ContactScopeConditions& contact_scope) {
  std::vector<std::string> conditions = contact_scope.conditions;
  conditions.emplace_back("person.status='active'");
  conditions.push_back(person_visibility_filter_for_alias("person"));
  conditions.push_back(person_eligibility_predicate("person"));
  std::string sql = "SELECT EXISTS(SELECT 1 FROM person WHERE id=? AND ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += conditions[i];
  }
  sql += ")";

  auto stmt = connection.prepare(sql);
  if (!stmt) return fail(stmt.error());
  // A placeholder left unbound would read as NULL and quietly change the scope.
  if (stmt->parameter_count() != static_cast<int>(contact_scope.values.size()) + 1)
    return fail(StoreErrorKind::internal_error);
  if (auto b = stmt->bind_int64(1, person_id); !b) return fail(b.error());
  int index = 2;
  for (const auto& value : contact_scope.values) {
    auto bound = std::visit(
        [&](const auto& v) -> StoreStatus {
          if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::int64_t>)
            return stmt->bind_int64(index, v);
          else
            return stmt->bind_text(index, v);
        },
        value);
    if (!bound) return fail(bound.error());
    ++index;
  }
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreErrorKind::database_error);
  return stmt->column_int64(0) != 0;
}

StoreResult<std::optional<std::string>> telegram_account_owner_label(const Store& store,
                                                                     std::string_view external_id) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  auto stmt = (*conn)->cached("SELECT owner_label FROM source_account WHERE platform = 'telegram' AND external_id = ?1");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(external_id); !b) return fail(b.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return stmt->column_text(0);
}

StoreResult<BriefAccountAdmission> admit_brief_accounts(Connection& connection, std::string_view account_ids_json,
                                                        bool /*messages_shared*/, bool mail_shared) {
  auto stmt = connection.cached(
      "SELECT json_each.value, account.platform FROM json_each(?1) "
      "LEFT JOIN source_account account ON account.id = json_each.value");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(account_ids_json); !b) return fail(b.error());
  auto admission = BriefAccountAdmission::admitted;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    const auto platform = stmt->column_text(1);
    if (!platform) return BriefAccountAdmission::refused;
    if (*platform == "gmail") {
      if (!mail_shared) return BriefAccountAdmission::refused;
      admission = BriefAccountAdmission::admitted_check_letters;
    } else if (!is_agent_messaging_platform(*platform)) {
      return BriefAccountAdmission::refused;
    }
  }
  return admission;
}

}  // namespace velk::graph
