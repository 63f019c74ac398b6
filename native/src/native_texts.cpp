#include "native/src/native_texts.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "native/src/native_text_catalogue.h"

namespace velk::native {
namespace {

constexpr std::string_view kProductName = "VELK";
constexpr std::size_t kPreferenceFileCap = 64 * 1024;
constexpr int kJsonDepthCap = 64;

using Catalogue = std::map<std::string, std::string, std::less<>>;

Catalogue parse_catalogue(std::string_view text) {
  Catalogue out;
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) {
    std::fputs("embedded native catalog must be valid JSON\n", stderr);
    std::abort();
  }
  for (const auto& [key, value] : json.items()) {
    if (value.is_string()) out[key] = value.get<std::string>();
  }
  return out;
}

struct Catalogues {
  Catalogue en = parse_catalogue(kEnglishNativeCatalogue);
  Catalogue ru = parse_catalogue(kRussianNativeCatalogue);
};

// Built once, on the first lookup; a static's initialisation makes
// concurrent first callers wait for the one build.
const Catalogues& catalogues() {
  static const Catalogues built;
  return built;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

LanguagePreference read_language_preference(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / "language-preference.json", std::ios::binary);
  if (!in) return LanguagePreference::system;
  std::string text(kPreferenceFileCap + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (static_cast<std::size_t>(in.gcount()) > kPreferenceFileCap) return LanguagePreference::system;
  text.resize(static_cast<std::size_t>(in.gcount()));

  int fields = 0;
  bool too_deep = false;
  const nlohmann::json::parser_callback_t count = [&](int depth, nlohmann::json::parse_event_t event,
                                                      nlohmann::json& parsed) {
    if (depth > kJsonDepthCap) too_deep = true;
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed == "preference") ++fields;
    return !too_deep;
  };
  const auto json = nlohmann::json::parse(text, count, /*allow_exceptions=*/false);
  if (too_deep || fields != 1 || !json.is_object()) return LanguagePreference::system;
  const auto it = json.find("preference");
  if (it == json.end() || !it->is_string()) return LanguagePreference::system;
  const auto& value = it->get_ref<const std::string&>();
  if (value == "en") return LanguagePreference::en;
  if (value == "ru") return LanguagePreference::ru;
  return LanguagePreference::system;
}

std::optional<std::size_t> preferred_language_index(std::span<const std::string> preferred,
                                                    std::span<const std::string_view> supported) {
  for (const auto& language : preferred) {
    std::string candidate = lower(language);
    std::replace(candidate.begin(), candidate.end(), '_', '-');
    while (!candidate.empty()) {
      for (std::size_t i = 0; i < supported.size(); ++i) {
        if (lower(supported[i]) == candidate) return i;
      }
      const auto dash = candidate.rfind('-');
      candidate.resize(dash == std::string::npos ? 0 : dash);
    }
  }
  return std::nullopt;
}

std::vector<std::string> system_preferred_languages(const ProcessEnvironment& env) {
  std::vector<std::string> out;
  const auto add = [&](std::string_view locale) {
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (!locale.empty()) out.emplace_back(locale);
  };
  if (auto list = env.non_empty("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      add(rest.substr(0, colon));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto locale = env.non_empty(name)) {
      add(*locale);
      break;
    }
  }
  return out;
}

bool system_language_is_russian(const ProcessEnvironment& env) {
  static constexpr std::string_view kSupported[] = {"en", "ru"};
  return preferred_language_index(system_preferred_languages(env), kSupported) == 1;
}

bool native_language_is_russian(const std::optional<std::filesystem::path>& data_dir, const ProcessEnvironment& env) {
  const auto preference = data_dir ? read_language_preference(*data_dir) : LanguagePreference::system;
  if (preference == LanguagePreference::en) return false;
  if (preference == LanguagePreference::ru) return true;
  return system_language_is_russian(env);
}

std::string_view localized_text(std::string_view key, bool russian) {
  const Catalogue& catalogue = russian ? catalogues().ru : catalogues().en;
  const auto it = catalogue.find(key);
  return it == catalogue.end() ? kProductName : std::string_view(it->second);
}

std::string native_text(std::string_view key, const std::optional<std::filesystem::path>& data_dir,
                        const ProcessEnvironment& env) {
  return std::string(localized_text(key, native_language_is_russian(data_dir, env)));
}

std::size_t native_catalogue_size(bool russian) {
  return (russian ? catalogues().ru : catalogues().en).size();
}

}  // namespace velk::native
