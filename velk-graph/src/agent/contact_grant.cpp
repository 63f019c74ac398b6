#include "velk-graph/src/agent/contact_grant.h"

#include <array>
#include <utility>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

std::string_view medium_name_text(MediumName medium) {
  static constexpr std::array<std::string_view, 9> kNames = {"telegram", "whatsapp", "email",    "phone",   "facetime",
                                                             "linkedin", "x",        "facebook", "imessage"};
  return kNames.at(static_cast<std::size_t>(medium));
}

std::optional<MediumName> medium_of_identifier_kind(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, MediumName>, 7> kKinds = {{
      {"phone", MediumName::phone},
      {"email", MediumName::email},
      {"telegram_user", MediumName::telegram},
      {"telegram_username", MediumName::telegram},
      {"linkedin_url", MediumName::linkedin},
      {"twitter_user_url", MediumName::x},
      {"facebook_user_url", MediumName::facebook},
  }};
  for (const auto& [name, medium] : kKinds) {
    if (name == kind) return medium;
  }
  return std::nullopt;
}

StoreResult<std::optional<ContactGrantView>> contact_grant_lookup(Connection& read, std::string_view grant_id,
                                                                  std::int64_t now) {
  auto stmt = read.prepare(
      "SELECT g.goal_logical_id, g.step_id, g.person_anchor, g.grant_revision, g.identifier_id, g.granted_at,"
      " g.expires_at, i.kind FROM agent_contact_grant g JOIN identifier i ON i.id = g.identifier_id"
      " WHERE g.grant_id = ?1 AND g.revoked_at IS NULL AND g.granted_at <= ?2 AND ?2 < g.expires_at");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind_text(1, grant_id); !bound) return fail(bound.error());
  if (auto bound = stmt->bind_int64(2, now); !bound) return fail(bound.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ContactGrantView>{};
  const auto medium = medium_of_identifier_kind(stmt->column_text_or_empty(7));
  // A released identifier of a kind no medium names cannot be shown; the
  // grant is not usable.
  if (!medium) return fail(StoreErrorKind::database_error);
  ContactGrantView view;
  view.goal_logical_id = stmt->column_text_or_empty(0);
  view.step_id = stmt->column_text_or_empty(1);
  view.person_anchor = stmt->column_text_or_empty(2);
  view.grant_revision = stmt->column_int64(3);
  view.identifier_id = stmt->column_int64(4);
  view.granted_at = stmt->column_int64(5);
  view.expires_at = stmt->column_int64(6);
  view.medium = *medium;
  return std::optional<ContactGrantView>{std::move(view)};
}

}  // namespace velk::graph
