#pragma once
// The store-side rules behind the owner's answers to a trusted contact's
// question: which fields a contact card may carry, how a card is gathered
// from the graph, how the owner's field choice is read, when a draft is the
// untouched prepared default, and the reads of reply intents and received
// answers.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

struct ContactCardFieldLimit {
  std::string_view name;
  std::size_t max_length;  // in Unicode scalar values
};

// The card fields in their fixed order.
inline constexpr ContactCardFieldLimit kContactCardFields[] = {
    {"name", 120}, {"role", 120},      {"organization", 120}, {"telegram", 64},
    {"phone", 32}, {"email", 254},     {"profile_url", 300},
};

// True when `field` is a card field and `value` is not blank after trimming
// and its untrimmed length is within the field's limit.
bool contact_field_fits(std::string_view field, std::string_view value);

// The owner's field choice: a JSON array of 1 to 7 distinct card field names
// holding "name". Not a JSON array of strings: "invalid_selection"; any
// other breach: "merge_conflict".
StoreResult<std::vector<std::string>> parse_selected_field_mask(std::string_view text);

struct ReplyContactCard {
  std::string tier;
  std::map<std::string, std::string> fields;  // card field name -> value
  bool operator==(const ReplyContactCard&) const = default;
};

// The card of an active, visible contact with a profile; absent otherwise.
// A person who may not be shown as a contact gets the tier alone.
StoreResult<std::optional<ReplyContactCard>> load_reply_contact_card(Connection& connection,
                                                                     std::string_view person_public_id);

// The first object of `candidates` whose "person_ref" member is a string
// equal to `person_ref`.
std::optional<nlohmann::json> find_candidate_by_person_ref(const nlohmann::json& candidates,
                                                           std::string_view person_ref);

// True exactly for the untouched prepared default of a search reply.
bool is_pristine_prepared_draft(std::string_view editor_mode, std::string_view reply_origin,
                                const std::optional<std::string>& bound_source_revision,
                                const std::optional<std::string>& selected_person_ref,
                                std::string_view selected_field_mask);

struct ReplyIntentRow {
  std::string intent_id;
  std::string ticket_id;
  std::int64_t draft_revision = 0;
  std::string message_id;
  std::string reply_origin;
  std::optional<std::string> source_revision;
  std::string field_mask;
  std::int64_t approved_at = 0;
  std::string state;
  std::optional<std::int64_t> first_attempt_at;
  std::optional<std::string> outbox_message_id;
  std::optional<std::string> approved_answer_json;
  bool operator==(const ReplyIntentRow&) const = default;
};

// The ticket's reply intent that is not cancelled; absent when none.
StoreResult<std::optional<ReplyIntentRow>> load_active_reply_intent(const Store& store, const MeshScope& scope,
                                                                    std::string_view ticket_id);

struct ReceivedAnswerRow {
  std::string ticket_id;
  std::string outcome;
  std::string fields_json;
  std::int64_t received_at = 0;
  std::optional<std::int64_t> viewed_at;
  std::optional<std::int64_t> helpful_at;
  bool operator==(const ReceivedAnswerRow&) const = default;
};

inline constexpr std::size_t kMaxReceivedAnswerTickets = 10'000;
inline constexpr std::size_t kReceivedAnswerChunk = 500;

// The answers received for the given tickets, read in one transaction in
// chunks of at most 500 ids. More than 10,000 ids or an id that is not
// printable: "invalid_selection" before the store is touched.
StoreResult<std::map<std::string, ReceivedAnswerRow>> load_received_answers(
    const Store& store, const MeshScope& scope, const std::vector<std::string>& ticket_ids);

// The search revision a prepared reply was bound to.
struct MeshSearchRevisionV1 {
  std::string workspace_generation;
  std::int64_t source_change_seq = 0;
  std::int64_t profile_source_seq = 0;
  std::int64_t card_version = 0;
  std::int64_t identity_revision = 0;
  std::int64_t profile_revision = 0;
  bool operator==(const MeshSearchRevisionV1&) const = default;
};

// The stored record decoded; absent text, or text that does not decode as
// the record (every member present with its type), gives absent.
std::optional<MeshSearchRevisionV1> decode_search_revision(const std::optional<std::string>& text);

// The statement that reads one chunk of `count` ticket ids (placeholders ?4
// upward).
std::string received_answers_chunk_sql(std::size_t count);

}  // namespace velk::graph
