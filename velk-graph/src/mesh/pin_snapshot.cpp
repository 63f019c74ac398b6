#include "velk-graph/src/mesh/pin_snapshot.h"

#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "velk-graph/src/mesh/mesh_digests.h"
#include "velk-graph/src/mesh/untrusted_json.h"
#include "velk-graph/src/storage/uuid.h"

namespace velk::graph {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kSnapshotMaxBytes = 65536;

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

template <std::size_t N>
bool key_member(const Json& object, const char* name, std::array<std::uint8_t, N>& out) {
  const auto text = text_member(object, name);
  if (!text) return false;
  const auto bytes = decode_base64url_exact(*text, N);
  if (!bytes) return false;
  std::memcpy(out.data(), bytes->data(), N);
  return true;
}

bool verify_ed25519(const std::array<std::uint8_t, 32>& public_key, const std::array<std::uint8_t, 64>& signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

std::optional<std::string> decode_base64url_exact(std::string_view text, std::size_t size) {
  if (text.size() != (size * 4 + 2) / 3) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  // The bits left over must be zero, so that one byte string has one text.
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  if (out.size() != size) return std::nullopt;
  return out;
}

std::optional<std::array<std::uint8_t, 16>> parse_uuid_text(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[next++] = static_cast<std::uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return bytes;
}

StoreResult<PeerIdentity> decode_pin_snapshot(std::string_view snapshot_text) {
  const auto parsed = parse_untrusted_json(snapshot_text, kSnapshotMaxBytes);
  if (!parsed || !parsed->is_object()) return fail(StoreErrorKind::malformed_json);
  const Json& doc = *parsed;
  const Json* peer = member(doc, "peer");
  if (peer == nullptr || !peer->is_object()) return fail(StoreErrorKind::malformed_json);
  PeerIdentity identity;
  const auto account = text_member(*peer, "account_id");
  const auto account_uuid = account ? parse_uuid_text(*account) : std::nullopt;
  if (!account_uuid) return fail(StoreErrorKind::malformed_json);
  identity.account_uuid = *account_uuid;
  identity.account_id = format_uuid(*account_uuid);

  const Json* device = member(*peer, "device");
  if (device == nullptr || device->is_null()) return fail(StoreErrorKind::invalid_selection);
  const auto device_text = text_member(*device, "device_id");
  const auto device_uuid = device_text ? parse_uuid_text(*device_text) : std::nullopt;
  if (!device_uuid) return fail(StoreErrorKind::malformed_json);
  identity.device_id = format_uuid(*device_uuid);
  if (!key_member(*device, "device_public_key", identity.device_ed25519)) return fail(StoreErrorKind::malformed_json);

  const Json* bundle = member(*device, "bundle");
  if (bundle == nullptr || bundle->is_null()) return fail(StoreErrorKind::invalid_selection);
  std::array<std::uint8_t, 64> signature{};
  if (!key_member(*bundle, "ik_pub", identity.ik_pub) || !key_member(*bundle, "signature", signature))
    return fail(StoreErrorKind::malformed_json);
  const Json* version = member(*bundle, "bundle_version");
  const Json* created = member(*bundle, "created_at");
  if (version == nullptr || !version->is_number_integer() || created == nullptr || !created->is_number_integer())
    return fail(StoreErrorKind::malformed_json);
  const auto version_value = version->get<std::int64_t>();
  const auto created_value = created->get<std::int64_t>();
  // The bounds of the binding text: ids other than the nil UUID, a version
  // of 1 to 2^31 - 1, a time not before the epoch.
  constexpr std::array<std::uint8_t, 16> kNilUuid{};
  if (identity.account_uuid == kNilUuid || *device_uuid == kNilUuid) return fail(StoreErrorKind::invalid_selection);
  if (version_value < 1 || version_value > std::numeric_limits<std::int32_t>::max() || created_value < 0)
    return fail(StoreErrorKind::invalid_selection);
  identity.bundle_version = static_cast<std::uint32_t>(version_value);
  identity.bundle_created_at = created_value;

  if (!verify_ed25519(identity.device_ed25519, signature, bundle_binding_message(identity)))
    return fail(StoreErrorKind::invalid_selection);
  return identity;
}

std::string bundle_binding_message(const PeerIdentity& identity) {
  const std::string key(reinterpret_cast<const char*>(identity.ik_pub.data()), identity.ik_pub.size());
  return "QRV-MESH-KEY-V1\nbundle\n" + identity.account_id + "\n" + identity.device_id + "\n" +
         base64url_unpadded(key) + "\n" + std::to_string(identity.bundle_version) + "\n" +
         std::to_string(identity.bundle_created_at);
}

SafetyNumberParty safety_party_of(const PeerIdentity& identity) {
  return SafetyNumberParty{identity.device_ed25519, identity.ik_pub, identity.account_uuid};
}

StoreResult<std::string> encode_pin_record(const PeerIdentity& identity) {
  nlohmann::ordered_json pin = nlohmann::ordered_json::object();
  pin["account_id"] = identity.account_id;
  pin["device_id"] = identity.device_id;
  pin["device_ed25519"] = identity.device_ed25519;
  pin["bundle_version"] = identity.bundle_version;
  pin["ik_pub"] = identity.ik_pub;
  try {
    return pin.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(StoreErrorKind::malformed_json);
  }
}

}  // namespace velk::graph
