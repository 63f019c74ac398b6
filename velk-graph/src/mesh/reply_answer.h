#pragma once
// The answer the owner sends back for a trusted contact's question, its
// free-text check and its canonical document.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

// The peer protocol's refusal of a malformed request.
enum class ProtocolError : std::uint8_t { invalid_request };
std::string_view protocol_error_code(ProtocolError error);

inline constexpr std::size_t kOptionalTextMaxChars = 600;

// An absent text passes; a present one must be UTF-8 of at most 600
// characters and hold no link or contact details (`text_contains_url`).
std::expected<void, ProtocolError> validate_optional_text(const std::optional<std::string>& text);

// The contact card of a contact answer; "name" is always present.
struct ReplyContact {
  std::string name{};
  std::optional<std::string> role{};
  std::optional<std::string> organization{};
  std::optional<std::string> telegram{};
  std::optional<std::string> phone{};
  std::optional<std::string> email{};
  std::optional<std::string> profile_url{};
};

enum class AnswerOutcome : std::uint8_t { answer_anonymous, no_match, answer_contact, declined };
std::string_view answer_outcome_text(AnswerOutcome outcome);

// The answer record, tagged by its outcome: `text` belongs to the anonymous
// outcome, `contact` and `note` to the contact outcome.
struct Answer {
  AnswerOutcome outcome = AnswerOutcome::declined;
  std::string text{};
  ReplyContact contact{};
  std::optional<std::string> note{};
};

// One compact JSON object: {"outcome":..} plus "text" (anonymous) or
// "contact" and "note" (contact); absent optional members are left out.
// Text that cannot be written as JSON is "invalid_selection".
StoreResult<std::string> write_reply_answer_document(const Answer& answer);

}  // namespace velk::graph
