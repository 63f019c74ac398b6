#pragma once

// The one name shown for a person, picked from what its identities reported,
// what the owner typed or chose, the identities' labels and the owner card's
// label, with a flag when the owner should confirm it. The same name keys as
// the resolver's name rules decide which texts count as names.
//
// The store reads the rule needs (message counts, identity labels, the owner
// card's label) are handed in as callbacks, so this stays free of any store;
// a failing read ends the choice with the read's error and no name.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velk::identity {

inline constexpr std::string_view kNoNameText = "Без имени";
inline constexpr std::string_view kNameNeedsConfirmationText = "Имя требует подтверждения";

// One attribute observation of one of the person's identities.
struct DisplayNameAttribute {
  std::int64_t attribute_id = 0;
  std::int64_t identity_id = 0;
  std::string identity_public_id;
  std::string platform;
  std::string strength;  // "stable", "handle", "scoped"
  std::string field;     // "display_name", "given_name", "family_name", ...
  std::string value;
  std::string provenance;  // "owner" for what the owner typed
  std::optional<std::int64_t> as_of;
  bool operator==(const DisplayNameAttribute&) const = default;
};

struct DisplayNameChoice {
  std::string name;
  bool needs_confirmation = false;
  bool operator==(const DisplayNameChoice&) const = default;
};

// A label of one of the person's identities.
struct IdentityLabel {
  std::int64_t identity_id = 0;
  std::string platform;
  std::string strength;
  std::optional<std::string> label;
};

bool is_owner_display_name(const DisplayNameAttribute& attribute);
bool is_source_display_name(const DisplayNameAttribute& attribute);

// The "display_name" attributes in the given order, followed by one composed
// from given and family name for each (identity, provenance) that reported
// parts but no display name.
std::vector<DisplayNameAttribute> display_name_candidates(std::span<const DisplayNameAttribute> attributes);

// What the owner typed: the chosen owner attribute, else the one typed name,
// else the needs-confirmation text when several differ; nothing when the
// owner typed no name.
std::optional<DisplayNameChoice> owner_display_name(std::span<const DisplayNameAttribute> candidates,
                                                    const std::map<std::string, std::int64_t>& owner_choices);

// The source names in preference order: address-book identities first, then
// stable identities, then the rest; then more messages, newer, larger id.
std::vector<DisplayNameAttribute> ranked_source_names(
    std::span<const DisplayNameAttribute> candidates,
    const std::unordered_map<std::int64_t, std::int64_t>& message_counts);

// The first label, address-book identities first, then stable ones, then by
// identity id, that is a name; "manual" identities do not count.
std::optional<std::string> first_label_name(std::vector<IdentityLabel> labels);

// Removes, keeping the order of the rest, every (identity id, name key) whose
// key equals the exact name key of that identity's label.
std::vector<std::pair<std::int64_t, std::string>> drop_label_names(
    std::vector<std::pair<std::int64_t, std::string>> names,
    const std::unordered_map<std::int64_t, std::optional<std::string>>& labels);

template <class Error>
struct DisplayNameReads {
  // Direct-message aggregate count plus authored messages of one identity.
  std::function<std::expected<std::int64_t, Error>(std::int64_t identity_id)> message_count;
  std::function<std::expected<std::vector<IdentityLabel>, Error>()> identity_labels;
  // The label snapshot of the owner card's newest live binding to the person.
  std::function<std::expected<std::optional<std::string>, Error>()> owner_card_label;
};

template <class Error>
std::expected<DisplayNameChoice, Error> person_display_name(std::span<const DisplayNameAttribute> attributes,
                                                            const std::map<std::string, std::int64_t>& owner_choices,
                                                            const DisplayNameReads<Error>& reads) {
  const std::vector<DisplayNameAttribute> candidates = display_name_candidates(attributes);
  if (auto owner = owner_display_name(candidates, owner_choices)) return *owner;

  std::unordered_map<std::int64_t, std::int64_t> counts;
  for (const auto& c : candidates) {
    if (!is_source_display_name(c) || c.strength != "stable" || counts.contains(c.identity_id)) continue;
    auto count = reads.message_count(c.identity_id);
    if (!count) return std::unexpected(count.error());
    counts.emplace(c.identity_id, *count);
  }
  const auto sources = ranked_source_names(candidates, counts);
  if (!sources.empty()) return DisplayNameChoice{sources.front().value, false};

  auto labels = reads.identity_labels();
  if (!labels) return std::unexpected(labels.error());
  if (auto label = first_label_name(std::move(*labels))) return DisplayNameChoice{std::move(*label), false};

  auto card = reads.owner_card_label();
  if (!card) return std::unexpected(card.error());
  if (*card) return DisplayNameChoice{std::move(**card), false};
  return DisplayNameChoice{std::string(kNoNameText), false};
}

}  // namespace velk::identity
