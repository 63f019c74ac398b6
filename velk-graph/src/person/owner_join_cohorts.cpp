#include "velk-graph/src/person/owner_join_cohorts.h"

#include <string>

#include <nlohmann/json.hpp>

#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid.h"

namespace velk::graph {
namespace {

std::string json_ids(const std::set<std::int64_t>& ids) {
  return nlohmann::json(std::vector<std::int64_t>(ids.begin(), ids.end())).dump();
}

// Where a subject of `m` resolves: external keys only to manual, stable and
// Gmail mailbox identities, incarnations by public id.
constexpr std::string_view kLiveMembersPrefix =
    "WITH ids AS ("
    "SELECT subject.id FROM json_each(?1) wanted "
    "JOIN source_identity identity ON identity.id = wanted.value "
    "JOIN source_account account ON account.id = identity.account_id "
    "JOIN owner_join_subject subject INDEXED BY owner_join_subject_external ON subject.key_kind = 'external' "
    "AND subject.platform = account.platform AND subject.account_external_id = account.external_id "
    "AND subject.identity_external_id = identity.external_id "
    "UNION SELECT subject.id FROM json_each(?1) wanted "
    "JOIN source_identity identity ON identity.id = wanted.value "
    "JOIN owner_join_subject subject INDEXED BY owner_join_subject_incarnation ON subject.key_kind = 'incarnation' "
    "AND subject.identity_public_id = identity.public_id), "
    "cohorts AS (SELECT DISTINCT m.cohort_id AS id FROM ids CROSS JOIN owner_join_member m ON m.subject_id=ids.id "
    "AND m.active=1 JOIN owner_join_cohort c ON c.id=m.cohort_id AND c.state='active') ";

// The live members of the cohorts named by a leading `cohorts` table.
constexpr std::string_view kLiveMembersOfCohorts =
    "SELECT m.cohort_id, m.subject_id, COALESCE(external.id, incarnation.id) AS identity_id "
    "FROM cohorts CROSS JOIN owner_join_member m INDEXED BY owner_join_member_live_cohort "
    "ON m.cohort_id = cohorts.id AND m.active = 1 "
    "JOIN owner_join_subject subject ON subject.id = m.subject_id "
    "LEFT JOIN source_account external_account ON subject.key_kind = 'external' "
    "AND external_account.platform = subject.platform AND external_account.external_id = subject.account_external_id "
    "LEFT JOIN source_identity external ON external.account_id = external_account.id "
    "AND external.external_id = subject.identity_external_id AND (external_account.platform = 'manual' "
    "OR external.strength = 'stable' OR (external_account.platform = 'gmail' AND external.strength = 'scoped' "
    "AND external.external_id LIKE 'scoped:mailbox:%')) "
    "LEFT JOIN source_identity incarnation ON subject.key_kind = 'incarnation' "
    "AND incarnation.public_id = subject.identity_public_id "
    "ORDER BY m.cohort_id, m.subject_id";

const std::string kLiveMembersSql = std::string(kLiveMembersPrefix) + std::string(kLiveMembersOfCohorts);
const std::string kAllLiveMembersSql =
    "WITH cohorts AS (SELECT id FROM owner_join_cohort WHERE state='active') " + std::string(kLiveMembersOfCohorts);
const std::string kMembersOfCohortsSql =
    "WITH cohorts AS (SELECT DISTINCT c.id FROM json_each(?1) wanted JOIN owner_join_cohort c ON c.id=wanted.value "
    "AND c.state='active') " +
    std::string(kLiveMembersOfCohorts);

using CohortMembers = std::map<std::int64_t, std::vector<CohortMember>>;

template <class... Args>
StoreResult<CohortMembers> read_cohort_members(Connection& connection, std::string_view sql, const Args&... args) {
  CohortMembers members;
  if (auto s = for_each_row(
          connection, sql,
          [&](const Statement& row) {
            CohortMember member;
            member.subject_id = row.column_int64(1);
            if (!row.column_is_null(2)) member.identity_id = row.column_int64(2);
            members[row.column_int64(0)].push_back(member);
          },
          args...);
      !s) {
    return fail(s.error());
  }
  return members;
}

StoreResult<std::optional<std::int64_t>> person_of_identity(Connection& connection, std::int64_t identity_id) {
  auto row = connection.query_row("SELECT person_id FROM source_identity WHERE id=?1", identity_id);
  if (!row) return fail(row.error());
  if (row->column_is_null(0)) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(row->column_int64(0));
}

}  // namespace

StoreResult<std::int64_t> ensure_owner_join_subject(Connection& connection, std::int64_t identity_id) {
  auto row = connection.query_row(
      "SELECT account.platform, account.external_id, identity.external_id, identity.public_id, "
      "(account.platform = 'manual' OR identity.strength = 'stable' OR (account.platform = 'gmail' "
      "AND identity.strength = 'scoped' AND identity.external_id LIKE 'scoped:mailbox:%')) "
      "FROM source_identity identity JOIN source_account account ON account.id = identity.account_id "
      "WHERE identity.id = ?1",
      identity_id);
  if (!row) return fail(row.error());
  const std::string platform = row->column_text_or_empty(0);
  const std::string account_external_id = row->column_text_or_empty(1);
  const std::string identity_external_id = row->column_text_or_empty(2);
  const std::string public_id = row->column_text_or_empty(3);
  const bool external = row->column_int64(4) != 0;
  row = Statement();
  if (external) {
    if (auto s = connection.execute(
            "INSERT INTO owner_join_subject(key_kind, platform, account_external_id, identity_external_id) "
            "VALUES ('external', ?1, ?2, ?3) ON CONFLICT DO NOTHING",
            platform, account_external_id, identity_external_id);
        !s) {
      return fail(s.error());
    }
    return connection.query_int64(
        "SELECT id FROM owner_join_subject WHERE key_kind = 'external' AND platform = ?1 "
        "AND account_external_id = ?2 AND identity_external_id = ?3",
        platform, account_external_id, identity_external_id);
  }
  if (auto s = connection.execute(
          "INSERT INTO owner_join_subject(key_kind, identity_public_id) VALUES ('incarnation', ?1) ON CONFLICT DO NOTHING",
          public_id);
      !s) {
    return fail(s.error());
  }
  return connection.query_int64(
      "SELECT id FROM owner_join_subject WHERE key_kind = 'incarnation' AND identity_public_id = ?1", public_id);
}

StoreResult<std::map<std::int64_t, std::vector<CohortMember>>> live_cohort_members(
    Connection& connection, const std::set<std::int64_t>& identity_ids) {
  return read_cohort_members(connection, kLiveMembersSql, json_ids(identity_ids));
}

StoreResult<std::map<std::int64_t, std::vector<CohortMember>>> all_live_cohort_members(Connection& connection) {
  return read_cohort_members(connection, kAllLiveMembersSql);
}

StoreResult<std::map<std::int64_t, std::vector<CohortMember>>> live_members_of_cohorts(
    Connection& connection, const std::set<std::int64_t>& cohort_ids) {
  return read_cohort_members(connection, kMembersOfCohortsSql, json_ids(cohort_ids));
}

StoreResult<std::set<std::int64_t>> close_over_live_cohorts(Connection& connection,
                                                            std::set<std::int64_t> identity_ids) {
  std::set<std::int64_t> frontier = identity_ids;
  while (!frontier.empty()) {
    auto members = live_cohort_members(connection, frontier);
    if (!members) return fail(members.error());
    std::set<std::int64_t> found;
    for (const auto& [cohort, list] : *members) {
      for (const auto& member : list) {
        if (member.identity_id && identity_ids.insert(*member.identity_id).second) found.insert(*member.identity_id);
      }
    }
    frontier = std::move(found);
  }
  return identity_ids;
}

StoreStatus transition_owner_join_cohort(Connection& connection, std::int64_t event_id, std::int64_t cohort_id,
                                         std::string_view before, std::string_view after) {
  if (auto s = connection.execute("UPDATE owner_join_cohort SET state=?3 WHERE id=?1 AND state=?2", cohort_id, before,
                                  after);
      !s) {
    return s;
  }
  if (connection.changes() != 1) return fail(StoreErrorKind::merge_undo_not_latest);
  if (auto s = connection.execute("UPDATE owner_join_member SET active=?2 WHERE cohort_id=?1", cohort_id,
                                  after == "active" ? 1 : 0);
      !s) {
    return s;
  }
  return connection.execute(
      "INSERT INTO owner_join_delta(event_id,cohort_id,before_state,after_state) VALUES(?1,?2,?3,?4)", event_id,
      cohort_id, before, after);
}

StoreResult<std::int64_t> create_owner_join_cohort(Connection& connection, std::int64_t event_id,
                                                   std::int64_t created_at, std::string_view origin,
                                                   std::span<const std::int64_t> subject_ids,
                                                   std::string_view after_state) {
  auto public_id = new_uuid_v4();
  if (!public_id) return fail(public_id.error());
  auto cohort = connection.query_int64(
      "INSERT INTO owner_join_cohort(public_id,created_at,origin,state) VALUES(?1,?2,?3,'retired') RETURNING id",
      *public_id, created_at, origin);
  if (!cohort) return fail(cohort.error());
  const std::int64_t cohort_id = *cohort;
  for (const std::int64_t subject : subject_ids) {
    if (auto s = connection.execute("INSERT INTO owner_join_member(cohort_id,subject_id,active) VALUES(?1,?2,0)",
                                    cohort_id, subject);
        !s) {
      return fail(s.error());
    }
  }
  if (auto s = transition_owner_join_cohort(connection, event_id, cohort_id, "retired", after_state); !s) {
    return fail(s.error());
  }
  return cohort_id;
}

StoreStatus record_merge_cohort(Connection& connection, std::int64_t event_id, std::int64_t created_at,
                                std::string_view origin, const std::set<std::int64_t>& first,
                                const std::set<std::int64_t>& second) {
  std::set<std::int64_t> joined = first;
  joined.insert(second.begin(), second.end());
  auto closed = close_over_live_cohorts(connection, joined);
  if (!closed) return fail(closed.error());
  const std::vector<std::int64_t> closed_ids(closed->begin(), closed->end());
  auto crossing = any_cannot_link_within(connection, closed_ids);
  if (!crossing) return fail(crossing.error());
  if (*crossing) return fail(StoreErrorKind::cannot_link_violation);
  std::set<std::int64_t> subjects;
  for (const std::int64_t identity : joined) {
    auto subject = ensure_owner_join_subject(connection, identity);
    if (!subject) return fail(subject.error());
    subjects.insert(*subject);
  }
  if (subjects.size() < 2) return {};
  const std::vector<std::int64_t> subject_ids(subjects.begin(), subjects.end());
  auto cohort = create_owner_join_cohort(connection, event_id, created_at, origin, subject_ids, "active");
  if (!cohort) return fail(cohort.error());
  return {};
}

StoreStatus reconcile_cohorts_for_split(Connection& connection, const IdentityGroups& groups, CohortSplitMode mode,
                                        std::int64_t event_id, std::int64_t created_at) {
  std::map<std::int64_t, std::size_t> group_of;
  std::set<std::int64_t> identities;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const std::int64_t identity : groups[g]) {
      group_of[identity] = g;
      identities.insert(identity);
    }
  }
  auto members = live_cohort_members(connection, identities);
  if (!members) return fail(members.error());
  for (const auto& [cohort_id, list] : *members) {
    std::map<std::size_t, std::vector<std::int64_t>> inside;
    std::vector<CohortMember> outside;
    for (const auto& member : list) {
      auto it = member.identity_id ? group_of.find(*member.identity_id) : group_of.end();
      if (it != group_of.end()) {
        inside[it->second].push_back(member.subject_id);
      } else {
        outside.push_back(member);
      }
    }
    if (inside.size() < 2) continue;
    if (mode == CohortSplitMode::refuse) return fail(StoreErrorKind::owner_merge_requires_confirmation);
    // Pieces keyed by the person now holding each outside member; none for
    // members that resolve to nothing.
    std::map<std::optional<std::int64_t>, std::vector<std::int64_t>> by_person;
    for (const auto& member : outside) {
      std::optional<std::int64_t> person;
      if (member.identity_id) {
        // A member whose identity row is gone counts as having no person.
        auto holder = with_first_row(
            connection, "SELECT person_id FROM source_identity WHERE id=?1",
            [&](const Statement& row) {
              if (!row.column_is_null(0)) person = row.column_int64(0);
            },
            *member.identity_id);
        if (!holder) return fail(holder.error());
      }
      if (mode == CohortSplitMode::legacy && member.identity_id) {
        return fail(StoreErrorKind::owner_merge_requires_confirmation);
      }
      by_person[person].push_back(member.subject_id);
    }
    auto origin_row = connection.query_row(
        "SELECT origin,origin_input_kind,origin_input_id FROM owner_join_cohort WHERE id=?1", cohort_id);
    if (!origin_row) return fail(origin_row.error());
    const std::string origin = origin_row->column_text_or_empty(0);
    const auto input_kind = origin_row->column_text(1);
    const std::optional<std::int64_t> input_id =
        origin_row->column_is_null(2) ? std::nullopt : std::optional<std::int64_t>(origin_row->column_int64(2));
    origin_row = Statement();
    if (auto s = transition_owner_join_cohort(connection, event_id, cohort_id, "active", "retired"); !s) return s;

    const auto carve = [&](const std::vector<std::int64_t>& subjects, std::string_view state) -> StoreStatus {
      auto created = create_owner_join_cohort(connection, event_id, created_at, origin, subjects, state);
      if (!created) return fail(created.error());
      if (!input_kind) return {};
      return connection.execute(
          "UPDATE owner_join_cohort SET origin_input_kind=?2,origin_input_id=?3 WHERE id=(SELECT cohort_id FROM "
          "owner_join_delta WHERE event_id=?1 ORDER BY cohort_id DESC LIMIT 1)",
          event_id, *input_kind, input_id);
    };
    for (const auto& [group, subjects] : inside) {
      if (subjects.size() >= 2) {
        if (auto s = carve(subjects, "active"); !s) return s;
      }
    }
    if (auto it = by_person.find(std::nullopt); it != by_person.end()) {
      if (auto s = carve(it->second, "held"); !s) return s;
    }
    for (const auto& [person, subjects] : by_person) {
      if (person && subjects.size() >= 2) {
        if (auto s = carve(subjects, "active"); !s) return s;
      }
    }
  }
  return {};
}

StoreResult<bool> cohort_replay_pair_matches(Connection& connection, std::int64_t cohort_id, std::int64_t identity_a,
                                             std::int64_t identity_b, std::int64_t person_a, std::int64_t person_b) {
  if (identity_a == identity_b) return false;
  auto members = live_cohort_members(connection, {identity_a, identity_b});
  if (!members) return fail(members.error());
  auto it = members->find(cohort_id);
  if (it == members->end()) return false;
  bool has_a = false;
  bool has_b = false;
  for (const auto& member : it->second) {
    has_a = has_a || member.identity_id == identity_a;
    has_b = has_b || member.identity_id == identity_b;
  }
  if (!has_a || !has_b) return false;
  auto holder_a = person_of_identity(connection, identity_a);
  if (!holder_a) return fail(holder_a.error());
  auto holder_b = person_of_identity(connection, identity_b);
  if (!holder_b) return fail(holder_b.error());
  if (!*holder_a || !*holder_b) return false;
  const auto held = std::minmax(**holder_a, **holder_b);
  const auto wanted = std::minmax(person_a, person_b);
  return held.first != held.second && held == wanted;
}

StoreResult<std::map<std::int64_t, CohortMergeAnchor>> load_cohort_merge_anchors(Connection& connection) {
  std::map<std::int64_t, CohortMergeAnchor> anchors;
  // Rows come in event order, so the last one of a cohort wins.
  if (auto s = for_each_row(
          connection,
          "SELECT cohort.id,event.id,event.survivor_person_id FROM owner_join_cohort cohort INDEXED BY "
          "owner_join_cohort_state CROSS JOIN owner_join_delta delta ON delta.cohort_id=cohort.id JOIN "
          "owner_join_event receipt ON receipt.event_id=delta.event_id AND receipt.status='recorded' JOIN merge_event "
          "event ON event.id=receipt.event_id AND event.actor='owner' AND event.kind='merge' WHERE "
          "cohort.state='active' AND delta.before_state='retired' AND delta.after_state='active' AND "
          "event.survivor_person_id IS NOT NULL ORDER BY event.id",
          [&](const Statement& row) {
            anchors[row.column_int64(0)] = CohortMergeAnchor{row.column_int64(1), row.column_int64(2)};
          });
      !s) {
    return fail(s.error());
  }
  return anchors;
}

}  // namespace velk::graph
