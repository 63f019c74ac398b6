#include "velk-graph/src/people_search/contact_facets.h"

#include <algorithm>
#include <array>
#include <functional>

#include "velk-graph/src/people_search/contact_list.h"
#include "velk-graph/src/people_search/contact_list_conditions.h"
#include "velk-graph/src/person_profile/projection_readiness.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

// One value of a facet: its answer name and how it narrows a plain query.
struct FacetValue {
  std::string name;
  std::function<void(ContactListQuery&)> narrow;
  // The kind of condition the value adds (the plain query's own conditions
  // are left out).
  ContactConditionKind kind;
};

struct Facet {
  std::string name;
  std::vector<FacetValue> values;
};

template <class E>
std::vector<FacetValue> enum_values(std::span<const std::string_view> names, ContactConditionKind kind,
                                    std::function<void(ContactListQuery&, E)> set) {
  std::vector<FacetValue> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const E value = static_cast<E>(i);
    out.push_back({std::string(names[i]), [set, value](ContactListQuery& q) { set(q, value); }, kind});
  }
  return out;
}

constexpr std::array<std::string_view, 8> kSpheres{"family",   "friends",     "work",      "clients",
                                                   "partners", "contractors", "community", "mentors"};

std::vector<FacetValue> sphere_values(bool none) {
  std::vector<FacetValue> out;
  for (std::size_t bit = 0; bit < kSpheres.size(); ++bit) {
    const auto mask = static_cast<std::uint8_t>(1U << bit);
    out.push_back({std::string(kSpheres[bit]),
                   [mask, none](ContactListQuery& q) { (none ? q.spheres_none : q.spheres_any) = mask; },
                   ContactConditionKind::spheres});
  }
  return out;
}

std::vector<FacetValue> preset_values() {
  // The answer lists "unlabeled" first.
  const std::array<std::size_t, 3> order{2, 0, 1};
  std::vector<FacetValue> out;
  for (const std::size_t i : order) {
    const auto preset = static_cast<LabelPreset>(i);
    out.push_back({std::string(contact_value_names().presets[i]), [preset](ContactListQuery& q) { q.preset = preset; },
                   ContactConditionKind::owner_labels});
  }
  return out;
}

template <class Set>
FacetValue telegram_value(std::string name, Set set) {
  return {std::move(name),
          [set](ContactListQuery& q) {
            TelegramContactFilter t;
            set(t);
            q.telegram = t;
          },
          ContactConditionKind::telegram};
}

template <class Set>
FacetValue apple_value(std::string name, Set set) {
  return {std::move(name),
          [set](ContactListQuery& q) {
            AppleContactFilter a;
            set(a);
            q.apple = a;
          },
          ContactConditionKind::apple};
}

const std::vector<Facet>& facets() {
  static const std::vector<Facet> all = [] {
    using K = ContactConditionKind;
    const ContactValueNames& n = contact_value_names();
    std::vector<Facet> f;
    f.push_back({"tier", enum_values<ContactTier>(n.tiers, K::tier, [](ContactListQuery& q, ContactTier v) { q.tier = v; })});
    f.push_back({"preset", preset_values()});
    f.push_back({"spheres", sphere_values(false)});
    f.push_back({"closeness", enum_values<Closeness>(n.closeness.first(3), K::closeness,
                                                     [](ContactListQuery& q, Closeness v) { q.closeness_max = v; })});
    f.push_back({"channels", enum_values<ContactChannel>(n.channels, K::channel_mask, [](ContactListQuery& q,
                                                                                         ContactChannel v) {
                   q.channels_any = {v};
                 })});
    f.push_back({"lastSignal", enum_values<LastSignalWindow>(n.last_signals, K::last_signal,
                                                            [](ContactListQuery& q, LastSignalWindow v) {
                                                              q.last_signal = v;
                                                            })});
    f.push_back({"visibility", enum_values<ContactVisibility>(n.visibilities, K::visibility,
                                                              [](ContactListQuery& q, ContactVisibility v) {
                                                                q.visibility = v;
                                                              })});
    f.push_back({"temperature", enum_values<ContactTemperature>(n.temperatures, K::owner_labels,
                                                                [](ContactListQuery& q, ContactTemperature v) {
                                                                  q.temperature = {v};
                                                                })});
    f.push_back({"roles", enum_values<ContactRole>(n.roles, K::other,
                                                   [](ContactListQuery& q, ContactRole v) { q.roles_any = {v}; })});
    f.push_back({"industries", enum_values<ContactIndustry>(n.industries, K::other, [](ContactListQuery& q,
                                                                                      ContactIndustry v) {
                   q.industries_any = {v};
                 })});
    f.push_back({"sources", enum_values<ContactSource>(n.sources, K::other,
                                                       [](ContactListQuery& q, ContactSource v) { q.sources_any = {v}; })});
    f.push_back({"telegram",
                 {telegram_value("mutual", [](TelegramContactFilter& t) { t.only_mutual_contact = true; }),
                  telegram_value("close_friends", [](TelegramContactFilter& t) { t.only_close_friend = true; }),
                  telegram_value("with_bio", [](TelegramContactFilter& t) { t.has_bio = true; }),
                  telegram_value("seen_week",
                                 [](TelegramContactFilter& t) { t.last_seen_within = LastSeenWindow::this_week; }),
                  telegram_value("no_bots", [](TelegramContactFilter& t) { t.exclude_bots = true; }),
                  telegram_value("frequent_contacts", [](TelegramContactFilter& t) { t.frequent_contacts = true; })}});
    f.push_back({"apple",
                 {apple_value("met", [](AppleContactFilter& a) { a.met = true; }),
                  apple_value("calls_30d", [](AppleContactFilter& a) { a.calls_within_days = 30; }),
                  apple_value("has_note", [](AppleContactFilter& a) { a.has_note = true; }),
                  apple_value("birthday_30d", [](AppleContactFilter& a) { a.birthday_within_days = 30; })}});
    f.push_back({"spheresNone", sphere_values(true)});
    f.push_back({"subjects", enum_values<ContactSubjects>(n.subjects, K::subjects,
                                                          [](ContactListQuery& q, ContactSubjects v) { q.subjects = v; })});
    return f;
  }();
  return all;
}

// The condition one facet value adds to a plain query.
ContactCondition value_condition(const FacetValue& value, std::int64_t now) {
  ContactListQuery q;
  q.subjects = ContactSubjects::all;
  q.visibility = ContactVisibility::all;
  q.include_service = true;
  value.narrow(q);
  const auto built = build_contact_list_conditions(q, {ContactListMode::owner, now, true});
  std::vector<ContactCondition> kept;
  for (const auto& c : built.list) {
    if (c.kind == value.kind && c.sql != "1") kept.push_back(c);
  }
  if (kept.empty()) return {"1", {}, value.kind};
  const JoinedConditions joined = join_contact_conditions(kept);
  return {joined.sql, joined.params, value.kind};
}

template <class Read>
StoreStatus read_rows(Connection& connection, const std::string& sql, const std::vector<SqlValue>& params,
                      Read read) {
  auto statement = connection.cached(sql);
  if (!statement) return fail(statement.error());
  if (auto b = bind_sql_values(*statement, params); !b) return b;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    read(*statement);
  }
}

std::uint64_t non_negative(std::int64_t value) { return value < 0 ? 0 : static_cast<std::uint64_t>(value); }

// Fact values of the selected persons: organisations or topics, the largest
// first, with every value the query itself selected kept.
StoreResult<std::vector<FacetEntry>> fact_entries(Connection& connection, const std::string& selected,
                                                  const std::vector<SqlValue>& params, std::string_view fact_test,
                                                  const std::vector<std::string>& chosen) {
  std::vector<FacetEntry> all;
  auto s = read_rows(connection,
                     "WITH " + selected +
                         " SELECT fact.normalized, MIN(fact.value), COUNT(DISTINCT fact.person_id) FROM person_fact fact "
                         "JOIN facet_rows ON facet_rows.person_id = fact.person_id WHERE " +
                         std::string(fact_test) +
                         " AND fact.status IN ('confirmed','inferred') GROUP BY fact.normalized "
                         "ORDER BY COUNT(DISTINCT fact.person_id) DESC, fact.normalized",
                     params, [&](const Statement& row) {
                       all.push_back({row.column_text_or_empty(0), row.column_text_or_empty(1),
                                      non_negative(row.column_int64(2))});
                     });
  if (!s) return fail(s.error());
  std::vector<FacetEntry> kept;
  std::size_t others = 0;
  for (auto& entry : all) {
    const bool is_chosen = std::find(chosen.begin(), chosen.end(), entry.value) != chosen.end();
    if (is_chosen || others < kFacetListMax) {
      if (!is_chosen) ++others;
      entry.label = entry.label.substr(0, 160);
      kept.push_back(std::move(entry));
    }
  }
  return kept;
}

}  // namespace

StoreResult<ContactFacetCounts> count_contact_facets(Connection& connection, const ContactListQuery& query,
                                                     std::int64_t now) {
  if (auto valid = validate_contact_list_query(query); !valid) return fail(valid.error());
  if (auto s = connection.exec("BEGIN DEFERRED"); !s) return fail(s.error());
  auto result = [&]() -> StoreResult<ContactFacetCounts> {
    auto fresh = check_contact_projection_freshness(connection);
    if (!fresh) return fail(fresh.error());
    if (*fresh == ProjectionFreshness::unusable) return fail(StoreErrorKind::busy);
    ContactFacetCounts out;
    out.stale = *fresh != ProjectionFreshness::current;
    ContactRowsRequest request;
    request.now = now;
    auto chosen = contact_list_selection(connection, query, request, out.stale);
    if (!chosen) return fail(chosen.error());
    const JoinedConditions& selection = *chosen;
    // The selected rows, read once.
    const std::string selected = "facet_rows AS MATERIALIZED (SELECT contact_projection.* FROM contact_projection "
                                 "WHERE " +
                                 selection.sql + ")";
    std::string counts = "WITH " + selected + " SELECT COUNT(*)";
    std::vector<SqlValue> params = selection.params;
    for (const auto& facet : facets()) {
      for (const auto& value : facet.values) {
        const ContactCondition c = value_condition(value, now);
        counts += ", COALESCE(SUM(CASE WHEN " + c.sql + " THEN 1 ELSE 0 END), 0)";
        params.insert(params.end(), c.params.begin(), c.params.end());
      }
    }
    counts += " FROM facet_rows AS contact_projection";
    auto s = read_rows(connection, counts, params, [&](const Statement& row) {
      int column = 0;
      out.total = non_negative(row.column_int64(column++));
      for (const auto& facet : facets()) {
        std::vector<FacetCount> values;
        for (const auto& value : facet.values) values.push_back({value.name, non_negative(row.column_int64(column++))});
        out.facets.emplace_back(facet.name, std::move(values));
      }
    });
    if (!s) return fail(s.error());
    s = read_rows(connection,
                  "WITH " + selected +
                      " SELECT tag.public_id, COUNT(*) FROM facet_rows JOIN person_owner_tag tagged "
                      "ON tagged.person_id = facet_rows.person_id JOIN owner_tag tag ON tag.id = tagged.tag_id "
                      "WHERE tag.archived_at IS NULL GROUP BY tag.public_id ORDER BY COUNT(*) DESC, tag.public_id "
                      "LIMIT 12",
                  selection.params, [&](const Statement& row) {
                    out.tags.emplace_back(row.column_text_or_empty(0), non_negative(row.column_int64(1)));
                  });
    if (!s) return fail(s.error());
    auto organizations = fact_entries(connection, selected, selection.params,
                                      "fact.facet='identity' AND fact.kind='organization' AND fact.origin<>'owner'",
                                      query.organizations_any);
    if (!organizations) return fail(organizations.error());
    out.organizations = std::move(*organizations);
    auto topics = fact_entries(connection, selected, selection.params, "fact.facet='interest'", query.topics_any);
    if (!topics) return fail(topics.error());
    out.topics = std::move(*topics);
    return out;
  }();
  (void)connection.exec("ROLLBACK");
  return result;
}

}  // namespace velk::graph
