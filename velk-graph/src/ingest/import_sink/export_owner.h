#pragma once
// What an export says about its owner and the owner's circle: personal
// information, address-book rows and frequent contacts, and the owner probe
// over the first bytes of a picked file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velk-graph/src/ingest/import_sink/flexible_id.h"
#include "velk-graph/src/ingest/import_sink/json_pull.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph::import_sink {

struct PersonalInformation {
  FlexibleId user_id;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> username;
  std::optional<std::string> phone_number;
  std::optional<std::string> bio;  // only a string bio is kept
};

struct TelegramOwner {
  std::string external_id;
  std::string display_name;
  bool operator==(const TelegramOwner&) const = default;
};

// "date_unixtime" or "date" of an address-book row, as far as they are usable.
struct ContactTimeValue {
  std::optional<JsonNumber> number;
  std::optional<std::string> text;
};

struct ContactEntry {
  ContactTimeValue date_unixtime;
  ContactTimeValue date;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> phone_number;
};

struct ContactRow {
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::vector<std::string> phone_numbers;
  std::optional<std::int64_t> observed_at;
  bool operator==(const ContactRow&) const = default;
};

struct TopPeerRecord {
  std::int64_t id = 0;
  std::string category;
  std::string type;
  double rating = 0;
};

struct TopPeerEntry {
  std::string external_id;
  std::string category;
  std::string peer_type;
  double rating = 0;
  std::int64_t rank = 0;
  bool operator==(const TopPeerEntry&) const = default;
};

inline constexpr std::size_t kMaxTopPeers = 10'000;
inline constexpr std::size_t kMaxPhoneBytes = 128;
inline constexpr std::size_t kMaxBioBytes = 16'384;
inline constexpr std::size_t kMaxNameBytes = 4'096;
inline constexpr std::size_t kMaxExternalIdBytes = 512;
inline constexpr std::size_t kMaxPeerTextBytes = 128;
inline constexpr std::size_t kOwnerProbeBytes = 1'048'576;

// Object or six-element array form (a missing bio counts as null).
JsonResult<PersonalInformation> read_personal_information(JsonPull& reader);
// Object or array form; all members optional; a member given twice fails.
JsonResult<ContactEntry> read_contact_entry(JsonPull& reader);

// "malformed_json" for an empty id text, "record_limit" for one over 512 bytes.
std::expected<TelegramOwner, StoreErrorKind> build_telegram_owner(const PersonalInformation& info);
// The owner from the first bytes of an export, when they hold a complete,
// valid "personal_information" object.
std::optional<TelegramOwner> detect_export_owner(std::span<const std::uint8_t> prefix);
// The username prepared for the owner's mention marker: trimmed, leading "@"
// removed, lower-cased; none when nothing is left.
std::optional<std::string> marker_username(std::string_view username);

// Unix seconds of an address-book row: "date_unixtime" when it lies in
// [1,375,315,200, 253,402,300,800), else a calendar "date", else none.
std::optional<std::int64_t> contact_observed_at(const ContactTimeValue& date_unixtime, const ContactTimeValue& date);
// Splits a phone-number text at "," and ";", trims the pieces, drops empty ones.
std::vector<std::string> split_phone_numbers(std::string_view text);

// A frequent-contact entry from a parsed JSON value; none when it is not a
// valid entry (wrong type, missing or mistyped or repeated member).
std::optional<TopPeerRecord> top_peer_from_json(const nlohmann::json& value, bool duplicate_member);
// The same from raw JSON text.
std::optional<TopPeerRecord> parse_top_peer_entry(std::string_view raw);

bool is_known_peer_category(std::string_view category);
bool is_known_peer_type(std::string_view type);
bool is_known_chat_kind(std::string_view kind);

// Reads one whole value as a JSON tree; `duplicate_member` is set when the
// value is an object that names a member twice.
JsonResult<nlohmann::json> read_json_tree(JsonPull& reader, bool* duplicate_member);

}  // namespace velk::graph::import_sink
