#include "velk-graph/src/person/owner_suggestions.h"

#include <array>

#include "velk-graph/src/annotations/owner_events.h"
#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/uuid_v7.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

// Resolves the contact, makes sure of its card, runs `write` with the card
// and closes with the refresh and the reply, all in one write.
template <class Write>
StoreResult<nlohmann::json> annotate_contact(const Store& store, std::string_view person_ref,
                                             const PersonAnnotationsLoader& load_annotations, Write&& write) {
  if (!load_annotations) return fail(StoreErrorKind::internal_error);
  return store_write(store, WriteOptions{}, [&](Connection& connection) -> StoreResult<nlohmann::json> {
    auto person = parse_contact_public_id(connection, person_ref);
    if (!person) return fail(person.error());
    auto card = ensure_owner_hiding_card(connection, *person);
    if (!card) return fail(card.error());
    if (auto s = write(connection, *person, *card); !s) return fail(s.error());
    if (auto s = refresh_person_after_annotation(connection, *person); !s) return fail(s.error());
    return load_annotations(connection, *person);
  });
}

}  // namespace

std::string_view suggestion_kind_text(SuggestionKind kind) {
  constexpr std::array<std::string_view, 3> kTexts = {"sphere", "rating", "note_signal"};
  return kTexts[static_cast<std::size_t>(kind)];
}

std::string_view suggestion_decision_text(SuggestionDecision decision) {
  return decision == SuggestionDecision::accept ? "accept" : "reject";
}

StoreResult<nlohmann::json> decide_owner_suggestion(const Store& store, std::string_view person_ref,
                                                    SuggestionKind kind, std::string_view key,
                                                    SuggestionDecision decision,
                                                    const PersonAnnotationsLoader& load_annotations) {
  return annotate_contact(store, person_ref, load_annotations,
                          [&](Connection& connection, std::int64_t, std::int64_t card) -> StoreStatus {
                            auto public_id = new_uuid_v7();
                            if (!public_id) return fail(public_id.error());
                            return connection.execute(
                                "INSERT INTO owner_suggestion_decision( public_id, card_identity_id, kind, key, "
                                "decision, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                *public_id, card, suggestion_kind_text(kind), key,
                                suggestion_decision_text(decision), unix_now_secs());
                          });
}

StoreResult<nlohmann::json> set_circle_recommendation(const Store& store, std::string_view person_ref, bool dismiss,
                                                      const PersonAnnotationsLoader& load_annotations) {
  return annotate_contact(
      store, person_ref, load_annotations,
      [&](Connection& connection, std::int64_t person, std::int64_t card) -> StoreStatus {
        auto time = next_card_event_time(connection, OwnerEventTable::label, person, unix_now_secs());
        if (!time) return fail(time.error());
        OwnerLabelEvent event{card, "circle_recommendation", std::nullopt, std::nullopt, "clear", "owner", *time};
        if (dismiss) {
          event.value = "dismissed";
          event.op = "set";
          return record_owner_label_event(connection, event);
        }
        auto cards = find_person_manual_card(connection, person);
        if (!cards) return fail(cards.error());
        for (const std::int64_t each : *cards) {
          event.card_identity_id = each;
          if (auto s = record_owner_label_event(connection, event); !s) return s;
        }
        return {};
      });
}

}  // namespace velk::graph
