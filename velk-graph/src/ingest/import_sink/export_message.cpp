#include "velk-graph/src/ingest/import_sink/export_message.h"

#include <array>
#include <bit>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "velk-graph/src/ingest/import_sink/canonical_digest.h"
#include "velk-graph/src/ingest/import_sink/export_text.h"

namespace velk::graph::import_sink {

namespace {

using Form = JsonNumber::Form;

enum class Key : std::uint8_t {
  id, type, date, date_unixtime, edited, edited_unixtime, from, from_id, actor, actor_id, text,
  text_entities, action, duration_seconds, discard_reason, members, message_id, reply_to_message_id,
  reply_to_peer_id, forwarded_from, forwarded_from_id, saved_from, via_bot, photo, file, thumbnail,
  media_type, mime_type, reactions, poll, contact_information, inline_bot_buttons, rich_message, unknown
};

struct KeySpec {
  std::string_view name;
  Key key;
  ValueRole role;
  std::size_t limit;
};

constexpr std::array<KeySpec, 33> kKeys{{
    {"id", Key::id, ValueRole::Identifier, 512},
    {"type", Key::type, ValueRole::Kind, 128},
    {"date", Key::date, ValueRole::HashOnly, 0},
    {"date_unixtime", Key::date_unixtime, ValueRole::UnixTime, 64},
    {"edited", Key::edited, ValueRole::HashOnly, 0},
    {"edited_unixtime", Key::edited_unixtime, ValueRole::UnixTime, 64},
    {"from", Key::from, ValueRole::Name, 4096},
    {"from_id", Key::from_id, ValueRole::Identifier, 512},
    {"actor", Key::actor, ValueRole::Name, 4096},
    {"actor_id", Key::actor_id, ValueRole::Identifier, 512},
    {"text", Key::text, ValueRole::Text, 0},
    {"text_entities", Key::text_entities, ValueRole::RecordList, 0},
    {"action", Key::action, ValueRole::Short, 128},
    {"duration_seconds", Key::duration_seconds, ValueRole::Duration, 0},
    {"discard_reason", Key::discard_reason, ValueRole::Short, 64},
    {"members", Key::members, ValueRole::RecordList, 0},
    {"message_id", Key::message_id, ValueRole::Identifier, 512},
    {"reply_to_message_id", Key::reply_to_message_id, ValueRole::Identifier, 512},
    {"reply_to_peer_id", Key::reply_to_peer_id, ValueRole::Identifier, 512},
    {"forwarded_from", Key::forwarded_from, ValueRole::Name, 4096},
    {"forwarded_from_id", Key::forwarded_from_id, ValueRole::Identifier, 512},
    {"saved_from", Key::saved_from, ValueRole::Name, 4096},
    {"via_bot", Key::via_bot, ValueRole::Name, 4096},
    {"photo", Key::photo, ValueRole::Name, 4096},
    {"file", Key::file, ValueRole::Name, 4096},
    {"thumbnail", Key::thumbnail, ValueRole::HashOnly, 0},
    {"media_type", Key::media_type, ValueRole::Short, 128},
    {"mime_type", Key::mime_type, ValueRole::Short, 128},
    {"reactions", Key::reactions, ValueRole::RecordList, 0},
    {"poll", Key::poll, ValueRole::HashOnly, 0},
    {"contact_information", Key::contact_information, ValueRole::HashOnly, 0},
    {"inline_bot_buttons", Key::inline_bot_buttons, ValueRole::HashOnly, 0},
    {"rich_message", Key::rich_message, ValueRole::HashOnly, 0},
}};

constexpr KeySpec kUnknownKey{"", Key::unknown, ValueRole::HashOnly, 0};

const KeySpec& find_key(std::string_view name) {
  for (const KeySpec& spec : kKeys)
    if (spec.name.size() == name.size() && spec.name == name) return spec;
  return kUnknownKey;
}

constexpr std::array<std::string_view, 14> kActions{
    "invite_members", "remove_members", "join_group_by_link", "join_group_by_request", "pin_message",
    "phone_call", "group_call", "invite_to_group_call", "topic_created", "migrate_to_supergroup",
    "migrate_from_group", "edit_group_title", "clear_history", "boost_apply"};

// What a value read under a role yields.
struct Yield {
  std::optional<std::string> text;
  std::optional<JsonNumber> integer;  // unsigned or negative form only
  std::vector<MessageRelation> relations;
};

// The yielded text trimmed of white space, none when nothing is left.
std::optional<std::string> trimmed_name(Yield& y) {
  if (!y.text) return std::nullopt;
  auto t = non_blank(*y.text);
  if (!t) return std::nullopt;
  if (t->size() == y.text->size()) return std::move(y.text);
  return std::string(*t);
}

struct Ctx {
  JsonPull& reader;
  CanonicalDigest& digest;
  ReadWindow& window;
  std::string scratch;
};

JsonError limit_error(Ctx& c) {
  c.window.exceeded = true;
  return c.reader.custom(std::string(kRecordLimitText));
}

JsonStatus put_tag(Ctx& c, std::uint8_t tag) {
  if (!c.digest.write_tag(tag)) return std::unexpected(limit_error(c));
  return {};
}
JsonStatus put_bytes(Ctx& c, std::uint8_t tag, std::string_view bytes) {
  if (!c.digest.write_bytes(tag, bytes)) return std::unexpected(limit_error(c));
  return {};
}
JsonStatus put_word(Ctx& c, std::uint8_t tag, std::uint64_t word) {
  if (!c.digest.write_word(tag, word)) return std::unexpected(limit_error(c));
  return {};
}

// The number token by the ordinary rules.
JsonStatus put_number(Ctx& c, const JsonNumber& n) {
  switch (n.form) {
    case Form::unsigned_int: return put_word(c, CanonicalDigest::kUnsigned, n.u);
    case Form::negative_int: return put_word(c, CanonicalDigest::kNegative, static_cast<std::uint64_t>(n.i));
    case Form::floating: return put_word(c, CanonicalDigest::kDouble, std::bit_cast<std::uint64_t>(n.d));
  }
  return {};
}

JsonResult<JsonNumber> hashed_number(Ctx& c) {
  auto n = c.reader.read_number();
  if (!n) return n;
  if (auto s = put_number(c, *n); !s) return std::unexpected(s.error());
  return n;
}

JsonStatus hashed_string(Ctx& c, std::string& out) {
  if (auto s = c.reader.read_string(out); !s) return s;
  return put_bytes(c, CanonicalDigest::kString, out);
}

JsonStatus hashed_literal(Ctx& c, JsonType type) {
  if (type == JsonType::null) {
    if (auto s = c.reader.read_null(); !s) return s;
    return put_tag(c, CanonicalDigest::kNull);
  }
  auto b = c.reader.read_bool();
  if (!b) return std::unexpected(b.error());
  return put_tag(c, *b ? CanonicalDigest::kTrue : CanonicalDigest::kFalse);
}

// Hashes any value. With `text`, also collects its flattened text: strings
// themselves, arrays their elements' text, objects the text of their "text"
// keys (a bold or link part gives the characters it shows, nothing of its
// type or target).
JsonStatus hash_value(Ctx& c, std::string* text) {
  auto type = c.reader.peek_type();
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case JsonType::string:
      // A whole text that is one string is read straight into place.
      if (text && text->empty()) return hashed_string(c, *text);
      if (auto s = hashed_string(c, c.scratch); !s) return s;
      if (text) *text += c.scratch;
      return {};
    case JsonType::number: {
      auto n = hashed_number(c);
      if (!n) return std::unexpected(n.error());
      return {};
    }
    case JsonType::boolean:
    case JsonType::null: return hashed_literal(c, *type);
    case JsonType::array: {
      if (auto s = c.reader.begin_array(); !s) return s;
      if (auto s = put_tag(c, CanonicalDigest::kArrayStart); !s) return s;
      for (;;) {
        auto more = c.reader.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = hash_value(c, text); !s) return s;
      }
      return put_tag(c, CanonicalDigest::kArrayEnd);
    }
    case JsonType::object: {
      if (auto s = c.reader.begin_object(); !s) return s;
      if (auto s = put_tag(c, CanonicalDigest::kObjectStart); !s) return s;
      std::string key;
      for (;;) {
        auto more = c.reader.next_key(key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = put_bytes(c, CanonicalDigest::kKey, key); !s) return s;
        if (auto s = hash_value(c, key == "text" ? text : nullptr); !s) return s;
      }
      return put_tag(c, CanonicalDigest::kObjectEnd);
    }
  }
  return {};
}

JsonStatus hash_any(Ctx& c) { return hash_value(c, nullptr); }

std::optional<std::string> double_identifier_text(double d) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buf, end);
}

JsonResult<Yield> read_role(Ctx& c, ValueRole role, std::size_t limit, ListKind list_kind);

JsonResult<std::vector<MessageRelation>> read_list(Ctx& c, ListKind kind, int level);

// An object element of a record list.
JsonResult<std::vector<MessageRelation>> read_list_object(Ctx& c, ListKind kind) {
  if (auto s = c.reader.begin_object(); !s) return std::unexpected(s.error());
  if (auto s = put_tag(c, CanonicalDigest::kObjectStart); !s) return std::unexpected(s.error());
  std::optional<std::string> type_slot, label, emoji, target;
  std::vector<MessageRelation> own;
  std::string key;
  for (;;) {
    auto more = c.reader.next_key(key);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    if (auto s = put_bytes(c, CanonicalDigest::kKey, key); !s) return std::unexpected(s.error());
    if (key == "type") {
      auto y = read_role(c, ValueRole::Short, 128, kind);
      if (!y) return std::unexpected(y.error());
      type_slot = std::move(y->text);
    } else if (key == "text" || key == "name" || key == "from" || key == "actor") {
      auto y = read_role(c, ValueRole::Name, 4096, kind);
      if (!y) return std::unexpected(y.error());
      label = trimmed_name(*y);
    } else if (key == "emoji") {
      auto y = read_role(c, ValueRole::Name, 128, kind);
      if (!y) return std::unexpected(y.error());
      emoji = std::move(y->text);
    } else if (key == "user_id" || key == "from_id" || key == "peer_id" || key == "actor_id") {
      auto y = read_role(c, ValueRole::Identifier, 512, kind);
      if (!y) return std::unexpected(y.error());
      target.reset();
      if (y->text && !y->text->empty()) target = telegram_user_external_id(*y->text);
    } else if (kind == ListKind::Reactions && (key == "recent" || key == "recent_choosers")) {
      auto y = read_role(c, ValueRole::RecordList, 0, ListKind::Choosers);
      if (!y) return std::unexpected(y.error());
      for (auto& r : y->relations) own.push_back(std::move(r));
    } else {
      if (auto s = hash_any(c); !s) return std::unexpected(s.error());
    }
  }
  if (auto s = put_tag(c, CanonicalDigest::kObjectEnd); !s) return std::unexpected(s.error());

  std::vector<MessageRelation> out;
  MessageRelation r;
  switch (kind) {
    case ListKind::Reactions:
      for (auto& rel : own) rel.reaction = emoji;
      return own;
    case ListKind::Choosers:
      r.kind = "reaction";
      r.target_external_id = target;
      r.target_label = label;
      break;
    case ListKind::Members:
      r.kind = "service_member";
      r.target_external_id = target;
      r.target_label = label;
      break;
    case ListKind::Entities: {
      if (!type_slot || (*type_slot != "mention" && *type_slot != "mention_name" && *type_slot != "text_mention"))
        return out;
      r.kind = "mention";
      r.target_label = label;
      if (target) r.target_external_id = target;
      else if (label && label->size() > 1 && (*label)[0] == '@')
        r.target_external_id = username_external_id(std::string_view(*label).substr(1));
      break;
    }
  }
  if (r.target_external_id || r.target_label) out.push_back(std::move(r));
  return out;
}

// One element of a record list. `level` 0: a direct element; 1: an element of
// an array nested directly in the list; deeper arrays count on.
JsonResult<std::vector<MessageRelation>> read_list_element(Ctx& c, ListKind kind, int level) {
  std::vector<MessageRelation> out;
  auto type = c.reader.peek_type();
  if (!type) return std::unexpected(type.error());
  switch (*type) {
    case JsonType::string: {
      std::string text;
      if (auto s = hashed_string(c, text); !s) return std::unexpected(s.error());
      if (kind == ListKind::Members) {
        std::string_view t = trim_unicode(cut_utf8(text, 4096));
        if (!t.empty()) out.push_back(MessageRelation{"service_member", std::nullopt, std::string(t), std::nullopt, std::nullopt});
      }
      return out;
    }
    case JsonType::number: {
      auto n = c.reader.read_number();
      if (!n) return std::unexpected(n.error());
      if (n->form == Form::floating) {
        if (auto s = put_number(c, *n); !s) return std::unexpected(s.error());
        return out;
      }
      std::uint64_t magnitude =
          n->form == Form::unsigned_int ? n->u : static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n->i);
      // Close to the list a negative id hashes as its magnitude, as the
      // export writes member ids either way; deeper the ordinary rules hold.
      auto s = (n->form == Form::negative_int && level > 1) ? put_number(c, *n)
                                                            : put_word(c, CanonicalDigest::kUnsigned, magnitude);
      if (!s) return std::unexpected(s.error());
      if (kind == ListKind::Members)
        out.push_back(MessageRelation{"service_member", telegram_user_external_id(std::to_string(magnitude)),
                                      std::nullopt, std::nullopt, std::nullopt});
      return out;
    }
    case JsonType::boolean:
    case JsonType::null:
      if (auto s = hashed_literal(c, *type); !s) return std::unexpected(s.error());
      return out;
    case JsonType::array: return read_list(c, kind, level + 1);
    case JsonType::object: return read_list_object(c, kind);
  }
  return out;
}

JsonResult<std::vector<MessageRelation>> read_list(Ctx& c, ListKind kind, int level) {
  if (auto s = c.reader.begin_array(); !s) return std::unexpected(s.error());
  if (auto s = put_tag(c, CanonicalDigest::kArrayStart); !s) return std::unexpected(s.error());
  std::vector<MessageRelation> out;
  for (;;) {
    auto more = c.reader.next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto element = read_list_element(c, kind, level);
    if (!element) return std::unexpected(element.error());
    for (auto& r : *element) out.push_back(std::move(r));
  }
  if (auto s = put_tag(c, CanonicalDigest::kArrayEnd); !s) return std::unexpected(s.error());
  return out;
}

JsonResult<Yield> read_role(Ctx& c, ValueRole role, std::size_t limit, ListKind list_kind) {
  Yield y;
  auto type = c.reader.peek_type();
  if (!type) return std::unexpected(type.error());
  if (role == ValueRole::HashOnly) {
    if (auto s = hash_any(c); !s) return std::unexpected(s.error());
    return y;
  }
  if (role == ValueRole::Text && (*type == JsonType::string || *type == JsonType::array || *type == JsonType::object)) {
    std::string text;
    if (auto s = hash_value(c, &text); !s) return std::unexpected(s.error());
    y.text = std::move(text);
    return y;
  }
  if (role == ValueRole::RecordList && *type == JsonType::array) {
    auto list = read_list(c, list_kind, 0);
    if (!list) return std::unexpected(list.error());
    y.relations = std::move(*list);
    return y;
  }
  if (*type == JsonType::string) {
    std::string text;
    if (auto s = hashed_string(c, text); !s) return std::unexpected(s.error());
    switch (role) {
      case ValueRole::Identifier:
      case ValueRole::Kind:
        if (text.size() > limit) return std::unexpected(limit_error(c));
        y.text = std::move(text);
        break;
      case ValueRole::Name:
        text.resize(cut_utf8(text, limit).size());
        y.text = std::move(text);
        break;
      case ValueRole::Short:
        if (text.size() <= limit) y.text = std::move(text);
        break;
      case ValueRole::UnixTime:
        if (text.size() <= 64) y.text = std::move(text);
        break;
      default: break;
    }
    return y;
  }
  if (*type == JsonType::number) {
    auto n = hashed_number(c);
    if (!n) return std::unexpected(n.error());
    bool integer = n->form != Form::floating;
    switch (role) {
      case ValueRole::Identifier:
        if (integer) {
          y.text = n->form == Form::unsigned_int ? std::to_string(n->u) : std::to_string(n->i);
        } else {
          auto t = double_identifier_text(n->d);
          if (!t || t->size() > limit) return std::unexpected(limit_error(c));
          y.text = std::move(t);
        }
        break;
      case ValueRole::UnixTime:
        if (integer) y.integer = *n;
        break;
      case ValueRole::Duration:
        if (n->form == Form::unsigned_int && n->u <= 2147483647u) y.integer = *n;
        break;
      default: break;
    }
    return y;
  }
  if (auto s = hash_any(c); !s) return std::unexpected(s.error());
  return y;
}

std::optional<std::int64_t> unix_time_of(const Yield& y) {
  if (y.integer) {
    if (y.integer->form == Form::negative_int) return y.integer->i;
    if (y.integer->u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(y.integer->u);
  }
  if (!y.text || y.text->empty()) return std::nullopt;
  std::string_view t = *y.text;
  bool negative = false;
  if (t[0] == '+' || t[0] == '-') {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(ch - '0');
    if (magnitude > (UINT64_MAX - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
  }
  if (negative) {
    if (magnitude > (std::uint64_t{1} << 63)) return std::nullopt;
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(0) - magnitude);
  }
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// The payload's keys in byte order, so writing them in this order gives the
// sorted object.
enum PayloadKey : std::uint8_t {
  kAction, kDiscardReason, kDurationSeconds, kFile, kForwardedFrom, kForwardedFromId, kMediaType, kMessageId,
  kMimeType, kPhoto, kRelations, kReplyToMessageId, kReplyToPeerId, kSavedFrom, kViaBot, kPayloadKeys
};
constexpr std::array<std::string_view, kPayloadKeys> kPayloadNames{
    "action", "discard_reason", "duration_seconds", "file", "forwarded_from", "forwarded_from_id", "media_type",
    "message_id", "mime_type", "photo", "relations", "reply_to_message_id", "reply_to_peer_id", "saved_from",
    "via_bot"};

std::optional<PayloadKey> payload_key(Key key) {
  switch (key) {
    case Key::photo: return kPhoto;
    case Key::file: return kFile;
    case Key::via_bot: return kViaBot;
    case Key::mime_type: return kMimeType;
    case Key::media_type: return kMediaType;
    case Key::message_id: return kMessageId;
    case Key::saved_from: return kSavedFrom;
    case Key::forwarded_from: return kForwardedFrom;
    case Key::reply_to_peer_id: return kReplyToPeerId;
    case Key::forwarded_from_id: return kForwardedFromId;
    case Key::reply_to_message_id: return kReplyToMessageId;
    default: return std::nullopt;
  }
}

// A JSON string as the JSON writer of the rest of the system writes it:
// the short escapes, other control characters as \u00xx, UTF-8 as is.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void append_member(std::string& out, bool& first, std::string_view name) {
  if (!first) out.push_back(',');
  first = false;
  append_json_string(out, name);
  out.push_back(':');
}

void append_relation(std::string& out, const MessageRelation& r) {
  bool first = true;
  out.push_back('{');
  append_member(out, first, "kind");
  append_json_string(out, r.kind);
  const std::pair<std::string_view, const std::optional<std::string>*> optional_members[] = {
      {"reaction", &r.reaction},
      {"targetExternalId", &r.target_external_id},
      {"targetLabel", &r.target_label},
      {"targetMessageExternalId", &r.target_message_external_id}};
  for (const auto& [name, value] : optional_members) {
    if (!*value) continue;
    append_member(out, first, name);
    append_json_string(out, **value);
  }
  out.push_back('}');
}

std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

bool is_known_service_action(std::string_view action) {
  for (std::string_view a : kActions)
    if (a == action) return true;
  return false;
}

nlohmann::json relation_to_json(const MessageRelation& relation) {
  nlohmann::json o = nlohmann::json::object();
  o["kind"] = relation.kind;
  if (relation.target_external_id) o["targetExternalId"] = *relation.target_external_id;
  if (relation.target_label) o["targetLabel"] = *relation.target_label;
  if (relation.target_message_external_id) o["targetMessageExternalId"] = *relation.target_message_external_id;
  if (relation.reaction) o["reaction"] = *relation.reaction;
  return o;
}

JsonResult<std::optional<ExportMessage>> read_export_message(JsonPull& reader, ReadWindow& window,
                                                            const OwnerMarker* marker) {
  auto more = reader.next_element();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<ExportMessage>{};
  auto type = reader.peek_type();
  if (!type) return std::unexpected(type.error());
  if (*type != JsonType::object) return std::unexpected(reader.invalid_type(*type, kMessageExpectation));

  CanonicalDigest digest(&window);
  Ctx c{reader, digest, window, {}};
  if (auto s = reader.begin_object(); !s) return std::unexpected(s.error());
  if (auto s = put_tag(c, CanonicalDigest::kObjectStart); !s) return std::unexpected(s.error());

  ExportMessage m;
  std::optional<std::string> id, type_text, from, actor, from_id, actor_id, discard_reason, text;
  std::optional<std::int64_t> date_unixtime, edited_unixtime;
  std::int64_t duration = 0;
  bool has_duration = false;
  bool from_present = false, from_id_present = false, known_action = false;
  std::array<std::optional<std::string>, kPayloadKeys> payload;

  auto count_unknown = [&]() -> JsonStatus {
    if (m.unknown_fields == UINT64_MAX) return std::unexpected(limit_error(c));
    ++m.unknown_fields;
    return {};
  };

  std::string key;
  for (;;) {
    auto next = reader.next_key(key);
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    if (auto s = put_bytes(c, CanonicalDigest::kKey, key); !s) return std::unexpected(s.error());
    const KeySpec& spec = find_key(key);
    if (spec.key == Key::unknown) {
      if (auto s = count_unknown(); !s) return std::unexpected(s.error());
    }
    ListKind list_kind = spec.key == Key::members     ? ListKind::Members
                         : spec.key == Key::reactions ? ListKind::Reactions
                                                      : ListKind::Entities;
    auto y = read_role(c, spec.role, spec.limit, list_kind);
    if (!y) return std::unexpected(y.error());
    switch (spec.key) {
      case Key::id: id = std::move(y->text); break;
      case Key::type: type_text = std::move(y->text); break;
      case Key::from:
        from_present = true;
        from = trimmed_name(*y);
        break;
      case Key::actor: actor = trimmed_name(*y); break;
      case Key::from_id:
        from_id_present = true;
        from_id = non_empty(std::move(y->text));
        break;
      case Key::actor_id: actor_id = non_empty(std::move(y->text)); break;
      case Key::date_unixtime: date_unixtime = unix_time_of(*y); break;
      case Key::edited_unixtime: edited_unixtime = unix_time_of(*y); break;
      case Key::duration_seconds:
        has_duration = y->integer.has_value();
        duration = has_duration ? static_cast<std::int64_t>(y->integer->u) : 0;
        break;
      case Key::discard_reason: discard_reason = std::move(y->text); break;
      case Key::text: text = std::move(y->text); break;
      case Key::text_entities:
      case Key::members:
      case Key::reactions:
        for (auto& r : y->relations) m.relations.push_back(std::move(r));
        break;
      case Key::action:
        if (y->text) {
          known_action = is_known_service_action(*y->text);
          payload[kAction] = std::move(y->text);
        }
        break;
      default:
        if (auto slot = payload_key(spec.key); slot && y->text) payload[*slot] = std::move(y->text);
        break;
    }
  }
  if (auto s = put_tag(c, CanonicalDigest::kObjectEnd); !s) return std::unexpected(s.error());

  if (!id || id->empty()) return std::unexpected(reader.custom(std::string(kMessageSchema)));
  m.external_id = std::move(*id);
  m.message_type = type_text ? std::move(*type_text) : std::string("unknown");
  bool service = m.message_type == "service";
  if (m.message_type != "message" && !service) {
    if (auto s = count_unknown(); !s) return std::unexpected(s.error());
  }
  if (service && !known_action) {
    if (auto s = count_unknown(); !s) return std::unexpected(s.error());
  }
  const std::optional<std::string>& action = payload[kAction];
  bool phone_call = service && action == "phone_call";
  std::optional<std::string> author_id = from_id_present ? from_id : actor_id;
  if (author_id) m.author_external_id = telegram_user_external_id(*author_id);
  m.author_label = from_present ? from : actor;
  if (text && !text->empty()) {
    m.search_text = collapse_whitespace(*text);
    m.content_text = std::move(text);
  }
  if (payload[kReplyToMessageId])
    m.relations.push_back(MessageRelation{"reply_to", std::nullopt, std::nullopt, payload[kReplyToMessageId], std::nullopt});
  if (action) {
    std::string kind = "service_" + *action;
    for (auto& r : m.relations)
      if (r.kind == "service_member") r.kind = kind;
  }
  if (marker) {
    for (auto& r : m.relations) {
      if (r.kind == "mention" && r.target_external_id == marker->marker) {
        r.target_external_id = marker->owner_external_id;
        r.target_label.reset();
      }
    }
  }
  m.content_hash = digest.finish_hex();
  std::string& json = m.payload_metadata_json;
  json.push_back('{');
  bool first = true;
  for (std::uint8_t k = 0; k < kPayloadKeys; ++k) {
    if (k == kDurationSeconds || k == kDiscardReason) {
      if (!phone_call) continue;
      append_member(json, first, kPayloadNames[k]);
      if (k == kDurationSeconds) json += has_duration ? std::to_string(duration) : std::string("null");
      else if (discard_reason) append_json_string(json, *discard_reason);
      else json += "null";
    } else if (k == kRelations) {
      if (m.relations.empty()) continue;
      append_member(json, first, kPayloadNames[k]);
      json.push_back('[');
      for (std::size_t i = 0; i < m.relations.size(); ++i) {
        if (i) json.push_back(',');
        append_relation(json, m.relations[i]);
      }
      json.push_back(']');
    } else if (payload[k]) {
      append_member(json, first, kPayloadNames[k]);
      append_json_string(json, *payload[k]);
    }
  }
  json.push_back('}');
  m.occurred_at = date_unixtime ? date_unixtime : edited_unixtime;
  m.edited_at = edited_unixtime;
  return std::optional<ExportMessage>(std::move(m));
}

}  // namespace velk::graph::import_sink
