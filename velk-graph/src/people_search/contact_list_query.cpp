#include "velk-graph/src/people_search/contact_list_query.h"

#include <array>
#include <span>

#include <nlohmann/json.hpp>

#include "identity-resolution/src/normalize/identifier.h"

namespace velk::graph {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 9> kSortNames{"strength",  "recent",      "name",
                                                     "upcoming_birthday", "closeness", "trust",
                                                     "temperature", "importance", "telegram_frequent_rank"};
constexpr std::array<std::string_view, 4> kTierNames{"direct", "group_interacted", "group_co_member", "observed"};
constexpr std::array<std::string_view, 4> kClosenessNames{"inner", "close", "acquaintance", "distant"};
constexpr std::array<std::string_view, 3> kPresetNames{"work_only", "no_personal", "unlabeled"};
constexpr std::array<std::string_view, 9> kChannelNames{"telegram", "whatsapp", "gmail",   "linkedin",    "facebook",
                                                        "x",        "imessage", "call",    "contact_book"};
constexpr std::array<std::string_view, 4> kLastSignalNames{"within_30d", "within_365d", "older_365d", "none"};
constexpr std::array<std::string_view, 5> kTemperatureNames{"hot", "warming", "steady", "cooling", "cold"};
constexpr std::array<std::string_view, 9> kRoleNames{"investor",  "media_contact",   "community_operator",
                                                     "expert",    "collaborator",    "potential_buyer",
                                                     "connector", "founder",         "senior"};
constexpr std::array<std::string_view, 10> kIndustryNames{"venture_capital", "media",      "software",  "crypto",
                                                          "finance",         "education",  "healthcare", "marketing",
                                                          "consulting",      "recruiting"};
constexpr std::array<std::string_view, 8> kSourceNames{"telegram", "whatsapp", "linkedin", "facebook",
                                                       "x",        "gmail",    "apple",    "address_book"};
constexpr std::array<std::string_view, 4> kSubjectNames{"humans", "companies", "services", "all"};
constexpr std::array<std::string_view, 3> kVisibilityNames{"visible", "hidden", "all"};
constexpr std::array<std::string_view, 4> kLastSeenNames{"today", "this_week", "this_month", "long_ago"};

constexpr std::string_view kFrequentRankNotWritable =
    "the enum variant ContactSort::TelegramFrequentRank cannot be serialized";

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<std::size_t>(value)];
}

using ReadError = std::string;

// Reads the members of one wire object; every reader fails with a text that
// names the member.
class Members {
 public:
  Members(const Json& object, std::string_view where) : object_(object), where_(where) {}

  const Json* find(std::string_view key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  // Null means absent for optional members.
  const Json* find_optional(std::string_view key) const {
    const Json* value = find(key);
    return value && value->is_null() ? nullptr : value;
  }
  ReadError error(std::string_view key, std::string_view what) const {
    return std::string(where_) + "." + std::string(key) + ": " + std::string(what);
  }

  template <class U>
  std::expected<std::optional<U>, ReadError> unsigned_value(std::string_view key) const {
    const Json* value = find_optional(key);
    if (!value) return std::optional<U>{};
    if (!value->is_number_integer()) return std::unexpected(error(key, "expected an unsigned integer"));
    // Values built in code are signed even when not negative.
    if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) {
      return std::unexpected(error(key, "number out of range"));
    }
    const auto number = value->get<std::uint64_t>();
    if (number > std::numeric_limits<U>::max()) return std::unexpected(error(key, "number out of range"));
    return std::optional<U>{static_cast<U>(number)};
  }
  std::expected<std::optional<std::int64_t>, ReadError> signed_value(std::string_view key) const {
    const Json* value = find_optional(key);
    if (!value) return std::optional<std::int64_t>{};
    if (!value->is_number_integer()) return std::unexpected(error(key, "expected an integer"));
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(error(key, "number out of range"));
    }
    return std::optional<std::int64_t>{value->get<std::int64_t>()};
  }
  std::expected<std::optional<bool>, ReadError> optional_bool(std::string_view key) const {
    const Json* value = find_optional(key);
    if (!value) return std::optional<bool>{};
    if (!value->is_boolean()) return std::unexpected(error(key, "expected a boolean"));
    return std::optional<bool>{value->get<bool>()};
  }
  // A member with a default refuses null.
  std::expected<bool, ReadError> flag(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return false;
    if (!value->is_boolean()) return std::unexpected(error(key, "expected a boolean"));
    return value->get<bool>();
  }
  std::expected<std::optional<std::string>, ReadError> text(std::string_view key) const {
    const Json* value = find_optional(key);
    if (!value) return std::optional<std::string>{};
    if (!value->is_string()) return std::unexpected(error(key, "expected a string"));
    return std::optional<std::string>{value->get<std::string>()};
  }
  template <class E, std::size_t N>
  std::expected<E, ReadError> enum_of(std::string_view key, const Json& value,
                                      const std::array<std::string_view, N>& names) const {
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      for (std::size_t i = 0; i < N; ++i) {
        if (names[i] == text) return static_cast<E>(i);
      }
      return std::unexpected(error(key, "unknown variant `" + text + "`"));
    }
    return std::unexpected(error(key, "expected a string"));
  }
  template <class E, std::size_t N>
  std::expected<std::optional<E>, ReadError> optional_enum(std::string_view key,
                                                           const std::array<std::string_view, N>& names) const {
    const Json* value = find_optional(key);
    if (!value) return std::optional<E>{};
    auto read = enum_of<E>(key, *value, names);
    if (!read) return std::unexpected(read.error());
    return std::optional<E>{*read};
  }
  template <class E, std::size_t N>
  std::expected<E, ReadError> enum_with_default(std::string_view key, E fallback,
                                                const std::array<std::string_view, N>& names) const {
    const Json* value = find(key);
    if (!value) return fallback;
    return enum_of<E>(key, *value, names);
  }
  template <class E, std::size_t N>
  std::expected<std::vector<E>, ReadError> enum_list(std::string_view key,
                                                     const std::array<std::string_view, N>& names) const {
    const Json* value = find(key);
    std::vector<E> out;
    if (!value) return out;
    if (!value->is_array()) return std::unexpected(error(key, "expected a sequence"));
    for (const Json& item : *value) {
      auto read = enum_of<E>(key, item, names);
      if (!read) return std::unexpected(read.error());
      out.push_back(*read);
    }
    return out;
  }
  std::expected<std::vector<std::string>, ReadError> text_list(const Json* value, std::string_view key) const {
    std::vector<std::string> out;
    if (!value) return out;
    if (!value->is_array()) return std::unexpected(error(key, "expected a sequence"));
    for (const Json& item : *value) {
      if (!item.is_string()) return std::unexpected(error(key, "expected a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }

 private:
  const Json& object_;
  std::string_view where_;
};

// Assigns a read value or returns its error from the enclosing function.
#define VELK_READ(target, expression)                      \
  do {                                                     \
    auto read_value = (expression);                        \
    if (!read_value) return std::unexpected(read_value.error()); \
    (target) = std::move(*read_value);                     \
  } while (false)

std::expected<TelegramContactFilter, ReadError> read_telegram(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("telegram: expected an object"));
  const Members m(value, "telegram");
  TelegramContactFilter out;
  VELK_READ(out.exclude_bots, m.flag("excludeBots"));
  VELK_READ(out.exclude_scam_fake, m.flag("excludeScamFake"));
  VELK_READ(out.exclude_blocked, m.flag("excludeBlocked"));
  VELK_READ(out.only_mutual_contact, m.flag("onlyMutualContact"));
  VELK_READ(out.only_close_friend, m.flag("onlyCloseFriend"));
  VELK_READ(out.only_premium, m.flag("onlyPremium"));
  VELK_READ(out.only_verified, m.flag("onlyVerified"));
  VELK_READ(out.has_username, m.flag("hasUsername"));
  VELK_READ(out.has_bio, m.flag("hasBio"));
  VELK_READ(out.birthday_within_days, m.unsigned_value<std::uint16_t>("birthdayWithinDays"));
  VELK_READ(out.last_seen_within, m.optional_enum<LastSeenWindow>("lastSeenWithin", kLastSeenNames));
  VELK_READ(out.min_common_chats, m.unsigned_value<std::uint32_t>("minCommonChats"));
  return out;
}

std::expected<AppleContactFilter, ReadError> read_apple(const Json& value) {
  if (!value.is_object()) return std::unexpected(std::string("apple: expected an object"));
  const Members m(value, "apple");
  AppleContactFilter out;
  VELK_READ(out.has_telegram, m.optional_bool("hasTelegram"));
  VELK_READ(out.has_linkedin, m.optional_bool("hasLinkedIn"));
  VELK_READ(out.has_messages, m.optional_bool("hasMessages"));
  VELK_READ(out.calls_within_days, m.unsigned_value<std::uint32_t>("callsWithinDays"));
  VELK_READ(out.met, m.optional_bool("met"));
  VELK_READ(out.contact_group_id, m.signed_value("contactGroupId"));
  VELK_READ(out.city, m.text("city"));
  VELK_READ(out.postal_country, m.text("postalCountry"));
  VELK_READ(out.phone_country, m.text("phoneCountry"));
  VELK_READ(out.has_note, m.optional_bool("hasNote"));
  VELK_READ(out.birthday_within_days, m.unsigned_value<std::uint16_t>("birthdayWithinDays"));
  return out;
}

std::expected<ContactListQuery, ReadError> read_fields(const Json& value, bool plain_sort) {
  if (!value.is_object()) return std::unexpected(std::string("query: expected an object"));
  const Members m(value, "query");
  ContactListQuery q;
  for (const std::string_view required : {"page", "pageSize"}) {
    if (!m.find(required)) return std::unexpected(m.error(required, "missing field"));
  }
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> page_size;
  VELK_READ(page, m.unsigned_value<std::uint64_t>("page"));
  VELK_READ(page_size, m.unsigned_value<std::uint64_t>("pageSize"));
  if (!page || !page_size) return std::unexpected(m.error(page ? "pageSize" : "page", "expected an unsigned integer"));
  q.page = *page;
  q.page_size = *page_size;
  VELK_READ(q.tier, m.optional_enum<ContactTier>("tier", kTierNames));
  VELK_READ(q.text, m.text("text"));
  // The plain record's sort names only the eight orders.
  static constexpr std::array<std::string_view, 8> kPlainSorts{kSortNames[0], kSortNames[1], kSortNames[2],
                                                               kSortNames[3], kSortNames[4], kSortNames[5],
                                                               kSortNames[6], kSortNames[7]};
  // In the owner's record "sort" is the owner's own member, read apart.
  if (plain_sort) VELK_READ(q.sort, m.enum_with_default<ContactSort>("sort", ContactSort::strength, kPlainSorts));
  VELK_READ(q.names_only, m.flag("namesOnly"));
  if (const Json* telegram = m.find_optional("telegram")) {
    auto read = read_telegram(*telegram);
    if (!read) return std::unexpected(read.error());
    q.telegram = *read;
  }
  if (const Json* apple = m.find_optional("apple")) {
    auto read = read_apple(*apple);
    if (!read) return std::unexpected(read.error());
    q.apple = *read;
  }
  VELK_READ(q.visibility, m.enum_with_default<ContactVisibility>("visibility", ContactVisibility::visible,
                                                                kVisibilityNames));
  VELK_READ(q.subjects, m.enum_with_default<ContactSubjects>("subjects", ContactSubjects::humans, kSubjectNames));
  VELK_READ(q.spheres_any, m.unsigned_value<std::uint8_t>("spheresAny"));
  VELK_READ(q.spheres_none, m.unsigned_value<std::uint8_t>("spheresNone"));
  VELK_READ(q.closeness_max, m.optional_enum<Closeness>("closenessMax", kClosenessNames));
  VELK_READ(q.tag_ids, m.text_list(m.find("tagIds"), "tagIds"));
  VELK_READ(q.preset, m.optional_enum<LabelPreset>("preset", kPresetNames));
  VELK_READ(q.channels_any, m.enum_list<ContactChannel>("channelsAny", kChannelNames));
  VELK_READ(q.last_signal, m.optional_enum<LastSignalWindow>("lastSignal", kLastSignalNames));
  VELK_READ(q.temperature, m.enum_list<ContactTemperature>("temperature", kTemperatureNames));
  if (const Json* ids = m.find_optional("personIds")) {
    std::vector<std::string> list;
    VELK_READ(list, m.text_list(ids, "personIds"));
    q.person_ids = std::move(list);
  }
  VELK_READ(q.include_service, m.flag("includeService"));
  VELK_READ(q.roles_any, m.enum_list<ContactRole>("rolesAny", kRoleNames));
  VELK_READ(q.industries_any, m.enum_list<ContactIndustry>("industriesAny", kIndustryNames));
  VELK_READ(q.organizations_any, m.text_list(m.find("organizationsAny"), "organizationsAny"));
  VELK_READ(q.topics_any, m.text_list(m.find("topicsAny"), "topicsAny"));
  VELK_READ(q.sources_any, m.enum_list<ContactSource>("sourcesAny", kSourceNames));
  VELK_READ(q.organization_search, m.text("organizationSearch"));
  VELK_READ(q.topic_search, m.text("topicSearch"));
  return q;
}

#undef VELK_READ

// Compact JSON writing in a fixed member order.
class Writer {
 public:
  void member(std::string_view key) {
    out_ += first_ ? "" : ",";
    first_ = false;
    out_ += "\"";
    out_ += key;
    out_ += "\":";
  }
  void text(std::string_view value) {
    out_ += Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  void raw(std::string_view value) { out_ += value; }
  void number(std::uint64_t value) { out_ += std::to_string(value); }
  void signed_number(std::int64_t value) { out_ += std::to_string(value); }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  template <class E, std::size_t N>
  void enum_list(const std::vector<E>& values, const std::array<std::string_view, N>& names) {
    out_ += "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ",";
      text(name_of(names, values[i]));
    }
    out_ += "]";
  }
  void text_list(const std::vector<std::string>& values) {
    out_ += "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) out_ += ",";
      text(values[i]);
    }
    out_ += "]";
  }
  void open() {
    out_ += "{";
    first_ = true;
  }
  void close() {
    out_ += "}";
    first_ = false;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool first_ = true;
};

void write_telegram(Writer& w, const TelegramContactFilter& t) {
  w.open();
  const std::array<std::pair<std::string_view, bool>, 9> flags{{{"excludeBots", t.exclude_bots},
                                                                 {"excludeScamFake", t.exclude_scam_fake},
                                                                 {"excludeBlocked", t.exclude_blocked},
                                                                 {"onlyMutualContact", t.only_mutual_contact},
                                                                 {"onlyCloseFriend", t.only_close_friend},
                                                                 {"onlyPremium", t.only_premium},
                                                                 {"onlyVerified", t.only_verified},
                                                                 {"hasUsername", t.has_username},
                                                                 {"hasBio", t.has_bio}}};
  for (const auto& [key, on] : flags) {
    if (!on) continue;
    w.member(key);
    w.boolean(true);
  }
  if (t.birthday_within_days) {
    w.member("birthdayWithinDays");
    w.number(*t.birthday_within_days);
  }
  if (t.last_seen_within) {
    w.member("lastSeenWithin");
    w.text(name_of(kLastSeenNames, *t.last_seen_within));
  }
  if (t.min_common_chats) {
    w.member("minCommonChats");
    w.number(*t.min_common_chats);
  }
  w.close();
}

void write_apple(Writer& w, const AppleContactFilter& a) {
  w.open();
  auto optional_bool = [&](std::string_view key, const std::optional<bool>& value) {
    if (!value) return;
    w.member(key);
    w.boolean(*value);
  };
  auto optional_text = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    w.member(key);
    w.text(*value);
  };
  optional_bool("hasTelegram", a.has_telegram);
  optional_bool("hasLinkedIn", a.has_linkedin);
  optional_bool("hasMessages", a.has_messages);
  if (a.calls_within_days) {
    w.member("callsWithinDays");
    w.number(*a.calls_within_days);
  }
  optional_bool("met", a.met);
  if (a.contact_group_id) {
    w.member("contactGroupId");
    w.signed_number(*a.contact_group_id);
  }
  optional_text("city", a.city);
  optional_text("postalCountry", a.postal_country);
  optional_text("phoneCountry", a.phone_country);
  optional_bool("hasNote", a.has_note);
  if (a.birthday_within_days) {
    w.member("birthdayWithinDays");
    w.number(*a.birthday_within_days);
  }
  w.close();
}

std::expected<std::string, std::string> write_query(const ContactListQuery& q, bool with_sort) {
  Writer w;
  w.open();
  w.member("page");
  w.number(q.page);
  w.member("pageSize");
  w.number(q.page_size);
  if (q.tier) {
    w.member("tier");
    w.text(name_of(kTierNames, *q.tier));
  }
  if (q.text) {
    w.member("text");
    w.text(*q.text);
  }
  if (with_sort) {
    if (q.sort == ContactSort::telegram_frequent_rank) return std::unexpected(std::string(kFrequentRankNotWritable));
    w.member("sort");
    w.text(name_of(kSortNames, q.sort));
  }
  if (q.names_only) {
    w.member("namesOnly");
    w.boolean(true);
  }
  if (q.telegram) {
    w.member("telegram");
    write_telegram(w, *q.telegram);
  }
  if (q.apple) {
    w.member("apple");
    write_apple(w, *q.apple);
  }
  if (q.visibility != ContactVisibility::visible) {
    w.member("visibility");
    w.text(name_of(kVisibilityNames, q.visibility));
  }
  if (q.subjects != ContactSubjects::humans) {
    w.member("subjects");
    w.text(name_of(kSubjectNames, q.subjects));
  }
  if (q.spheres_any) {
    w.member("spheresAny");
    w.number(*q.spheres_any);
  }
  if (q.spheres_none) {
    w.member("spheresNone");
    w.number(*q.spheres_none);
  }
  if (q.closeness_max) {
    w.member("closenessMax");
    w.text(name_of(kClosenessNames, *q.closeness_max));
  }
  if (!q.tag_ids.empty()) {
    w.member("tagIds");
    w.text_list(q.tag_ids);
  }
  if (q.preset) {
    w.member("preset");
    w.text(name_of(kPresetNames, *q.preset));
  }
  if (!q.channels_any.empty()) {
    w.member("channelsAny");
    w.enum_list(q.channels_any, kChannelNames);
  }
  if (q.last_signal) {
    w.member("lastSignal");
    w.text(name_of(kLastSignalNames, *q.last_signal));
  }
  if (!q.temperature.empty()) {
    w.member("temperature");
    w.enum_list(q.temperature, kTemperatureNames);
  }
  if (q.person_ids) {
    w.member("personIds");
    w.text_list(*q.person_ids);
  }
  if (q.include_service) {
    w.member("includeService");
    w.boolean(true);
  }
  if (!q.roles_any.empty()) {
    w.member("rolesAny");
    w.enum_list(q.roles_any, kRoleNames);
  }
  if (!q.industries_any.empty()) {
    w.member("industriesAny");
    w.enum_list(q.industries_any, kIndustryNames);
  }
  if (!q.organizations_any.empty()) {
    w.member("organizationsAny");
    w.text_list(q.organizations_any);
  }
  if (!q.topics_any.empty()) {
    w.member("topicsAny");
    w.text_list(q.topics_any);
  }
  if (!q.sources_any.empty()) {
    w.member("sourcesAny");
    w.enum_list(q.sources_any, kSourceNames);
  }
  if (q.organization_search) {
    w.member("organizationSearch");
    w.text(*q.organization_search);
  }
  if (q.topic_search) {
    w.member("topicSearch");
    w.text(*q.topic_search);
  }
  w.close();
  return w.take();
}

bool has_control_character(std::string_view text) {
  // Code points below 32, 127, and the C1 range U+0080..U+009F (0xC2 0x80..0x9F).
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 32 || c == 127) return true;
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view contact_tier_name(ContactTier tier) { return name_of(kTierNames, tier); }
std::string_view contact_sort_wire_name(ContactSort sort) { return name_of(kSortNames, sort); }
std::string_view contact_role_name(ContactRole role) { return name_of(kRoleNames, role); }

const ContactValueNames& contact_value_names() {
  static const ContactValueNames names{kTierNames,        kClosenessNames, kPresetNames, kChannelNames,
                                       kLastSignalNames,  kTemperatureNames, kRoleNames, kIndustryNames,
                                       kSourceNames,      kSubjectNames,   kVisibilityNames};
  return names;
}
std::string_view contact_industry_name(ContactIndustry industry) { return name_of(kIndustryNames, industry); }

std::expected<ContactListQuery, std::string> read_contact_list_query(const nlohmann::json& value) {
  return read_fields(value, true);
}

std::expected<OwnerContactListQuery, std::string> read_owner_contact_list_query(const nlohmann::json& value) {
  auto fields = read_fields(value, false);
  if (!fields) return std::unexpected(fields.error());
  OwnerContactListQuery owner;
  owner.query = std::move(*fields);
  const Members m(value, "query");
  if (const Json* sort = m.find_optional("sort")) {
    auto read = m.enum_of<ContactSort>("sort", *sort, kSortNames);
    if (!read) return std::unexpected(std::string("data did not match any variant of untagged enum WireSort"));
    owner.sort = *read;
  }
  auto frequent = m.flag("telegramFrequentContacts");
  if (!frequent) return std::unexpected(frequent.error());
  owner.telegram_frequent_contacts = *frequent;
  return owner;
}

std::expected<std::string, std::string> serialize_contact_list_query(const ContactListQuery& query) {
  return write_query(query, true);
}

std::expected<std::string, std::string> build_contact_list_key(const OwnerContactListQuery& owner) {
  ContactListQuery as_read = owner.query;
  if (as_read.telegram) as_read.telegram->frequent_contacts = false;
  auto query = write_query(as_read, false);
  if (!query) return query;
  std::string key = "[" + *query + ",";
  key += owner.sort ? "\"" + std::string(name_of(kSortNames, *owner.sort)) + "\"" : std::string("null");
  key += owner.telegram_frequent_contacts ? ",true]" : ",false]";
  return key;
}

ContactListQuery normalize_owner_query(const OwnerContactListQuery& owner) {
  ContactListQuery out = owner.query;
  out.sort = owner.sort.value_or(ContactSort::strength);
  if (owner.telegram_frequent_contacts) {
    if (!out.telegram) out.telegram = TelegramContactFilter{};
    out.telegram->frequent_contacts = true;
  } else if (out.telegram) {
    out.telegram->frequent_contacts = false;
  }
  return out;
}

StoreStatus validate_contact_list_query(const ContactListQuery& q) {
  constexpr std::size_t kTextMaxBytes = 4096;
  if (q.text) {
    if (q.text->size() > kTextMaxBytes) return fail(StoreErrorKind::record_limit);
    if (!q.names_only && identity::fold_name_for_match(*q.text).size() > kTextMaxBytes) {
      return fail(StoreErrorKind::record_limit);
    }
  }
  if (q.temperature.size() > 5) return fail(StoreErrorKind::record_limit);
  if (q.tag_ids.size() > 64) return fail(StoreErrorKind::record_limit);
  for (const auto& id : q.tag_ids) {
    if (id.empty() || id.size() > 64) return fail(StoreErrorKind::record_limit);
  }
  if (q.person_ids) {
    if (q.person_ids->empty() || q.person_ids->size() > 100) return fail(StoreErrorKind::invalid_selection);
    for (const auto& id : *q.person_ids) {
      if (id.empty() || id.size() > 256 || has_control_character(id)) return fail(StoreErrorKind::invalid_selection);
    }
  }
  if (q.roles_any.size() > 9 || q.industries_any.size() > 10 || q.sources_any.size() > 8) {
    return fail(StoreErrorKind::invalid_selection);
  }
  if (q.organizations_any.size() > 8 || q.topics_any.size() > 8) return fail(StoreErrorKind::invalid_selection);
  for (const auto& name : q.organizations_any) {
    if (name.size() > 160 || identity::fold_name_for_match(name) != name) {
      return fail(StoreErrorKind::invalid_selection);
    }
  }
  for (const auto& topic : q.topics_any) {
    if (topic.empty() || topic.size() > 120 || identity::fold_name_for_match(topic) != topic) {
      return fail(StoreErrorKind::invalid_selection);
    }
  }
  for (const auto* search : {&q.organization_search, &q.topic_search}) {
    if (*search && ((*search)->size() > 160 || has_control_character(**search))) {
      return fail(StoreErrorKind::invalid_selection);
    }
  }
  return {};
}

}  // namespace velk::graph
