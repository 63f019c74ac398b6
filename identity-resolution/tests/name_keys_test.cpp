#include "identity-resolution/src/names/name_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velk::identity {
namespace {

using Key = std::optional<std::string>;

struct KeyCase {
  std::string name;
  Key exact;
  Key translit;
  Key variant;
};

TEST(NameKeys, ThreeLevels) {
  const KeyCase cases[] = {
      {"Иван Петров", "Иван Петров", "Иvan Пetrov", "Иvan Пetrov"},
      {"Петров Иван", "Иван Петров", "Иvan Пetrov", "Иvan Пetrov"},
      {"Пётр Иванов", "Иванов Петр", "Иvanov Пetr", "Иvanov Пetr"},
      {"Петр Иванов", "Иванов Петр", "Иvanov Пetr", "Иvanov Пetr"},
      // Only the lower-case ё is folded in the exact key; transliteration meets.
      {"Ёлкин Петр", "Ёлкин Петр", "Еlkin Пetr", "Еlkin Пetr"},
      {"Елкин Петр", "Елкин Петр", "Еlkin Пetr", "Еlkin Пetr"},
      // The apostrophe splits the exact key but is dropped before transliteration.
      {"O'Brien", "Brien O", "OBrien", "OBrien"},
      {"O\xe2\x80\x99" "Brien", "Brien O", "OBrien", "OBrien"},
      {"Li", std::nullopt, std::nullopt, std::nullopt},
      {"Lee", "Lee", std::nullopt, std::nullopt},  // "Lee" spells "Le": too short
      {"unknown", std::nullopt, std::nullopt, std::nullopt},
      {"telegram", std::nullopt, std::nullopt, std::nullopt},
      {"мама", std::nullopt, std::nullopt, std::nullopt},
      {"Account Deleted", "Account Deleted", "Akount Deleted", "Akount Deleted"},
      {"Unknown", "Unknown", "Unknovn", "Unknovn"},
      {"12345", std::nullopt, std::nullopt, std::nullopt},
      {"Room 101", "101 Room", "101 Rom", "101 Rom"},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"   ", std::nullopt, std::nullopt, std::nullopt},
      {"--- ...", std::nullopt, std::nullopt, std::nullopt},
      // Patronymics drop only when more than two tokens remain.
      {"Иванов Иван Иванович", "Иван Иванов Иванович", "Иvan Иvanov", "Иvan Иvanov"},
      {"Иван Иванович", "Иван Иванович", "Иvan Иvanovich", "Иvan Иvanovich"},
      // Case is never folded; an upper-case S in the input reads as the "sh"
      // placeholder, in the table spelling of "Sasha" as well.
      {"Sasha Pushkin", "Pushkin Sasha", "Pushkin shasha", "Pushkin Аleksandr"},
      {"sasha pushkin", "pushkin sasha", "pushkin sasha", "pushkin sasha"},
      // Full-width letters are compatibility-normalised.
      {"\xef\xbc\xa9\xef\xbd\x96\xef\xbd\x81\xef\xbd\x8e Petrov", "Ivan Petrov", "Ivan Petrov", "Petrov Иvan"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exact_name_key(c.name), c.exact);
    EXPECT_EQ(translit_name_key(c.name), c.translit);
    EXPECT_EQ(variant_name_key(c.name), c.variant);
  }
}

TEST(NameKeys, LengthBoundComesFirst) {
  std::string name = "Ivan " + std::string(507, 'a');  // 512 bytes
  ASSERT_EQ(name.size(), 512u);
  EXPECT_TRUE(exact_name_key(name));
  EXPECT_TRUE(translit_name_key(name));
  name += 'a';
  EXPECT_EQ(exact_name_key(name), std::nullopt);
  EXPECT_EQ(translit_name_key(name), std::nullopt);
  EXPECT_EQ(variant_name_key(name), std::nullopt);
  EXPECT_EQ(translit_name_tokens(name), std::nullopt);
}

TEST(NameKeys, TransliteratedTokensKeepWordOrder) {
  EXPECT_EQ(translit_name_tokens("Иванов Иван Иванович"), (std::vector<std::string>{"Иvanov", "Иvan"}));
  EXPECT_EQ(translit_name_tokens("Петров Иван"), (std::vector<std::string>{"Пetrov", "Иvan"}));
  EXPECT_EQ(translit_name_tokens("12345"), std::nullopt);
  // A patronymic ending alone is not long enough to be dropped.
  EXPECT_EQ(translit_name_tokens("ovich ovna Ivan"), (std::vector<std::string>{"ovich", "ovna", "Ivan"}));
}

TEST(PhoneticSpelling, Cases) {
  EXPECT_EQ(phonetic_spelling("shchukin"), "shukin");
  EXPECT_EQ(phonetic_spelling("schukin"), "shukin");
  EXPECT_EQ(phonetic_spelling("iwanow"), "ivanov");
  EXPECT_EQ(phonetic_spelling("alexander"), "aleksander");
  EXPECT_EQ(phonetic_spelling("philipp"), "filip");
  EXPECT_EQ(phonetic_spelling("jelena"), "zhelena");
  EXPECT_EQ(phonetic_spelling("jan"), "ian");
  EXPECT_EQ(phonetic_spelling("maj"), "mai");
  EXPECT_EQ(phonetic_spelling("sergey"), "sergei");
  EXPECT_EQ(phonetic_spelling("ieva"), "eva");
  EXPECT_EQ(phonetic_spelling("fiodor"), "fedor");
  EXPECT_EQ(phonetic_spelling("Щukin"), "Щukin");
  EXPECT_EQ(phonetic_spelling("maiea"), "maea");  // i between a vowel and e goes
  EXPECT_EQ(phonetic_spelling("TZ"), "tszh");     // input placeholders expand
  EXPECT_EQ(phonetic_spelling(""), "");
}

TEST(TransliterateChar, TableAndDecomposition) {
  const std::pair<char32_t, const char*> cases[] = {
      {U'щ', "shch"}, {U'ъ', ""},   {U'ь', ""},   {U'ё', "e"},  {U'ß', "ss"}, {U'œ', "oe"},
      {U'ł', "l"},    {U'a', "a"},  {U'Q', "Q"},  {U'É', "E"},  {U'é', "e"},  {U'Ё', "Е"},
      {U'Й', "И"},    {U'А', "А"},  {U'С', "С"},  {U'Щ', "Щ"},  {U'ђ', "ђ"},  {U'ﬁ', "fi"},
      {U'\u0301', "\u0301"},  // a lone combining mark decomposes to nothing: itself
  };
  for (const auto& [c, expected] : cases) {
    std::string out = "x";
    transliterate_char(c, out);
    EXPECT_EQ(out, std::string("x") + expected) << static_cast<std::uint32_t>(c);
  }
}

TEST(NameKeys, LowerCaseSpellingsOfOneNameMeet) {
  for (const char* name : {"щукин", "shchukin", "schukin"}) {
    EXPECT_EQ(translit_name_tokens(name), (std::vector<std::string>{"shukin"})) << name;
  }
  EXPECT_EQ(translit_name_tokens("Щукин"), (std::vector<std::string>{"Щukin"}));
  EXPECT_EQ(translit_name_key("иванов иван"), translit_name_key("iwanow ivan"));
}

TEST(NameKeys, SeveralWords) {
  EXPECT_TRUE(has_several_words("Ivan Petrov"));
  EXPECT_TRUE(has_several_words("Ivan\xc2\xa0Petrov"));
  EXPECT_FALSE(has_several_words("  Ivan  "));
  EXPECT_FALSE(has_several_words("Ivan-Petrov"));
  EXPECT_FALSE(has_several_words(""));
}

NameSet names(std::optional<std::string> primary, std::vector<std::string> others = {}) {
  return NameSet{std::move(primary), std::move(others)};
}

TEST(CompareNamePair, Verdicts) {
  struct Case {
    NameSet a;
    NameSet b;
    NamePairVerdict verdict;
  };
  const Case cases[] = {
      {names("Alexander Pushkin"), names("Alex Pushkin"), NamePairVerdict::variant},
      {names("Ivanov Sergey"), names("Ivanov Sergei"), NamePairVerdict::translit},
      {names("Иван Петров"), names("Ivan Petrov"), NamePairVerdict::none},  // "Иvan" is not "Ivan"
      {names("Саша Пушкин"), names("Александр Пушкин"), NamePairVerdict::variant},
      {names("Ёлкин Петр"), names("Елкин Петр"), NamePairVerdict::translit},
      {names("Лёша Смирнов"), names("Алексей Смирнов"), NamePairVerdict::variant},
      // Only a lower-case "y" reads as "i": the capital Y keeps the spellings
      // apart, and the variant table joins them.
      {names("Smirnov Yelena"), names("Smirnov Elena"), NamePairVerdict::variant},
      // Equal exact keys are decided elsewhere.
      {names("Ivan Petrov"), names("Petrov Ivan"), NamePairVerdict::none},
      // A single-word name of `a` is never compared; `b` may have one.
      {names("Alexander"), names("Alex"), NamePairVerdict::none},
      {names(std::nullopt, {"Alex Pushkin"}), names("Alexander Pushkin"), NamePairVerdict::variant},
      {names("Ivan", {"Sergey Ivanov"}), names(std::nullopt, {"Petrov", "Sergei Ivanov"}), NamePairVerdict::translit},
      {names("Ivan Petrov"), names("Sergey Ivanov"), NamePairVerdict::none},
      {names(std::nullopt), names("Ivan Petrov"), NamePairVerdict::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.primary.value_or("-") + " / " + c.b.primary.value_or("-"));
    EXPECT_EQ(compare_name_pair(c.a, c.b), c.verdict);
  }
  // Several-words test is made on `a` only.
  EXPECT_EQ(compare_name_pair(names("Alex"), names("Alexander Pushkin")), NamePairVerdict::none);
}

TEST(NameKeyLists, MultiwordVariantAndLabelledKeys) {
  const std::vector<std::string> others = {"Sasha", "Alex Pushkin", "unknown", "Иванов Иван Иванович"};
  auto keys = multiword_variant_keys(std::string_view("Александр Пушкин"), others);
  EXPECT_EQ(keys, (std::vector<std::string>{"Аleksandr Пushkin", "Pushkin Аleksandr", "Иvan Иvanov"}));

  MultiwordVariantKeyIterator lazy(std::string_view("Александр Пушкин"), others);
  std::vector<std::string> one_by_one;
  while (auto key = next_multiword_variant_key(lazy)) one_by_one.push_back(*key);
  EXPECT_EQ(one_by_one, keys);

  EXPECT_TRUE(multiword_variant_keys(std::nullopt, {}).empty());

  const std::vector<std::string> more = {"Lee", "Room 101", "Иван Петров"};
  auto labelled = labelled_name_keys(std::nullopt, more);
  std::vector<std::string> got;
  while (auto key = labelled.next()) got.push_back(*key);
  EXPECT_EQ(got, (std::vector<std::string>{"exact:101 Room", "translit:101 Rom", "variant:101 Rom",
                                           "exact:Иван Петров", "translit:Иvan Пetrov", "variant:Иvan Пetrov"}));

  // A name whose transliteration keys are absent contributes its exact key alone.
  const std::vector<std::string> no_translit = {"\xe5\xbc\xa0 \xe4\xbc\x9f"};  // two one-character Han words
  auto han = labelled_name_keys(std::nullopt, no_translit);
  std::vector<std::string> han_keys;
  while (auto key = han.next()) han_keys.push_back(*key);
  EXPECT_EQ(han_keys.size(), 3u);
}

TEST(NameKeys, ConcurrentFirstUseGivesOneTable) {
  std::vector<std::thread> threads;
  std::vector<Key> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = variant_name_key("Sasha Pushkin"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "Pushkin Аleksandr");
}

}  // namespace
}  // namespace velk::identity
