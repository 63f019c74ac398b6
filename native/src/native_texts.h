#pragma once
// Texts the native side shows itself (dialogs, menus, notifications), in the
// language the owner chose, else the best match of the system's preferred
// languages, else English.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "native/src/process_environment.h"

namespace velk::native {

enum class LanguagePreference : std::uint8_t { system, en, ru };

// "preference" of "language-preference.json" in the data directory. A
// missing, unreadable or malformed file, a missing or repeated field or any
// other value: `system`.
LanguagePreference read_language_preference(const std::filesystem::path& data_dir);

// The index of the first supported code that matches the preferred languages
// taken in order: each is lower-cased with "_" read as "-" and shortened by
// its last "-" part until it equals a supported code.
std::optional<std::size_t> preferred_language_index(std::span<const std::string> preferred,
                                                    std::span<const std::string_view> supported);

// The owner's preferred languages as the environment states them: the
// LANGUAGE list, then the first set one of LC_ALL, LC_MESSAGES and LANG
// (encoding and modifier removed).
std::vector<std::string> system_preferred_languages(const ProcessEnvironment& env);

bool system_language_is_russian(const ProcessEnvironment& env);

// Russian when the preference says so or, following the system, when the
// system prefers Russian to English.
bool native_language_is_russian(const std::optional<std::filesystem::path>& data_dir, const ProcessEnvironment& env);

// The text of `key` in the Russian or the English catalogue; "VELK" when the
// key is missing.
std::string_view localized_text(std::string_view key, bool russian);

// `localized_text` in the language chosen anew for this call.
std::string native_text(std::string_view key, const std::optional<std::filesystem::path>& data_dir,
                        const ProcessEnvironment& env);

// The number of keys of each catalogue (for checks).
std::size_t native_catalogue_size(bool russian);

}  // namespace velk::native
