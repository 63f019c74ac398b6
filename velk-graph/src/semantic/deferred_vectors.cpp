#include "velk-graph/src/semantic/deferred_vectors.h"

#include <openssl/evp.h>

#include <bit>
#include <memory>

#include <nlohmann/json.hpp>

namespace velk::graph::semantic {
namespace {

void put_u64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string json_text(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// A stable rendering of every scope member, by name, in order.
std::string scope_text(const CandidateSqlScope& s) {
  const auto opt = [](const std::optional<std::string>& v) { return v ? json_text(*v) : std::string("null"); };
  const std::pair<std::string_view, std::string> members[] = {
      {"accounts_json", opt(s.accounts_json)},
      {"platforms_json", opt(s.platforms_json)},
      {"excluded_people_json", opt(s.excluded_people_json)},
      {"anchor_person", s.anchor_person ? std::to_string(*s.anchor_person) : std::string("null")},
      {"require_person", s.require_person ? "1" : "0"},
      {"author_people_json", opt(s.author_people_json)},
      {"person_driven", s.person_driven ? "1" : "0"},
      {"author_people_count", std::to_string(s.author_people_count)},
      {"people_revisions", s.people_revisions ? "1" : "0"},
      {"defer_snippets", s.defer_snippets ? "1" : "0"},
      {"deferral_seed", opt(s.deferral_seed)},
  };
  std::string out;
  for (const auto& [name, value] : members) {
    out.append(name);
    out.push_back('=');
    out.append(value);
    out.push_back(';');
  }
  return out;
}

}  // namespace

std::uint64_t probe_deferred_vectors(DeferredVectorsState& state, std::string_view generation_key) {
  std::lock_guard lock(state.mutex);
  if (state.in_flight_key && *state.in_flight_key == generation_key) return 1;
  if (!state.has_resident) return 0;
  if (!state.recorded_key || *state.recorded_key != generation_key ||
      state.recorded_for_identity != state.resident_identity) {
    return 2;
  }
  return 3 + state.resident_count;
}

void request_deferred_vectors_refresh(DeferredVectorsState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.refresh_requested = true;
  }
  state.wake.notify_all();
}

std::string deferred_filter_json(const DeferredEvidenceFilter& f) {
  std::string out = "{";
  const auto member = [&](std::string_view name, const std::string& value) {
    if (out.size() > 1) out += ",";
    out += json_text(std::string(name)) + ":" + value;
  };
  if (f.author_identity_id) member("authorIdentityId", json_text(*f.author_identity_id));
  if (f.chat_id) member("chatId", json_text(*f.chat_id));
  if (f.conversation_with_person_id) member("conversationWithPersonId", json_text(*f.conversation_with_person_id));
  if (f.person_all) member("searchScope", json_text("person_all"));
  if (f.platform) member("platform", json_text(*f.platform));
  if (f.artifact_id) member("artifactId", json_text(*f.artifact_id));
  if (f.occurred_at_or_after) member("occurredAtOrAfter", std::to_string(*f.occurred_at_or_after));
  if (f.occurred_at_or_before) member("occurredAtOrBefore", std::to_string(*f.occurred_at_or_before));
  return out + "}";
}

StoreResult<std::array<std::uint8_t, 32>> deferred_search_digest(const DeferredSearchRequest& r) {
  std::string data;
  try {
    data.append("deferred-vectors-v1", 19);
    data.push_back('\0');
    data += r.generation_key;
    for (float v : r.query_vector) {
      const auto bits = std::bit_cast<std::uint32_t>(v);
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
    }
    data += deferred_filter_json(r.filter);
    data.push_back(static_cast<char>(r.option_bytes[0]));
    data.push_back(static_cast<char>(r.option_bytes[1]));
    put_u64(data, r.requested);
    if (r.scope.deferral_seed) {
      data.append("seed", 4);
      data.push_back('\0');
      data += *r.scope.deferral_seed;
    } else {
      data.append("scope", 5);
      data.push_back('\0');
      data += scope_text(r.scope);
    }
    data += r.model_identity_a;
    data.push_back('\0');
    data += r.model_identity_b;
  } catch (const nlohmann::json::exception&) {
    // A filter text that is not UTF-8 cannot be written.
    return fail(StoreErrorKind::internal_error);
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    return fail(StoreErrorKind::internal_error);
  }
  return digest;
}

}  // namespace velk::graph::semantic
