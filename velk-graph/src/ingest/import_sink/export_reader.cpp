#include "velk-graph/src/ingest/import_sink/export_reader.h"

#include <map>
#include <utility>
#include <new>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velk-graph/src/ingest/import_sink/export_text.h"
#include "velk-graph/src/ingest/import_sink/flexible_id.h"

namespace velk::graph::import_sink {

namespace {

constexpr std::string_view kExportObject = "a Telegram export object";
constexpr std::string_view kChatsEnvelope = "the Telegram chats envelope";
constexpr std::string_view kChatList = "a sequence of Telegram chats";
constexpr std::string_view kChatObject = "a Telegram chat object";
constexpr std::string_view kMessageList = "a sequence of Telegram messages";
constexpr std::string_view kContactsEnvelope = "the Telegram contacts envelope";
constexpr std::string_view kContactList = "a sequence of Telegram address-book rows";
constexpr std::string_view kFrequentEnvelope = "the Telegram frequent contacts envelope";
constexpr std::string_view kTopPeerList = "a sequence of Telegram top peers";

class Walk {
 public:
  Walk(ExportReadState& state, JsonPull& reader) : st_(state), r_(reader), w_(*state.window) {}

  JsonStatus document();

 private:
  // Records `kind` and fails with `message` (the kind's code text by default).
  JsonError stop(StoreErrorKind kind, std::string_view message = {}) {
    st_.error_code = kind;
    return r_.custom(std::string(message.empty() ? code_text(kind) : message));
  }
  JsonStatus sink(StoreStatus status) {
    if (!status) return std::unexpected(stop(status.error().kind));
    return {};
  }
  JsonStatus add(std::uint64_t& counter, std::uint64_t n = 1) {
    if (counter > UINT64_MAX - n) return std::unexpected(stop(StoreErrorKind::record_limit));
    counter += n;
    return {};
  }
  JsonResult<bool> key(std::string& out) {
    w_.open_with(kKeyWindow);
    auto more = r_.next_key(out);
    w_.close();
    return more;
  }
  JsonStatus expect(JsonType wanted, std::string_view expectation) {
    auto type = r_.peek_type();
    if (!type) {
      // The document's first byte is no value at all (a byte-order mark,
      // say): name what was expected there.
      JsonError e = type.error();
      if (r_.depth() == 0 && e.kind == JsonError::Kind::syntax && r_.input().peek() >= 0) {
        e.kind = JsonError::Kind::type;
        e.message = fmt::format("invalid type: {}, expected {}", e.message, expectation);
      }
      return std::unexpected(std::move(e));
    }
    if (*type != wanted) return std::unexpected(r_.invalid_type(*type, expectation));
    return {};
  }
  JsonStatus skip() { return skip_bounded_value(r_, w_); }
  // Calls `member(key)` for every member of an object value, each key read
  // in its own window.
  template <class Member>
  JsonStatus members(std::string_view expectation, Member&& member) {
    if (auto s = expect(JsonType::object, expectation); !s) return s;
    if (auto s = r_.begin_object(); !s) return s;
    std::string key;
    for (;;) {
      auto more = this->key(key);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto s = member(std::as_const(key)); !s) return s;
    }
  }
  // Calls `element()` for every element of an array value; with a window
  // size, the window opens before the separator and `element` closes it.
  template <class Element>
  JsonStatus elements(std::string_view expectation, std::uint64_t window, Element&& element) {
    if (auto s = expect(JsonType::array, expectation); !s) return s;
    if (auto s = r_.begin_array(); !s) return s;
    for (;;) {
      if (window) w_.open_with(window);
      auto more = r_.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        w_.close();
        return {};
      }
      if (auto s = element(); !s) return s;
    }
  }

  JsonStatus chats_envelope();
  JsonStatus chat();
  JsonStatus messages();
  JsonStatus personal_information();
  JsonStatus contacts_envelope();
  JsonStatus contact_row();
  JsonStatus frequent_envelope();
  JsonStatus top_peers();

  ExportReadState& st_;
  JsonPull& r_;
  ReadWindow& w_;
};

JsonStatus Walk::document() {
  auto member = [&](const std::string& key) -> JsonStatus {
    if (key == "chats") return chats_envelope();
    if (key == "contacts") return contacts_envelope();
    if (key == "frequent_contacts") {
      if (st_.has_frequent_contacts) return std::unexpected(stop(StoreErrorKind::malformed_json));
      st_.has_frequent_contacts = true;
      return frequent_envelope();
    }
    if (key == "personal_information") return personal_information();
    if (key != "about" && key != "profile_pictures") {
      if (auto a = add(st_.unknown_fields); !a) return a;
    }
    return skip();
  };
  if (auto s = members(kExportObject, member); !s) return s;
  return r_.end_document();
}

JsonStatus Walk::chats_envelope() {
  return members(kChatsEnvelope, [&](const std::string& key) -> JsonStatus {
    if (key == "list") {
      return elements(kChatList, 0, [&]() -> JsonStatus {
        if (auto s = expect(JsonType::object, kChatObject); !s) return s;
        return chat();
      });
    }
    if (key != "about") {
      if (auto s = add(st_.unknown_fields); !s) return s;
    }
    return skip();
  });
}

JsonStatus Walk::chat() {
  if (auto s = r_.begin_object(); !s) return s;
  std::optional<std::string> id, type, name;
  bool messages_seen = false;
  auto start = [&]() -> JsonStatus {
    auto header = build_chat_header(id, type, name);
    if (!header) return std::unexpected(stop(header.error()));
    if (!is_known_chat_kind(header->kind)) {
      if (auto s = add(st_.unknown_chat_types); !s) return s;
    }
    return sink(st_.sink->chat_start(*header));
  };
  std::string key;
  for (;;) {
    auto more = this->key(key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (key == "id" || key == "type" || key == "name") {
      w_.open_with(kKeyWindow);
      JsonStatus s;
      if (key == "id") {
        auto value = read_flexible_id(r_);
        if (value) id = flexible_id_text(*value);
        else s = std::unexpected(value.error());
      } else {
        auto t = r_.peek_type();
        std::string text;
        if (!t) s = std::unexpected(t.error());
        else if (key == "name" && *t == JsonType::null) {
          s = r_.read_null();
          if (s && !messages_seen) name.reset();
        } else if (*t != JsonType::string) s = std::unexpected(r_.invalid_type(*t, "a string"));
        else s = r_.read_string(text);
        if (s && *t == JsonType::string && !messages_seen) (key == "type" ? type : name) = std::move(text);
      }
      w_.close();
      if (!s) return s;
    } else if (key == "messages") {
      if (messages_seen) return std::unexpected(stop(StoreErrorKind::malformed_json));
      if (auto s = start(); !s) return s;
      messages_seen = true;
      if (auto s = messages(); !s) return s;
    } else {
      if (auto s = add(st_.unknown_fields); !s) return s;
      if (auto s = skip(); !s) return s;
    }
  }
  if (!messages_seen) {
    if (auto s = start(); !s) return s;
  }
  if (auto s = sink(st_.sink->chat_end()); !s) return s;
  return add(st_.chats);
}

JsonStatus Walk::messages() {
  if (auto s = expect(JsonType::array, kMessageList); !s) return s;
  if (auto s = r_.begin_array(); !s) return s;
  const OwnerMarker* marker = st_.owner_marker ? &*st_.owner_marker : nullptr;
  for (;;) {
    w_.open_with(kMessageWindow);
    auto message = read_export_message(r_, w_, marker);
    w_.close();
    if (!message) return std::unexpected(message.error());
    if (!*message) return {};
    if (auto s = add(st_.unknown_fields, (*message)->unknown_fields); !s) return s;
    if (auto s = sink(st_.sink->message(std::move(**message))); !s) return s;
    if (auto s = add(st_.messages); !s) return s;
  }
}

JsonStatus Walk::personal_information() {
  w_.open_with(kRecordWindow);
  auto info = read_personal_information(r_);
  w_.close();
  if (!info) return std::unexpected(info.error());
  auto phone = info->phone_number ? non_blank(*info->phone_number) : std::nullopt;
  std::optional<std::string> bio;
  if (info->bio && non_blank(*info->bio)) bio = info->bio;
  std::optional<std::string> username = info->username ? marker_username(*info->username) : std::nullopt;
  auto owner = build_telegram_owner(*info);
  if (!owner) return std::unexpected(stop(owner.error()));
  if (st_.owner && st_.owner->external_id != owner->external_id)
    return std::unexpected(stop(StoreErrorKind::owner_invariant, "owner invariant"));
  if (auto s = sink(st_.sink->owner(*owner)); !s) return s;
  if (phone) {
    if (phone->size() > kMaxPhoneBytes) return std::unexpected(stop(StoreErrorKind::record_limit));
    if (auto s = sink(st_.sink->owner_phone(*phone)); !s) return s;
  }
  if (bio) {
    if (auto s = sink(st_.sink->owner_bio(cut_utf8(*bio, kMaxBioBytes))); !s) return s;
  }
  if (username) st_.owner_marker = OwnerMarker{owner->external_id, "username:" + *username};
  else st_.owner_marker.reset();
  st_.owner = std::move(*owner);
  return {};
}

JsonStatus Walk::contacts_envelope() {
  return members(kContactsEnvelope, [&](const std::string& key) -> JsonStatus {
    if (key != "list") return skip();
    return elements(kContactList, kRecordWindow, [&]() { return contact_row(); });
  });
}

JsonStatus Walk::contact_row() {
  auto entry = read_contact_entry(r_);
  w_.close();
  if (!entry) return std::unexpected(entry.error());
  if (auto s = add(st_.contact_rows); !s) return s;
  ContactRow row;
  if (entry->phone_number) row.phone_numbers = split_phone_numbers(*entry->phone_number);
  if (row.phone_numbers.empty()) return add(st_.contacts_without_phone);
  for (const auto& piece : row.phone_numbers)
    if (piece.size() > kMaxPhoneBytes) return std::unexpected(stop(StoreErrorKind::record_limit));
  auto name = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    auto t = v ? non_blank(*v) : std::nullopt;
    if (!t) return std::nullopt;
    return std::string(cut_utf8(*t, kMaxNameBytes));
  };
  row.first_name = name(entry->first_name);
  row.last_name = name(entry->last_name);
  row.observed_at = contact_observed_at(entry->date_unixtime, entry->date);
  if (auto s = sink(st_.sink->contact(row)); !s) return s;
  return add(st_.contacts);
}

JsonStatus Walk::frequent_envelope() {
  bool list_seen = false;
  auto member = [&](const std::string& key) -> JsonStatus {
    if (key != "list") return skip();
    if (list_seen) return std::unexpected(stop(StoreErrorKind::malformed_json));
    list_seen = true;
    return top_peers();
  };
  if (auto s = members(kFrequentEnvelope, member); !s) return s;
  if (!list_seen) return std::unexpected(stop(StoreErrorKind::malformed_json));
  return {};
}

JsonStatus Walk::top_peers() {
  std::map<std::string, std::int64_t, std::less<>> ranks;
  std::size_t index = 0;
  return elements(kTopPeerList, kRecordWindow, [&]() -> JsonStatus {
    if (index++ >= kMaxTopPeers) {
      auto s = r_.skip_value();
      w_.close();
      if (!s) return s;
      return add(st_.unknown_fields);
    }
    bool duplicate_member = false;
    auto tree = read_json_tree(r_, &duplicate_member);
    w_.close();
    if (!tree) return std::unexpected(tree.error());
    auto record = top_peer_from_json(*tree, duplicate_member);
    // An entry the store could not keep (its category or type empty or too
    // long) counts like one that does not parse, instead of failing the
    // whole import later.
    if (!record || record->category.empty() || record->category.size() > kMaxPeerTextBytes ||
        record->type.empty() || record->type.size() > kMaxPeerTextBytes)
      return add(st_.unknown_fields);
    std::uint64_t unknown = (is_known_peer_category(record->category) ? 0 : 1) + (is_known_peer_type(record->type) ? 0 : 1);
    if (auto s = add(st_.unknown_fields, unknown); !s) return s;
    auto it = ranks.try_emplace(record->category, 0).first;
    if (it->second < INT64_MAX) ++it->second;
    std::string id = std::to_string(record->id);
    TopPeerEntry entry{record->type == "user" ? telegram_user_external_id(id) : id, record->category, record->type,
                       record->rating, it->second};
    return sink(st_.sink->top_peer(entry));
  });
}

}  // namespace

std::expected<TelegramChatHeader, StoreErrorKind> build_chat_header(const std::optional<std::string>& id,
                                                                    const std::optional<std::string>& type,
                                                                    const std::optional<std::string>& name) {
  if (!id || id->empty()) return std::unexpected(StoreErrorKind::malformed_json);
  if (id->size() > kMaxExternalIdBytes) return std::unexpected(StoreErrorKind::record_limit);
  if (!type) return std::unexpected(StoreErrorKind::malformed_json);
  if (type->size() > kMaxPeerTextBytes) return std::unexpected(StoreErrorKind::record_limit);
  TelegramChatHeader header{*id, *type, std::nullopt};
  if (auto t = name ? non_blank(*name) : std::nullopt) header.label = std::string(cut_utf8(*t, kMaxNameBytes));
  return header;
}

JsonStatus skip_bounded_value(JsonPull& r, ReadWindow& w) {
  w.open_with(kSkipWindow);
  auto type = r.peek_type();
  if (!type) return std::unexpected(type.error());
  if (*type == JsonType::array) {
    if (auto s = r.begin_array(); !s) return s;
    for (;;) {
      w.open_with(kSkipWindow);
      auto more = r.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto s = skip_bounded_value(r, w); !s) return s;
    }
  } else if (*type == JsonType::object) {
    if (auto s = r.begin_object(); !s) return s;
    std::string key;
    for (;;) {
      w.open_with(kSkipWindow);
      auto more = r.next_key(key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      if (auto s = skip_bounded_value(r, w); !s) return s;
    }
  } else {
    if (auto s = r.skip_value(); !s) return s;
  }
  w.close();
  return {};
}

StoreResult<ExportReadOutcome> read_telegram_export(ByteStream& source, ExportSink& sink) {
  ExportReadState state;
  state.sink = &sink;
  state.window = std::make_shared<ReadWindow>();
  ByteInput input(source, state.window);
  JsonPull reader(input, kExportNestingBudget);
  JsonStatus walked;
  try {
    Walk walk(state, reader);
    walked = walk.document();
  } catch (const std::exception&) {
    // Only allocation failures and the JSON writer can throw here.
    return fail(StoreError::with_detail(StoreErrorKind::internal_error, "ExportWalkException", "internal_error"));
  }
  if (!walked) {
    StoreErrorKind kind = StoreErrorKind::malformed_json;
    if (auto recorded = source.recorded_failure()) kind = recorded->kind;
    else if (state.window->exceeded) kind = StoreErrorKind::record_limit;
    else if (state.error_code) kind = *state.error_code;
    const JsonError& e = walked.error();
    ErrorSource cause;
    cause.type = e.kind == JsonError::Kind::io ? ErrorSource::Type::io : ErrorSource::Type::json;
    cause.message = e.describe();
    return fail(StoreError{kind, std::move(cause)});
  }
  if (!state.owner) return fail(StoreErrorKind::owner_invariant);
  ExportReadOutcome out;
  out.owner_external_id = state.owner->external_id;
  out.owner_display_name = state.owner->display_name;
  out.chats = state.chats;
  out.messages = state.messages;
  out.contacts = state.contacts;
  out.contacts_without_phone = state.contacts_without_phone;
  out.unknown_fields = state.unknown_fields;
  out.unknown_chat_types = state.unknown_chat_types;
  out.has_frequent_contacts = state.has_frequent_contacts;
  return out;
}

}  // namespace velk::graph::import_sink
