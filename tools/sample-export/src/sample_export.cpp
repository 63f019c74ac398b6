#include "tools/sample-export/src/sample_export.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velk::sample {

namespace {

using Json = nlohmann::ordered_json;

// xorshift64: small, fast and the same on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 0x2545F4914F6CDD1DULL) {}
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

struct User {
  std::string_view first;
  std::string_view last;
  bool cyrillic;
};

// The first twenty have a personal chat with the owner; the rest meet the
// owner only in the group chats.
constexpr std::array<User, 29> kUsers{{
    {"Maria", "Lopez", false},       {"Пётр", "Соловьёв", true},     {"Jonas", "Weber", false},
    {"Анна", "Смирнова", true},      {"Aiko", "Tanaka", false},      {"Иван", "Петров", true},
    {"Liam", "O'Brien", false},      {"Ольга", "Кузнецова", true},   {"Sofia", "Rossi", false},
    {"Дмитрий", "Орлов", true},      {"Noah", "Fischer", false},     {"Екатерина", "Волкова", true},
    {"Emma", "Dubois", false},       {"Сергей", "Лебедев", true},    {"Lucas", "Silva", false},
    {"Наталья", "Морозова", true},   {"Chloe", "Martin", false},     {"Юлия", "Новикова", true},
    {"Ethan", "", false},            {"Алексей", "Козлов", true},    {"Zoe", "Novak", false},
    {"Oscar", "Lind", false},        {"Hannah", "Berg", false},      {"Mateo", "Cruz", false},
    {"Михаил", "Зайцев", true},      {"Ирина", "Павлова", true},     {"Виктор", "Соколов", true},
    {"Priya", "Nair", false},        {"Татьяна", "Егорова", true},
}};
constexpr std::size_t kPersonalPartners = 20;

struct AddressBookRow {
  std::string_view first;
  std::string_view last;
  std::string_view phone;
};

// Two rows carry a chat partner's exact name, two share one phone, one has
// no phone, one writes its name with "ё".
constexpr std::array<AddressBookRow, 8> kAddressBook{{
    {"Maria", "Lopez", "+34 600 100 200"},
    {"Иван", "Петров", "+7 912 345 67 89"},
    {"Алёна", "Васильева", "+7 921 555 01 02"},
    {"Tom", "Baker", "+44 20 7946 0018"},
    {"Thomas", "Baker", "+44 20 7946 0018"},
    {"Grace", "Hopkins", "+1 202 555 0143"},
    {"Борис", "Тихонов", ""},
    {"Lena", "Vogt", "+49 30 901820"},
}};

constexpr std::array<std::string_view, 24> kLatinWords{
    "hello", "meeting", "tomorrow", "thanks", "project", "coffee", "weekend", "draft", "call", "later", "great",
    "review", "flight", "dinner", "photos", "budget", "plan", "sounds", "good", "see", "you", "soon", "ok", "done"};
constexpr std::array<std::string_view, 24> kCyrillicWords{
    "привет", "встреча", "завтра", "спасибо", "проект", "кофе", "выходные", "черновик", "звонок", "позже", "отлично",
    "посмотрю", "рейс", "ужин", "фото", "бюджет", "план", "хорошо", "увидимся", "скоро", "ладно", "готово",
    "ещё", "всё"};

constexpr std::uint64_t kOwnerId = 1700000001;
constexpr std::uint64_t kDeletedId = 1800999999;
constexpr std::uint64_t kBaseTime = 1'700'000'000;  // November 2023

std::uint64_t user_id(std::size_t index) { return 1800000000ULL + 7919ULL * (index + 1); }

std::string full_name(const User& u) {
  return u.last.empty() ? std::string(u.first) : fmt::format("{} {}", u.first, u.last);
}

// The export's local date text; the sample is written as if in UTC.
std::string date_text(std::uint64_t unix_seconds) {
  using namespace std::chrono;
  const sys_seconds at{seconds{static_cast<std::int64_t>(unix_seconds)}};
  const auto day = floor<days>(at);
  const year_month_day ymd{day};
  const hh_mm_ss time{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

void set_date(Json& m, std::string_view key, std::uint64_t when) {
  m[std::string(key)] = date_text(when);
  m[std::string(key) + "_unixtime"] = std::to_string(when);
}

std::string sentence(Rng& rng, bool cyrillic) {
  const auto& words = cyrillic ? kCyrillicWords : kLatinWords;
  std::string s;
  for (std::uint32_t i = 0, n = 2 + rng.below(12); i < n; ++i) {
    if (i) s += ' ';
    s += words[rng.below(words.size())];
  }
  return s;
}

struct Speaker {
  std::optional<std::string> name;  // none for a deleted account
  std::string external_id;
};

Speaker owner_speaker() { return {"Owen Hartley", fmt::format("user{}", kOwnerId)}; }
Speaker user_speaker(std::size_t i) { return {full_name(kUsers[i]), fmt::format("user{}", user_id(i))}; }

Json name_value(const std::optional<std::string>& name) { return name ? Json(*name) : Json(nullptr); }

// One chat being written: ids of its messages, for replies.
class ChatWriter {
 public:
  ChatWriter(Rng& rng, std::uint64_t& next_id, std::uint64_t& clock, SampleExport& out)
      : rng_(rng), next_id_(next_id), clock_(clock), out_(out) {}

  Json& base(std::string_view type) {
    clock_ += 60 + rng_.below(5400);
    Json m = Json::object();
    m["id"] = next_id_++;
    m["type"] = type;
    set_date(m, "date", clock_);
    messages_.push_back(std::move(m));
    ++out_.messages;
    return messages_.back();
  }

  void text(Json& m, const Speaker& from, std::string body) {
    m["from"] = name_value(from.name);
    m["from_id"] = from.external_id;
    if (rng_.chance(6) && messages_.size() > 1) {
      // Edited a little after it was sent; the export holds the current text.
      set_date(m, "edited", clock_ + 30 + rng_.below(600));
    }
    if (rng_.chance(10) && messages_.size() > 1) {
      m["reply_to_message_id"] = messages_[rng_.below(static_cast<std::uint32_t>(messages_.size() - 1))]["id"];
    }
    Json entities = Json::array();
    if (rng_.chance(8)) {
      Json parts = Json::array({body + " ", Json{{"type", "link"}, {"text", "https://example.org/notes"}}});
      entities.push_back(Json{{"type", "plain"}, {"text", body + " "}});
      entities.push_back(Json{{"type", "link"}, {"text", "https://example.org/notes"}});
      m["text"] = std::move(parts);
    } else {
      entities.push_back(Json{{"type", "plain"}, {"text", body}});
      m["text"] = body;
    }
    m["text_entities"] = std::move(entities);
  }

  void forward(Json& m, const Speaker& origin) {
    m["forwarded_from"] = name_value(origin.name);
    m["forwarded_from_id"] = origin.external_id;
  }

  void react(Json& m, const std::vector<Speaker>& choosers) {
    static constexpr std::array<std::string_view, 4> kEmoji{"👍", "❤", "🔥", "😂"};
    Json recent = Json::array();
    for (const auto& c : choosers) {
      Json r = Json::object();
      r["from"] = name_value(c.name);
      r["from_id"] = c.external_id;
      r["date"] = date_text(clock_ + 120);
      recent.push_back(std::move(r));
    }
    Json reaction = Json::object();
    reaction["type"] = "emoji";
    reaction["count"] = choosers.size();
    reaction["emoji"] = kEmoji[rng_.below(kEmoji.size())];
    reaction["recent"] = std::move(recent);
    m["reactions"] = Json::array({std::move(reaction)});
  }

  void call(const Speaker& caller) {
    Json& m = base("service");
    m["actor"] = name_value(caller.name);
    m["actor_id"] = caller.external_id;
    m["action"] = "phone_call";
    if (rng_.chance(70)) {
      m["duration_seconds"] = 20 + rng_.below(1800);
      m["discard_reason"] = "hangup";
    } else {
      m["discard_reason"] = "missed";
    }
    m["text"] = "";
    m["text_entities"] = Json::array();
  }

  void service(const Speaker& actor, std::string_view action, Json extra) {
    Json& m = base("service");
    m["actor"] = name_value(actor.name);
    m["actor_id"] = actor.external_id;
    m["action"] = action;
    for (auto& [k, v] : extra.items()) m[k] = v;
    m["text"] = "";
    m["text_entities"] = Json::array();
  }

  Json take() { return Json(std::move(messages_)); }
  Rng& rng() { return rng_; }

 private:
  Rng& rng_;
  std::uint64_t& next_id_;
  std::uint64_t& clock_;
  SampleExport& out_;
  std::vector<Json> messages_;
};

Json chat_object(std::optional<std::string> name, std::string_view type, std::uint64_t id, Json messages) {
  Json chat = Json::object();
  if (type != "saved_messages") chat["name"] = name_value(name);
  chat["type"] = type;
  chat["id"] = id;
  chat["messages"] = std::move(messages);
  return chat;
}

// A personal chat: the two sides talk, call, edit, reply, forward and react.
Json personal_chat(ChatWriter& w, const Speaker& partner, bool cyrillic, std::uint32_t count,
                   const std::vector<Speaker>& others) {
  Rng& rng = w.rng();
  const Speaker owner = owner_speaker();
  for (std::uint32_t i = 0; i < count; ++i) {
    const Speaker& from = rng.chance(45) ? owner : partner;
    if (i > 0 && rng.chance(3)) {
      w.call(from);
      continue;
    }
    Json& m = w.base("message");
    w.text(m, from, sentence(rng, cyrillic));
    if (rng.chance(3) && !others.empty()) w.forward(m, others[rng.below(static_cast<std::uint32_t>(others.size()))]);
    if (rng.chance(7)) w.react(m, {&from == &owner ? partner : owner});
  }
  return w.take();
}

Json group_chat(ChatWriter& w, const std::vector<Speaker>& members, bool cyrillic, std::uint32_t count) {
  Rng& rng = w.rng();
  const Speaker owner = owner_speaker();
  Json names = Json::array();
  for (const auto& m : members) names.push_back(name_value(m.name));
  w.service(owner, "invite_members", Json{{"members", names}});
  for (std::uint32_t i = 1; i < count; ++i) {
    const Speaker& from = rng.chance(20) ? owner : members[rng.below(static_cast<std::uint32_t>(members.size()))];
    if (rng.chance(2)) {
      w.service(from, "pin_message", Json{{"message_id", 1}});
      continue;
    }
    Json& m = w.base("message");
    w.text(m, from, sentence(rng, cyrillic));
    if (rng.chance(10)) {
      std::vector<Speaker> choosers;
      for (std::uint32_t k = 0, n = 1 + rng.below(3); k < n; ++k) {
        choosers.push_back(members[rng.below(static_cast<std::uint32_t>(members.size()))]);
      }
      w.react(m, choosers);
    }
  }
  return w.take();
}

}  // namespace

SampleExport generate_sample_export(const SampleExportOptions& options) {
  SampleExport out;
  Rng rng(options.seed);
  const std::uint32_t total = std::max<std::uint32_t>(options.messages, 200);
  out.owner_external_id = fmt::format("user{}", kOwnerId);

  Json doc = Json::object();
  doc["about"] = "Here is the data you requested. Generated sample for Velk; every person in it is invented.";
  Json me = Json::object();
  me["user_id"] = kOwnerId;
  me["first_name"] = "Owen";
  me["last_name"] = "Hartley";
  me["phone_number"] = "+44 7700 900100";
  me["username"] = "@owenhartley";
  me["bio"] = "Walks, maps and long letters.";
  doc["personal_information"] = std::move(me);

  Json book = Json::array();
  for (std::size_t i = 0; i < kAddressBook.size(); ++i) {
    const auto& row = kAddressBook[i];
    Json c = Json::object();
    c["first_name"] = row.first;
    c["last_name"] = row.last;
    c["phone_number"] = row.phone;
    set_date(c, "date", kBaseTime - 86400 * (400 - 37 * i));
    book.push_back(std::move(c));
  }
  out.contacts = kAddressBook.size();
  doc["contacts"] = Json{{"about", "Your address book."}, {"list", std::move(book)}};

  Json frequent = Json::array();
  for (std::size_t i = 0; i < 5; ++i) {
    Json f = Json::object();
    f["id"] = user_id(i);
    f["category"] = i % 2 == 0 ? "people" : "calls";
    f["type"] = "user";
    f["name"] = full_name(kUsers[i]);
    f["rating"] = 0.9 - 0.125 * static_cast<double>(i);
    frequent.push_back(std::move(f));
  }
  doc["frequent_contacts"] = Json{{"about", "Your most frequent contacts."}, {"list", std::move(frequent)}};

  // Shares of the messages: personal chats take what the others leave.
  const std::uint32_t supergroup = total * 12 / 100, group = total * 6 / 100, channel = total * 5 / 100,
                      saved = total * 3 / 100, deleted = std::max<std::uint32_t>(total / 100, 3);
  const std::uint32_t personal = total - supergroup - group - channel - saved - deleted;
  std::array<std::uint32_t, kPersonalPartners> per_partner{};
  std::uint32_t weights = 0;
  for (std::size_t i = 0; i < kPersonalPartners; ++i) weights += static_cast<std::uint32_t>(kPersonalPartners - i);
  std::uint32_t assigned = 0;
  for (std::size_t i = 0; i < kPersonalPartners; ++i) {
    per_partner[i] = personal * static_cast<std::uint32_t>(kPersonalPartners - i) / weights;
    assigned += per_partner[i];
  }
  per_partner[0] += personal - assigned;

  std::uint64_t next_id = 1;
  std::uint64_t clock = kBaseTime;
  std::vector<Speaker> everyone;
  for (std::size_t i = 0; i < kUsers.size(); ++i) everyone.push_back(user_speaker(i));
  Json chats = Json::array();
  auto add_chat = [&](Json chat) {
    chats.push_back(std::move(chat));
    ++out.chats;
  };

  for (std::size_t i = 0; i < kPersonalPartners; ++i) {
    ChatWriter w(rng, next_id, clock, out);
    add_chat(chat_object(full_name(kUsers[i]), "personal_chat", user_id(i),
                         personal_chat(w, everyone[i], kUsers[i].cyrillic, per_partner[i], everyone)));
  }
  {
    // A deleted account: no name left, only its id.
    ChatWriter w(rng, next_id, clock, out);
    const Speaker gone{std::nullopt, fmt::format("user{}", kDeletedId)};
    add_chat(chat_object(std::nullopt, "personal_chat", kDeletedId, personal_chat(w, gone, false, deleted, {})));
  }
  {
    // Maria Lopez (0) stays out of the groups: an invitation names members
    // without their ids, and a second, name-only identity of hers in the same
    // account would hide the address-book name match the sample is there to show.
    std::vector<Speaker> members;
    for (std::size_t i : {2, 4, 6, 8, 10, 12, 20, 21, 22, 23, 27}) members.push_back(everyone[i]);
    ChatWriter w(rng, next_id, clock, out);
    add_chat(chat_object("Weekend Hikers", "private_supergroup", 1600000011, group_chat(w, members, false, supergroup)));
  }
  {
    std::vector<Speaker> members;
    for (std::size_t i : {1, 3, 5, 24, 25, 26, 28}) members.push_back(everyone[i]);
    ChatWriter w(rng, next_id, clock, out);
    add_chat(chat_object("Дача 🌲", "private_group", 1600000022, group_chat(w, members, true, group)));
  }
  {
    // A channel writes as itself.
    ChatWriter w(rng, next_id, clock, out);
    const Speaker self{"Trail Notes", "channel1600000033"};
    for (std::uint32_t i = 0; i < channel; ++i) {
      Json& m = w.base("message");
      w.text(m, self, sentence(rng, i % 3 == 0));
    }
    add_chat(chat_object("Trail Notes", "public_channel", 1600000033, w.take()));
  }
  {
    // Saved messages: the owner's notes, many of them forwarded.
    ChatWriter w(rng, next_id, clock, out);
    const Speaker owner = owner_speaker();
    for (std::uint32_t i = 0; i < saved; ++i) {
      Json& m = w.base("message");
      w.text(m, owner, sentence(rng, i % 2 == 0));
      if (i % 2 == 1) {
        w.forward(m, i % 5 == 1 ? Speaker{"Trail Notes", "channel1600000033"}
                                : everyone[rng.below(static_cast<std::uint32_t>(kPersonalPartners))]);
      }
    }
    add_chat(chat_object(std::nullopt, "saved_messages", kOwnerId, w.take()));
  }
  doc["chats"] = Json{{"about", "All your chats and messages."}, {"list", std::move(chats)}};

  out.users = kUsers.size() + 1;  // with the deleted account
  out.json = doc.dump(1) + "\n";
  return out;
}

}  // namespace velk::sample
