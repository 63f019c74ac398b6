#include "velk-graph/src/storage/blake3_helper.h"

#include <gtest/gtest.h>

#include "velk-graph/src/storage/content_digest.h"

namespace velk::graph {
namespace {

TEST(Blake3Helper, PlainHashMatchesTheReferenceAndTheDigestWriters) {
  EXPECT_EQ(blake3_out_hex(blake3_hash(std::string_view())),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  const std::string long_text(5000, 'x');  // more than one chunk
  EXPECT_EQ(blake3_out_hex(blake3_hash(long_text)), blake3_hex(long_text));
}

TEST(Blake3Helper, KeysAndContextsSeparateTheOutputs) {
  Blake3Key key_a{};
  Blake3Key key_b{};
  key_b[31] = 1;
  const std::string_view text = "same input";
  const auto plain = blake3_hash(text);
  EXPECT_NE(blake3_keyed_hash(key_a, text), plain);
  EXPECT_NE(blake3_keyed_hash(key_a, text), blake3_keyed_hash(key_b, text));
  EXPECT_EQ(blake3_keyed_hash(key_b, text), blake3_keyed_hash(key_b, text));

  const auto derived = blake3_derive_key("velk test context one", text);
  EXPECT_EQ(derived, blake3_derive_key("velk test context one", text));
  EXPECT_NE(derived, blake3_derive_key("velk test context two", text));
  EXPECT_NE(derived, blake3_derive_key("velk test context one", "other input"));
  EXPECT_NE(derived, plain);
}

}  // namespace
}  // namespace velk::graph
