#include "identity-resolution/src/resolver/display_name.h"

#include "identity-resolution/src/names/name_keys.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace velk::identity {
namespace {

constexpr std::string_view kDisplayName = "display_name";
constexpr std::string_view kGivenName = "given_name";
constexpr std::string_view kFamilyName = "family_name";
constexpr std::string_view kOwnerProvenance = "owner";

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

bool is_name(std::string_view value) { return exact_name_key(value).has_value(); }

int label_tier(std::string_view platform, std::string_view strength) {
  if (platform == "address_book") return 0;
  return strength == "stable" ? 1 : 2;
}

}  // namespace

bool is_owner_display_name(const DisplayNameAttribute& attribute) {
  return attribute.field == kDisplayName && attribute.provenance == kOwnerProvenance && is_name(attribute.value);
}

bool is_source_display_name(const DisplayNameAttribute& attribute) {
  return attribute.field == kDisplayName && attribute.provenance != kOwnerProvenance && is_name(attribute.value);
}

std::vector<DisplayNameAttribute> display_name_candidates(std::span<const DisplayNameAttribute> attributes) {
  std::vector<DisplayNameAttribute> candidates;
  std::set<std::pair<std::int64_t, std::string_view>> with_display_name;
  struct Parts {
    const DisplayNameAttribute* given = nullptr;
    const DisplayNameAttribute* family = nullptr;
  };
  std::map<std::pair<std::int64_t, std::string_view>, Parts> parts;
  for (const auto& a : attributes) {
    if (a.field == kDisplayName) {
      candidates.push_back(a);
      with_display_name.emplace(a.identity_id, a.provenance);
    } else if (a.field == kGivenName) {
      parts[{a.identity_id, a.provenance}].given = &a;  // a later one replaces an earlier one
    } else if (a.field == kFamilyName) {
      parts[{a.identity_id, a.provenance}].family = &a;
    }
  }
  for (const auto& [group, p] : parts) {
    if (with_display_name.contains(group)) continue;
    const std::string joined = (p.given ? p.given->value : std::string()) + " " +
                               (p.family ? p.family->value : std::string());
    const std::string_view composed = trim(joined);
    if (composed.empty()) continue;
    DisplayNameAttribute candidate = p.given ? *p.given : *p.family;
    candidate.field = std::string(kDisplayName);
    candidate.value = std::string(composed);
    if (p.given && p.family) {
      candidate.attribute_id = std::max(p.given->attribute_id, p.family->attribute_id);
      candidate.as_of = std::max(p.given->as_of.value_or(0), p.family->as_of.value_or(0));
    }
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

std::optional<DisplayNameChoice> owner_display_name(std::span<const DisplayNameAttribute> candidates,
                                                    const std::map<std::string, std::int64_t>& owner_choices) {
  if (auto chosen = owner_choices.find(std::string(kDisplayName)); chosen != owner_choices.end()) {
    for (const auto& c : candidates) {
      if (c.attribute_id == chosen->second && c.provenance == kOwnerProvenance) return DisplayNameChoice{c.value, false};
    }
  }
  std::set<std::string_view> owner_names;
  for (const auto& c : candidates) {
    if (is_owner_display_name(c)) owner_names.insert(c.value);
  }
  if (owner_names.size() == 1) return DisplayNameChoice{std::string(*owner_names.begin()), false};
  if (owner_names.size() > 1) return DisplayNameChoice{std::string(kNameNeedsConfirmationText), true};
  return std::nullopt;
}

std::vector<DisplayNameAttribute> ranked_source_names(
    std::span<const DisplayNameAttribute> candidates,
    const std::unordered_map<std::int64_t, std::int64_t>& message_counts) {
  std::vector<DisplayNameAttribute> sources;
  for (const auto& c : candidates) {
    if (is_source_display_name(c)) sources.push_back(c);
  }
  auto rank = [&](const DisplayNameAttribute& a) {
    std::int64_t count = 0;
    if (a.strength == "stable") {
      if (auto it = message_counts.find(a.identity_id); it != message_counts.end()) count = it->second;
    }
    // Ascending tuple: negate what sorts descending.
    return std::make_tuple(label_tier(a.platform, a.strength), -count, -a.as_of.value_or(0), -a.attribute_id);
  };
  std::stable_sort(sources.begin(), sources.end(),
                   [&](const DisplayNameAttribute& a, const DisplayNameAttribute& b) { return rank(a) < rank(b); });
  return sources;
}

std::optional<std::string> first_label_name(std::vector<IdentityLabel> labels) {
  std::erase_if(labels, [](const IdentityLabel& l) { return l.platform == "manual" || !l.label; });
  std::stable_sort(labels.begin(), labels.end(), [](const IdentityLabel& a, const IdentityLabel& b) {
    return std::make_tuple(label_tier(a.platform, a.strength), a.identity_id) <
           std::make_tuple(label_tier(b.platform, b.strength), b.identity_id);
  });
  for (auto& l : labels) {
    if (is_name(*l.label)) return std::move(*l.label);
  }
  return std::nullopt;
}

std::vector<std::pair<std::int64_t, std::string>> drop_label_names(
    std::vector<std::pair<std::int64_t, std::string>> names,
    const std::unordered_map<std::int64_t, std::optional<std::string>>& labels) {
  std::erase_if(names, [&](const std::pair<std::int64_t, std::string>& entry) {
    auto it = labels.find(entry.first);
    if (it == labels.end() || !it->second) return false;
    const auto key = exact_name_key(*it->second);
    return key && *key == entry.second;
  });
  return names;
}

}  // namespace velk::identity
