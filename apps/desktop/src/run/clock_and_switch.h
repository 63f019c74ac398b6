#pragma once
// The wall clock in Unix seconds that stamps stored rows and events, and the
// feature switch fixed when the application is built.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace velk::desktop {

// Whole seconds since 1970-01-01T00:00:00Z; 0 for a clock set earlier.
std::int64_t now_unix_seconds();
std::int64_t unix_seconds_of(std::chrono::system_clock::time_point time);

// The build's switch text ("1" in this build).
inline constexpr std::string_view kBakedSwitchText = "1";

// On when the text, trimmed of white space and lower-cased, is "true", "yes" or "1".
bool switch_text_enabled(std::string_view text);
bool baked_switch_enabled();

}  // namespace velk::desktop
