#pragma once
// The contact list query: one record for every filter, sort and paging
// choice the people list offers, its wire reading, its canonical compact
// JSON (the text change tags hash) and the owner's normalisation.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

enum class ContactSort : std::uint8_t {
  strength,
  recent,
  name,
  upcoming_birthday,
  closeness,
  trust,
  temperature,
  importance,
  telegram_frequent_rank,
};
enum class ContactTier : std::uint8_t { direct, group_interacted, group_co_member, observed };
enum class Closeness : std::uint8_t { inner, close, acquaintance, distant };
enum class LabelPreset : std::uint8_t { work_only, no_personal, unlabeled };
enum class ContactChannel : std::uint8_t { telegram, whatsapp, gmail, linkedin, facebook, x, imessage, call, contact_book };
enum class LastSignalWindow : std::uint8_t { within_30d, within_365d, older_365d, none };
enum class ContactTemperature : std::uint8_t { hot, warming, steady, cooling, cold };
enum class ContactRole : std::uint8_t {
  investor,
  media_contact,
  community_operator,
  expert,
  collaborator,
  potential_buyer,
  connector,
  founder,
  senior,
};
enum class ContactIndustry : std::uint8_t {
  venture_capital,
  media,
  software,
  crypto,
  finance,
  education,
  healthcare,
  marketing,
  consulting,
  recruiting,
};
enum class ContactSource : std::uint8_t { telegram, whatsapp, linkedin, facebook, x, gmail, apple, address_book };
enum class ContactSubjects : std::uint8_t { humans, companies, services, all };
enum class ContactVisibility : std::uint8_t { visible, hidden, all };
enum class LastSeenWindow : std::uint8_t { today, this_week, this_month, long_ago };

struct TelegramContactFilter {
  bool exclude_bots = false;
  bool exclude_scam_fake = false;
  bool exclude_blocked = false;
  bool only_mutual_contact = false;
  bool only_close_friend = false;
  bool only_premium = false;
  bool only_verified = false;
  bool has_username = false;
  bool has_bio = false;
  std::optional<std::uint16_t> birthday_within_days;
  std::optional<LastSeenWindow> last_seen_within;
  std::optional<std::uint32_t> min_common_chats;
  // Set only by the owner's "telegramFrequentContacts"; never on the wire.
  bool frequent_contacts = false;
  bool operator==(const TelegramContactFilter&) const = default;
};

struct AppleContactFilter {
  std::optional<bool> has_telegram;
  std::optional<bool> has_linkedin;
  std::optional<bool> has_messages;
  std::optional<std::uint32_t> calls_within_days;
  std::optional<bool> met;
  std::optional<std::int64_t> contact_group_id;
  std::optional<std::string> city;
  std::optional<std::string> postal_country;
  std::optional<std::string> phone_country;
  std::optional<bool> has_note;
  std::optional<std::uint16_t> birthday_within_days;
  bool operator==(const AppleContactFilter&) const = default;
};

struct ContactListQuery {
  std::uint64_t page = 0;
  std::uint64_t page_size = 0;
  std::optional<ContactTier> tier;
  std::optional<std::string> text;
  ContactSort sort = ContactSort::strength;
  bool names_only = false;
  std::optional<TelegramContactFilter> telegram;
  std::optional<AppleContactFilter> apple;
  ContactVisibility visibility = ContactVisibility::visible;
  ContactSubjects subjects = ContactSubjects::humans;
  std::optional<std::uint8_t> spheres_any;
  std::optional<std::uint8_t> spheres_none;
  std::optional<Closeness> closeness_max;
  std::vector<std::string> tag_ids;
  std::optional<LabelPreset> preset;
  std::vector<ContactChannel> channels_any;
  std::optional<LastSignalWindow> last_signal;
  std::vector<ContactTemperature> temperature;
  std::optional<std::vector<std::string>> person_ids;
  bool include_service = false;
  std::vector<ContactRole> roles_any;
  std::vector<ContactIndustry> industries_any;
  std::vector<std::string> organizations_any;
  std::vector<std::string> topics_any;
  std::vector<ContactSource> sources_any;
  std::optional<std::string> organization_search;
  std::optional<std::string> topic_search;
  bool operator==(const ContactListQuery&) const = default;
};

// What the contact commands read: the query's fields plus the owner's sort
// (absent: no override) and the frequent-contacts switch.
struct OwnerContactListQuery {
  ContactListQuery query;
  std::optional<ContactSort> sort;
  bool telegram_frequent_contacts = false;
};

// Wire spellings; `contact_sort_wire_name` names all nine orders.
std::string_view contact_tier_name(ContactTier tier);
std::string_view contact_sort_wire_name(ContactSort sort);
std::string_view contact_role_name(ContactRole role);
// The wire spellings of each value set, in declared order.
struct ContactValueNames {
  std::span<const std::string_view> tiers, closeness, presets, channels, last_signals, temperatures, roles,
      industries, sources, subjects, visibilities;
};
const ContactValueNames& contact_value_names();
std::string_view contact_industry_name(ContactIndustry industry);

// Reads the wire object (object form only); the error text names the member.
std::expected<ContactListQuery, std::string> read_contact_list_query(const nlohmann::json& value);
std::expected<OwnerContactListQuery, std::string> read_owner_contact_list_query(const nlohmann::json& value);

// The canonical compact JSON: members in declared order, defaults left out.
// Fails with the fixed message when the query's own sort is the Telegram
// frequency order, which has no plain name.
std::expected<std::string, std::string> serialize_contact_list_query(const ContactListQuery& query);
// The key the owner's list and its change tag are computed from: [the query
// without its own sort, the owner's sort as sent or null, the switch].
std::expected<std::string, std::string> build_contact_list_key(const OwnerContactListQuery& owner);

// The record the store runs: the owner's sort (default strength) replaces
// the query's, and the switch becomes the Telegram filter's flag.
ContactListQuery normalize_owner_query(const OwnerContactListQuery& owner);

// Bounds checked before any SQL runs: "record_limit" or "invalid_selection".
StoreStatus validate_contact_list_query(const ContactListQuery& query);

}  // namespace velk::graph
