#include "apps/desktop/src/run/clock_and_switch.h"

#include <string>

namespace velk::desktop {

std::int64_t unix_seconds_of(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t now_unix_seconds() { return unix_seconds_of(std::chrono::system_clock::now()); }

bool switch_text_enabled(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "true" || lower == "yes" || lower == "1";
}

bool baked_switch_enabled() { return switch_text_enabled(kBakedSwitchText); }

}  // namespace velk::desktop
