// The replay of legacy merge history into the owner-join ledger. Lineage that
// cannot be proven is never an error: it becomes an issue on the event's
// receipt. Only store failures end the step.
#include "velk-graph/src/storage/migration/legacy_owner_partition.h"

#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/migration/version_steps_255_269.h"
#include "velk-graph/src/storage/row_readers.h"
#include "velk-graph/src/storage/uuid.h"

namespace velk::graph::schema {
namespace {

using Id = std::int64_t;
using IdSet = std::set<Id>;
using Json = nlohmann::json;

constexpr const char* kBoundaryTie = "boundary_tie";
constexpr const char* kMissingLineage = "missing_lineage";
constexpr const char* kDependentHistory = "dependent_history";

// Either what was asked for, or the issue code that stopped it.
template <class T>
using Lineage = std::variant<T, const char*>;

// A subject resolves to an identity only through a key that survives a
// re-import: manual accounts, stable identities and mailbox-scoped Gmail
// identities by external key, every other identity by its public id.
#define VELK_SUBJECT_IDENTITY(s)                                                                                  \
  "COALESCE((SELECT si.id FROM source_account a JOIN source_identity si ON si.account_id=a.id WHERE " s           \
  ".key_kind='external' AND a.platform=" s ".platform AND a.external_id=" s ".account_external_id AND "            \
  "si.external_id=" s ".identity_external_id AND (a.platform='manual' OR si.strength='stable' OR "                 \
  "(a.platform='gmail' AND si.strength='scoped' AND si.external_id LIKE 'scoped:mailbox:%')) ORDER BY si.id "     \
  "LIMIT 1),(SELECT si.id FROM source_identity si WHERE " s ".key_kind='incarnation' AND si.public_id=" s          \
  ".identity_public_id ORDER BY si.id LIMIT 1))"

// Live members of the active cohorts that hold a subject of one of the
// identities in ?1 (a JSON array): cohort, subject, resolved identity.
constexpr std::string_view kLiveMembersOfTouchedCohorts =
    "WITH ids AS (SELECT value AS id FROM json_each(?1)),"
    "subjects AS (SELECT os.id FROM ids JOIN source_identity si ON si.id=ids.id JOIN source_account a ON "
    "a.id=si.account_id JOIN owner_join_subject os ON os.key_kind='external' AND os.platform=a.platform AND "
    "os.account_external_id=a.external_id AND os.identity_external_id=si.external_id "
    "UNION SELECT os.id FROM ids JOIN source_identity si ON si.id=ids.id JOIN owner_join_subject os ON "
    "os.key_kind='incarnation' AND os.identity_public_id=si.public_id),"
    "cohorts AS (SELECT DISTINCT m.cohort_id AS id FROM subjects CROSS JOIN owner_join_member m ON "
    "m.subject_id=subjects.id AND m.active=1 JOIN owner_join_cohort c ON c.id=m.cohort_id AND c.state='active') "
    "SELECT m.cohort_id,m.subject_id," VELK_SUBJECT_IDENTITY("s") " FROM cohorts JOIN owner_join_member m ON "
    "m.cohort_id=cohorts.id AND m.active=1 JOIN owner_join_subject s ON s.id=m.subject_id "
    "ORDER BY m.cohort_id,m.subject_id";

constexpr std::string_view kActiveCohortMembers =
    "SELECT c.id," VELK_SUBJECT_IDENTITY("s") " FROM owner_join_cohort c JOIN owner_join_member m ON "
    "m.cohort_id=c.id AND m.active=1 JOIN owner_join_subject s ON s.id=m.subject_id WHERE c.state='active' "
    "ORDER BY c.id,m.subject_id";

// Seeds are owner links of recorded owner merges that activated a legacy
// cohort holding the identity; each is carried along the identity's next
// links while a system merge only moved it on unchanged.
constexpr std::string_view kMarkCarriedOwnerLinks =
    "WITH RECURSIVE live AS (SELECT m.cohort_id," VELK_SUBJECT_IDENTITY("s") " AS identity_id FROM "
    "owner_join_cohort c JOIN owner_join_member m ON m.cohort_id=c.id AND m.active=1 JOIN owner_join_subject s "
    "ON s.id=m.subject_id WHERE c.origin='legacy' AND c.state='active'),"
    "seed AS (SELECT l.id FROM person_identity_link l JOIN merge_event ev ON ev.id=l.merge_event_id AND "
    "ev.kind='merge' AND ev.actor='owner' JOIN owner_join_event r ON r.event_id=ev.id AND r.status='recorded' "
    "JOIN owner_join_delta d ON d.event_id=ev.id AND d.before_state='retired' AND d.after_state='active' "
    "JOIN live ON live.cohort_id=d.cohort_id AND live.identity_id=l.identity_id WHERE l.actor='owner'),"
    "carried(id) AS (SELECT id FROM seed UNION SELECT nx.id FROM carried JOIN person_identity_link pr ON "
    "pr.id=carried.id JOIN person_identity_link nx ON nx.id=(SELECT MIN(n2.id) FROM person_identity_link n2 "
    "WHERE n2.identity_id=pr.identity_id AND n2.id>pr.id) JOIN merge_event ev ON ev.id=nx.merge_event_id AND "
    "ev.kind='merge' AND ev.actor='system' AND ev.survivor_person_id=nx.person_id WHERE "
    "json_type(CASE WHEN json_valid(ev.payload_json) THEN ev.payload_json ELSE '{}' END,'$.absorbedPersonId')="
    "'integer' AND json_extract(CASE WHEN json_valid(ev.payload_json) THEN ev.payload_json ELSE '{}' END,"
    "'$.absorbedPersonId')=pr.person_id AND pr.valid_to=nx.valid_from AND nx.valid_from=ev.created_at AND "
    "nx.actor='owner' AND nx.method=pr.method AND nx.rule_id IS pr.rule_id AND "
    "nx.evidence_strength=pr.evidence_strength AND nx.evidence_json=pr.evidence_json) "
    "UPDATE person_identity_link SET cohort_managed=1 WHERE id IN (SELECT id FROM carried)";

#undef VELK_SUBJECT_IDENTITY

constexpr std::string_view kFlagProvenOwnerLinks =
    "UPDATE person_identity_link SET cohort_managed=1 WHERE actor='owner' AND merge_event_id IN ("
    "SELECT r.event_id FROM owner_join_event r WHERE r.status='recorded' AND EXISTS(SELECT 1 FROM owner_join_delta "
    "d WHERE d.event_id=r.event_id) AND NOT EXISTS(SELECT 1 FROM owner_join_delta d JOIN owner_join_cohort c ON "
    "c.id=d.cohort_id WHERE d.event_id=r.event_id AND c.state='held'))";

std::string json_ids(const IdSet& ids) {
  std::string out = "[";
  for (Id id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "]";
}

// A JSON integer that fits a signed 64-bit value.
std::optional<Id> json_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Id>::max())) return std::nullopt;
    return static_cast<Id>(u);
  }
  if (value.is_number_integer()) return value.get<Id>();
  return std::nullopt;
}

// Text that is not JSON reads as JSON null.
Json parse_payload(const std::string& text) {
  auto parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

std::optional<Id> optional_id(const Statement& row, int index) {
  if (row.column_is_null(index)) return std::nullopt;
  return row.column_int64(index);
}

struct MergeEvent {
  Id id = 0;
  std::string kind;
  std::string actor;
  std::optional<std::string> rule_id;
  std::optional<Id> survivor;
  Id created_at = 0;
  std::optional<Id> undoes;
  std::string payload;
};

struct Member {
  Id cohort;
  Id subject;
  std::optional<Id> identity;
};

class Partition {
 public:
  explicit Partition(Connection& c) : c_(c) {}

  StoreStatus run() {
    auto events = load_events();
    if (!events) return fail(events.error());
    auto owner = owner_person_id();
    if (!owner) return fail(owner.error());
    for (const auto& event : *events) {
      if (auto s = process(event, *owner); !s) return s;
    }
    if (auto s = hold_denied_cohort_components(); !s) return s;
    if (auto s = c_.execute(kMarkCarriedOwnerLinks); !s) return s;
    return c_.execute(kFlagProvenOwnerLinks);
  }

 private:
  StoreResult<std::optional<Id>> owner_person_id() {
    auto stmt = c_.prepare("SELECT id FROM person WHERE kind='owner' AND status='active' ORDER BY id LIMIT 1");
    if (!stmt) return fail(stmt.error());
    auto ids = collect_rows<Id>(*stmt, [](const Statement& r) -> StoreResult<Id> { return r.column_int64(0); });
    if (!ids) return fail(ids.error());
    if (ids->empty()) return std::optional<Id>();
    return std::optional<Id>(ids->front());
  }

  StoreResult<std::vector<MergeEvent>> load_events() {
    auto stmt = c_.prepare(
        "SELECT id,kind,actor,rule_id,survivor_person_id,created_at,undoes_event_id,payload_json FROM merge_event "
        "WHERE kind IN('merge','split','undo') ORDER BY id");
    if (!stmt) return fail(stmt.error());
    return collect_rows<MergeEvent>(*stmt, [](const Statement& r) -> StoreResult<MergeEvent> {
      return MergeEvent{r.column_int64(0),      r.column_text_or_empty(1), r.column_text_or_empty(2),
                        r.column_text(3),       optional_id(r, 4),         r.column_int64(5),
                        optional_id(r, 6),      r.column_text_or_empty(7)};
    });
  }

  StoreStatus process(const MergeEvent& e, std::optional<Id> owner_id) {
    if (e.kind == "undo" && e.undoes) return process_undo(*e.undoes, e.id);
    if (e.actor == "system") return record_receipt(e.id);
    if (e.kind == "merge") return process_merge(e, owner_id);
    if (e.kind == "split") return process_split(e);
    return record_issue(e.id, kDependentHistory);
  }

  // ---- receipts, cohorts and subjects ----

  StoreStatus record_receipt(Id event) {
    return c_.execute("INSERT INTO owner_join_event(event_id,status) VALUES(?1,'recorded')", event);
  }

  StoreStatus record_issue(Id event, const char* code) {
    return c_.execute("INSERT INTO owner_join_event(event_id,status,issue_code) VALUES(?1,'legacy_ambiguous',?2)",
                      event, std::string_view(code));
  }

  StoreStatus change_cohort_state(Id cohort, std::string_view before, std::string_view after) {
    if (auto s = c_.execute("UPDATE owner_join_cohort SET state=?3 WHERE id=?1 AND state=?2", cohort, before, after);
        !s) {
      return s;
    }
    if (c_.changes() != 1) return fail(StoreErrorKind::merge_undo_not_latest);
    return c_.execute("UPDATE owner_join_member SET active=?2 WHERE cohort_id=?1", cohort,
                      static_cast<Id>(after == "active" ? 1 : 0));
  }

  StoreStatus transition(Id event, Id cohort, std::string_view before, std::string_view after) {
    if (auto s = change_cohort_state(cohort, before, after); !s) return s;
    return c_.execute("INSERT INTO owner_join_delta(event_id,cohort_id,before_state,after_state) VALUES(?1,?2,?3,?4)",
                      event, cohort, before, after);
  }

  StoreResult<Id> create_cohort(Id event, Id created_at, std::string_view origin, const IdSet& subjects,
                                std::string_view after) {
    auto public_id = new_uuid_v4();
    if (!public_id) return fail(public_id.error());
    auto inserted = c_.query_int64(
        "INSERT INTO owner_join_cohort(public_id,created_at,origin,state) VALUES(?1,?2,?3,'retired') RETURNING id",
        *public_id, created_at, origin);
    if (!inserted) return fail(inserted.error());
    for (Id subject : subjects) {
      if (auto s = c_.execute("INSERT INTO owner_join_member(cohort_id,subject_id,active) VALUES(?1,?2,0)", *inserted,
                              subject);
          !s) {
        return fail(s.error());
      }
    }
    if (auto s = transition(event, *inserted, "retired", after); !s) return fail(s.error());
    return *inserted;
  }

  StoreResult<Id> subject_for_identity(Id identity) {
    auto key = c_.query_row(
        "SELECT CASE WHEN a.platform='manual' OR si.strength='stable' OR (a.platform='gmail' AND "
        "si.strength='scoped' AND si.external_id LIKE 'scoped:mailbox:%') THEN 1 ELSE 0 END,"
        "a.platform,a.external_id,si.external_id,si.public_id FROM source_identity si JOIN source_account a ON "
        "a.id=si.account_id WHERE si.id=?1",
        identity);
    if (!key) return fail(key.error());
    bool external = key->column_int64(0) == 1;
    auto platform = key->column_text_or_empty(1);
    auto account = key->column_text_or_empty(2);
    auto external_id = key->column_text_or_empty(3);
    auto public_id = key->column_text_or_empty(4);
    if (external) {
      if (auto s = c_.execute(
              "INSERT INTO owner_join_subject(key_kind,platform,account_external_id,identity_external_id) "
              "VALUES('external',?1,?2,?3) ON CONFLICT DO NOTHING",
              platform, account, external_id);
          !s) {
        return fail(s.error());
      }
      return c_.query_int64(
          "SELECT id FROM owner_join_subject WHERE key_kind='external' AND platform=?1 AND account_external_id=?2 "
          "AND identity_external_id=?3",
          platform, account, external_id);
    }
    if (auto s = c_.execute(
            "INSERT INTO owner_join_subject(key_kind,identity_public_id) VALUES('incarnation',?1) ON CONFLICT DO NOTHING",
            public_id);
        !s) {
      return fail(s.error());
    }
    return c_.query_int64("SELECT id FROM owner_join_subject WHERE key_kind='incarnation' AND identity_public_id=?1",
                          public_id);
  }

  StoreResult<IdSet> subjects_of(const IdSet& identities) {
    IdSet subjects;
    for (Id identity : identities) {
      auto subject = subject_for_identity(identity);
      if (!subject) return fail(subject.error());
      subjects.insert(*subject);
    }
    return subjects;
  }

  StoreResult<std::vector<Member>> live_members_of_touched_cohorts(const IdSet& identities) {
    auto stmt = c_.prepare(kLiveMembersOfTouchedCohorts);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_text(1, json_ids(identities)); !b) return fail(b.error());
    return collect_rows<Member>(*stmt, [](const Statement& r) -> StoreResult<Member> {
      return Member{r.column_int64(0), r.column_int64(1), optional_id(r, 2)};
    });
  }

  StoreResult<bool> identities_have_cannot_link(const IdSet& identities) {
    return c_.query_bool(
        "SELECT EXISTS(SELECT 1 FROM cannot_link WHERE identity_a IN(SELECT value FROM json_each(?1)) AND "
        "identity_b IN(SELECT value FROM json_each(?1)))",
        json_ids(identities));
  }

  // ---- lineage ----

  StoreResult<Lineage<IdSet>> identities_before_event(Id event, Id instant, Id person) {
    auto stmt = c_.prepare(
        "SELECT l.identity_id,l.valid_from,l.valid_to,l.merge_event_id,(SELECT n.merge_event_id FROM "
        "person_identity_link n WHERE n.identity_id=l.identity_id AND n.id>l.id AND n.valid_from=l.valid_to "
        "ORDER BY n.id LIMIT 1) FROM person_identity_link l WHERE l.person_id=?1 AND l.valid_from<=?2 AND "
        "(l.valid_to IS NULL OR l.valid_to>=?2) ORDER BY l.id");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(person, instant); !b) return fail(b.error());
    struct Link {
      Id identity;
      Id valid_from;
      std::optional<Id> valid_to, event, successor_event;
    };
    auto links = collect_rows<Link>(*stmt, [](const Statement& r) -> StoreResult<Link> {
      return Link{r.column_int64(0), r.column_int64(1), optional_id(r, 2), optional_id(r, 3), optional_id(r, 4)};
    });
    if (!links) return fail(links.error());
    IdSet set;
    for (const auto& link : *links) {
      // A link that begins or ends exactly at the instant counts only when
      // its own event, or its successor's, places it before this event.
      if (link.valid_from == instant) {
        if (!link.event) return Lineage<IdSet>(kBoundaryTie);
        if (*link.event >= event) continue;
      }
      if (link.valid_to == instant) {
        if (!link.successor_event) return Lineage<IdSet>(kBoundaryTie);
        if (*link.successor_event < event) continue;
      }
      if (!set.insert(link.identity).second) return Lineage<IdSet>(kBoundaryTie);
    }
    if (set.empty()) return Lineage<IdSet>(kMissingLineage);
    return Lineage<IdSet>(std::move(set));
  }

  using MovedLinks = std::map<Id, Id>;  // identity -> the person it moved to

  StoreResult<Lineage<MovedLinks>> moved_links_of_event(Id event, Id instant) {
    auto stmt = c_.prepare(
        "SELECT l.identity_id,l.person_id,p.id,p.valid_to FROM person_identity_link l LEFT JOIN "
        "person_identity_link p ON p.id=(SELECT MAX(q.id) FROM person_identity_link q WHERE "
        "q.identity_id=l.identity_id AND q.id<l.id) WHERE l.merge_event_id=?1 AND l.valid_from=?2 ORDER BY l.id");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(event, instant); !b) return fail(b.error());
    struct Moved {
      Id identity;
      Id person;
      std::optional<Id> previous, previous_end;
    };
    auto rows = collect_rows<Moved>(*stmt, [](const Statement& r) -> StoreResult<Moved> {
      return Moved{r.column_int64(0), r.column_int64(1), optional_id(r, 2), optional_id(r, 3)};
    });
    if (!rows) return fail(rows.error());
    MovedLinks moved;
    for (const auto& row : *rows) {
      if (moved.contains(row.identity)) return Lineage<MovedLinks>(kBoundaryTie);
      // The identity's previous link must end exactly when this one begins.
      if (!row.previous || row.previous_end != instant) return Lineage<MovedLinks>(kMissingLineage);
      moved.emplace(row.identity, row.person);
    }
    if (moved.empty()) return Lineage<MovedLinks>(kMissingLineage);
    return Lineage<MovedLinks>(std::move(moved));
  }

  static std::optional<IdSet> integer_set(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    IdSet out;
    for (const auto& item : value) {
      auto id = json_integer(item);
      if (!id) return std::nullopt;
      out.insert(*id);
    }
    return out;
  }

  StoreResult<Lineage<IdSet>> check_merge_lineage(const MergeEvent& e, Id survivor, Id absorbed,
                                                  bool survivor_is_owner, const Json* moved_ids) {
    if (survivor == absorbed || e.created_at <= 0) return Lineage<IdSet>(kMissingLineage);
    auto s_before = identities_before_event(e.id, e.created_at, survivor);
    if (!s_before) return fail(s_before.error());
    if (auto* issue = std::get_if<const char*>(&*s_before)) return Lineage<IdSet>(*issue);
    auto a_before = identities_before_event(e.id, e.created_at, absorbed);
    if (!a_before) return fail(a_before.error());
    if (auto* issue = std::get_if<const char*>(&*a_before)) return Lineage<IdSet>(*issue);
    auto moved = moved_links_of_event(e.id, e.created_at);
    if (!moved) return fail(moved.error());
    if (auto* issue = std::get_if<const char*>(&*moved)) return Lineage<IdSet>(*issue);

    IdSet result = std::get<IdSet>(*s_before);
    const auto& absorbed_ids = std::get<IdSet>(*a_before);
    const auto& links = std::get<MovedLinks>(*moved);
    for (Id id : absorbed_ids) {
      if (result.contains(id)) return Lineage<IdSet>(kMissingLineage);
    }
    auto listed = moved_ids ? integer_set(*moved_ids) : std::nullopt;
    if (!listed || *listed != absorbed_ids) return Lineage<IdSet>(kMissingLineage);
    IdSet moved_keys;
    for (const auto& [identity, person] : links) {
      if (person != survivor) return Lineage<IdSet>(kMissingLineage);
      moved_keys.insert(identity);
    }
    if (moved_keys != absorbed_ids) return Lineage<IdSet>(kMissingLineage);

    if (survivor_is_owner) {
      auto stmt = c_.prepare(
          "SELECT identity_id FROM person_identity_link WHERE person_id=?1 AND actor='owner' AND "
          "rule_id='owner.identifier.v1' AND valid_from<=?2 AND (valid_to IS NULL OR valid_to>=?2)");
      if (!stmt) return fail(stmt.error());
      if (auto b = stmt->bind_all(survivor, e.created_at); !b) return fail(b.error());
      auto linked = collect_rows<Id>(*stmt, [](const Statement& r) -> StoreResult<Id> { return r.column_int64(0); });
      if (!linked) return fail(linked.error());
      result.insert(linked->begin(), linked->end());
    }
    result.insert(absorbed_ids.begin(), absorbed_ids.end());
    return Lineage<IdSet>(std::move(result));
  }

  using Groups = std::vector<std::vector<Id>>;

  // The groups' identity lists in payload order, or nothing when the split's
  // lineage cannot be proven.
  StoreResult<std::optional<Groups>> check_split_lineage(const MergeEvent& e, Id source, const Json& payload) {
    if (!payload.is_object() || e.created_at <= 0) return std::optional<Groups>();
    auto source_field = payload.find("sourcePersonId");
    if (source_field == payload.end() || json_integer(*source_field) != source) return std::optional<Groups>();
    auto groups_field = payload.find("groups");
    if (groups_field == payload.end() || !groups_field->is_array() || groups_field->size() < 2) {
      return std::optional<Groups>();
    }
    auto before = identities_before_event(e.id, e.created_at, source);
    if (!before) return fail(before.error());
    if (!std::holds_alternative<IdSet>(*before)) return std::optional<Groups>();
    auto moved = moved_links_of_event(e.id, e.created_at);
    if (!moved) return fail(moved.error());
    if (!std::holds_alternative<MovedLinks>(*moved)) return std::optional<Groups>();
    const auto& links = std::get<MovedLinks>(*moved);

    Groups groups;
    IdSet persons;
    IdSet seen;
    for (std::size_t g = 0; g < groups_field->size(); ++g) {
      const auto& group = (*groups_field)[g];
      if (!group.is_object()) return std::optional<Groups>();
      auto person_field = group.find("personId");
      auto ids_field = group.find("identityIds");
      if (person_field == group.end() || ids_field == group.end()) return std::optional<Groups>();
      auto person = json_integer(*person_field);
      if (!person || !persons.insert(*person).second) return std::optional<Groups>();
      if ((g == 0) != (*person == source)) return std::optional<Groups>();
      if (!ids_field->is_array() || ids_field->empty()) return std::optional<Groups>();
      std::vector<Id> ids;
      for (const auto& item : *ids_field) {
        auto id = json_integer(item);
        if (!id || !seen.insert(*id).second) return std::optional<Groups>();
        auto link = links.find(*id);
        if (g == 0 ? (link != links.end() && link->second != *person)
                   : (link == links.end() || link->second != *person)) {
          return std::optional<Groups>();
        }
        ids.push_back(*id);
      }
      groups.push_back(std::move(ids));
    }
    if (seen != std::get<IdSet>(*before)) return std::optional<Groups>();
    for (const auto& [identity, person] : links) {
      if (!seen.contains(identity)) return std::optional<Groups>();
    }
    return std::optional<Groups>(std::move(groups));
  }

  // ---- branches ----

  StoreStatus process_merge(const MergeEvent& e, std::optional<Id> owner_id) {
    static const std::set<std::string> kOwnerRules = {"owner.merge.v1", "owner.candidate.v1",
                                                       "owner.manual_merge.v1"};
    if (!e.rule_id || !kOwnerRules.contains(*e.rule_id)) return record_receipt(e.id);
    auto payload = parse_payload(e.payload);
    std::optional<Id> absorbed;
    if (payload.is_object()) {
      if (auto field = payload.find("absorbedPersonId"); field != payload.end()) absorbed = json_integer(*field);
    }
    if (!absorbed || !e.survivor) return record_issue(e.id, kMissingLineage);
    const Json* moved_ids = nullptr;
    if (auto field = payload.find("movedIdentityIds"); field != payload.end()) moved_ids = &*field;
    auto checked = check_merge_lineage(e, *e.survivor, *absorbed, owner_id && *owner_id == *e.survivor, moved_ids);
    if (!checked) return fail(checked.error());
    if (auto* issue = std::get_if<const char*>(&*checked)) return record_issue(e.id, *issue);
    if (auto s = record_receipt(e.id); !s) return s;
    auto subjects = subjects_of(std::get<IdSet>(*checked));
    if (!subjects) return fail(subjects.error());
    if (subjects->size() < 2) return {};
    auto cohort = create_cohort(e.id, e.created_at, "legacy", *subjects, "active");
    if (!cohort) return fail(cohort.error());
    return {};
  }

  StoreStatus process_split(const MergeEvent& e) {
    auto payload = parse_payload(e.payload);
    std::optional<Groups> groups;
    if (e.survivor) {
      auto checked = check_split_lineage(e, *e.survivor, payload);
      if (!checked) return fail(checked.error());
      groups = std::move(*checked);
    }
    if (groups) {
      if (auto s = c_.exec("SAVEPOINT legacy_owner_partition"); !s) return s;
      auto applied = apply_split(e, *groups);
      if (!applied && applied.error().kind == StoreErrorKind::owner_merge_requires_confirmation) {
        if (auto s = c_.exec("ROLLBACK TO legacy_owner_partition; RELEASE legacy_owner_partition"); !s) return s;
        return split_failure(e, payload);
      }
      if (!applied) return applied;
      return c_.exec("RELEASE legacy_owner_partition");
    }
    return split_failure(e, payload);
  }

  // Receipt, the split applied to the cohorts it crosses, and the cohort of
  // the identities the source kept when the split recorded such links.
  StoreStatus apply_split(const MergeEvent& e, const Groups& groups) {
    if (auto s = record_receipt(e.id); !s) return s;
    if (auto s = apply_split_to_cohorts(e, groups); !s) return s;
    auto retained = c_.query_bool(
        "SELECT EXISTS(SELECT 1 FROM person_identity_link WHERE merge_event_id=?1 AND "
        "rule_id='owner.split_retained.v1')",
        e.id);
    if (!retained) return fail(retained.error());
    if (!*retained || groups.front().empty()) return {};
    auto subjects = subjects_of(IdSet(groups.front().begin(), groups.front().end()));
    if (!subjects) return fail(subjects.error());
    auto cohort = create_cohort(e.id, e.created_at, "retained_split", *subjects, "active");
    if (!cohort) return fail(cohort.error());
    return {};
  }

  // A cohort the split divides is retired and carved into the pieces on each
  // side; a member outside the split that still resolves to an identity
  // cannot be placed from legacy history, so such a split is refused.
  StoreStatus apply_split_to_cohorts(const MergeEvent& e, const Groups& groups) {
    std::map<Id, std::size_t> group_of;
    IdSet all;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (Id id : groups[g]) {
        group_of.emplace(id, g);
        all.insert(id);
      }
    }
    auto members = live_members_of_touched_cohorts(all);
    if (!members) return fail(members.error());
    std::map<Id, std::vector<Member>> by_cohort;
    for (const auto& m : *members) by_cohort[m.cohort].push_back(m);

    for (const auto& [cohort, list] : by_cohort) {
      std::map<std::size_t, IdSet> inside;
      IdSet outside;
      bool outside_resolves = false;
      for (const auto& m : list) {
        auto g = m.identity ? group_of.find(*m.identity) : group_of.end();
        if (g != group_of.end()) {
          inside[g->second].insert(m.subject);
        } else {
          outside.insert(m.subject);
          outside_resolves = outside_resolves || m.identity.has_value();
        }
      }
      if (inside.size() < 2) continue;
      if (outside_resolves) return fail(StoreErrorKind::owner_merge_requires_confirmation);

      auto origin = c_.query_row("SELECT origin,origin_input_kind,origin_input_id FROM owner_join_cohort WHERE id=?1",
                                 cohort);
      if (!origin) return fail(origin.error());
      auto origin_text = origin->column_text_or_empty(0);
      auto input_kind = origin->column_text(1);
      std::optional<Id> input_id;
      if (!origin->column_is_null(2)) input_id = origin->column_int64(2);

      if (auto s = transition(e.id, cohort, "active", "retired"); !s) return s;
      auto carve = [&](const IdSet& subjects, std::string_view state) -> StoreStatus {
        auto carved = create_cohort(e.id, e.created_at, origin_text, subjects, state);
        if (!carved) return fail(carved.error());
        if (!input_kind) return {};
        return c_.execute("UPDATE owner_join_cohort SET origin_input_kind=?2,origin_input_id=?3 WHERE id=?1", *carved,
                          *input_kind, input_id);
      };
      for (const auto& [group, subjects] : inside) {
        if (subjects.size() < 2) continue;
        if (auto s = carve(subjects, "active"); !s) return s;
      }
      // Every outside member is unresolved here: one held piece keeps them.
      if (!outside.empty()) {
        if (auto s = carve(outside, "held"); !s) return s;
      }
    }
    return {};
  }

  StoreStatus split_failure(const MergeEvent& e, const Json& payload) {
    if (auto s = record_issue(e.id, kDependentHistory); !s) return s;
    IdSet named;
    if (payload.is_object()) {
      if (auto groups = payload.find("groups"); groups != payload.end() && groups->is_array()) {
        for (const auto& group : *groups) {
          if (!group.is_object()) continue;
          auto ids = group.find("identityIds");
          if (ids == group.end() || !ids->is_array()) continue;
          for (const auto& item : *ids) {
            if (auto id = json_integer(item)) named.insert(*id);
          }
        }
      }
    }
    auto members = live_members_of_touched_cohorts(named);
    if (!members) return fail(members.error());
    IdSet cohorts;
    for (const auto& m : *members) cohorts.insert(m.cohort);
    for (Id cohort : cohorts) {
      if (auto s = change_cohort_state(cohort, "active", "held"); !s) return s;
    }
    return {};
  }

  enum class Eligibility { yes, no, undecided };

  StoreResult<Eligibility> undo_eligibility(Id undone) {
    auto stmt = c_.prepare(
        "SELECT r.status,COALESCE(r.issue_code,''),(SELECT kind FROM merge_event WHERE id=r.event_id),"
        "(SELECT COUNT(*) FROM owner_join_delta d WHERE d.event_id=r.event_id),"
        "(SELECT COUNT(*) FROM owner_join_delta d JOIN owner_join_cohort c ON c.id=d.cohort_id WHERE "
        "d.event_id=r.event_id AND d.after_state<>c.state),"
        "(SELECT COUNT(*) FROM owner_join_delta d JOIN owner_join_cohort c ON c.id=d.cohort_id WHERE "
        "d.event_id=r.event_id AND c.origin='legacy' AND c.state='held' AND d.before_state='retired' AND "
        "d.after_state='active') FROM owner_join_event r WHERE r.event_id=?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(undone); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return Eligibility::undecided;
    auto status = stmt->column_text_or_empty(0);
    auto issue = stmt->column_text_or_empty(1);
    bool merge = stmt->column_text_or_empty(2) == "merge";
    auto deltas = stmt->column_int64(3);
    auto out_of_step = stmt->column_int64(4);
    auto held_legacy = stmt->column_int64(5);
    if (status == "recorded") return out_of_step == 0 ? Eligibility::yes : Eligibility::undecided;
    if (merge && status == "legacy_ambiguous") {
      if (deltas == 0 && (issue == kBoundaryTie || issue == kMissingLineage)) return Eligibility::no;
      if (deltas > 0 && held_legacy == deltas) return Eligibility::no;
    }
    return Eligibility::undecided;
  }

  StoreStatus process_undo(Id undone, Id undo) {
    auto eligibility = undo_eligibility(undone);
    if (!eligibility) return fail(eligibility.error());
    if (*eligibility == Eligibility::undecided) return record_issue(undo, kDependentHistory);
    if (auto s = record_receipt(undo); !s) return s;
    if (*eligibility == Eligibility::no) return {};
    auto stmt = c_.prepare("SELECT cohort_id,after_state,before_state FROM owner_join_delta WHERE event_id=?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(undone); !b) return fail(b.error());
    using Delta = std::tuple<Id, std::string, std::string>;
    auto deltas = collect_rows<Delta>(*stmt, [](const Statement& r) -> StoreResult<Delta> {
      return Delta{r.column_int64(0), r.column_text_or_empty(1), r.column_text_or_empty(2)};
    });
    if (!deltas) return fail(deltas.error());
    for (const auto& [cohort, after, before] : *deltas) {
      if (auto s = transition(undo, cohort, after, before); !s) return s;
    }
    return {};
  }

  // Cohorts that share identities form one component; a component that
  // joins a cannot-link pair is held whole, and its events lose their
  // "recorded" standing.
  StoreStatus hold_denied_cohort_components() {
    auto stmt = c_.prepare(kActiveCohortMembers);
    if (!stmt) return fail(stmt.error());
    using Row = std::pair<Id, std::optional<Id>>;
    auto rows = collect_rows<Row>(*stmt, [](const Statement& r) -> StoreResult<Row> {
      return Row{r.column_int64(0), optional_id(r, 1)};
    });
    if (!rows) return fail(rows.error());
    std::vector<Id> order;
    std::map<Id, IdSet> identities;
    for (const auto& [cohort, identity] : *rows) {
      if (!identities.contains(cohort)) order.push_back(cohort);
      auto& set = identities[cohort];
      if (identity) set.insert(*identity);
    }

    // Cohort ids ascend in load order, so a set of them keeps that order.
    std::map<Id, IdSet> cohorts_of;
    for (const auto& [cohort, members] : identities) {
      for (Id identity : members) cohorts_of[identity].insert(cohort);
    }
    std::set<Id> placed;
    for (Id start : order) {
      if (placed.contains(start)) continue;
      std::vector<Id> component;
      IdSet joined;
      std::deque<Id> queue{start};
      placed.insert(start);
      while (!queue.empty()) {
        Id cohort = queue.front();
        queue.pop_front();
        component.push_back(cohort);
        IdSet neighbours;
        for (Id identity : identities[cohort]) {
          joined.insert(identity);
          neighbours.insert(cohorts_of[identity].begin(), cohorts_of[identity].end());
        }
        for (Id other : neighbours) {
          if (placed.insert(other).second) queue.push_back(other);
        }
      }
      auto denied = identities_have_cannot_link(joined);
      if (!denied) return fail(denied.error());
      if (!*denied) continue;
      for (Id cohort : component) {
        if (auto s = change_cohort_state(cohort, "active", "held"); !s) return s;
        if (auto s = c_.execute(
                "UPDATE owner_join_event SET status='legacy_ambiguous',issue_code='local_denial' WHERE event_id IN("
                "SELECT event_id FROM owner_join_delta WHERE cohort_id=?1)",
                cohort);
            !s) {
          return s;
        }
      }
    }
    return {};
  }

  Connection& c_;
};

}  // namespace

StoreStatus partition_legacy_owner_history(Connection& connection) { return Partition(connection).run(); }

StoreStatus upgrade_step_261(Connection& connection) {
  if (auto schema = upgrade_step_261_schema(connection); !schema) return schema;
  return partition_legacy_owner_history(connection);
}

}  // namespace velk::graph::schema
