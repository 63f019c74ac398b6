#include "velk-graph/src/storage/blake3_helper.h"

#include <blake3.h>
#include <openssl/crypto.h>

#include "velk-graph/src/storage/content_digest.h"

namespace velk::graph {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds the bytes, writes the result and wipes the state (which may hold a
// key or the chaining values of secret material).
void finish_into(blake3_hasher& hasher, std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  blake3_hasher_finalize(&hasher, out.data(), out.size());
  OPENSSL_cleanse(&hasher, sizeof(hasher));
}

Blake3Out finish_and_wipe(blake3_hasher& hasher, std::span<const std::uint8_t> bytes) {
  Blake3Out out{};
  finish_into(hasher, bytes, out);
  return out;
}

}  // namespace

Blake3Out blake3_hash(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  return finish_and_wipe(hasher, bytes);
}

Blake3Out blake3_hash(std::string_view bytes) { return blake3_hash(as_bytes(bytes)); }

Blake3Out blake3_keyed_hash(const Blake3Key& key, std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init_keyed(&hasher, key.data());
  return finish_and_wipe(hasher, bytes);
}

Blake3Out blake3_keyed_hash(const Blake3Key& key, std::string_view bytes) {
  return blake3_keyed_hash(key, as_bytes(bytes));
}

Blake3Key blake3_derive_key(std::string_view context, std::span<const std::uint8_t> material) {
  Blake3Key key{};
  blake3_derive_key_into(context, material, key);
  return key;
}

void blake3_derive_key_into(std::string_view context, std::span<const std::uint8_t> material,
                            std::span<std::uint8_t, kBlake3OutBytes> out) {
  blake3_hasher hasher;
  blake3_hasher_init_derive_key_raw(&hasher, context.data(), context.size());
  finish_into(hasher, material, out);
}

Blake3Key blake3_derive_key(std::string_view context, std::string_view material) {
  return blake3_derive_key(context, as_bytes(material));
}

std::string blake3_out_hex(const Blake3Out& out) { return lower_hex(out); }

}  // namespace velk::graph
