#include "agent-mcp/src/token/sealed_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>

#include "velk-graph/src/mesh/mesh_digests.h"
#include "velk-graph/src/mesh/pin_snapshot.h"
#include "velk-graph/src/storage/blake3_helper.h"

namespace velk::agent {
namespace {

// Derivation contexts: fixed texts of this program, one per key.
constexpr std::string_view kNavigationContext = "velk 2026 agent navigation handles, v1";
constexpr std::string_view kCursorContext = "velk 2026 agent cursor encryption, v2";
constexpr std::string_view kEvidenceContext = "velk 2026 agent evidence reference encryption, v2";
static_assert(kNavigationContext.size() == 38);
static_assert(kCursorContext.size() == 37);
static_assert(kEvidenceContext.size() == 49);

constexpr std::size_t kEntropyRequestLimit = 256;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char* aad_bytes(std::string_view aad) { return reinterpret_cast<const unsigned char*>(aad.data()); }

bool fill_entropy(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t n = std::min(out.size(), kEntropyRequestLimit);
    if (getentropy(out.data(), n) != 0) return false;
    out = out.subspan(n);
  }
  return true;
}

bool set_up(EVP_CIPHER_CTX* ctx, bool encrypt, const AgentKey& key, std::span<const std::uint8_t> nonce,
            std::string_view aad) {
  if (nonce.size() != kTokenNonceBytes) return false;
  const int enc = encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, enc) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1) return false;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, key.bytes.data(), nonce.data(), enc) != 1) return false;
  int ignored = 0;
  if (!aad.empty() &&
      EVP_CipherUpdate(ctx, nullptr, &ignored, aad_bytes(aad), static_cast<int>(aad.size())) != 1) {
    return false;
  }
  return true;
}

}  // namespace

AgentKey::~AgentKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

NavigationKey derive_navigation_key(std::string_view agent_epoch, std::string_view database_file_identity) {
  std::string material;
  material.reserve(agent_epoch.size() + 1 + database_file_identity.size());
  material.append(agent_epoch).push_back(':');
  material.append(database_file_identity);
  NavigationKey key;
  graph::blake3_derive_key_into(kNavigationContext,
                                {reinterpret_cast<const std::uint8_t*>(material.data()), material.size()}, key.bytes);
  OPENSSL_cleanse(material.data(), material.size());
  return key;
}

ToolResult<AgentKey> derive_token_key(const NavigationKey& navigation_key, std::string_view prefix) {
  std::string_view context;
  if (prefix == kCursorPrefix) {
    context = kCursorContext;
  } else if (prefix == kEvidencePrefix) {
    context = kEvidenceContext;
  } else {
    return tool_fail(internal_tool_error());
  }
  AgentKey key;
  graph::blake3_derive_key_into(context, navigation_key.bytes, key.bytes);
  return key;
}

std::optional<std::vector<std::uint8_t>> aead_seal(const AgentKey& key, std::span<const std::uint8_t> nonce,
                                                   std::span<const std::uint8_t> plaintext, std::string_view aad) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !set_up(ctx.get(), true, key, nonce, aad)) return std::nullopt;
  std::vector<std::uint8_t> out(plaintext.size() + kTokenTagBytes);
  int written = 0;
  if (!plaintext.empty() &&
      EVP_CipherUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
  if (static_cast<std::size_t>(written + tail) != plaintext.size()) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTokenTagBytes, out.data() + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> decrypt_token_payload(const AgentKey& key, std::span<const std::uint8_t> nonce,
                                                 std::span<const std::uint8_t> sealed, std::string_view aad) {
  if (sealed.size() < kTokenTagBytes) return std::nullopt;
  const auto ciphertext = sealed.first(sealed.size() - kTokenTagBytes);
  auto tag = sealed.last(kTokenTagBytes);
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !set_up(ctx.get(), false, key, nonce, aad)) return std::nullopt;
  std::string plain(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() &&
      EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &written, ciphertext.data(),
                       static_cast<int>(ciphertext.size())) != 1) {
    return std::nullopt;
  }
  std::array<std::uint8_t, kTokenTagBytes> tag_copy{};
  std::copy(tag.begin(), tag.end(), tag_copy.begin());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTokenTagBytes, tag_copy.data()) != 1) {
    return std::nullopt;
  }
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + written, &tail) != 1) {
    return std::nullopt;
  }
  return plain;
}

ToolResult<std::string> seal_agent_token(const NavigationKey& navigation_key, std::string_view prefix,
                                         std::string_view payload_json) {
  if (payload_json.size() > kMaxTokenPayloadBytes) return tool_fail(internal_tool_error());
  auto key = derive_token_key(navigation_key, prefix);
  if (!key) return tool_fail(key.error());
  std::array<std::uint8_t, kTokenNonceBytes> nonce{};
  if (!fill_entropy(nonce)) return tool_fail(internal_tool_error());
  const std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(payload_json.data()),
                                            payload_json.size());
  auto sealed = aead_seal(*key, nonce, plain, prefix);
  if (!sealed) return tool_fail(internal_tool_error());
  std::vector<std::uint8_t> body;
  body.reserve(nonce.size() + sealed->size());
  body.insert(body.end(), nonce.begin(), nonce.end());
  body.insert(body.end(), sealed->begin(), sealed->end());
  std::string token(prefix);
  token.push_back('.');
  token += base64url_encode(body);
  return token;
}

ToolError stale_token_error(std::string_view prefix) {
  return new_tool_error(prefix == kCursorPrefix ? tool_code::stale_cursor : tool_code::stale_ref,
                        kStaleHandleMessage);
}

ToolResult<std::string> open_agent_token(const NavigationKey& navigation_key, std::string_view expected_prefix,
                                         std::string_view token) {
  const auto stale = [&] { return tool_fail(stale_token_error(expected_prefix)); };
  if (token.size() > kMaxTokenTextBytes) return stale();
  const auto dot = token.find('.');
  if (dot == std::string_view::npos || token.substr(0, dot) != expected_prefix) return stale();
  const auto body_text = token.substr(dot + 1);
  if (body_text.find('.') != std::string_view::npos) return stale();
  auto body = base64url_decode(body_text);
  if (!body || body->size() < kTokenNonceBytes + kTokenTagBytes ||
      body->size() > kTokenNonceBytes + kMaxTokenPayloadBytes + kTokenTagBytes) {
    return stale();
  }
  auto key = derive_token_key(navigation_key, expected_prefix);
  if (!key) return stale();
  const std::span<const std::uint8_t> all(*body);
  auto plain = decrypt_token_payload(*key, all.first(kTokenNonceBytes), all.subspan(kTokenNonceBytes),
                                     expected_prefix);
  if (!plain || plain->size() > kMaxTokenPayloadBytes) return stale();
  return std::move(*plain);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return graph::base64url_unpadded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // Every length but 4k+1 spells exactly len*3/4 bytes; the decoder refuses
  // the rest, characters outside the alphabet and non-zero unused bits.
  auto bytes = graph::decode_base64url_exact(text, text.size() * 3 / 4);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace velk::agent
