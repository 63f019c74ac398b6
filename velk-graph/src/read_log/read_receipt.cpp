#include "velk-graph/src/read_log/read_receipt.h"

#include <openssl/crypto.h>

#include "velk-graph/src/storage/store.h"

namespace velk::graph {
namespace {

constexpr std::string_view kAuditSecretContext = "velk 2026 agent audit secret v1";
constexpr std::string_view kGrantGenerationContext = "velk 2026 contact grant generation v1";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

AgentAuditSecret::~AgentAuditSecret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

AgentAuditSecret agent_audit_secret(const Store& store) {
  AgentAuditSecret secret;
  const auto text = store.key_record().key_text.view();
  blake3_derive_key_into(kAuditSecretContext,
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), secret.bytes);
  return secret;
}

Blake3Out read_receipt_digest(const ReadLogLine& line, std::span<const std::uint8_t> key_material,
                              std::string_view epoch) {
  ReadLogLine unsealed = line;
  unsealed.generation.reset();
  std::string input(epoch);
  input.push_back('\0');
  input += read_log_line_json(unsealed);
  Blake3Key key{};
  blake3_derive_key_into(kReadReceiptContext, key_material, key);
  const auto digest = blake3_keyed_hash(key, input);
  OPENSSL_cleanse(key.data(), key.size());
  return digest;
}

void compute_read_receipt_id(ReadLogLine& line, std::span<const std::uint8_t> key_material, std::string_view epoch) {
  line.generation.reset();
  line.generation = blake3_out_hex(read_receipt_digest(line, key_material, epoch));
}

std::string contact_grant_generation(std::span<const std::uint8_t> key_material, std::string_view epoch) {
  Blake3Key key{};
  blake3_derive_key_into(kGrantGenerationContext, key_material, key);
  const auto digest = blake3_keyed_hash(key, epoch);
  OPENSSL_cleanse(key.data(), key.size());
  return blake3_out_hex(digest);
}

bool verify_read_receipt(const ReadLogLine& line, std::span<const std::uint8_t> key_material, std::string_view epoch) {
  if (!line.generation || line.generation->size() != 64) return false;
  Blake3Out stored{};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const int high = hex_value((*line.generation)[2 * i]);
    const int low = hex_value((*line.generation)[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    stored[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  const auto expected = read_receipt_digest(line, key_material, epoch);
  return CRYPTO_memcmp(stored.data(), expected.data(), stored.size()) == 0;
}

}  // namespace velk::graph
