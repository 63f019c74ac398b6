#include "native/src/native_texts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test-support/src/temp_dir.h"

namespace velk::native {
namespace {

struct LanguageCase {
  const char* name;
  std::optional<std::string> preference_file;  // contents of language-preference.json
  std::map<std::string, std::string, std::less<>> env;
  bool want_russian;
};

class LanguageTable : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageTable, PreferenceThenSystemThenEnglish) {
  const auto& c = GetParam();
  velk::testing::TempDir dir;
  if (c.preference_file) std::ofstream(dir.file("language-preference.json")) << *c.preference_file;
  const ProcessEnvironment env(c.env);
  EXPECT_EQ(native_language_is_russian(dir.path(), env), c.want_russian);
  EXPECT_EQ(native_text("appMenu.quit", dir.path(), env), c.want_russian ? "Завершить VELK" : "Quit VELK");
}

using Env = std::map<std::string, std::string, std::less<>>;

INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageTable,
    ::testing::Values(
        LanguageCase{"en_preference_on_russian_system", R"({"preference":"en"})", Env{{"LANG", "ru_RU.UTF-8"}}, false},
        LanguageCase{"ru_preference_on_english_system", R"({"preference":"ru","other":1})", Env{{"LANG", "en_US.UTF-8"}},
                     true},
        LanguageCase{"unknown_preference_follows_system", R"({"preference":"de"})", Env{{"LANG", "ru_RU.UTF-8"}},
                     true},
        LanguageCase{"repeated_field_follows_system", R"({"preference":"en","preference":"en"})",
                     Env{{"LANG", "ru_RU"}}, true},
        LanguageCase{"malformed_file_follows_system", "{\"preference\":", Env{{"LANG", "ru_RU"}}, true},
        LanguageCase{"system_keyword", R"({"preference":"system"})", Env{{"LC_ALL", "ru_UA.KOI8-U@x"}}, true},
        LanguageCase{"russian_with_region", {}, Env{{"LANG", "ru_RU.UTF-8"}}, true},
        LanguageCase{"german_then_russian_list", {}, Env{{"LANGUAGE", "de:ru"}, {"LANG", "en_US.UTF-8"}}, true},
        LanguageCase{"german_only", {}, Env{{"LANG", "de_DE.UTF-8"}}, false},
        LanguageCase{"english_before_russian", {}, Env{{"LANGUAGE", "en_GB:ru"}}, false},
        LanguageCase{"lc_all_before_lang", {}, Env{{"LC_ALL", "ru_RU"}, {"LANG", "en_US"}}, true},
        LanguageCase{"nothing_set", {}, Env{}, false},
        LanguageCase{"c_locale", {}, Env{{"LANG", "C.UTF-8"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NativeTexts, CataloguesAndFallbacks) {
  EXPECT_EQ(native_catalogue_size(false), 135u);
  EXPECT_EQ(native_catalogue_size(true), 137u);
  EXPECT_EQ(localized_text("peopleMenu.mailThreads_few", false), "VELK");
  EXPECT_EQ(localized_text("peopleMenu.mailThreads_few", true), "Письма в Почте · {count} ветки");
  EXPECT_EQ(localized_text("no.such.key", false), "VELK");
  EXPECT_EQ(localized_text("no.such.key", true), "VELK");
  EXPECT_EQ(localized_text("startup.workspace_open_error.title", false), "VELK: safe recovery");
  // Texts for people name this platform's keyring, not another system's.
  for (const bool russian : {false, true}) {
    const std::string text(localized_text("startup.database_key_error.message", russian));
    EXPECT_EQ(text.find("macOS"), std::string::npos);
    EXPECT_NE(text.find("workspace.db"), std::string::npos);
  }
}

TEST(NativeTexts, MatcherShortensByTheLastPart) {
  static constexpr std::string_view kSupported[] = {"en", "ru"};
  const std::vector<std::string> regional{"RU_ru"};
  EXPECT_EQ(preferred_language_index(regional, kSupported), 1u);
  const std::vector<std::string> none{"de-DE", "fr"};
  EXPECT_FALSE(preferred_language_index(none, kSupported).has_value());
  const std::vector<std::string> script{"zh-Hant-TW", "en-US"};
  EXPECT_EQ(preferred_language_index(script, kSupported), 0u);
}

}  // namespace
}  // namespace velk::native
