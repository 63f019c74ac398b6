#include "velk-graph/src/identity_store/identity_snapshot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "identity-resolution/src/names/name_keys.h"
#include "identity-resolution/src/normalize/identifier.h"
#include "identity-resolution/src/normalize/phone.h"
#include "identity-resolution/src/normalize/text_scan.h"
#include "identity-resolution/src/resolver/shared_identifier_rules.h"
#include "velk-graph/src/identity_store/identity_display_name.h"
#include "velk-graph/src/merge_candidate/stored_reasons.h"
#include "velk-graph/src/mesh/untrusted_json.h"
#include "velk-graph/src/person/identity_policy.h"
#include "velk-graph/src/person/owner_join_cohorts.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {

namespace {

using namespace velk::identity;

constexpr std::array<std::string_view, 9> kPlatforms = {"apple",    "gmail",    "manual",   "twitter",     "telegram",
                                                        "linkedin", "facebook", "whatsapp", "address_book"};
constexpr std::string_view kSplitRetainedRule = "owner.split_retained.v1";
constexpr std::size_t kOwnerRuleMaxBytes = 96;

SnapshotFailure store_failure(StoreError error) {
  return SnapshotFailure{SnapshotFailure::Kind::store, std::move(error), {}};
}

bool is_owner_rule_text(std::string_view text) {
  if (text.empty() || text.size() > kOwnerRuleMaxBytes) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  });
}

// Evidence of a link: an array of ids, or an object holding that array under
// "evidenceIds" (other members ignored, a missing member gives none).
std::optional<std::vector<std::int64_t>> parse_link_evidence(std::string_view text) {
  bool repeated = false;
  std::set<std::string> top_keys;
  auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    if (event == nlohmann::json::parse_event_t::key && depth == 1) {
      if (!top_keys.insert(parsed.get<std::string>()).second && parsed.get<std::string>() == "evidenceIds") {
        repeated = true;
      }
    }
    return true;
  };
  auto value = nlohmann::json::parse(text.begin(), text.end(), callback, false);
  if (value.is_discarded() || repeated) return std::nullopt;
  const nlohmann::json* list = &value;
  if (value.is_object()) {
    auto found = value.find("evidenceIds");
    if (found == value.end()) return std::vector<std::int64_t>{};
    list = &*found;
  }
  if (!list->is_array()) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& item : *list) {
    if (!item.is_number_integer()) return std::nullopt;
    if (item.is_number_unsigned() &&
        item.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    const auto id = item.get<std::int64_t>();
    if (id < 1) return std::nullopt;
    ids.push_back(id);
  }
  return ids;
}

// The user id a stable Telegram identity stands for: its external id is the
// id itself or "user" followed by it, in canonical form.
std::optional<std::string> telegram_user_from_external_id(std::string_view external_id) {
  if (external_id.starts_with("user")) external_id.remove_prefix(4);
  if (!is_canonical_telegram_user_id(external_id)) return std::nullopt;
  return std::string(external_id);
}

class Loader {
 public:
  explicit Loader(Connection& connection) : connection_(connection) {}

  std::optional<SnapshotFailure> failure;

  bool bad(std::string detail) {
    failure = SnapshotFailure{SnapshotFailure::Kind::value_out_of_range, StoreError{}, std::move(detail)};
    return false;
  }
  bool bad_id(std::string_view what, std::int64_t id) { return bad(std::string(what) + " " + std::to_string(id)); }

  // Runs a cached statement and hands each row over; `on_row` returns false
  // after recording an out-of-range value.
  template <class OnRow, class... Args>
  bool rows(std::string_view sql, OnRow&& on_row, const Args&... args) {
    auto statement = connection_.cached(sql);
    if (!statement) return store(statement.error());
    if (auto b = statement->bind_all(args...); !b) return store(b.error());
    for (;;) {
      auto step = statement->step();
      if (!step) return store(step.error());
      if (!*step) return true;
      if (!on_row(static_cast<const Statement&>(*statement))) return false;
    }
  }

  bool store(StoreError error) {
    failure = store_failure(std::move(error));
    return false;
  }

  Connection& connection() { return connection_; }

 private:
  Connection& connection_;
};

template <class T>
const T* find_by_id(const std::vector<T>& list, std::int64_t id) {
  auto it = std::lower_bound(list.begin(), list.end(), id, [](const T& item, std::int64_t v) { return item.id < v; });
  return it != list.end() && it->id == id ? &*it : nullptr;
}
template <class T>
T* find_by_id(std::vector<T>& list, std::int64_t id) {
  return const_cast<T*>(find_by_id(static_cast<const std::vector<T>&>(list), id));
}

bool read_flag(const Statement& row, int column, bool& out) {
  const auto v = row.column_int64(column);
  if (row.column_is_null(column) || (v != 0 && v != 1)) return false;
  out = v == 1;
  return true;
}

std::optional<std::int64_t> optional_int(const Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_int64(column);
}

bool load_persons(Loader& load, IdentitySnapshot& s) {
  return load.rows(
      "SELECT p.id, p.kind, p.status, (SELECT l.identity_id FROM person_identity_link l WHERE l.person_id = p.id "
      "ORDER BY l.id LIMIT 1) FROM person p ORDER BY p.id",
      [&](const Statement& row) {
        SnapshotPerson person;
        person.id = row.column_int64(0);
        if (person.id < 1) return load.bad_id("person", person.id);
        const auto kind = row.column_text_or_empty(1);
        const auto status = row.column_text_or_empty(2);
        if (kind == "owner") {
          person.kind = PersonKind::owner;
        } else if (kind == "contact") {
          person.kind = PersonKind::contact;
        } else {
          return load.bad_id("person kind", person.id);
        }
        if (status == "active") {
          person.status = PersonStatus::active;
        } else if (status == "merged") {
          person.status = PersonStatus::merged;
        } else {
          return load.bad_id("person status", person.id);
        }
        person.oldest_link_identity_id = optional_int(row, 3);
        s.persons.push_back(person);
        return true;
      });
}

bool load_identities(Loader& load, IdentitySnapshot& s) {
  return load.rows(
      "SELECT i.id, i.person_id, a.platform, i.account_id, a.external_id, i.external_id, i.strength, i.is_owner, "
      "i.label FROM source_identity i JOIN source_account a ON a.id = i.account_id ORDER BY i.id",
      [&](const Statement& row) {
        SnapshotIdentity identity;
        identity.id = row.column_int64(0);
        if (identity.id < 1) return load.bad_id("identity", identity.id);
        if (row.column_is_null(1) || row.column_int64(1) < 1) return load.bad_id("identity person", identity.id);
        identity.person_id = row.column_int64(1);
        identity.platform = row.column_text_or_empty(2);
        if (std::find(kPlatforms.begin(), kPlatforms.end(), identity.platform) == kPlatforms.end()) {
          return load.bad_id("identity platform", identity.id);
        }
        identity.account_id = row.column_int64(3);
        if (identity.account_id < 1) return load.bad_id("identity account", identity.id);
        identity.account_external_id = row.column_text_or_empty(4);
        identity.external_id = row.column_text_or_empty(5);
        if (identity.external_id.empty()) return load.bad_id("identity external id", identity.id);
        auto strength = parse_identity_strength(row.column_text_or_empty(6));
        if (!strength) return load.bad_id("identity strength", identity.id);
        identity.strength = *strength;
        if (!read_flag(row, 7, identity.is_owner)) return load.bad_id("identity is_owner", identity.id);
        identity.label = row.column_text(8);
        s.identities.push_back(std::move(identity));
        return true;
      });
}

// The preferred display name becomes the label; every distinct non-blank name
// ever observed (and the stored label when replaced) becomes a display name,
// the newest 96 when there are more.
bool load_display_names(Loader& load, IdentitySnapshot& s) {
  auto rows = load_display_name_observations(load.connection(), std::nullopt);
  if (!rows) return load.store(rows.error());
  std::size_t begin = 0;
  while (begin < rows->size()) {
    const std::int64_t identity_id = (*rows)[begin].identity_id;
    std::size_t end = begin;
    while (end < rows->size() && (*rows)[end].identity_id == identity_id) ++end;
    SnapshotIdentity* identity = find_by_id(s.identities, identity_id);
    if (identity == nullptr) return load.bad_id("display name identity", identity_id);
    for (std::size_t i = begin; i < end; ++i) {
      const auto& row = (*rows)[i];
      if (row.attribute_id < 1) return load.bad_id("display name", row.attribute_id);
      if (row.provenance != "owner" && detail::trim_white_space(row.value).empty()) {
        return load.bad_id("blank display name", row.attribute_id);
      }
    }
    bool malformed = false;
    auto chosen = choose_display_name(*rows, begin, end, malformed);
    if (malformed) return load.bad_id("display name of identity", identity_id);
    std::vector<std::string> names;
    auto add = [&](const std::string& name) {
      if (detail::trim_white_space(name).empty() || name.size() > kNameMaxBytes) return;
      std::erase(names, name);
      names.push_back(name);  // a repeat moves to its newest place
    };
    if (chosen) {
      if (identity->label) add(*identity->label);
      identity->label = (*rows)[*chosen].value;
    }
    for (std::size_t i = begin; i < end; ++i) add((*rows)[i].value);
    if (names.size() > kSnapshotDisplayNamesMax) {
      names.erase(names.begin(), names.end() - static_cast<std::ptrdiff_t>(kSnapshotDisplayNamesMax));
    }
    identity->display_names = std::move(names);
    begin = end;
  }
  return true;
}

bool load_identifiers(Loader& load, IdentitySnapshot& s) {
  return load.rows(
      "SELECT id, kind, value_norm, norm_version, policy_generic, frequency_generic FROM identifier ORDER BY id",
      [&](const Statement& row) {
        SnapshotIdentifier identifier;
        identifier.id = row.column_int64(0);
        if (identifier.id < 1) return load.bad_id("identifier", identifier.id);
        auto kind = parse_identifier_kind(row.column_text_or_empty(1));
        if (!kind) return load.bad_id("identifier kind", identifier.id);
        identifier.kind = *kind;
        identifier.value_norm = row.column_text_or_empty(2);
        if (identifier.value_norm.empty()) return load.bad_id("identifier value", identifier.id);
        identifier.norm_version = row.column_int64(3);
        if (identifier.norm_version != kCurrentNormVersion) return load.bad_id("identifier norm version", identifier.id);
        if (!read_flag(row, 4, identifier.policy_generic) || !read_flag(row, 5, identifier.frequency_generic)) {
          return load.bad_id("identifier flags", identifier.id);
        }
        if (identifier.kind == IdentifierKind::phone) {
          std::string_view digits = identifier.value_norm;
          identifier.unparsed = digits.starts_with(kUnparsedPhonePrefix);
          if (identifier.unparsed) digits.remove_prefix(kUnparsedPhonePrefix.size());
          const PhoneNormal phone = normalize_phone(digits, std::nullopt);
          if (std::holds_alternative<PhoneRejected>(phone) || format_phone_key(phone) != identifier.value_norm) {
            return load.bad_id("phone not canonical", identifier.id);
          }
          identifier.nsn_key = phone_nsn_key(phone);
        }
        s.identifiers.push_back(std::move(identifier));
        return true;
      });
}

bool load_observations(Loader& load, IdentitySnapshot& s) {
  return load.rows(
      "SELECT o.id, o.identity_id, o.identifier_id, o.provenance, o.observed_at, o.valid_to, i.kind, i.value_norm, "
      "o.hint_parsed, (o.international_digits = 1 OR substr(ltrim(o.display_value, ' ' || char(9)), 1, 1) = '+') "
      "FROM identity_identifier o JOIN identifier i ON i.id = o.identifier_id ORDER BY o.id",
      [&](const Statement& row) {
        SnapshotObservation observation;
        observation.id = row.column_int64(0);
        if (observation.id < 1) return load.bad_id("observation", observation.id);
        observation.identity_id = row.column_int64(1);
        observation.identifier_id = row.column_int64(2);
        SnapshotIdentity* identity = find_by_id(s.identities, observation.identity_id);
        if (identity == nullptr || find_by_id(s.identifiers, observation.identifier_id) == nullptr) {
          return load.bad_id("observation target", observation.id);
        }
        auto provenance = parse_provenance(row.column_text_or_empty(3));
        if (!provenance) return load.bad_id("observation provenance", observation.id);
        observation.provenance = *provenance;
        observation.observed_at = optional_int(row, 4);
        observation.valid_to = optional_int(row, 5);
        if (observation.observed_at && observation.valid_to && *observation.valid_to < *observation.observed_at) {
          return load.bad_id("observation ends before it begins", observation.id);
        }
        const std::string kind = row.column_text_or_empty(6);
        const std::string value = row.column_text_or_empty(7);
        if (!read_flag(row, 8, observation.hint_parsed)) return load.bad_id("observation hint", observation.id);
        observation.international = kind == "phone" && row.column_int64(9) != 0;
        if (identity->platform == "telegram") {
          if (kind == "telegram_username" && observation.observed_at && identity->strength == IdentityStrength::handle &&
              identity->external_id == "username:" + value) {
            identity->seen_at = std::max(identity->seen_at.value_or(*observation.observed_at), *observation.observed_at);
          }
          if (kind == "telegram_user" && identity->strength == IdentityStrength::stable &&
              telegram_user_from_external_id(identity->external_id) == value) {
            observation.own_user_id = value;
          }
        }
        s.observations.push_back(std::move(observation));
        return true;
      });
}

// Address-book cards: at most this many identities per read, this many cards
// per read and this many bytes per card record.
constexpr std::size_t kCardIdentityGroup = 256;
constexpr std::size_t kCardsPerGroup = 256;
constexpr std::size_t kCardRecordMaxBytes = 4'194'304;

bool card_failure(Loader& load, StoreErrorKind kind, std::int64_t card) {
  load.failure = SnapshotFailure{SnapshotFailure::Kind::store, StoreError::make(kind), "card " + std::to_string(card)};
  return false;
}

// The parts of a stored contact projection the resolver reads: the display
// name and the organisations. Nothing when the record is not a version 1
// projection or disagrees with the card's owner flag.
bool read_card_projection(std::string_view text, bool is_me, SnapshotAddressBookCard& card) {
  auto json = parse_untrusted_json(text, kCardRecordMaxBytes);
  if (!json || !json->is_object()) return false;
  const auto version = json->find("version");
  const auto fields = json->find("fields");
  const auto groups = json->find("groups");
  const auto me = json->find("is_me");
  if (version == json->end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) return false;
  if (fields == json->end() || !fields->is_object() || groups == json->end() || !groups->is_array()) return false;
  if (me == json->end() || !me->is_boolean() || me->get<bool>() != is_me) return false;
  const auto name = fields->find("display_name");
  const auto attributes = fields->find("attributes");
  if (name == fields->end() || !name->is_string() || attributes == fields->end() || !attributes->is_object())
    return false;
  auto display = name->get<std::string>();
  if (display.find_first_not_of(" \t\r\n") != std::string::npos) card.display_name = std::move(display);
  if (const auto organizations = attributes->find("organization"); organizations != attributes->end()) {
    if (!organizations->is_array()) return false;
    for (const auto& value : *organizations) {
      if (!value.is_string()) return false;
      card.organizations.push_back(value.get<std::string>());
    }
  }
  return true;
}

std::string id_list_json(std::span<const std::int64_t> ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i == 0 ? "" : ",") + std::to_string(ids[i]);
  return out + "]";
}

// Which current observations of a card identity belong to which card: all of
// them when the identity has one card, else those whose key names the card.
bool attach_card_observations(Loader& load, std::span<const std::int64_t> group,
                              std::vector<SnapshotAddressBookCard>& cards,
                              const std::map<std::int64_t, std::string>& keys) {
  std::map<std::int64_t, std::size_t> cards_of_identity;
  for (const auto& card : cards) ++cards_of_identity[card.identity_id];
  return load.rows(
      "SELECT id, identity_id, observation_key FROM identity_identifier WHERE valid_to IS NULL "
      "AND identity_id IN (SELECT value FROM json_each(?1)) ORDER BY id",
      [&](const Statement& row) {
        const std::int64_t identity = row.column_int64(1);
        const std::string key = row.column_text_or_empty(2);
        for (auto& card : cards) {
          if (card.identity_id != identity) continue;
          const auto stable = keys.find(card.card_id);
          if (cards_of_identity[identity] == 1 ||
              (stable != keys.end() && key.find(stable->second) != std::string::npos))
            card.observation_ids.push_back(row.column_int64(0));
        }
        return true;
      },
      id_list_json(group));
}

bool load_address_book_cards(Loader& load, IdentitySnapshot& s) {
  std::vector<std::int64_t> card_identities;
  for (const auto& identity : s.identities)
    if (identity.platform == "address_book") card_identities.push_back(identity.id);
  if (card_identities.empty()) return true;
  for (std::size_t start = 0; start < card_identities.size(); start += kCardIdentityGroup) {
    const auto group =
        std::span(card_identities).subspan(start, std::min(kCardIdentityGroup, card_identities.size() - start));
    std::vector<SnapshotAddressBookCard> cards;
    std::map<std::int64_t, std::string> stable_keys;
    const bool read = load.rows(
        "SELECT c.id, c.current_revision_id, c.identity_id, c.dedup_key, c.is_me, r.fields_json, c.stable_key "
        "FROM address_book_card c "
        "JOIN address_book_card_revision r ON r.id = c.current_revision_id AND r.card_id = c.id "
        "WHERE c.identity_id IN (SELECT value FROM json_each(?1)) AND c.observation_state = 'current' "
        "AND c.is_company = 0 ORDER BY c.id LIMIT 257",
        [&](const Statement& row) {
          const std::int64_t id = row.column_int64(0);
          if (cards.size() == kCardsPerGroup) return card_failure(load, StoreErrorKind::record_limit, id);
          const std::string fields = row.column_text_or_empty(5);
          if (fields.size() > kCardRecordMaxBytes) return card_failure(load, StoreErrorKind::record_limit, id);
          // A card without a dedup key can match nothing; the resolver would
          // refuse the whole snapshot for it.
          if (row.column_is_null(3) || row.column_text_or_empty(3).empty()) return true;
          SnapshotAddressBookCard card;
          card.card_id = id;
          card.revision_id = row.column_int64(1);
          card.identity_id = row.column_int64(2);
          card.dedup_key = row.column_text_or_empty(3);
          card.is_me = row.column_int64(4) != 0;
          if (!read_card_projection(fields, card.is_me, card))
            return card_failure(load, StoreErrorKind::artifact_integrity_error, id);
          stable_keys.emplace(id, row.column_text_or_empty(6));
          cards.push_back(std::move(card));
          return true;
        },
        id_list_json(group));
    if (!read || !attach_card_observations(load, group, cards, stable_keys)) return false;
    for (auto& card : cards) s.address_book_cards.push_back(std::move(card));
  }
  const std::set<std::int64_t> listed(card_identities.begin(), card_identities.end());
  const bool companies = load.rows(
      "SELECT c.id, c.current_revision_id, c.identity_id, c.dedup_key, c.is_me FROM address_book_card c "
      "JOIN address_book_card_revision r ON r.id = c.current_revision_id AND r.card_id = c.id "
      "WHERE c.observation_state = 'current' AND c.is_company = 1 ORDER BY c.id",
      [&](const Statement& row) {
        if (!listed.contains(row.column_int64(2)) || row.column_is_null(3) || row.column_text_or_empty(3).empty())
          return true;
        SnapshotAddressBookCard card;
        card.card_id = row.column_int64(0);
        card.revision_id = row.column_int64(1);
        card.identity_id = row.column_int64(2);
        card.dedup_key = row.column_text_or_empty(3);
        card.is_me = row.column_int64(4) != 0;
        card.is_company = true;
        s.address_book_cards.push_back(std::move(card));
        return true;
      });
  if (!companies) return false;
  std::sort(s.address_book_cards.begin(), s.address_book_cards.end(),
            [](const auto& a, const auto& b) { return a.card_id < b.card_id; });
  return true;
}

bool load_owner_facts(Loader& load, IdentitySnapshot& s) {
  return load.rows(
      "SELECT i.person_id, i.id, o.field, o.value FROM source_identity i "
      "JOIN source_account a ON a.id = i.account_id AND a.platform = 'manual' "
      "JOIN identity_attribute_observation o ON o.identity_id = i.id "
      "WHERE i.is_owner = 0 AND o.provenance = 'owner' AND o.field IN ('display_name', 'organization') "
      "AND o.value <> '' AND o.id = (SELECT MAX(n.id) FROM identity_attribute_observation n "
      "WHERE n.identity_id = o.identity_id AND n.field = o.field AND n.provenance = 'owner' AND n.value <> '') "
      "ORDER BY i.person_id, i.id, o.field",
      [&](const Statement& row) {
        OwnerPersonFact fact;
        fact.person_id = row.column_int64(0);
        fact.identity_id = row.column_int64(1);
        fact.field = row.column_text_or_empty(2) == "display_name" ? OwnerFactField::display_name
                                                                    : OwnerFactField::organization;
        fact.value = row.column_text_or_empty(3);
        s.owner_person_facts.push_back(std::move(fact));
        return true;
      });
}

bool load_links(Loader& load, IdentitySnapshot& s) {
  std::set<std::int64_t> merge_events;
  if (!load.rows("SELECT id FROM merge_event WHERE kind = 'merge'", [&](const Statement& row) {
        merge_events.insert(row.column_int64(0));
        return true;
      })) {
    return false;
  }
  // The closed links of each identity wait for the identity's next link,
  // whose merge event tells whether a merge ended them.
  std::map<std::int64_t, std::size_t> last_closed_of_identity;
  std::set<std::int64_t> pinned;
  const bool ok = load.rows(
      "SELECT id, identity_id, person_id, actor, rule_id, evidence_json, valid_from, valid_to, merge_event_id "
      "FROM person_identity_link ORDER BY id",
      [&](const Statement& row) {
        const std::int64_t id = row.column_int64(0);
        const std::int64_t identity_id = row.column_int64(1);
        const std::int64_t person_id = row.column_int64(2);
        if (id < 1 || identity_id < 1 || person_id < 1) return load.bad_id("link", id);
        const std::string actor = row.column_text_or_empty(3);
        const auto rule = row.column_text(4);
        if (actor == "owner") {
          if (rule && !is_owner_rule_text(*rule)) return load.bad_id("owner link rule", id);
        } else if (actor == "system") {
          if (rule && !is_system_link_rule_text(*rule)) return load.bad_id("system link rule", id);
        } else {
          return load.bad_id("link actor", id);
        }
        auto evidence = parse_link_evidence(row.column_text_or_empty(5));
        if (!evidence) return load.bad_id("link evidence", id);
        const std::int64_t valid_from = row.column_int64(6);
        const auto valid_to = optional_int(row, 7);
        if (valid_to && *valid_to < valid_from) return load.bad_id("link closed before it opened", id);
        const auto merge_event = optional_int(row, 8);
        // The previous closed link of this identity now knows its successor.
        if (auto previous = last_closed_of_identity.find(identity_id); previous != last_closed_of_identity.end()) {
          s.closed_links[previous->second].next_link_by_merge = merge_event && merge_events.contains(*merge_event);
          last_closed_of_identity.erase(previous);
        }
        const bool owner = actor == "owner";
        if (!valid_to) {
          SnapshotCurrentLink link;
          link.id = id;
          link.identity_id = identity_id;
          link.person_id = person_id;
          link.actor = owner ? LinkActor::owner : LinkActor::system;
          link.rule_id = rule;
          link.valid_from = valid_from;
          link.evidence_ids = std::move(*evidence);
          if (owner) pinned.insert(identity_id);
          s.current_links.push_back(std::move(link));
        } else {
          SnapshotClosedLink link;
          link.id = id;
          link.identity_id = identity_id;
          link.person_id = person_id;
          link.owner_made = owner && rule != std::optional<std::string>(kSplitRetainedRule);
          if (link.owner_made) pinned.insert(identity_id);
          last_closed_of_identity[identity_id] = s.closed_links.size();
          s.closed_links.push_back(link);
        }
        return true;
      });
  if (!ok) return false;
  s.owner_pinned_identities.assign(pinned.begin(), pinned.end());
  return true;
}

bool load_cannot_links(Loader& load, IdentitySnapshot& s) {
  return load.rows("SELECT identity_a, identity_b FROM cannot_link ORDER BY identity_a, identity_b",
                   [&](const Statement& row) {
                     CannotLinkPair pair{row.column_int64(0), row.column_int64(1)};
                     if (pair.identity_a < 1 || pair.identity_a >= pair.identity_b) {
                       return load.bad_id("cannot-link pair", pair.identity_a);
                     }
                     s.cannot_link.push_back(pair);
                     return true;
                   });
}

bool load_candidates(Loader& load, IdentitySnapshot& s) {
  return load.rows(
      "SELECT id, person_a, person_b, anchor_a, anchor_b, rule_id, review_rank, reasons_json, state, resolver_version "
      "FROM merge_candidate WHERE state IN ('pending', 'rejected') ORDER BY id",
      [&](const Statement& row) {
        const std::int64_t id = row.column_int64(0);
        CandidateKey key;
        key.side_a = CandidateSide{CandidateSide::Kind::person, row.column_int64(1)};
        key.side_b = CandidateSide{CandidateSide::Kind::person, row.column_int64(2)};
        if (key.side_a.id < 1 || key.side_a.id >= key.side_b.id) return load.bad_id("candidate persons", id);
        const double rank = row.column_double(6);
        if (row.column_type(6) == 5 || !std::isfinite(rank) || rank < 0.0 || rank > 1.0) {
          return load.bad_id("candidate rank", id);
        }
        auto rule = known_rule_id(row.column_text_or_empty(5));
        if (!rule) return load.bad_id("candidate rule", id);
        key.rule_id = *rule;
        auto reasons = parse_stored_reasons(row.column_text_or_empty(7));
        if (!reasons) return load.bad_id("candidate reasons", id);
        key.anchor_a = row.column_int64(3);
        key.anchor_b = row.column_int64(4);
        if (row.column_text_or_empty(8) == "rejected") {
          s.existing_candidates.rejected.push_back(key);
          return true;
        }
        if (key.anchor_a < 1 || key.anchor_b < 1 || key.anchor_a == key.anchor_b) {
          return load.bad_id("candidate anchors", id);
        }
        // Only candidates of this resolver are compared with its proposals.
        if (static_cast<std::uint64_t>(row.column_int64(9)) != kResolverVersion) return true;
        MergeCandidate candidate;
        candidate.key = key;
        // The rank before any boost, so a boosted candidate does not look
        // changed on every pass.
        candidate.review_rank = reasons->base_rank_bps.value_or(
            static_cast<std::uint16_t>(std::min(std::round(rank * 10000.0), 65535.0)));
        candidate.reasons = reasons->reasons;
        std::sort(candidate.reasons.begin(), candidate.reasons.end());
        candidate.reasons.erase(std::unique(candidate.reasons.begin(), candidate.reasons.end()),
                                candidate.reasons.end());
        candidate.evidence_ids = reasons->evidence_ids;
        std::sort(candidate.evidence_ids.begin(), candidate.evidence_ids.end());
        candidate.evidence_ids.erase(std::unique(candidate.evidence_ids.begin(), candidate.evidence_ids.end()),
                                     candidate.evidence_ids.end());
        s.existing_candidates.pending.push_back(std::move(candidate));
        return true;
      });
}

bool load_cohorts(Loader& load, IdentitySnapshot& s) {
  auto members = all_live_cohort_members(load.connection());
  if (!members) return load.store(members.error());
  for (const auto& [cohort_id, list] : *members) {
    OwnerCohort cohort;
    cohort.id = cohort_id;
    for (const auto& member : list) {
      if (member.identity_id) cohort.member_identity_ids.push_back(*member.identity_id);
    }
    if (cohort.member_identity_ids.size() >= 2) s.owner_cohorts.push_back(std::move(cohort));
  }
  if (s.owner_cohorts.empty()) return true;
  auto anchors = load_cohort_merge_anchors(load.connection());
  if (!anchors) return load.store(anchors.error());
  for (auto& cohort : s.owner_cohorts) {
    if (auto found = anchors->find(cohort.id); found != anchors->end()) {
      cohort.merge_event_id = found->second.event_id;
      cohort.survivor_person_id = found->second.survivor_person_id;
    }
  }
  return true;
}

// Everything the resolver relies on between the collections.
bool cross_check(Loader& load, const IdentitySnapshot& s) {
  std::map<std::int64_t, std::int64_t> open_link_person;
  for (const auto& link : s.current_links) {
    if (!open_link_person.emplace(link.identity_id, link.person_id).second) {
      return load.bad_id("identity with two open links", link.identity_id);
    }
  }
  for (const auto& identity : s.identities) {
    auto found = open_link_person.find(identity.id);
    if (found == open_link_person.end()) return load.bad_id("identity without open link", identity.id);
    if (found->second != identity.person_id) return load.bad_id("open link on another person", identity.id);
  }
  if (open_link_person.size() != s.identities.size()) return load.bad("open link of an unknown identity");
  for (const auto& link : s.closed_links) {
    if (!find_by_id(s.identities, link.identity_id) || !find_by_id(s.persons, link.person_id)) {
      return load.bad_id("closed link outside the snapshot", link.id);
    }
  }
  for (const auto& person : s.persons) {
    if (person.oldest_link_identity_id && !find_by_id(s.identities, *person.oldest_link_identity_id)) {
      return load.bad_id("first identity of person", person.id);
    }
  }
  for (const auto& candidate : s.existing_candidates.pending) {
    if (!find_by_id(s.identities, candidate.key.anchor_a) || !find_by_id(s.identities, candidate.key.anchor_b)) {
      return load.bad_id("candidate anchor", candidate.key.anchor_a);
    }
  }
  return true;
}

bool load_all(Loader& load, IdentitySnapshot& s, std::optional<IdentityJournalMark>& mark,
              const std::optional<SnapshotPin>& pin) {
  auto head = load.connection().query_row(
      "SELECT CAST(strftime('%s','now') AS INTEGER), revision FROM identity_resolution_state WHERE id = 'default'");
  if (!head) return load.store(head.error());
  s.now = head->column_int64(0);
  s.revision = head->column_int64(1);
  head = Statement();
  if (s.revision < 0) return load.bad_id("identity revision", s.revision);
  if (pin) {
    if (pin->now < 1 || pin->revision != s.revision) {
      load.failure = SnapshotFailure{SnapshotFailure::Kind::stale_snapshot, StoreError{}, "revision moved"};
      return false;
    }
    s.now = pin->now;
  }
  if (!load_persons(load, s) || !load_identities(load, s) || !load_display_names(load, s) ||
      !load_identifiers(load, s) || !load_observations(load, s) || !load_address_book_cards(load, s) ||
      !load_owner_facts(load, s)) {
    return false;
  }
  auto policy = read_identity_policy(load.connection());
  if (!policy) return load.store(policy.error());
  s.policy = ResolutionPolicy{policy->r10_enabled, policy->r11_enabled};
  if (!load_links(load, s) || !load_cannot_links(load, s) || !load_candidates(load, s) || !load_cohorts(load, s) ||
      !cross_check(load, s)) {
    return false;
  }
  auto journal = read_identity_journal_mark(load.connection());
  if (!journal) return load.store(journal.error());
  mark = *journal;
  return true;
}

}  // namespace

SnapshotResult load_identity_snapshot(Connection& connection, std::optional<SnapshotPin> pin) {
  if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return std::unexpected(store_failure(begun.error()));
  Loader load(connection);
  LoadedIdentitySnapshot loaded;
  const bool ok = load_all(load, loaded.snapshot, loaded.journal_mark, pin);
  if (ok) {
    if (auto committed = connection.exec("COMMIT"); !committed) {
      load.failure = store_failure(committed.error());
    }
  }
  if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
  if (load.failure) return std::unexpected(std::move(*load.failure));
  return loaded;
}

}  // namespace velk::graph
