#include "apps/desktop/src/people_search_ipc/search_arguments.h"

#include <cmath>
#include <limits>

namespace velk::desktop::people_search {

const nlohmann::json* FieldReader::value(std::string_view key, bool required) {
  if (error_) return nullptr;
  const auto found = object_.find(key);
  if (found == object_.end() || (!required && found->is_null())) {
    if (required) refuse(key, "missing");
    return nullptr;
  }
  return &*found;
}

void FieldReader::refuse(std::string_view key, std::string_view message) {
  if (!error_) error_ = argument_error(command_, std::string(argument_) + "." + std::string(key), message);
}

std::string FieldReader::text(std::string_view key) {
  const auto* v = value(key, true);
  if (v == nullptr) return {};
  if (!v->is_string()) {
    refuse(key, "expected a text");
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> FieldReader::optional_text(std::string_view key) {
  const auto* v = value(key, false);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) {
    refuse(key, "expected a text or null");
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::uint64_t FieldReader::unsigned_integer(std::string_view key, int bits) {
  const auto* v = value(key, true);
  if (v == nullptr) return 0;
  const std::uint64_t max = bits >= 64 ? std::numeric_limits<std::uint64_t>::max() : (std::uint64_t{1} << bits) - 1;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= max) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(v->get<std::int64_t>()) <= max) {
    return static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  refuse(key, "expected an unsigned integer");
  return 0;
}

std::optional<std::int64_t> FieldReader::optional_signed(std::string_view key) {
  const auto* v = value(key, false);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned() &&
      v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v->get<std::uint64_t>());
  }
  refuse(key, "expected an integer or null");
  return std::nullopt;
}

bool FieldReader::boolean(std::string_view key) {
  const auto* v = value(key, true);
  if (v == nullptr) return false;
  if (!v->is_boolean()) {
    refuse(key, "expected true or false");
    return false;
  }
  return v->get<bool>();
}

std::optional<nlohmann::json> query_object(const nlohmann::json& query, std::initializer_list<std::string_view> keys) {
  if (query.is_object()) return query;
  if (!query.is_array() || query.size() != keys.size()) return std::nullopt;
  nlohmann::json object = nlohmann::json::object();
  std::size_t i = 0;
  for (auto key : keys) object[std::string(key)] = query[i++];
  return object;
}

ReplyJson evidence_hit_json(const graph::evidence::EvidenceMessageRow& row) {
  ReplyJson out = ReplyJson::object();
  out["messagePublicId"] = std::to_string(row.message_id);
  out["chatPublicId"] = row.chat_public_id;
  out["chatLabel"] = row.chat_label;
  if (row.author_public_id) out["authorIdentityId"] = *row.author_public_id;
  if (row.author_label) out["authorLabel"] = *row.author_label;
  out["messageType"] = row.message_type;
  if (row.occurred_at) out["occurredAt"] = *row.occurred_at;
  if (row.content_text) out["contentText"] = *row.content_text;
  out["payloadMetadataJson"] = row.payload_metadata_json;
  out["status"] = row.evidence_status;
  ReplyJson locator = ReplyJson::object();
  locator["artifactId"] = row.artifact_id;
  locator["chatExternalId"] = row.chat_external_id;
  locator["messageExternalId"] = row.message_external_id;
  locator["revisionNo"] = row.revision_no < 0 ? 0 : static_cast<std::uint64_t>(row.revision_no);
  out["locator"] = std::move(locator);
  out["deletedObserved"] = row.deleted_observed;
  return out;
}

}  // namespace velk::desktop::people_search
