#include "test-support/src/telegram_export_generator.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace velk::testing {

namespace {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  bool chance(std::uint32_t percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

constexpr std::array<std::string_view, 12> kWords{
    "привет", "как", "дела", "hello", "meeting", "завтра", "tomorrow", "ok", "спасибо", "лето", "project", "👍"};
constexpr std::array<std::string_view, 8> kFirst{"Анна", "Boris", "Вера", "Dmitri", "Elena", "Fedor", "Galina", "Ivan"};
constexpr std::array<std::string_view, 8> kChatTypes{"personal_chat",  "saved_messages", "private_group",
                                                     "private_supergroup", "public_channel", "private_channel",
                                                     "public_supergroup", "bot_chat"};

void escape_into(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default: out.push_back(c);
    }
  }
}

std::string json_text(std::string_view text) {
  std::string out = "\"";
  escape_into(out, text);
  out += '"';
  return out;
}

class Writer {
 public:
  Writer(std::string& out, bool pretty) : out_(out), pretty_(pretty) {}
  // A line break and indentation in pretty mode.
  void nl(int depth) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 1, ' ');
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
  bool pretty_;
};

std::string sentence(Rng& rng, std::uint32_t words) {
  std::string s;
  for (std::uint32_t i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[rng.below(kWords.size())];
  }
  return s;
}

void write_message(Writer& w, Rng& rng, std::uint64_t id, std::uint64_t base_time, bool group) {
  std::string& o = w.out();
  std::uint64_t when = base_time + id * 37;
  std::uint32_t user = 1000 + rng.below(8);
  std::string_view name = kFirst[user - 1000];
  o += '{';
  w.nl(4);
  o += fmt::format("\"id\": {},", id);
  w.nl(4);
  std::uint32_t pick = rng.below(100);
  if (pick < 8) {
    // A service message: calls in direct chats, members in groups.
    o += "\"type\": \"service\",";
    w.nl(4);
    o += fmt::format("\"date\": \"2023-05-01T10:00:{:02}\", \"date_unixtime\": \"{}\",", id % 60, when);
    w.nl(4);
    o += fmt::format("\"actor\": {}, \"actor_id\": \"user{}\",", json_text(name), user);
    w.nl(4);
    if (!group) {
      o += "\"action\": \"phone_call\"";
      if (rng.chance(60)) o += fmt::format(", \"duration_seconds\": {}", rng.below(3600));
      o += fmt::format(", \"discard_reason\": \"{}\"", rng.chance(50) ? "hangup" : "missed");
    } else if (pick < 4) {
      o += "\"action\": \"invite_members\", \"members\": [";
      o += json_text(kFirst[rng.below(8)]);
      o += fmt::format(", {}, -{}, [\"  \", {}]]", 2000 + rng.below(50), 3000 + rng.below(50), 4000 + rng.below(9));
    } else {
      o += fmt::format("\"action\": \"pin_message\", \"message_id\": {}", id > 1 ? id - 1 : 1);
    }
    o += ",";
    w.nl(4);
    o += "\"text\": \"\", \"text_entities\": []";
  } else {
    o += "\"type\": \"message\",";
    w.nl(4);
    o += fmt::format("\"date\": \"2023-05-01T10:00:{:02}\", \"date_unixtime\": \"{}\",", id % 60, when);
    w.nl(4);
    if (rng.chance(10)) {
      o += fmt::format("\"edited\": \"2023-05-02T11:00:00\", \"edited_unixtime\": \"{}\",", when + 500);
      w.nl(4);
    }
    o += fmt::format("\"from\": {}, \"from_id\": \"user{}\",", json_text(name), user);
    w.nl(4);
    if (rng.chance(15)) {
      o += fmt::format("\"reply_to_message_id\": {},", id > 1 ? id - 1 : 1);
      w.nl(4);
    }
    if (rng.chance(8)) {
      o += fmt::format("\"photo\": \"photos/photo_{}@01-05-2023_10-00-00.jpg\", \"width\": 1280, \"height\": 960,", id);
      w.nl(4);
    } else if (rng.chance(5)) {
      o += fmt::format("\"file\": \"files/doc_{}.pdf\", \"mime_type\": \"application/pdf\", \"media_type\": \"document\",", id);
      w.nl(4);
    }
    if (rng.chance(30)) {
      std::string mention = fmt::format("@{}", name);
      std::string plain = sentence(rng, 3 + rng.below(6));
      o += "\"text\": [";
      o += json_text(plain + " ");
      o += ", {\"type\": \"bold\", \"text\": \"важно\"}, \" \", {\"type\": \"mention\", \"text\": ";
      o += json_text(mention);
      o += "}, {\"type\": \"link\", \"text\": \"https://example.org/x\"}],";
      w.nl(4);
      o += "\"text_entities\": [{\"type\": \"plain\", \"text\": ";
      o += json_text(plain + " ");
      o += "}, {\"type\": \"bold\", \"text\": \"важно\"}, {\"type\": \"mention\", \"text\": ";
      o += json_text(mention);
      o += fmt::format("}}, {{\"type\": \"mention_name\", \"text\": \"{}\", \"user_id\": {}}}]", name, user);
    } else {
      std::uint32_t words = rng.chance(5) ? 200 + rng.below(300) : 2 + rng.below(18);
      o += "\"text\": ";
      o += json_text(sentence(rng, words));
      o += ",";
      w.nl(4);
      o += "\"text_entities\": [{\"type\": \"plain\", \"text\": \"x\"}]";
    }
    if (rng.chance(12)) {
      o += ",";
      w.nl(4);
      o += fmt::format(
          "\"reactions\": [{{\"type\": \"emoji\", \"count\": 2, \"emoji\": \"❤\", \"recent\": "
          "[{{\"from\": \"{}\", \"from_id\": \"user{}\", \"date\": \"2023-05-01T10:01:00\"}}, "
          "{{\"from\": \"Вера\", \"from_id\": \"user1002\"}}]}}, {{\"type\": \"custom_emoji\", \"count\": 1, "
          "\"document_id\": \"x.webp\"}}]",
          kFirst[rng.below(8)], 1000 + rng.below(8));
    }
  }
  w.nl(3);
  o += '}';
}

}  // namespace

GeneratedExport generate_telegram_export(const ExportGeneratorOptions& options) {
  GeneratedExport g;
  Rng rng(options.seed);
  std::string& o = g.json;
  o.reserve(options.target_bytes + 65536);
  Writer w(o, options.pretty);
  g.owner_external_id = "user777000111";
  o += '{';
  w.nl(1);
  o += "\"about\": \"Here is the data you requested.\",";
  w.nl(1);
  o += "\"personal_information\": {\"user_id\": 777000111, \"first_name\": \" Мария \", \"last_name\": \"Иванова\", "
       "\"phone_number\": \"+7 900 000 00 01\", \"username\": \"@Masha_I\", \"bio\": \"Люблю лето\"},";
  w.nl(1);
  o += "\"profile_pictures\": [{\"photo\": \"profile_pictures/a.jpg\"}],";
  w.nl(1);
  o += "\"contacts\": {\"about\": \"address book\", \"list\": [";
  for (std::uint32_t i = 0; i < options.contacts; ++i) {
    if (i) o += ',';
    w.nl(2);
    bool phone = i % 5 != 4;
    o += fmt::format(
        "{{\"first_name\": {}, \"last_name\": \"{}\", \"phone_number\": \"{}\", \"date\": \"2022-0{}-1{}T08:00:00\", "
        "\"date_unixtime\": \"{}\"}}",
        json_text(kFirst[i % 8]), i, phone ? fmt::format("+7 900 {:03} {:02} {:02}", i, i % 100, (i * 7) % 100) : "",
        1 + i % 9, i % 10, 1'650'000'000 + i * 1000);
    (phone ? g.contacts_with_phone : g.contacts_without_phone) += 1;
  }
  o += "]},";
  w.nl(1);
  o += "\"frequent_contacts\": {\"about\": \"top\", \"list\": [";
  for (std::uint32_t i = 0; i < options.frequent_contacts; ++i) {
    if (i) o += ',';
    w.nl(2);
    static constexpr std::array<std::string_view, 3> kCategories{"people", "calls", "inline_bots"};
    o += fmt::format("{{\"id\": {}, \"category\": \"{}\", \"type\": \"{}\", \"name\": {}, \"rating\": {}}}",
                     1000 + i, kCategories[i % 3], i % 4 == 3 ? "public_channel" : "user", json_text(kFirst[i % 8]),
                     0.5 + i * 0.25);
  }
  o += "]},";
  w.nl(1);
  o += "\"chats\": {\"about\": \"chats\", \"list\": [";
  std::uint64_t message_id = 1;
  const std::uint64_t base_time = 1'680'000'000;
  for (std::uint64_t chat = 0; o.size() < options.target_bytes || chat < kChatTypes.size(); ++chat) {
    if (chat) o += ',';
    w.nl(2);
    std::string_view type = kChatTypes[chat % kChatTypes.size()];
    bool group = type != "personal_chat" && type != "saved_messages" && type != "bot_chat";
    if (type != "personal_chat" && type != "saved_messages" && type != "private_group" && type != "private_supergroup")
      ++g.unknown_chat_types;
    o += '{';
    w.nl(3);
    if (type == "saved_messages")
      o += fmt::format("\"type\": \"{}\", \"id\": {},", type, 5000000 + chat);
    else
      o += fmt::format("\"name\": \"Чат {} ({})\", \"type\": \"{}\", \"id\": {},", chat, type, type, 5000000 + chat);
    w.nl(3);
    o += "\"messages\": [";
    std::uint32_t count = options.messages_per_chat / 2 + rng.below(options.messages_per_chat + 1);
    for (std::uint32_t m = 0; m < count; ++m) {
      if (m) o += ',';
      w.nl(3);
      write_message(w, rng, message_id++, base_time, group);
      ++g.messages;
    }
    o += ']';
    w.nl(2);
    o += '}';
    ++g.chats;
  }
  o += "]}";
  w.nl(0);
  o += "}\n";
  return g;
}

std::string mutate_json_text(std::string m, std::uint64_t& state, bool truncate, std::size_t keep) {
  static constexpr std::string_view kBytes = "{}[],:\"\\-+.0123456789eEtrufalsn \n\xD0\x96\xC3\xFF\x01";
  auto next = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  if (m.size() <= keep) return m;
  for (int e = 0, edits = 1 + static_cast<int>(next() % 3); e < edits && m.size() > keep; ++e) {
    std::size_t at = keep + next() % (m.size() - keep);
    char b = kBytes[next() % kBytes.size()];
    switch (next() % (truncate ? 4 : 3)) {
      case 0: m[at] = b; break;
      case 1: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), b); break;
      case 2: m.erase(at, 1); break;
      default: m.resize(at); break;
    }
  }
  return m;
}

}  // namespace velk::testing
