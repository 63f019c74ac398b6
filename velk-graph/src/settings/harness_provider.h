#pragma once
// The owner's agent command-line tools that can run model tasks as "harness"
// providers, and the texts their rows are keyed by.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velk::graph {

enum class HarnessProvider : std::uint8_t {
  claude_code = 0,
  codex = 1,
};

// Every provider, in the order lists of providers use.
inline constexpr std::array<HarnessProvider, 2> kHarnessProviders = {HarnessProvider::claude_code,
                                                                     HarnessProvider::codex};

// The row key.
constexpr std::string_view harness_provider_text(HarnessProvider provider) {
  return provider == HarnessProvider::claude_code ? "claude_code" : "codex";
}

constexpr std::optional<HarnessProvider> harness_provider_from_text(std::string_view text) {
  for (auto provider : kHarnessProviders) {
    if (harness_provider_text(provider) == text) return provider;
  }
  return std::nullopt;
}

// The model a provider uses until the owner picks another.
constexpr std::string_view harness_default_model(HarnessProvider provider) {
  return provider == HarnessProvider::claude_code ? "claude-sonnet-5-5" : "gpt-5.6-luna";
}

}  // namespace velk::graph
