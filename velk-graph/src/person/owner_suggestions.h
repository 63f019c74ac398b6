#pragma once
// The owner's answers to suggestions about a person (a sphere, a rating, a
// note signal) and to the recommendation to add the person to a circle. Each
// answer is an immutable event on the person's owner card, so it follows the
// card through merges, splits and undos. Each runs in its own immediate
// transaction under the store's writer and replies with the person's
// annotations; any failure writes nothing.
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

enum class SuggestionKind : std::uint8_t { sphere = 0, rating = 1, note_signal = 2 };
enum class SuggestionDecision : std::uint8_t { accept = 0, reject = 1 };

std::string_view suggestion_kind_text(SuggestionKind kind);
std::string_view suggestion_decision_text(SuggestionDecision decision);

// The annotation reader's reply for one person, read inside the write.
using PersonAnnotationsLoader = std::function<StoreResult<nlohmann::json>(Connection&, std::int64_t person_id)>;

// A key outside 1 to 256 characters is refused by the table
// ("database_error").
StoreResult<nlohmann::json> decide_owner_suggestion(const Store& store, std::string_view person_ref,
                                                    SuggestionKind kind, std::string_view key,
                                                    SuggestionDecision decision,
                                                    const PersonAnnotationsLoader& load_annotations);

// Dismissing writes one "dismissed" event on the person's first card;
// clearing writes a "clear" event on every card of the person.
StoreResult<nlohmann::json> set_circle_recommendation(const Store& store, std::string_view person_ref, bool dismiss,
                                                      const PersonAnnotationsLoader& load_annotations);

}  // namespace velk::graph
