#pragma once
// Fixed encodings and digests of circle and mesh records. Stored rows and the
// owner's confirmations are compared against these byte for byte, so every
// text here is compact JSON with a fixed member order.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/store_error.h"
#include "velk-graph/src/storage/uuid.h"

namespace velk::graph {

// A 128-bit UUID; its text is the 36-character lowercase hyphenated form.
using Uuid128 = UuidBytes;  // format_uuid is in storage/uuid.h
bool is_nil_uuid(const Uuid128& id);

// The structured part of a trusted-contact question draft.
struct QuestionDraftFields {
  std::string type{};
  std::optional<std::string> company{};
  std::optional<std::string> role{};
  std::optional<std::string> region{};
  std::optional<std::string> topic{};
  std::string purpose{};
  std::optional<std::string> note{};
};

inline constexpr std::size_t kQuestionDraftFieldsMaxBytes = 65536;

// {"type":..,"company":..,"role":..,"region":..,"topic":..,"purpose":..,"note":..}
// with absent members left out. Over 65,536 bytes is "record_limit"; text
// that cannot be written as JSON (not UTF-8) is "invalid_selection".
StoreResult<std::string> encode_question_draft_fields(const QuestionDraftFields& fields);

// A JSON array of strings; anything else is "invalid_selection".
StoreResult<std::vector<std::string>> parse_text_list(std::string_view text);

// One finished item the owner confirmed to clear: its key and the text that
// describes its state when the preview was shown.
struct ClearItemKey {
  std::string kind;
  std::string id;
};
struct ClearCompletedItem {
  ClearItemKey key;
  std::string state_signature;
};

// Binds the confirmed list: SHA-256 over "mesh-clear-completed-v1", a zero
// byte and [[{"kind":..,"id":..},"signature"],...], as unpadded URL-safe
// base64 (43 characters). Text that is not UTF-8 is "malformed_json".
StoreResult<std::string> clear_completed_token(const std::vector<ClearCompletedItem>& items);

enum class CircleActor : std::uint8_t { owner, external_mcp, in_app };
std::string_view circle_actor_text(CircleActor actor);

struct CircleCancelRequest {
  std::optional<Uuid128> origin_operation_id;
  Uuid128 operation_id{};
  Uuid128 task_id{};
  Uuid128 intent_id{};
  CircleActor actor = CircleActor::owner;
  bool owner_confirmed = false;
  std::int64_t created_at = 0;
  std::int64_t grant_revision = 0;
};

// The stored authority of the operation: "owner" when confirmed, else "auto".
std::string_view circle_cancel_authority(const CircleCancelRequest& request);

// {"kind":"cancel_task","task_id":..,"intent_id":..,"origin_operation_id":..|null}
std::string cancel_task_payload_json(const CircleCancelRequest& request);

// SHA-256 (lowercase hex) of ["circle-cancel-v2","<operation id>",<payload>].
StoreResult<std::string> circle_cancel_digest(const CircleCancelRequest& request);

// The owner's decision on a recipient's offer.
struct OfferDecision {
  std::string offer_id{};
  std::string text{};
  std::string next_step{};
  bool third_party_consent = false;
};

// The peer protocol's validity check of an owner decision, supplied by the
// protocol layer: true when the decision may be sent.
using OwnerDecisionCheck = std::function<bool(const OfferDecision&)>;

// SHA-256 (lowercase hex) of the canonical JSON (members in ascending key
// order) {"kind":"offer","next_step":..,"offer_id":..,"text":..,
// "third_party_consent":"owner_recorded"|"not_requested"}. A decision the
// check refuses, or one that cannot be written as JSON, is "invalid_selection".
StoreResult<std::string> offer_decision_digest(const OfferDecision& decision, const OwnerDecisionCheck& check);

// The `stage` column of `mesh_key_operation`; the numbers are the order of
// the stages.
enum class MeshKeyStage : std::uint8_t { pending = 0, retry = 1, keychain_committed = 2, committed = 3, deleted = 4 };
std::string_view mesh_key_stage_text(MeshKeyStage stage);
// Exact match of a stage text; anything else is "invalid_selection".
StoreResult<MeshKeyStage> parse_mesh_key_stage(std::string_view text);

// Unpadded URL-safe base64.
std::string base64url_unpadded(std::string_view bytes);

}  // namespace velk::graph
