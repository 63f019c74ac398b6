#include "velk-graph/src/mesh/mesh_digests.h"

#include <openssl/sha.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "velk-graph/src/storage/mesh_scope.h"

namespace velk::graph {
namespace {

using OrderedJson = nlohmann::ordered_json;

constexpr std::size_t kMaxJsonDepth = 64;

// Writes a JSON value compactly; text that is not UTF-8 cannot be written.
template <class Json>
std::optional<std::string> dump_compact(const Json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

bool is_nil_uuid(const Uuid128& id) {
  for (auto b : id) {
    if (b != 0) return false;
  }
  return true;
}

StoreResult<std::string> encode_question_draft_fields(const QuestionDraftFields& fields) {
  OrderedJson doc = OrderedJson::object();
  doc["type"] = fields.type;
  if (fields.company) doc["company"] = *fields.company;
  if (fields.role) doc["role"] = *fields.role;
  if (fields.region) doc["region"] = *fields.region;
  if (fields.topic) doc["topic"] = *fields.topic;
  doc["purpose"] = fields.purpose;
  if (fields.note) doc["note"] = *fields.note;
  auto text = dump_compact(doc);
  if (!text) return fail(StoreErrorKind::invalid_selection);
  if (text->size() > kQuestionDraftFieldsMaxBytes) return fail(StoreErrorKind::record_limit);
  return std::move(*text);
}

StoreResult<std::vector<std::string>> parse_text_list(std::string_view text) {
  nlohmann::json doc;
  try {
    // Stored text is read with a nesting cap before anything looks at it.
    doc = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (static_cast<std::size_t>(depth) > kMaxJsonDepth) throw std::runtime_error("too deep");
      return true;
    });
  } catch (const std::exception&) {
    return fail(StoreErrorKind::invalid_selection);
  }
  if (!doc.is_array()) return fail(StoreErrorKind::invalid_selection);
  std::vector<std::string> out;
  out.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_string()) return fail(StoreErrorKind::invalid_selection);
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string base64url_unpadded(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = at(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    const std::uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

StoreResult<std::string> clear_completed_token(const std::vector<ClearCompletedItem>& items) {
  std::string text = "[";
  bool first = true;
  for (const auto& item : items) {
    OrderedJson key = OrderedJson::object();
    key["kind"] = item.key.kind;
    key["id"] = item.key.id;
    auto key_text = dump_compact(key);
    auto signature_text = dump_compact(OrderedJson(item.state_signature));
    if (!key_text || !signature_text) return fail(StoreErrorKind::malformed_json);
    if (!first) text.push_back(',');
    first = false;
    text += '[';
    text += *key_text;
    text += ',';
    text += *signature_text;
    text += ']';
  }
  text += ']';

  // The tag and its terminating zero byte: 24 bytes.
  static constexpr std::string_view kTag{"mesh-clear-completed-v1\0", 24};
  std::string hashed(kTag);
  hashed += text;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), digest);
  return base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string_view circle_actor_text(CircleActor actor) {
  switch (actor) {
    case CircleActor::owner: return "owner";
    case CircleActor::external_mcp: return "external_mcp";
    case CircleActor::in_app: return "in_app";
  }
  return "owner";
}

std::string_view circle_cancel_authority(const CircleCancelRequest& request) {
  return request.owner_confirmed ? "owner" : "auto";
}

namespace {
OrderedJson cancel_task_payload(const CircleCancelRequest& request) {
  OrderedJson payload = OrderedJson::object();
  payload["kind"] = "cancel_task";
  payload["task_id"] = format_uuid(request.task_id);
  payload["intent_id"] = format_uuid(request.intent_id);
  payload["origin_operation_id"] =
      request.origin_operation_id ? OrderedJson(format_uuid(*request.origin_operation_id)) : OrderedJson(nullptr);
  return payload;
}
}  // namespace

std::string cancel_task_payload_json(const CircleCancelRequest& request) {
  // Only hexadecimal, hyphens and fixed words: always writable.
  return cancel_task_payload(request).dump();
}

StoreResult<std::string> circle_cancel_digest(const CircleCancelRequest& request) {
  OrderedJson doc = OrderedJson::array({"circle-cancel-v2", format_uuid(request.operation_id), cancel_task_payload(request)});
  auto text = dump_compact(doc);
  if (!text) return fail(StoreErrorKind::malformed_json);
  return sha256_hex(*text);
}

StoreResult<std::string> offer_decision_digest(const OfferDecision& decision, const OwnerDecisionCheck& check) {
  if (!check || !check(decision)) return fail(StoreErrorKind::invalid_selection);
  // nlohmann::json keeps object members sorted by key: the canonical form.
  nlohmann::json doc = nlohmann::json::object();
  doc["kind"] = "offer";
  doc["offer_id"] = decision.offer_id;
  doc["text"] = decision.text;
  doc["next_step"] = decision.next_step;
  doc["third_party_consent"] = decision.third_party_consent ? "owner_recorded" : "not_requested";
  auto text = dump_compact(doc);
  if (!text) return fail(StoreErrorKind::invalid_selection);
  return sha256_hex(*text);
}

std::string_view mesh_key_stage_text(MeshKeyStage stage) {
  switch (stage) {
    case MeshKeyStage::pending: return "pending";
    case MeshKeyStage::retry: return "retry";
    case MeshKeyStage::keychain_committed: return "keychain_committed";
    case MeshKeyStage::committed: return "committed";
    case MeshKeyStage::deleted: return "deleted";
  }
  return "pending";
}

StoreResult<MeshKeyStage> parse_mesh_key_stage(std::string_view text) {
  for (auto stage : {MeshKeyStage::pending, MeshKeyStage::retry, MeshKeyStage::keychain_committed,
                     MeshKeyStage::committed, MeshKeyStage::deleted}) {
    if (mesh_key_stage_text(stage) == text) return stage;
  }
  return fail(StoreErrorKind::invalid_selection);
}

}  // namespace velk::graph
