#include "velk-graph/src/people_search/contact_list_conditions.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "identity-resolution/src/normalize/identifier.h"
#include "velk-graph/src/people/visibility.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr std::string_view kPerson = "contact_projection.person_id";
constexpr std::int64_t kDay = 86400;

std::string person_in(std::string_view select) { return std::string(kPerson) + " IN (" + std::string(select) + ")"; }

std::string placeholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

std::string json_text_array(const std::vector<std::string>& values) { return nlohmann::json(values).dump(); }

// The day count of a civil date for "day:YYYY-MM-DD" and "MM-DD" texts.
std::chrono::year_month_day utc_date(std::int64_t unix_seconds) {
  const std::int64_t days = unix_seconds >= 0 ? unix_seconds / kDay : -((-unix_seconds + kDay - 1) / kDay);
  return std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{days}}};
}

std::string two_digits(unsigned value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

std::string iso_date(std::chrono::year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
  return a - b;
}

// ---- eligibility, subjects and visibility ----

const std::string& eligible_fragment() {
  static const std::string text = person_eligibility_predicate("eligibility_person");
  return text;
}

constexpr std::string_view kIdentityRuleCandidates =
    "SELECT company_identity.person_id FROM address_book_card company_card JOIN source_identity company_identity "
    "ON company_identity.id=company_card.identity_id WHERE company_card.is_company=1 "
    "UNION ALL SELECT apple_identity.person_id FROM source_identity apple_identity JOIN source_account apple_account "
    "ON apple_account.id=apple_identity.account_id AND apple_account.platform='apple'";

ContactCondition subjects_condition(ContactSubjects subjects) {
  if (subjects == ContactSubjects::all) return {"1", {}, ContactConditionKind::subjects};
  std::string test;
  switch (subjects) {
    case ContactSubjects::humans:
      test = eligible_fragment();
      break;
    case ContactSubjects::companies:
      test = "NOT " + eligible_fragment() +
             " AND EXISTS(SELECT 1 FROM source_identity company_identity INDEXED BY source_identity_by_person "
             "JOIN address_book_card company_card ON company_card.identity_id=company_identity.id "
             "AND company_card.is_company=1 WHERE company_identity.person_id=eligibility_person.id)";
      break;
    case ContactSubjects::services:
      test = "NOT " + eligible_fragment() +
             " AND EXISTS(SELECT 1 FROM source_identity service_identity INDEXED BY source_identity_by_person "
             "JOIN source_account service_account ON service_account.id=service_identity.account_id "
             "AND service_account.platform='apple' WHERE service_identity.person_id=eligibility_person.id)";
      break;
    case ContactSubjects::all:
      break;
  }
  std::string sql = "EXISTS(SELECT 1 FROM person eligibility_person WHERE "
                    "eligibility_person.id=contact_projection.person_id AND " +
                    test + ")";
  // Only persons behind a company card or an Apple account can fail the
  // identity rule: everyone else passes without running it.
  if (subjects == ContactSubjects::humans) {
    sql = "(contact_projection.person_id NOT IN (" + std::string(kIdentityRuleCandidates) + ") OR " + sql + ")";
  }
  return {sql, {}, ContactConditionKind::subjects};
}

constexpr std::string_view kHiddenPersons = "SELECT person_id FROM person_owner_state WHERE hidden=1";

std::optional<ContactCondition> visibility_condition(ContactVisibility visibility, bool present) {
  switch (visibility) {
    case ContactVisibility::visible:
      if (!present) return std::nullopt;
      return ContactCondition{person_visibility_filter(kPerson), {}, ContactConditionKind::visibility};
    case ContactVisibility::hidden:
      if (!present) return ContactCondition{"0", {}, ContactConditionKind::visibility};
      return ContactCondition{person_in(kHiddenPersons), {}, ContactConditionKind::visibility};
    case ContactVisibility::all:
      break;
  }
  return std::nullopt;
}

constexpr std::string_view kServiceExclusion = "contact_projection.is_service = 0";

// ---- search text ----

constexpr std::string_view kLike = " LIKE ? ESCAPE '\\'";

std::string apple_group_search() {
  // Persons seen in an Apple group whose label, or the normalised name kept
  // for that label, matches; the owner must still be in the group.
  return "SELECT apple_group.person_id FROM person_group_aggregate apple_group "
         "JOIN chat apple_chat ON apple_chat.public_id=apple_group.chat_external_id "
         "LEFT JOIN apple_group_name_projection apple_name ON apple_name.chat_id=apple_chat.id "
         "AND apple_name.source_label=apple_chat.label COLLATE BINARY "
         "WHERE apple_group.platform='apple' AND (apple_chat.label" +
         std::string(kLike) + " OR apple_name.name_norm" + std::string(kLike) +
         ") AND EXISTS(SELECT 1 FROM source_identity apple_member INDEXED BY source_identity_by_person "
         "WHERE apple_member.person_id=apple_group.person_id AND apple_member.is_owner=0 "
         "AND apple_member.account_id=apple_chat.account_id)";
}

ContactCondition search_condition(const std::string& text, bool names_only, ContactListMode mode) {
  const std::string pattern = like_contains_pattern(text);
  if (names_only) return {"contact_projection.label" + std::string(kLike), {pattern}, ContactConditionKind::other};
  if (mode == ContactListMode::activity) {
    return {"(contact_projection.label" + std::string(kLike) + " OR contact_projection.external_id" +
                std::string(kLike) + ")",
            {pattern, pattern},
            ContactConditionKind::other};
  }
  const std::string folded = like_contains_pattern(identity::fold_name_for_match(text));
  // The owner's notes and tags, the name aliases and the Apple groups, as one
  // set looked up once per row.
  static const std::string sql =
      "(contact_projection.label" + std::string(kLike) + " OR contact_projection.external_id" + std::string(kLike) +
      " OR " +
      person_in("SELECT note_identity.person_id FROM person_note note JOIN source_identity note_identity "
                "ON note_identity.id=note.card_identity_id JOIN person_note_revision note_revision "
                "ON note_revision.note_id=note.id AND note_revision.revision=(SELECT MAX(latest.revision) "
                "FROM person_note_revision latest WHERE latest.note_id=note.id) "
                "WHERE note.deleted_at IS NULL AND note_revision.body" +
                std::string(kLike) +
                " UNION ALL SELECT tagged.person_id FROM owner_tag tag JOIN person_owner_tag tagged INDEXED BY "
                "person_owner_tag_by_tag ON tagged.tag_id=tag.id WHERE tag.name" +
                std::string(kLike) +
                " UNION ALL SELECT alias.person_id FROM contact_name_alias_projection alias WHERE alias.name_norm" +
                std::string(kLike) + " UNION ALL " + apple_group_search()) +
      ")";
  return {sql, {pattern, pattern, pattern, pattern, folded, pattern, folded}, ContactConditionKind::other};
}

// ---- Telegram ----

std::string telegram_observation(std::string_view test) {
  return "EXISTS(SELECT 1 FROM source_identity tg_identity INDEXED BY source_identity_by_person "
         "JOIN account_observation_current tg_obs ON tg_obs.account_id=tg_identity.account_id "
         "AND tg_obs.subject=tg_identity.external_id AND tg_obs.scope='' "
         "WHERE tg_identity.person_id=contact_projection.person_id AND " +
         std::string(test) + ")";
}

std::string flag_contains(std::string_view flag) {
  return "(','||replace(tg_obs.value,' ','')||',') LIKE '%," + std::string(flag) + ",%'";
}

std::string flags_with(std::initializer_list<std::string_view> flags) {
  std::string test = "tg_obs.field='account_flags' AND (";
  bool first = true;
  for (const auto flag : flags) {
    test += (first ? "" : " OR ") + flag_contains(flag);
    first = false;
  }
  return test + ")";
}

constexpr std::string_view kNotDeceased =
    "NOT EXISTS(SELECT 1 FROM person_owner_state deceased WHERE deceased.person_id=contact_projection.person_id "
    "AND deceased.hidden=1 AND deceased.hidden_reason='deceased')";

constexpr std::string_view kFrequentPeers =
    "SELECT frequent_identity.person_id FROM source_identity frequent_identity "
    "JOIN source_account frequent_account ON frequent_account.id=frequent_identity.account_id "
    "AND frequent_account.platform='telegram' "
    "JOIN telegram_top_peer frequent_peer ON frequent_peer.external_id=frequent_identity.external_id "
    "AND frequent_peer.peer_type='user' AND frequent_peer.category IN ({categories}) "
    "AND frequent_peer.artifact_id=(SELECT snapshot.id FROM artifact_blob snapshot "
    "WHERE snapshot.account_id=frequent_identity.account_id AND snapshot.state='ready' "
    "AND snapshot.telegram_call_metadata_checked=1 ORDER BY snapshot.created_at DESC, snapshot.id DESC LIMIT 1) "
    "WHERE frequent_identity.is_owner=0";

std::string frequent_peers(std::string_view categories) {
  std::string text(kFrequentPeers);
  text.replace(text.find("{categories}"), 12, categories);
  return text;
}

std::optional<ContactCondition> telegram_condition(const TelegramContactFilter& t, std::int64_t now) {
  std::vector<std::string> parts;
  std::vector<SqlValue> params;
  if (t.frequent_contacts) parts.push_back(person_in(frequent_peers("'people','calls'")));
  if (t.exclude_bots) parts.push_back("NOT " + telegram_observation("tg_obs.field='account_kind' AND tg_obs.value='bot'"));
  if (t.exclude_scam_fake) parts.push_back("NOT " + telegram_observation(flags_with({"scam", "fake"})));
  if (t.exclude_blocked) parts.push_back("NOT " + telegram_observation(flags_with({"blocked"})));
  if (t.only_mutual_contact) parts.push_back(telegram_observation("tg_obs.field='contact' AND tg_obs.value='mutual'"));
  if (t.only_close_friend) parts.push_back(telegram_observation(flags_with({"close_friend"})));
  if (t.only_premium) parts.push_back(telegram_observation(flags_with({"premium"})));
  if (t.only_verified) parts.push_back(telegram_observation(flags_with({"verified"})));
  if (t.has_username) parts.push_back(telegram_observation("tg_obs.field IN ('username','usernames')"));
  if (t.has_bio) parts.push_back(telegram_observation("tg_obs.field='bio'"));
  if (t.birthday_within_days) {
    parts.push_back(telegram_observation("tg_obs.field='birthday' AND substr(tg_obs.value,-5) IN "
                                         "(SELECT value FROM json_each(?))") +
                    " AND " + std::string(kNotDeceased));
    params.emplace_back(json_text_array(upcoming_birthday_days(now, *t.birthday_within_days)));
  }
  if (t.last_seen_within && *t.last_seen_within != LastSeenWindow::long_ago) {
    const int window = *t.last_seen_within == LastSeenWindow::today ? 1 : *t.last_seen_within == LastSeenWindow::this_week ? 7 : 31;
    parts.push_back(telegram_observation(
        "tg_obs.field='last_seen' AND ((tg_obs.value LIKE 'day:%' AND tg_obs.value >= ?) OR "
        "(tg_obs.value NOT LIKE 'day:%' AND MAX(? - tg_obs.as_of, 0) / 86400 + CASE tg_obs.value "
        "WHEN 'recently' THEN 1 WHEN 'last_week' THEN 7 WHEN 'last_month' THEN 30 ELSE 100000 END <= " +
        std::to_string(window) + "))"));
    params.emplace_back("day:" + iso_date(utc_date(saturating_sub(now, window * kDay))));
    params.emplace_back(now);
  }
  if (t.min_common_chats) {
    parts.push_back(telegram_observation(
        "tg_obs.field='common_chats_count' AND tg_obs.value<>'' AND tg_obs.value NOT GLOB '*[^0-9]*' "
        "AND CAST(tg_obs.value AS INTEGER) >= ?"));
    params.emplace_back(static_cast<std::int64_t>(*t.min_common_chats));
  }
  if (parts.empty()) return std::nullopt;
  std::string sql = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) sql += (i == 0 ? "" : " AND ") + parts[i];
  return ContactCondition{sql + ")", std::move(params), ContactConditionKind::telegram};
}

// ---- Apple ----

std::string person_identity_on(std::string_view platforms) {
  return "EXISTS(SELECT 1 FROM source_identity platform_identity INDEXED BY source_identity_by_person "
         "JOIN source_account platform_account ON platform_account.id=platform_identity.account_id "
         "AND platform_account.platform IN (" +
         std::string(platforms) + ") WHERE platform_identity.person_id=contact_projection.person_id)";
}

// A current card of the person; `extra` adds joins and tests over `card` and `card_revision`.
std::string current_card(std::string_view extra) {
  return "EXISTS(SELECT 1 FROM source_identity card_identity INDEXED BY source_identity_by_person "
         "JOIN address_book_card card ON card.identity_id=card_identity.id AND card.observation_state='current' "
         "JOIN address_book_card_revision card_revision ON card_revision.id=card.current_revision_id " +
         std::string(extra) + " AND card_identity.person_id=contact_projection.person_id)";
}

std::string card_attribute_equals(std::string_view attribute) {
  return current_card(", json_each(card_revision.fields_json,'$.fields.attributes." + std::string(attribute) +
                      "') card_attribute WHERE card_attribute.type='text' AND card_attribute.value = ? COLLATE NOCASE");
}

std::string card_identifier_kinds(std::string_view kinds) {
  return current_card(
      "JOIN identity_identifier card_link ON card_link.identity_id=card.identity_id AND card_link.valid_to IS NULL "
      "JOIN identifier card_identifier ON card_identifier.id=card_link.identifier_id AND card_identifier.kind IN (" +
      std::string(kinds) + ") WHERE card.is_company=0");
}

std::string with_truth(bool wanted, const std::string& test) { return wanted ? test : "NOT " + test; }

std::string channel_exists(std::string_view channels, std::string_view extra) {
  return "EXISTS(SELECT 1 FROM person_channel_aggregate apple_channel WHERE apple_channel.person_id="
         "contact_projection.person_id AND apple_channel.channel IN (" +
         std::string(channels) + ")" + std::string(extra) + ")";
}

std::optional<ContactCondition> apple_condition(const AppleContactFilter& a, std::int64_t now) {
  std::vector<std::string> parts;
  std::vector<SqlValue> params;
  if (a.has_telegram) {
    parts.push_back(with_truth(*a.has_telegram, "(" + person_identity_on("'telegram'") + " OR " +
                                                    card_identifier_kinds("'telegram_username','telegram_user'") +
                                                    ")"));
  }
  if (a.has_linkedin) {
    parts.push_back(with_truth(
        *a.has_linkedin, "(" + person_identity_on("'linkedin'") + " OR " + card_identifier_kinds("'linkedin_url'") + ")"));
  }
  if (a.has_messages) {
    parts.push_back(with_truth(*a.has_messages, channel_exists("'apple_direct'", " AND apple_channel.message_count>0")));
  }
  if (a.calls_within_days) {
    parts.push_back(channel_exists("'apple_call','whatsapp_call','telegram_call'",
                                   " AND apple_channel.interaction_count>0 AND apple_channel.last_interaction_at >= ?"));
    params.emplace_back(saturating_sub(now, static_cast<std::int64_t>(*a.calls_within_days) * kDay));
  }
  if (a.met) {
    parts.push_back(with_truth(*a.met, channel_exists("'calendar_meeting'",
                                                      " AND apple_channel.interaction_count>0 "
                                                      "AND apple_channel.first_interaction_at <= ?")));
    params.emplace_back(now);
  }
  if (a.contact_group_id) {
    parts.push_back(current_card("JOIN address_book_group_member group_member ON group_member.card_id=card.id "
                                 "AND group_member.valid_to IS NULL WHERE group_member.group_id = ?"));
    params.emplace_back(*a.contact_group_id);
  }
  if (a.city) {
    parts.push_back(card_attribute_equals("postal_city"));
    params.emplace_back(*a.city);
  }
  if (a.postal_country) {
    parts.push_back(card_attribute_equals("postal_country"));
    params.emplace_back(*a.postal_country);
  }
  if (a.phone_country) {
    parts.push_back(person_in("SELECT phone_country.person_id FROM contact_phone_country phone_country "
                              "WHERE phone_country.country = ? COLLATE NOCASE"));
    params.emplace_back(*a.phone_country);
  }
  if (a.has_note) {
    parts.push_back(with_truth(
        *a.has_note,
        "(" +
            current_card("WHERE trim(COALESCE(json_extract(card_revision.fields_json,'$.fields.owner_note'),''))<>''") +
            " OR " +
            person_in("SELECT note_identity.person_id FROM person_note note JOIN source_identity note_identity "
                      "ON note_identity.id=note.card_identity_id WHERE note.deleted_at IS NULL") +
            ")"));
  }
  if (a.birthday_within_days) {
    parts.push_back(current_card(", json_each(card_revision.fields_json,'$.fields.attributes.birthday') "
                                 "card_birthday WHERE card.is_company=0 AND card.is_me=0 "
                                 "AND substr(card_birthday.value,-5) IN (SELECT value FROM json_each(?))") +
                    " AND " + std::string(kNotDeceased));
    params.emplace_back(json_text_array(upcoming_birthday_days(now, *a.birthday_within_days)));
  }
  if (parts.empty()) return std::nullopt;
  std::string sql = "(";
  for (std::size_t i = 0; i < parts.size(); ++i) sql += (i == 0 ? "" : " AND ") + parts[i];
  return ContactCondition{sql + ")", std::move(params), ContactConditionKind::apple};
}

// ---- owner labels and relationship ----

constexpr std::string_view kSpheresMask =
    "COALESCE((SELECT sphere_state.spheres_mask FROM person_owner_state sphere_state "
    "WHERE sphere_state.person_id=contact_projection.person_id),0)";

constexpr std::array<std::string_view, 4> kClosenessRank{"'inner'", "'close'", "'acquaintance'", "'distant'"};
constexpr std::array<std::string_view, 5> kTemperatureText{"'hot'", "'warming'", "'steady'", "'cooling'", "'cold'"};

// The responsiveness score of a `relationship_snapshot` row `s` at `now`.
std::string responsiveness_score_sql(std::string_view s, std::int64_t now) {
  const std::string a = std::string(s);
  const std::string age = "((MAX(" + std::to_string(now) + " - " + a + ".last_turn_at, 0) / 86400) * 86400)";
  return "(CASE WHEN " + a + ".responsiveness IS NULL OR " + a + ".reciprocity IS NULL OR " + a +
         ".last_turn_at IS NULL THEN NULL ELSE MIN(MAX((0.3 * " + a + ".responsiveness + 0.25 * " + a +
         ".reciprocity + 0.3 / (1 + " + age + " / 2592000.0) + CASE WHEN " + a +
         ".trend_365d IS NULL THEN 0 ELSE 0.15 * (" + a + ".trend_365d + 1) / 2 END) / CASE WHEN " + a +
         ".trend_365d IS NULL THEN 0.85 ELSE 1.0 END, 0.0), 1.0) END)";
}

std::string temperature_class_sql(std::string_view s, std::int64_t now) {
  const std::string score = responsiveness_score_sql(s, now);
  return "(CASE WHEN " + score + " IS NULL THEN 'insufficient_data' WHEN " + score + " < (1.0/5.0) THEN 'cold' WHEN " +
         score + " < (2.0/5.0) THEN 'cooling' WHEN " + score + " < (3.0/5.0) THEN 'steady' WHEN " + score +
         " < (4.0/5.0) THEN 'warming' ELSE 'hot' END)";
}

void add_owner_label_conditions(const ContactListQuery& q, std::int64_t now, std::vector<ContactCondition>& out) {
  if (q.spheres_any && *q.spheres_any != 0) {
    out.push_back({"(" + std::string(kSpheresMask) + " & ?) <> 0", {std::int64_t{*q.spheres_any}},
                   ContactConditionKind::spheres});
  }
  if (q.spheres_none && *q.spheres_none != 0) {
    out.push_back({"(" + std::string(kSpheresMask) + " & ?) = 0", {std::int64_t{*q.spheres_none}},
                   ContactConditionKind::spheres});
  }
  if (q.closeness_max) {
    std::string list;
    for (std::size_t i = 0; i <= static_cast<std::size_t>(*q.closeness_max); ++i) {
      list += (i == 0 ? "" : ",") + std::string(kClosenessRank[i]);
    }
    out.push_back({person_in("SELECT closeness_state.person_id FROM person_owner_state closeness_state "
                             "WHERE closeness_state.closeness IN (" +
                             list + ")"),
                   {},
                   ContactConditionKind::closeness});
  }
  if (!q.tag_ids.empty()) {
    ContactCondition tags{person_in("SELECT tagged.person_id FROM owner_tag tag JOIN person_owner_tag tagged "
                                    "INDEXED BY person_owner_tag_by_tag ON tagged.tag_id=tag.id WHERE tag.public_id IN (" +
                                    placeholders(q.tag_ids.size()) + ")"),
                          {},
                          ContactConditionKind::owner_labels};
    for (const auto& id : q.tag_ids) tags.params.emplace_back(id);
    out.push_back(std::move(tags));
  }
  if (!q.temperature.empty()) {
    std::array<bool, 5> chosen{};
    for (const auto t : q.temperature) chosen[static_cast<std::size_t>(t)] = true;
    std::string list;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (chosen[i]) list += (list.empty() ? "" : ",") + std::string(kTemperatureText[i]);
    }
    out.push_back({person_in("SELECT snapshot.person_id FROM relationship_snapshot snapshot "
                             "WHERE snapshot.algorithm_version=7 AND " +
                             temperature_class_sql("snapshot", now) + " IN (" + list + ")"),
                   {},
                   ContactConditionKind::owner_labels});
  }
  if (q.preset) {
    const std::string mask(kSpheresMask);
    std::string sql;
    switch (*q.preset) {
      case LabelPreset::work_only:
        sql = "((" + mask + " & 252) <> 0 AND (" + mask + " & 3) = 0)";
        break;
      case LabelPreset::no_personal:
        sql = "NOT ((" + mask + ") <> 0 AND (" + mask + " & 252) = 0)";
        break;
      case LabelPreset::unlabeled:
        sql = "(" + mask + ") = 0";
        break;
    }
    out.push_back({sql, {}, ContactConditionKind::owner_labels});
  }
}

// ---- channels, signals, facts and sources ----

constexpr std::array<std::int64_t, 9> kChannelMasks{8 + 32 + 131072, 4096 + 8192 + 16384, 1024, 1 + 4 + 16,
                                                    128 + 512 + 2048, 64 + 256, 65536, 16384 + 32768 + 131072, 2};
constexpr std::array<std::string_view, 8> kSourcePlatforms{"'telegram'", "'whatsapp'", "'linkedin'", "'facebook'",
                                                           "'twitter'",  "'gmail'",    "'apple'",    "'address_book'"};
std::string fact_exists(std::string_view test) {
  return "EXISTS(SELECT 1 FROM person_fact fact INDEXED BY idx_person_fact_person "
         "WHERE fact.person_id=contact_projection.person_id AND fact.status IN ('confirmed','inferred') AND " +
         std::string(test) + ")";
}

template <class E, class Name>
ContactCondition fact_values(std::string_view test, const std::vector<E>& values, Name name) {
  ContactCondition c{fact_exists(std::string(test) + " AND fact.normalized IN (" + placeholders(values.size()) + ")"),
                     {},
                     ContactConditionKind::other};
  for (const E v : values) c.params.emplace_back(std::string(name(v)));
  return c;
}

ContactCondition fact_texts(std::string_view test, const std::vector<std::string>& values) {
  ContactCondition c{fact_exists(std::string(test) + " AND fact.normalized IN (" + placeholders(values.size()) + ")"),
                     {},
                     ContactConditionKind::other};
  for (const auto& v : values) c.params.emplace_back(v);
  return c;
}

constexpr std::string_view kOrganizationFact = "fact.facet='identity' AND fact.kind='organization'";
constexpr std::string_view kTopicFact = "fact.facet='interest'";

void add_channel_fact_conditions(const ContactListQuery& q, std::int64_t now, std::vector<ContactCondition>& out) {
  if (!q.channels_any.empty()) {
    std::int64_t mask = 0;
    for (const auto channel : q.channels_any) mask |= kChannelMasks[static_cast<std::size_t>(channel)];
    out.push_back({"(contact_projection.contactability & " + std::to_string(mask) + ") <> 0", {},
                   ContactConditionKind::channel_mask});
  }
  if (q.last_signal) out.push_back(last_signal_condition(*q.last_signal, now));
  if (!q.roles_any.empty()) out.push_back(fact_values("fact.facet='role'", q.roles_any, contact_role_name));
  if (!q.industries_any.empty()) {
    out.push_back(fact_values("fact.facet='identity' AND fact.kind='industry'", q.industries_any, contact_industry_name));
  }
  if (!q.organizations_any.empty()) out.push_back(fact_texts(kOrganizationFact, q.organizations_any));
  if (!q.topics_any.empty()) out.push_back(fact_texts(kTopicFact, q.topics_any));
  if (q.organization_search) {
    out.push_back({fact_exists(std::string(kOrganizationFact) + " AND fact.origin<>'owner' AND lower(fact.value)" +
                               std::string(kLike)),
                   {like_contains_pattern(identity::fold_name_for_match(*q.organization_search))},
                   ContactConditionKind::other});
  }
  if (q.topic_search) {
    out.push_back({fact_exists(std::string(kTopicFact) + " AND lower(fact.value)" + std::string(kLike)),
                   {like_contains_pattern(identity::fold_name_for_match(*q.topic_search))},
                   ContactConditionKind::other});
  }
  if (!q.sources_any.empty()) {
    std::array<bool, 8> chosen{};
    for (const auto source : q.sources_any) chosen[static_cast<std::size_t>(source)] = true;
    std::string list;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      if (chosen[i]) list += (list.empty() ? "" : ",") + std::string(kSourcePlatforms[i]);
    }
    out.push_back({person_identity_on(list), {}, ContactConditionKind::other});
  }
}

// ---- activity mode ----

std::string activity_channels(bool count_gmail) {
  return count_gmail ? "'telegram','whatsapp','linkedin','facebook','twitter','telegram_call','whatsapp_call','gmail'"
                     : "'telegram','whatsapp','linkedin','facebook','twitter','telegram_call','whatsapp_call'";
}

std::string activity_gate(std::string_view person) {
  return "EXISTS(SELECT 1 FROM relationship_thread activity_thread WHERE activity_thread.person_id=" +
         std::string(person) + " AND activity_thread.algorithm_version=2)";
}

std::string episodes_of(std::string_view person, bool count_gmail) {
  return "FROM relationship_thread_episode activity_episode WHERE activity_episode.person_id=" + std::string(person) +
         " AND activity_episode.channel IN (" + activity_channels(count_gmail) + ")";
}

std::string messages_since(std::string_view person, std::string_view column, std::int64_t window_start,
                           bool count_gmail) {
  const std::string w = std::to_string(window_start);
  return "(CASE WHEN NOT " + activity_gate(person) + " OR NOT EXISTS(SELECT 1 " + episodes_of(person, count_gmail) +
         ") THEN NULL WHEN (SELECT COUNT(*) >= 1000 AND MIN(every_episode.started_at) >= " + w +
         " FROM relationship_thread_episode every_episode WHERE every_episode.person_id=" + std::string(person) +
         ") THEN NULL ELSE (SELECT COALESCE(SUM(activity_episode." + std::string(column) + "), 0) " +
         episodes_of(person, count_gmail) + " AND activity_episode.ended_at >= " + w + ") END)";
}

std::string activity_metric(ContactActivityOrder order, std::string_view person, std::int64_t window_start,
                            bool count_gmail) {
  switch (order) {
    case ContactActivityOrder::oldest_activity:
      return "COALESCE(" + activity_last_sql(person, count_gmail) + ", 9223372036854775807)";
    case ContactActivityOrder::latest_activity:
      return "COALESCE(" + activity_last_sql(person, count_gmail) + ", -1)";
    case ContactActivityOrder::direct_count:
      return person == kPerson ? std::string("contact_projection.direct_count")
                               : "(SELECT cursor_row.direct_count FROM machine_contact_projection cursor_row "
                                 "WHERE cursor_row.public_id = ?)";
    case ContactActivityOrder::two_way_messages:
      break;
  }
  return "COALESCE(" + activity_two_way_sql(person, window_start, count_gmail) + ", -1)";
}

void add_activity_conditions(const ContactActivityFilter& filter, const ContactConditionInputs& inputs,
                             std::vector<ContactCondition>& out) {
  std::vector<std::string> parts;
  ContactCondition first{"", {}, ContactConditionKind::other};
  if (filter.role) {
    parts.push_back(fact_exists("fact.facet='role' AND fact.normalized = ?"));
    first.params.emplace_back(*filter.role);
  }
  if (filter.organization_search) {
    parts.push_back(fact_exists(std::string(kOrganizationFact) + " AND fact.origin<>'owner' AND lower(fact.value)" +
                                std::string(kLike)));
    first.params.emplace_back(like_contains_pattern(identity::fold_name_for_match(*filter.organization_search)));
  }
  if (filter.fact_facet) {
    parts.push_back(fact_exists("fact.facet = ?"));
    first.params.emplace_back(*filter.fact_facet);
  }
  if (!filter.platforms.empty()) {
    parts.push_back("EXISTS(SELECT 1 FROM source_identity platform_identity INDEXED BY source_identity_by_person "
                    "JOIN source_account platform_account ON platform_account.id=platform_identity.account_id "
                    "WHERE platform_identity.person_id=contact_projection.person_id AND platform_account.platform IN (" +
                    placeholders(filter.platforms.size()) + "))");
    for (const auto& platform : filter.platforms) first.params.emplace_back(platform);
  }
  for (std::size_t i = 0; i < parts.size(); ++i) first.sql += (i == 0 ? "" : " AND ") + parts[i];
  if (!parts.empty()) out.push_back(std::move(first));
  if (!filter.activity || !inputs.ranked) return;
  const ContactActivityPart& a = *filter.activity;
  std::vector<std::string> ranked;
  if (a.min_direct_count) ranked.push_back("contact_projection.direct_count >= " + std::to_string(*a.min_direct_count));
  if (a.active_after || a.active_before) {
    const std::string last = activity_last_sql(kPerson, inputs.count_gmail);
    std::string window = last + " IS NOT NULL";
    if (a.active_after) window += " AND " + last + " >= " + std::to_string(*a.active_after);
    if (a.active_before) window += " AND " + last + " <= " + std::to_string(*a.active_before);
    ranked.push_back("(" + window + ")");
  }
  if (a.min_two_way) {
    ranked.push_back("COALESCE(" + activity_two_way_sql(kPerson, a.min_two_way->window_start, inputs.count_gmail) +
                     ", -1) >= " + std::to_string(a.min_two_way->minimum));
  }
  if (ranked.empty()) return;
  std::string sql;
  for (std::size_t i = 0; i < ranked.size(); ++i) sql += (i == 0 ? "" : " AND ") + ranked[i];
  out.push_back({"(" + sql + ")", {}, ContactConditionKind::other});
}

void bind_values(Statement& statement, const std::vector<SqlValue>& params, StoreStatus& status) {
  int index = 0;
  for (const auto& value : params) {
    ++index;
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      status = statement.bind_int64(index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
      status = statement.bind_double(index, *real);
    } else {
      status = statement.bind_text(index, std::get<std::string>(value));
    }
    if (!status) return;
  }
}

// ---- sorts ----

constexpr std::string_view kStrengthOrder = "strength DESC, last_interaction_at DESC, public_id";
constexpr std::string_view kRecentOrder = "last_interaction_at IS NULL, last_interaction_at DESC, public_id";
constexpr std::string_view kNameOrder = "label COLLATE NOCASE, public_id";

std::string sort_key(ContactSort sort, std::int64_t now, std::vector<SqlValue>& params) {
  switch (sort) {
    case ContactSort::upcoming_birthday: {
      std::string days = "|";
      for (const auto& day : upcoming_birthday_days(now, 366)) days += day + "|";
      params.emplace_back(days);
      return "CASE WHEN EXISTS(SELECT 1 FROM person_owner_state deceased WHERE deceased.person_id="
             "contact_projection.person_id AND deceased.hidden=1 AND deceased.hidden_reason='deceased') THEN 1000000 "
             "ELSE COALESCE(NULLIF(instr(?, '|' || (SELECT substr(birthday.value,-5) FROM source_identity "
             "birthday_identity INDEXED BY source_identity_by_person JOIN account_observation_current birthday "
             "ON birthday.account_id=birthday_identity.account_id AND birthday.subject=birthday_identity.external_id "
             "AND birthday.field='birthday' AND birthday.scope='' WHERE birthday_identity.person_id="
             "contact_projection.person_id ORDER BY birthday.as_of DESC LIMIT 1) || '|'), 0), 1000000) END";
    }
    case ContactSort::closeness:
      return "COALESCE((SELECT CASE closeness_state.closeness WHEN 'inner' THEN 0 WHEN 'close' THEN 1 "
             "WHEN 'acquaintance' THEN 2 WHEN 'distant' THEN 3 END FROM person_owner_state closeness_state "
             "WHERE closeness_state.person_id=contact_projection.person_id), 4)";
    case ContactSort::trust:
      return "COALESCE((SELECT -trust_state.r_trust FROM person_owner_state trust_state "
             "WHERE trust_state.person_id=contact_projection.person_id), 4)";
    case ContactSort::temperature:
      return "COALESCE((SELECT CASE " + temperature_class_sql("snapshot", now) +
             " WHEN 'hot' THEN 0 WHEN 'warming' THEN 1 WHEN 'steady' THEN 2 WHEN 'cooling' THEN 3 ELSE 4 END + "
             "(1.0 - COALESCE(" +
             responsiveness_score_sql("snapshot", now) +
             ", 0.5)) * 0.5 FROM relationship_snapshot snapshot WHERE snapshot.person_id=contact_projection.person_id "
             "AND snapshot.algorithm_version=7), 5)";
    case ContactSort::importance:
      return "COALESCE((SELECT -importance.local_priority FROM person_importance importance "
             "WHERE importance.person_id=contact_projection.person_id), 1)";
    case ContactSort::telegram_frequent_rank:
      return "(SELECT MIN(frequent_peer.rank) FROM source_identity frequent_identity INDEXED BY "
             "source_identity_by_person JOIN telegram_top_peer frequent_peer ON "
             "frequent_peer.external_id=frequent_identity.external_id AND frequent_peer.peer_type='user' "
             "AND frequent_peer.category='people' AND frequent_peer.artifact_id=(SELECT snapshot.id FROM artifact_blob "
             "snapshot WHERE snapshot.account_id=frequent_identity.account_id AND snapshot.state='ready' "
             "AND snapshot.telegram_call_metadata_checked=1 ORDER BY snapshot.created_at DESC, snapshot.id DESC "
             "LIMIT 1) WHERE frequent_identity.person_id=contact_projection.person_id "
             "AND frequent_identity.is_owner=0) ASC NULLS LAST";
    default:
      break;
  }
  return {};
}

}  // namespace

std::string like_contains_pattern(std::string_view text) {
  std::string out = "%";
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out + "%";
}

ContactCondition last_signal_condition(LastSignalWindow window, std::int64_t now) {
  switch (window) {
    case LastSignalWindow::within_30d:
      return {"contact_projection.last_interaction_at >= ?", {saturating_sub(now, 2592000)},
              ContactConditionKind::last_signal};
    case LastSignalWindow::within_365d:
      return {"contact_projection.last_interaction_at >= ?", {saturating_sub(now, 31536000)},
              ContactConditionKind::last_signal};
    case LastSignalWindow::older_365d:
      return {"contact_projection.last_interaction_at < ?", {saturating_sub(now, 31536000)},
              ContactConditionKind::last_signal};
    case LastSignalWindow::none:
      break;
  }
  return {"contact_projection.last_interaction_at IS NULL", {}, ContactConditionKind::last_signal};
}

std::string activity_last_sql(std::string_view person_expression, bool count_gmail) {
  return "(SELECT MAX(activity_episode.ended_at) " + episodes_of(person_expression, count_gmail) + " AND " +
         activity_gate(person_expression) + ")";
}

std::string activity_two_way_sql(std::string_view person_expression, std::int64_t window_start, bool count_gmail) {
  return "MIN(" + messages_since(person_expression, "owner_messages", window_start, count_gmail) + ", " +
         messages_since(person_expression, "contact_messages", window_start, count_gmail) + ")";
}

std::string activity_metric_order(ContactActivityOrder order, std::int64_t window_start, bool count_gmail) {
  const bool ascending = order == ContactActivityOrder::oldest_activity;
  return activity_metric(order, kPerson, window_start, count_gmail) + (ascending ? " ASC" : " DESC") + ", public_id";
}

ContactCondition activity_keyset_condition(ContactActivityOrder order, std::int64_t window_start, bool count_gmail,
                                           const std::string& cursor_public_id) {
  constexpr std::string_view kCursorPerson =
      "(SELECT cursor_row.person_id FROM machine_contact_projection cursor_row WHERE cursor_row.public_id = ?)";
  const std::string row = activity_metric(order, kPerson, window_start, count_gmail);
  const std::string cursor = activity_metric(order, kCursorPerson, window_start, count_gmail);
  const bool ascending = order == ContactActivityOrder::oldest_activity;
  ContactCondition c{"(" + row + (ascending ? " > (" : " < (") + cursor + ") OR (" + row + " = (" + cursor +
                         ") AND contact_projection.public_id > ?))",
                     {},
                     ContactConditionKind::other};
  const auto marks = static_cast<std::size_t>(std::count(c.sql.begin(), c.sql.end(), '?'));
  for (std::size_t i = 0; i < marks; ++i) c.params.emplace_back(cursor_public_id);
  return c;
}

std::vector<std::string> upcoming_birthday_days(std::int64_t now, int days) {
  std::vector<std::string> out;
  const auto today = std::chrono::sys_days{utc_date(now)};
  for (int i = 0; i < std::min(days, 366); ++i) {
    const std::chrono::year_month_day day{today + std::chrono::days{i}};
    out.push_back(two_digits(static_cast<unsigned>(day.month())) + "-" + two_digits(static_cast<unsigned>(day.day())));
    if (day.month() == std::chrono::February && day.day() == std::chrono::day{28} && !day.year().is_leap()) {
      out.emplace_back("02-29");
    }
  }
  return out;
}

ContactConditions build_contact_list_conditions(const ContactListQuery& query, const ContactConditionInputs& inputs) {
  const bool owner = inputs.mode == ContactListMode::owner;
  ContactConditions out;
  auto& list = out.list;
  list.push_back(subjects_condition(owner ? query.subjects : ContactSubjects::humans));
  if (query.tier) {
    list.push_back({"contact_projection.tier = ?", {std::string(contact_tier_name(*query.tier))},
                    ContactConditionKind::tier});
  }
  if (query.text) {
    out.search_index = list.size();
    list.push_back(search_condition(*query.text, query.names_only, inputs.mode));
  }
  if (auto visible = visibility_condition(query.visibility, inputs.hidden_or_cold_present)) {
    list.push_back(std::move(*visible));
  }
  if (query.telegram) {
    if (auto telegram = telegram_condition(*query.telegram, inputs.now)) list.push_back(std::move(*telegram));
  }
  if (!owner && inputs.activity) add_activity_conditions(*inputs.activity, inputs, list);
  if (owner && !query.include_service) list.push_back({std::string(kServiceExclusion), {}, ContactConditionKind::other});
  if (owner) {
    if (query.apple) {
      if (auto apple = apple_condition(*query.apple, inputs.now)) list.push_back(std::move(*apple));
    }
    add_owner_label_conditions(query, inputs.now, list);
    add_channel_fact_conditions(query, inputs.now, list);
  }
  return out;
}

JoinedConditions join_contact_conditions(const std::vector<ContactCondition>& conditions,
                                         std::optional<std::size_t> leading) {
  JoinedConditions out;
  auto add = [&](const ContactCondition& c) {
    out.sql += out.sql.empty() ? "" : " AND ";
    out.sql += c.sql;
    out.params.insert(out.params.end(), c.params.begin(), c.params.end());
  };
  if (leading && *leading < conditions.size()) add(conditions[*leading]);
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (!leading || i != *leading) add(conditions[i]);
  }
  if (out.sql.empty()) out.sql = "1";
  return out;
}

StoreResult<bool> has_hidden_people_or_cold_mail(Connection& connection) {
  auto found = connection.query_int64(
      "SELECT EXISTS(SELECT 1 FROM person_owner_state WHERE hidden=1) OR EXISTS(SELECT 1 FROM mail_cold_candidate)");
  if (!found) return fail(found.error());
  return *found != 0;
}

std::string contact_sort_order(ContactSort sort, bool owner_mode, bool ranked, std::int64_t now,
                               std::vector<SqlValue>& params) {
  const std::string_view base = ranked ? kStrengthOrder : kNameOrder;
  switch (sort) {
    case ContactSort::strength:
      return std::string(base);
    case ContactSort::recent:
      return std::string(ranked ? kRecentOrder : kNameOrder);
    case ContactSort::name:
      return std::string(kNameOrder);
    default:
      break;
  }
  if (!owner_mode) return std::string(base);
  return sort_key(sort, now, params) + ", " + std::string(base);
}

std::optional<ContactCondition> contact_keyset_condition(ContactSort sort, const ContactCursorRow& cursor) {
  const auto recent = [&]() -> ContactCondition {
    if (!cursor.last_interaction_at) {
      return {"(contact_projection.last_interaction_at IS NULL AND contact_projection.public_id > ?)",
              {cursor.public_id},
              ContactConditionKind::other};
    }
    return {"(contact_projection.last_interaction_at IS NULL OR contact_projection.last_interaction_at < ? OR "
            "(contact_projection.last_interaction_at = ? AND contact_projection.public_id > ?))",
            {*cursor.last_interaction_at, *cursor.last_interaction_at, cursor.public_id},
            ContactConditionKind::other};
  };
  switch (sort) {
    case ContactSort::name:
      return ContactCondition{"(contact_projection.label COLLATE NOCASE > ? OR (contact_projection.label COLLATE "
                              "NOCASE = ? AND contact_projection.public_id > ?))",
                              {cursor.label, cursor.label, cursor.public_id},
                              ContactConditionKind::other};
    case ContactSort::recent:
      return recent();
    case ContactSort::strength: {
      ContactCondition tail = recent();
      ContactCondition c{"(contact_projection.strength < ? OR (contact_projection.strength = ? AND " + tail.sql + "))",
                         {cursor.strength, cursor.strength},
                         ContactConditionKind::other};
      c.params.insert(c.params.end(), tail.params.begin(), tail.params.end());
      return c;
    }
    default:
      break;
  }
  return std::nullopt;
}

StoreResult<std::int64_t> query_count(Connection& connection, const std::string& sql,
                                      const std::vector<SqlValue>& params) {
  auto statement = connection.cached(sql);
  if (!statement) return fail(statement.error());
  StoreStatus status;
  bind_values(*statement, params, status);
  if (!status) return fail(status.error());
  auto row = statement->step();
  if (!row) return fail(row.error());
  if (!*row) return std::int64_t{0};
  return statement->column_int64(0);
}

StoreStatus bind_sql_values(Statement& statement, const std::vector<SqlValue>& params) {
  StoreStatus status;
  bind_values(statement, params, status);
  return status;
}

StoreResult<std::int64_t> count_contacts(Connection& connection, const ContactListQuery& query,
                                         const std::vector<ContactCondition>& conditions, bool owner_mode) {
  const JoinedConditions all = join_contact_conditions(conditions);
  const std::string table = owner_mode ? "contact_projection" : "machine_contact_projection AS contact_projection";
  const auto plain_count = [&] {
    return query_count(connection, "SELECT COUNT(*) FROM " + table + " WHERE " + all.sql, all.params);
  };
  if (!owner_mode) return plain_count();
  // The fast count applies only to lists made of eligibility, tier,
  // visibility and the service exclusion.
  const ContactCondition* tier = nullptr;
  const ContactCondition* subjects = nullptr;
  const ContactCondition* visibility = nullptr;
  bool service_excluded = false;
  for (const auto& c : conditions) {
    switch (c.kind) {
      case ContactConditionKind::subjects:
        subjects = &c;
        break;
      case ContactConditionKind::tier:
        tier = &c;
        break;
      case ContactConditionKind::visibility:
        visibility = &c;
        break;
      default:
        if (c.sql != kServiceExclusion) return plain_count();
        service_excluded = true;
    }
  }
  std::vector<std::string> candidates;
  bool whole_result = false;
  switch (query.subjects) {
    case ContactSubjects::humans:
      candidates.emplace_back(kIdentityRuleCandidates);
      break;
    case ContactSubjects::companies:
    case ContactSubjects::services:
      whole_result = true;
      break;
    case ContactSubjects::all:
      break;
  }
  if (query.visibility == ContactVisibility::hidden) whole_result = true;
  if (whole_result) return plain_count();
  if (visibility && query.visibility == ContactVisibility::visible) {
    candidates.emplace_back(kHiddenPersons);
    candidates.emplace_back("SELECT person_id FROM mail_cold_candidate");
  }
  std::string base = "SELECT COALESCE(SUM(row_count), 0) FROM contact_projection_count WHERE 1";
  std::vector<SqlValue> base_params;
  if (tier) {
    base += " AND tier = ?";
    base_params = tier->params;
  }
  if (service_excluded) base += " AND is_service = 0";
  auto total = query_count(connection, base, base_params);
  if (!total) return total;
  if (candidates.empty()) return *total;
  std::vector<ContactCondition> cheap;
  std::vector<ContactCondition> expensive;
  for (const auto& c : conditions) {
    (&c == subjects || &c == visibility ? expensive : cheap).push_back(c);
  }
  std::string union_sql;
  for (const auto& c : candidates) union_sql += (union_sql.empty() ? "" : " UNION ALL ") + c;
  const JoinedConditions cheap_joined = join_contact_conditions(cheap);
  const JoinedConditions expensive_joined = join_contact_conditions(expensive);
  std::vector<SqlValue> params = cheap_joined.params;
  params.insert(params.end(), expensive_joined.params.begin(), expensive_joined.params.end());
  auto failing = query_count(connection,
                             "SELECT COUNT(*) FROM contact_projection WHERE person_id IN (" + union_sql + ") AND " +
                                 cheap_joined.sql + " AND NOT COALESCE((" + expensive_joined.sql + "), 0)",
                             params);
  if (!failing) return failing;
  return *total - *failing;
}

}  // namespace velk::graph
