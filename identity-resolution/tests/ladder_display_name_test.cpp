// The name shown for a person and whether the owner should confirm it.

#include "identity-resolution/src/resolver/display_name.h"

#include "identity-resolution/src/names/name_keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace velk::identity {
namespace {

enum class ReadError { busy, database_error };

DisplayNameAttribute attr(std::int64_t id, std::int64_t identity, std::string field, std::string value,
                          std::string provenance = "live", std::string platform = "telegram",
                          std::string strength = "stable", std::optional<std::int64_t> as_of = std::nullopt) {
  DisplayNameAttribute a;
  a.attribute_id = id;
  a.identity_id = identity;
  a.identity_public_id = "pub-" + std::to_string(identity);
  a.platform = std::move(platform);
  a.strength = std::move(strength);
  a.field = std::move(field);
  a.value = std::move(value);
  a.provenance = std::move(provenance);
  a.as_of = as_of;
  return a;
}

struct Row {
  const char* name;
  std::vector<DisplayNameAttribute> attributes;  // descending attribute id, as the dossier reads them
  std::map<std::string, std::int64_t> choices;
  std::unordered_map<std::int64_t, std::int64_t> message_counts;
  std::vector<IdentityLabel> labels;
  std::optional<std::string> card_label;
  DisplayNameChoice expected;
};

TEST(LadderDisplayName, PreferenceTable) {
  const std::vector<Row> table = {
      {"the owner's typed name beats a mail header",
       {attr(2, 1, "display_name", "Ivan Petrov", "archive", "gmail"),
        attr(1, 9, "display_name", "Иван Петров", "owner", "manual")},
       {}, {}, {}, {}, {"Иван Петров", false}},
      {"two different typed names need confirmation",
       {attr(2, 9, "display_name", "Ivan Petrov", "owner", "manual"),
        attr(1, 9, "display_name", "Иван Петров", "owner", "manual")},
       {}, {}, {}, {}, {std::string(kNameNeedsConfirmationText), true}},
      {"the owner's choice settles two typed names",
       {attr(2, 9, "display_name", "Ivan Petrov", "owner", "manual"),
        attr(1, 9, "display_name", "Иван Петров", "owner", "manual")},
       {{"display_name", 1}}, {}, {}, {}, {"Иван Петров", false}},
      {"a choice of a source attribute is ignored",
       {attr(3, 1, "display_name", "Ivan Petrov", "live"),
        attr(2, 9, "display_name", "Ivan P Petrov", "owner", "manual")},
       {{"display_name", 3}}, {}, {}, {}, {"Ivan P Petrov", false}},
      {"an owner choice may pick a typed text that is no name",
       {attr(3, 1, "display_name", "Ivan Petrov", "live"), attr(2, 9, "display_name", "Ив", "owner", "manual")},
       {{"display_name", 2}}, {}, {}, {}, {"Ив", false}},
      {"given and family name form a name",
       {attr(4, 1, "family_name", "Petrov", "live", "gmail", "stable", 50),
        attr(3, 1, "given_name", "Ivan", "live", "gmail", "stable", 70)},
       {}, {}, {}, {}, {"Ivan Petrov", false}},
      {"parts are not used when the identity also reported a display name",
       {attr(5, 1, "display_name", "Ivan The Great", "live"), attr(4, 1, "family_name", "Petrov", "live"),
        attr(3, 1, "given_name", "Ivan", "live")},
       {}, {}, {}, {}, {"Ivan The Great", false}},
      {"a family name alone",
       {attr(5, 1, "family_name", "Petrova Smirnova", "live")}, {}, {}, {}, {}, {"Petrova Smirnova", false}},
      {"the address book beats a busy Telegram account",
       {attr(3, 2, "display_name", "Ivan Petrov Tg", "live", "telegram", "stable"),
        attr(2, 1, "display_name", "Ivan Petrov", "archive", "address_book", "stable")},
       {}, {{2, 5000}}, {}, {}, {"Ivan Petrov", false}},
      {"among stable accounts more messages win, then newer",
       {attr(4, 2, "display_name", "Ivan Two", "live", "telegram", "stable", 10),
        attr(3, 1, "display_name", "Ivan One", "live", "whatsapp", "stable", 90),
        attr(2, 3, "display_name", "Ivan Three", "live", "telegram", "handle", 99)},
       {}, {{1, 3}, {2, 7}}, {}, {}, {"Ivan Two", false}},
      {"a two-letter word is no name; labels come next, manual ones skipped",
       {attr(2, 1, "display_name", "Ив", "owner", "manual")},
       {},
       {},
       {{5, "manual", "stable", "Manual Name"}, {7, "telegram", "handle", "Handle Name"},
        {6, "telegram", "stable", "Xy"}, {8, "whatsapp", "stable", "Stable Name"}},
       {},
       {"Stable Name", false}},
      {"the owner card's label, then nothing",
       {}, {}, {}, {{5, "telegram", "stable", std::nullopt}}, std::string("Card Label"), {"Card Label", false}},
      {"nothing known", {}, {}, {}, {}, {}, {std::string(kNoNameText), false}},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.name);
    DisplayNameReads<ReadError> reads{
        [&](std::int64_t identity) -> std::expected<std::int64_t, ReadError> {
          auto it = row.message_counts.find(identity);
          return it == row.message_counts.end() ? 0 : it->second;
        },
        [&]() -> std::expected<std::vector<IdentityLabel>, ReadError> { return row.labels; },
        [&]() -> std::expected<std::optional<std::string>, ReadError> { return row.card_label; }};
    auto choice = person_display_name(std::span<const DisplayNameAttribute>(row.attributes), row.choices, reads);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(*choice, row.expected);
  }
}

TEST(LadderDisplayName, AFailingReadReturnsItsErrorAndNoName) {
  const std::vector<DisplayNameAttribute> attributes = {attr(1, 1, "display_name", "Ivan Petrov")};
  int label_reads = 0;
  DisplayNameReads<ReadError> reads{
      [](std::int64_t) -> std::expected<std::int64_t, ReadError> { return std::unexpected(ReadError::busy); },
      [&]() -> std::expected<std::vector<IdentityLabel>, ReadError> {
        ++label_reads;
        return std::vector<IdentityLabel>{};
      },
      []() -> std::expected<std::optional<std::string>, ReadError> {
        return std::unexpected(ReadError::database_error);
      }};
  auto choice = person_display_name(std::span<const DisplayNameAttribute>(attributes), {}, reads);
  ASSERT_FALSE(choice.has_value());
  EXPECT_EQ(choice.error(), ReadError::busy);
  EXPECT_EQ(label_reads, 0);

  auto nothing = person_display_name(std::span<const DisplayNameAttribute>(), {}, reads);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), ReadError::database_error);
  EXPECT_EQ(label_reads, 1);
}

TEST(LadderDisplayName, DropLabelNamesRemovesOnlyTheLabelsOwnKey) {
  const std::string ivan = *exact_name_key("Ivan Petrov");
  const std::string anna = *exact_name_key("Anna Smith");
  const std::unordered_map<std::int64_t, std::optional<std::string>> labels = {
      {1, "Petrov  Ivan"}, {2, std::nullopt}, {3, "Anna Smith"}};
  const std::vector<std::pair<std::int64_t, std::string>> names = {
      {1, anna}, {1, ivan}, {2, ivan}, {3, ivan}, {4, ivan}, {3, anna}};
  EXPECT_EQ(drop_label_names(names, labels),
            (std::vector<std::pair<std::int64_t, std::string>>{{1, anna}, {2, ivan}, {3, ivan}, {4, ivan}}));
}

}  // namespace
}  // namespace velk::identity
