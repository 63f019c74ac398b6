#include "apps/desktop/src/dispatch/command_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/src/dispatch/command_registry.h"
#include "apps/desktop/src/dispatch/register_all_commands.h"

namespace velk::desktop {
namespace {

using nlohmann::json;
using namespace std::string_view_literals;

TEST(CommandCatalogue, CountsArePinned) {
  const auto catalogue = command_catalogue();
  ASSERT_EQ(catalogue.size(), 755U);

  const std::map<int, int> expected_per_owner = {
      {5, 1},   {7, 8},   {8, 2},   {9, 40},  {12, 21}, {15, 32}, {18, 34}, {35, 2},  {38, 15},
      {39, 26}, {40, 9},  {42, 13}, {43, 21}, {44, 46}, {50, 10}, {51, 28}, {52, 11}, {53, 38},
      {54, 46}, {55, 43}, {60, 44}, {62, 25}, {74, 17}, {76, 19}, {78, 17}, {80, 7},  {81, 30},
      {84, 13}, {90, 15}, {91, 19}, {93, 51}, {94, 25}, {97, 22}, {99, 5}};
  std::map<int, int> per_owner;
  for (const CatalogueEntry& entry : catalogue) ++per_owner[entry.owner];
  EXPECT_EQ(per_owner, expected_per_owner);

  std::map<CommandMarks, int> per_mark;
  for (const CatalogueEntry& entry : catalogue) {
    for (CommandMarks mark : {kMarkSynchronous, kMarkUnfenced, kMarkAnalyticsEvent, kMarkTimed,
                              kMarkProgressChannel, kMarkFrameChannel}) {
      if (entry.has(mark)) ++per_mark[mark];
    }
  }
  EXPECT_EQ(per_mark[kMarkSynchronous], 83);
  EXPECT_EQ(per_mark[kMarkUnfenced], 100);
  EXPECT_EQ(per_mark[kMarkAnalyticsEvent], 85);
  EXPECT_EQ(per_mark[kMarkTimed], 20);
  EXPECT_EQ(per_mark[kMarkProgressChannel], 9);
  EXPECT_EQ(per_mark[kMarkFrameChannel], 1);
}

TEST(CommandCatalogue, NamesAreUniqueSortedSnakeCase) {
  std::set<std::string_view> seen;
  std::string_view previous;
  for (const CatalogueEntry& entry : command_catalogue()) {
    EXPECT_TRUE(seen.insert(entry.name).second) << entry.name;
    EXPECT_LT(previous, entry.name) << entry.name;
    previous = entry.name;
    ASSERT_FALSE(entry.name.empty());
    EXPECT_NE(entry.name.front(), '_') << entry.name;
    EXPECT_NE(entry.name.back(), '_') << entry.name;
    for (char c : entry.name) {
      EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << entry.name;
    }
    EXPECT_EQ(entry.marks & ~(kMarkSynchronous | kMarkUnfenced | kMarkAnalyticsEvent | kMarkTimed |
                              kMarkProgressChannel | kMarkFrameChannel),
              0)
        << entry.name;
    const CatalogueEntry* found = find_catalogue_entry(entry.name);
    ASSERT_NE(found, nullptr) << entry.name;
    EXPECT_EQ(found, &entry);
  }
}

TEST(CommandCatalogue, ChannelCommandsAreExactlyTheTen) {
  const std::set<std::string_view> progress = {
      "import_gmail_archive", "import_telegram_file", "rebuild_artifact",
      "rebuild_relationship_substrate", "local_model_download", "llm_download",
      "live_start_sync", "live_resume_sync", "live_confirm_takeout"};
  std::set<std::string_view> with_progress;
  std::set<std::string_view> with_frame;
  for (const CatalogueEntry& entry : command_catalogue()) {
    if (entry.has(kMarkProgressChannel)) with_progress.insert(entry.name);
    if (entry.has(kMarkFrameChannel)) with_frame.insert(entry.name);
  }
  EXPECT_EQ(with_progress, progress);
  EXPECT_EQ(with_frame, std::set<std::string_view>{"live_start_qr_login"});
}

TEST(CommandCatalogue, EntriesCarryTheirOwnerAndMarks) {
  struct Case {
    std::string_view name;
    std::uint16_t owner;
    CommandMarks marks;
  };
  const Case cases[] = {
      {"mail_source_fragment", 5, 0},
      {"bootstrap_status", 8, kMarkSynchronous | kMarkUnfenced},
      {"analytics_screen", 8, kMarkSynchronous | kMarkUnfenced},
      {"security_status", 9, kMarkSynchronous | kMarkUnfenced},
      {"security_lock", 9, kMarkUnfenced},
      {"security_enable", 9, kMarkUnfenced | kMarkAnalyticsEvent | kMarkTimed},
      {"live_start_qr_login", 12, kMarkAnalyticsEvent | kMarkFrameChannel},
      {"live_start_sync", 12, kMarkAnalyticsEvent | kMarkTimed | kMarkProgressChannel},
      {"cancel_gmail_import", 15, kMarkSynchronous | kMarkUnfenced | kMarkAnalyticsEvent},
      {"local_index_restart", 43, kMarkSynchronous | kMarkAnalyticsEvent | kMarkTimed},
      {"llm_download", 43, kMarkProgressChannel},
      {"person_contact_copy", 54, kMarkUnfenced | kMarkAnalyticsEvent},
      {"circle_owner_model_policies", 35, 0},
      {"workspace_summary", 53, 0},
      {"accept_confident_merge_candidates", 55, kMarkAnalyticsEvent},
      {"labeling_slot_answer", 99, 0},
  };
  for (const Case& c : cases) {
    const CatalogueEntry* entry = find_catalogue_entry(c.name);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->owner, c.owner) << c.name;
    EXPECT_EQ(entry->marks, c.marks) << c.name;
  }
}

// Only the exact text is a command: no case folding, no trimming, no prefix match.
TEST(CommandCatalogue, NearMissNamesAreUnknown) {
  const std::string_view near_misses[] = {
      "Security_lock",  "SECURITY_LOCK",  "security_lock ", " security_lock", "security_lock\n",
      "security-lock",  "security_loc",   "security_locks", "security_lock\0"sv, "",
      "security",       "zzz_unknown",    "aaa",
  };
  CommandRegistry registry;
  for (std::string_view name : near_misses) {
    EXPECT_EQ(find_catalogue_entry(name), nullptr) << '"' << name << '"';
    const auto outcome = registry.invoke(name, json::object());
    ASSERT_FALSE(outcome.has_value()) << '"' << name << '"';
    EXPECT_EQ(outcome.error().name, std::string(name));
  }
  EXPECT_NE(find_catalogue_entry("security_lock"), nullptr);
}

TEST(CommandRegistry, EveryNameWithoutBodyAnswersNotImplemented) {
  CommandRegistry registry;
  for (const CatalogueEntry& entry : command_catalogue()) {
    const auto outcome = registry.invoke(entry.name, json::object());
    ASSERT_TRUE(outcome.has_value()) << entry.name;
    ASSERT_FALSE(outcome->has_value()) << entry.name;
    EXPECT_EQ(outcome->error().code, "not_implemented") << entry.name;
  }
  EXPECT_EQ(registry.names_without_body().size(), 755U);
}

TEST(CommandRegistry, RegistrationOutsideTheCatalogueOrTwiceIsRefused) {
  CommandRegistry registry;
  int calls = 0;
  const CommandHandler handler = [&calls](const json&) -> CommandReply {
    ++calls;
    return json{{"ok", true}};
  };

  for (std::string_view name : {"security_lock "sv, "Security_lock"sv, "security_sudo"sv, ""sv}) {
    const auto refused = registry.add(name, handler);
    ASSERT_FALSE(refused.has_value()) << '"' << name << '"';
    EXPECT_EQ(refused.error(), RegistrationError::unknown_command);
    EXPECT_FALSE(registry.invoke(name, json::object()).has_value()) << '"' << name << '"';
  }
  EXPECT_EQ(registry.body_count(), 0U);

  ASSERT_TRUE(registry.add("security_status", handler).has_value());
  const auto duplicate = registry.add("security_status", [](const json&) -> CommandReply { return json(2); });
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error(), RegistrationError::duplicate_handler);
  const auto empty = registry.add("security_lock", CommandHandler{});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), RegistrationError::empty_handler);
  EXPECT_FALSE(registry.has_body("security_lock"));

  // The first body stays; the refusals are remembered for the start-up check.
  const auto outcome = registry.invoke("security_status", json::object());
  ASSERT_TRUE(outcome.has_value() && outcome->has_value());
  EXPECT_EQ(**outcome, (json{{"ok", true}}));
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(registry.refused_registrations().size(), 6U);
  EXPECT_EQ(registry.refused_registrations()[0].name, "security_lock ");
  EXPECT_EQ(registry.refused_registrations()[4].name, "security_status");
  EXPECT_EQ(registry.refused_registrations()[4].error, RegistrationError::duplicate_handler);
  EXPECT_EQ(registration_error_text(RegistrationError::unknown_command), "unknown_command");
}

TEST(CommandRegistry, BodiesGetTheArgumentsAndAnswerValuesOrClosedCodes) {
  CommandRegistry registry;
  ASSERT_TRUE(registry
                  .add("security_set_auto_lock",
                       [](const json& arguments) -> CommandReply {
                         const int minutes = arguments.at("minutes").get<int>();
                         if (minutes != 5 && minutes != 15 && minutes != 30) {
                           return std::unexpected(CommandError{"invalid_selection"});
                         }
                         return json{{"autoLockMinutes", minutes}};
                       })
                  .has_value());
  // A body's name string may die after registration; the registry keys by the catalogue text.
  {
    std::string name = "window_mode";
    ASSERT_TRUE(registry.add(name, [](const json&) -> CommandReply { return json("normal"); }).has_value());
    name.assign("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
  }

  struct Case {
    std::string_view name;
    json arguments;
    std::optional<json> value;
    std::string code;
  };
  const Case cases[] = {
      {"security_set_auto_lock", json{{"minutes", 30}}, json{{"autoLockMinutes", 30}}, ""},
      {"security_set_auto_lock", json{{"minutes", 10}}, std::nullopt, "invalid_selection"},
      // A body that throws (here: a missing argument) answers the closed code, never a crash.
      {"security_set_auto_lock", json::object(), std::nullopt, "internal_error"},
      {"window_mode", json::object(), json("normal"), ""},
      {"window_set_mode", json::object(), std::nullopt, "not_implemented"},
  };
  for (const Case& c : cases) {
    const auto outcome = registry.invoke(c.name, c.arguments);
    ASSERT_TRUE(outcome.has_value()) << c.name;
    if (c.value) {
      ASSERT_TRUE(outcome->has_value()) << c.name << " " << c.arguments.dump();
      EXPECT_EQ(**outcome, *c.value);
    } else {
      ASSERT_FALSE(outcome->has_value()) << c.name << " " << c.arguments.dump();
      EXPECT_EQ(outcome->error().code, c.code);
    }
  }

  const auto without_body = registry.names_without_body();
  EXPECT_EQ(without_body.size(), 753U);
  EXPECT_EQ(std::ranges::find(without_body, "window_mode"sv), without_body.end());
  EXPECT_NE(std::ranges::find(without_body, "window_set_mode"sv), without_body.end());
}

TEST(CommandRegistry, AllModulesRegisterOnlyCatalogueNames) {
  CommandRegistry registry;
  register_all_commands(registry);
  for (const auto& refused : registry.refused_registrations()) {
    ADD_FAILURE() << "refused body for \"" << refused.name << "\": " << registration_error_text(refused.error);
  }
  EXPECT_EQ(registry.body_count() + registry.names_without_body().size(), 755U);
  std::cout << "[ INFO     ] catalogue names without a body: " << registry.names_without_body().size() << " of 755\n";
}

}  // namespace
}  // namespace velk::desktop
