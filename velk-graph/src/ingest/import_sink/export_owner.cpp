#include "velk-graph/src/ingest/import_sink/export_owner.h"

#include <array>
#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velk-graph/src/ingest/import_sink/export_text.h"

namespace velk::graph::import_sink {

namespace {

constexpr std::string_view kPersonalInformation = "struct PersonalInformation";
constexpr std::string_view kContactEntry = "struct ContactEntry";

JsonResult<std::optional<std::string>> read_text_or_null(JsonPull& r) {
  auto type = r.peek_type();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::null) {
    if (auto s = r.read_null(); !s) return std::unexpected(s.error());
    return std::optional<std::string>{};
  }
  if (*type != JsonType::string) return std::unexpected(r.invalid_type(*type, "a string"));
  std::string text;
  if (auto s = r.read_string(text); !s) return std::unexpected(s.error());
  return std::optional<std::string>(std::move(text));
}

// A value kept only when it is a string.
JsonResult<std::optional<std::string>> read_any_keep_string(JsonPull& r) {
  auto type = r.peek_type();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::string) return read_text_or_null(r);
  if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
  return std::optional<std::string>{};
}

JsonResult<ContactTimeValue> read_time_value(JsonPull& r) {
  ContactTimeValue v;
  auto type = r.peek_type();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::number) {
    auto n = r.read_number();
    if (!n) return std::unexpected(n.error());
    if (n->form != JsonNumber::Form::floating) v.number = *n;
    return v;
  }
  if (*type == JsonType::string) {
    std::string text;
    if (auto s = r.read_string(text); !s) return std::unexpected(s.error());
    v.text = std::move(text);
    return v;
  }
  if (auto s = r.skip_value(); !s) return std::unexpected(s.error());
  return v;
}

// The members of an object read by name: an unknown member is skipped, a
// known one given twice fails, and `read(index)` reads a known one.
template <std::size_t N, class Read>
JsonStatus read_named_members(JsonPull& r, const std::array<std::string_view, N>& names, std::array<bool, N>& seen,
                              Read&& read) {
  if (auto s = r.begin_object(); !s) return s;
  std::string key;
  for (;;) {
    auto more = r.next_key(key);
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == key) index = i;
    if (index == N) {
      if (auto s = r.skip_value(); !s) return s;
      continue;
    }
    if (seen[index]) return std::unexpected(r.custom(fmt::format("duplicate field `{}`", names[index])));
    seen[index] = true;
    if (auto s = read(index); !s) return s;
  }
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool digits(std::string_view t, std::size_t at, std::size_t n, int& out) {
  if (at + n > t.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

// "YYYY-MM-DD", optionally followed by "T" or " " and "HH:MM[:SS[.fff]]"
// and then "Z" or "+HH:MM"/"-HH:MM". A missing zone counts as UTC.
std::optional<std::int64_t> parse_calendar(std::string_view t) {
  int year, month, day;
  if (!digits(t, 0, 4, year) || t.size() < 10 || t[4] != '-' || !digits(t, 5, 2, month) || t[7] != '-' ||
      !digits(t, 8, 2, day))
    return std::nullopt;
  static constexpr std::array<int, 12> kDays{31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[static_cast<std::size_t>(month - 1)]) return std::nullopt;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return std::nullopt;
  std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
  std::size_t i = 10;
  if (i == t.size()) return seconds;
  if (t[i] != 'T' && t[i] != ' ') return std::nullopt;
  ++i;
  int hh, mm, ss = 0;
  if (!digits(t, i, 2, hh) || i + 2 >= t.size() || t[i + 2] != ':' || !digits(t, i + 3, 2, mm)) return std::nullopt;
  i += 5;
  if (i < t.size() && t[i] == ':') {
    if (!digits(t, i + 1, 2, ss)) return std::nullopt;
    i += 3;
    if (i < t.size() && t[i] == '.') {
      ++i;
      std::size_t start = i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      if (i == start) return std::nullopt;
    }
  }
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  seconds += hh * 3600 + mm * 60 + ss;
  if (i == t.size()) return seconds;
  if (t[i] == 'Z' || t[i] == 'z') return i + 1 == t.size() ? std::optional(seconds) : std::nullopt;
  if (t[i] != '+' && t[i] != '-') return std::nullopt;
  int oh, om;
  if (i + 6 != t.size() || !digits(t, i + 1, 2, oh) || t[i + 3] != ':' || !digits(t, i + 4, 2, om) || oh > 23 ||
      om > 59)
    return std::nullopt;
  std::int64_t offset = oh * 3600 + om * 60;
  return t[i] == '+' ? seconds - offset : seconds + offset;
}

std::optional<std::int64_t> signed_decimal(std::string_view t) {
  t = trim_unicode(t);
  if (t.empty()) return std::nullopt;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return negative ? -v : v;
}

}  // namespace

JsonResult<PersonalInformation> read_personal_information(JsonPull& r) {
  auto type = r.peek_type();
  if (!type) return std::unexpected(type.error());
  PersonalInformation info;
  auto read = [&](std::size_t index) -> JsonStatus {
    if (index == 0) {
      auto id = read_flexible_id(r);
      if (!id) return std::unexpected(id.error());
      info.user_id = std::move(*id);
      return {};
    }
    auto text = index == 5 ? read_any_keep_string(r) : read_text_or_null(r);
    if (!text) return std::unexpected(text.error());
    std::optional<std::string>* slots[] = {nullptr, &info.first_name, &info.last_name, &info.username,
                                           &info.phone_number, &info.bio};
    *slots[index] = std::move(*text);
    return {};
  };
  if (*type == JsonType::array) {
    if (auto s = r.begin_array(); !s) return std::unexpected(s.error());
    std::size_t count = 0;
    for (;; ++count) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (count >= 6) return std::unexpected(r.custom("invalid length, expected struct PersonalInformation with 6 elements"));
      if (auto s = read(count); !s) return std::unexpected(s.error());
    }
    // A missing bio counts as null.
    if (count < 5)
      return std::unexpected(r.custom(fmt::format("invalid length {}, expected struct PersonalInformation with 6 elements", count)));
    return info;
  }
  if (*type != JsonType::object) return std::unexpected(r.invalid_type(*type, kPersonalInformation));
  static constexpr std::array<std::string_view, 6> kNames{"user_id", "first_name", "last_name", "username",
                                                          "phone_number", "bio"};
  std::array<bool, 6> seen{};
  if (auto s = read_named_members(r, kNames, seen, read); !s) return std::unexpected(s.error());
  if (!seen[0]) return std::unexpected(r.custom("missing field `user_id`"));
  return info;
}

JsonResult<ContactEntry> read_contact_entry(JsonPull& r) {
  auto type = r.peek_type();
  if (!type) return std::unexpected(type.error());
  ContactEntry e;
  auto read_member = [&](std::size_t index) -> JsonStatus {
    if (index < 2) {
      auto v = read_time_value(r);
      if (!v) return std::unexpected(v.error());
      (index == 0 ? e.date_unixtime : e.date) = std::move(*v);
      return {};
    }
    auto text = read_text_or_null(r);
    if (!text) return std::unexpected(text.error());
    std::optional<std::string>* slots[] = {&e.first_name, &e.last_name, &e.phone_number};
    *slots[index - 2] = std::move(*text);
    return {};
  };
  if (*type == JsonType::array) {
    if (auto s = r.begin_array(); !s) return std::unexpected(s.error());
    for (std::size_t count = 0;; ++count) {
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (count >= 5) return std::unexpected(r.custom("invalid length, expected struct ContactEntry with 5 elements"));
      if (auto s = read_member(count); !s) return std::unexpected(s.error());
    }
    return e;
  }
  if (*type != JsonType::object) return std::unexpected(r.invalid_type(*type, kContactEntry));
  static constexpr std::array<std::string_view, 5> kNames{"date_unixtime", "date", "first_name", "last_name",
                                                          "phone_number"};
  std::array<bool, 5> seen{};
  if (auto s = read_named_members(r, kNames, seen, read_member); !s) return std::unexpected(s.error());
  return e;
}

std::optional<std::string> marker_username(std::string_view username) {
  std::string_view t = trim_unicode(username);
  while (!t.empty() && t.front() == '@') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  return unicode_lower(t);
}

std::expected<TelegramOwner, StoreErrorKind> build_telegram_owner(const PersonalInformation& info) {
  auto present = [](const std::optional<std::string>& v) { return v ? non_blank(*v) : std::nullopt; };
  auto first = present(info.first_name), last = present(info.last_name);
  std::string display;
  if (first && last) display = fmt::format("{} {}", *first, *last);
  else if (first) display = std::string(*first);
  else if (last) display = std::string(*last);
  else if (auto user = present(info.username)) display = std::string(*user);
  else display = "You";
  std::string id = flexible_id_text(info.user_id);
  if (id.empty()) return std::unexpected(StoreErrorKind::malformed_json);
  if (id.size() > kMaxExternalIdBytes) return std::unexpected(StoreErrorKind::record_limit);
  return TelegramOwner{telegram_user_external_id(id), std::string(cut_utf8(display, kMaxNameBytes))};
}

std::optional<TelegramOwner> detect_export_owner(std::span<const std::uint8_t> prefix) {
  std::string_view bytes(reinterpret_cast<const char*>(prefix.data()), prefix.size());
  static constexpr std::string_view kKey = "\"personal_information\"";
  std::size_t at = bytes.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = bytes.find('{', at + kKey.size());
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t depth = 0, end = std::string_view::npos;
  bool in_string = false, escaped = false;
  for (std::size_t i = start; i < bytes.size(); ++i) {
    char ch = bytes[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (ch == '\\') escaped = true;
      else if (ch == '"') in_string = false;
      continue;
    }
    if (ch == '"') in_string = true;
    else if (ch == '{') ++depth;
    else if (ch == '}' && --depth == 0) {
      end = i + 1;
      break;
    }
  }
  if (end == std::string_view::npos) return std::nullopt;
  MemoryByteStream stream(bytes.substr(start, end - start));
  ByteInput input(stream);
  JsonPull reader(input);
  auto info = read_personal_information(reader);
  if (!info || !reader.end_document()) return std::nullopt;
  auto owner = build_telegram_owner(*info);
  if (!owner) return std::nullopt;
  return *owner;
}

std::optional<std::int64_t> contact_observed_at(const ContactTimeValue& date_unixtime, const ContactTimeValue& date) {
  std::optional<std::int64_t> unix;
  if (date_unixtime.number) {
    const JsonNumber& n = *date_unixtime.number;
    if (n.form == JsonNumber::Form::unsigned_int && n.u < 253'402'300'800ULL) unix = static_cast<std::int64_t>(n.u);
  } else if (date_unixtime.text) {
    unix = signed_decimal(*date_unixtime.text);
  }
  if (unix && *unix >= 1'375'315'200 && *unix < 253'402'300'800) return unix;
  if (date.text) return parse_calendar(trim_unicode(*date.text));
  return std::nullopt;
}

std::vector<std::string> split_phone_numbers(std::string_view text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ';') {
      std::string_view piece = trim_unicode(text.substr(begin, i - begin));
      if (!piece.empty()) out.emplace_back(piece);
      begin = i + 1;
    }
  }
  return out;
}

std::optional<TopPeerRecord> top_peer_from_json(const nlohmann::json& value, bool duplicate_member) {
  if (duplicate_member) return std::nullopt;
  const nlohmann::json *id, *category, *type, *rating;
  if (value.is_array()) {
    if (value.size() != 4) return std::nullopt;
    id = &value[0];
    category = &value[1];
    type = &value[2];
    rating = &value[3];
  } else if (value.is_object()) {
    auto get = [&](const char* name) -> const nlohmann::json* {
      auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    id = get("id");
    category = get("category");
    type = get("type");
    rating = get("rating");
    if (!id || !category || !type || !rating) return std::nullopt;
  } else {
    return std::nullopt;
  }
  TopPeerRecord out;
  if (id->is_number_unsigned()) {
    if (id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    out.id = static_cast<std::int64_t>(id->get<std::uint64_t>());
  } else if (id->is_number_integer()) {
    out.id = id->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (!category->is_string() || !type->is_string() || !rating->is_number()) return std::nullopt;
  out.category = category->get<std::string>();
  out.type = type->get<std::string>();
  out.rating = rating->get<double>();
  return out;
}

std::optional<TopPeerRecord> parse_top_peer_entry(std::string_view raw) {
  MemoryByteStream stream(raw);
  ByteInput input(stream);
  JsonPull reader(input);
  bool duplicate_member = false;
  auto tree = read_json_tree(reader, &duplicate_member);
  if (!tree || !reader.end_document()) return std::nullopt;
  return top_peer_from_json(*tree, duplicate_member);
}

bool is_known_peer_category(std::string_view c) { return c == "people" || c == "inline_bots" || c == "calls"; }

bool is_known_peer_type(std::string_view t) {
  return t == "user" || t == "private_group" || t == "public_channel" || t == "private_channel" ||
         t == "public_supergroup" || t == "private_supergroup";
}

bool is_known_chat_kind(std::string_view k) {
  return k == "personal_chat" || k == "saved_messages" || k == "private_group" || k == "private_supergroup";
}

JsonResult<nlohmann::json> read_json_tree(JsonPull& r, bool* duplicate_member) {
  auto type = r.peek_type();
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case JsonType::null:
      if (auto s = r.read_null(); !s) return std::unexpected(s.error());
      return nlohmann::json(nullptr);
    case JsonType::boolean: {
      auto b = r.read_bool();
      if (!b) return std::unexpected(b.error());
      return nlohmann::json(*b);
    }
    case JsonType::number: {
      auto n = r.read_number();
      if (!n) return std::unexpected(n.error());
      if (n->form == JsonNumber::Form::unsigned_int) return nlohmann::json(n->u);
      if (n->form == JsonNumber::Form::negative_int) return nlohmann::json(n->i);
      return nlohmann::json(n->d);
    }
    case JsonType::string: {
      std::string s;
      if (auto st = r.read_string(s); !st) return std::unexpected(st.error());
      return nlohmann::json(std::move(s));
    }
    case JsonType::array: {
      if (auto s = r.begin_array(); !s) return std::unexpected(s.error());
      nlohmann::json out = nlohmann::json::array();
      for (;;) {
        auto more = r.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        auto v = read_json_tree(r, nullptr);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
    }
    case JsonType::object: {
      if (auto s = r.begin_object(); !s) return std::unexpected(s.error());
      nlohmann::json out = nlohmann::json::object();
      std::string key;
      for (;;) {
        auto more = r.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) return out;
        auto v = read_json_tree(r, nullptr);
        if (!v) return v;
        if (out.contains(key) && duplicate_member) *duplicate_member = true;
        out[key] = std::move(*v);
      }
    }
  }
  return nlohmann::json();
}

}  // namespace velk::graph::import_sink
