#pragma once
// Reading an answer record of the peer protocol back from its stored text,
// the protocol's check of an answer before it may be sent, its stored text
// form, and the fields of a contact answer.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/mesh/reply_answer.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// Stored answer texts are small; anything larger, or nested deeper than 64
// levels, is refused before it is parsed.
inline constexpr std::size_t kAnswerRecordMaxBytes = 65536;

// The answer record, tagged by "outcome" (at any position). Anonymous and
// contact answers refuse members they do not declare; "no_match" and
// "declined" ignore other members. A null optional member reads as absent.
// Anything else that does not read as an answer: "malformed_json".
StoreResult<Answer> decode_approved_answer(std::string_view text);

// The protocol's check of an answer this version may send: "no_match" and
// "declined" pass; an anonymous text must be non-blank, at most 600
// characters once trimmed, and hold no link; a contact answer is not sent
// by this version and is refused.
std::expected<void, ProtocolError> check_answer(const Answer& answer);

// The stored text form of an approved answer: the protocol's writer form,
// "outcome" first.
StoreResult<std::string> encode_answer(const Answer& answer);

// One field of a contact answer by its card field name ("name" always has a
// value); absent for an unset optional field or a name that is no card
// field.
std::optional<std::string> contact_field_value(const ReplyContact& contact, std::string_view field);

}  // namespace velk::graph
