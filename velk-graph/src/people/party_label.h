#pragma once
// The label shown for a party of a conversation when the stored one says
// nothing useful (blank, or a bare "@handle").
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::graph {

enum class PartyKind : std::uint8_t { owner, contact, group };

// `label` itself unless, after trimming, it is empty or a bare handle (it
// starts with "@" and holds no white space); then "Owner", "Group" or
// "Contact" by kind.
std::string fallback_party_label(std::string_view label, PartyKind kind);

}  // namespace velk::graph
