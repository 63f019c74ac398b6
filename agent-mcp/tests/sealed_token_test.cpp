#include "agent-mcp/src/token/sealed_token.h"

#include <gtest/gtest.h>

#include "agent-mcp/src/token/payload_json.h"
#include "agent-mcp/src/token/people_cursors.h"

namespace velk::agent {
namespace {

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

NavigationKey test_key(std::string_view epoch = "0123456789abcdef0123456789abcdef") {
  return derive_navigation_key(epoch, std::string(64, 'a'));
}

// RFC 8439, section 2.8.2.
TEST(Aead, MatchesTheRfcVector) {
  AgentKey key;
  for (std::size_t i = 0; i < key.bytes.size(); ++i) key.bytes[i] = static_cast<std::uint8_t>(0x80 + i);
  const auto nonce = from_hex("070000004041424344454647");
  const auto aad_bytes = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::string aad(aad_bytes.begin(), aad_bytes.end());
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
      "would be it.";
  const auto expected = from_hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e06"
      "0b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d265"
      "86cec64b6116"
      "1ae10b594f09e26a7e902ecbd0600691");
  auto sealed = aead_seal(key, nonce, bytes_of(plain), aad);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, expected);
  auto opened = decrypt_token_payload(key, nonce, expected, aad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
  EXPECT_FALSE(decrypt_token_payload(key, nonce, expected, "other"));
}

TEST(Base64Url, RefusesEverythingButOneSpelling) {
  const std::vector<std::uint8_t> bytes = {0xfb, 0xff, 0x01};
  EXPECT_EQ(base64url_encode(bytes), "-_8B");
  EXPECT_EQ(base64url_decode("-_8B"), bytes);
  EXPECT_EQ(base64url_decode("AQ"), std::vector<std::uint8_t>{1});
  for (std::string_view bad : {"AQ==", "+/8B", "A", "AR", "A Q", "AQ\n"}) {
    EXPECT_FALSE(base64url_decode(bad)) << bad;
  }
}

TEST(SealedToken, RoundTripsAndNeverRepeats) {
  const auto key = test_key();
  const std::string payload = R"({"snapshot":"s1.x","fact_id":7})";
  auto a = seal_agent_token(key, kCursorPrefix, payload);
  auto b = seal_agent_token(key, kCursorPrefix, payload);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(a->starts_with("c1."));
  EXPECT_EQ(open_agent_token(key, kCursorPrefix, *a), payload);
  EXPECT_EQ(open_agent_token(key, kCursorPrefix, *b), payload);
  // A restart derives the same key from the same workspace.
  EXPECT_EQ(open_agent_token(test_key(), kCursorPrefix, *a), payload);
}

TEST(SealedToken, PayloadLimitAndPrefixOnSealing) {
  const auto key = test_key();
  EXPECT_TRUE(seal_agent_token(key, kCursorPrefix, std::string(1024, 'x')));
  auto too_long = seal_agent_token(key, kCursorPrefix, std::string(1025, 'x'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), internal_tool_error());
  EXPECT_EQ(seal_agent_token(key, "C1", "{}").error(), internal_tool_error());
  EXPECT_EQ(derive_token_key(key, "x1").error(), internal_tool_error());
  auto full = seal_agent_token(key, kEvidencePrefix, std::string(1024, 'x'));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 1406u);
}

std::string with_body(std::string_view prefix, std::span<const std::uint8_t> body) {
  return std::string(prefix) + "." + base64url_encode(body);
}

TEST(SealedToken, EveryMalformedTokenIsStaleTheSameWay) {
  const auto key = test_key();
  auto good = seal_agent_token(key, kCursorPrefix, "{}");
  ASSERT_TRUE(good);
  const std::string body = good->substr(3);
  auto sealed_empty = seal_agent_token(key, kCursorPrefix, "");
  ASSERT_TRUE(sealed_empty);
  auto evidence = seal_agent_token(key, kEvidencePrefix, "{}");
  ASSERT_TRUE(evidence);

  struct Row {
    std::string name;
    std::string token;
  };
  const std::vector<Row> rows = {
      {"2049 bytes", "c1." + std::string(2046, 'A')},
      {"2048 bytes", "c1." + std::string(2045, 'A')},
      {"upper-case prefix", "C1." + body},
      {"evidence prefix", *evidence},
      {"no dot", "c1" + body},
      {"second dot", "c1." + body.substr(0, 10) + "." + body.substr(10)},
      {"padding", "c1." + body + "=="},
      {"plus and slash", "c1." + std::string(body.size(), '+')},
      {"slash", "c1./" + body.substr(1)},
      {"27 bytes", with_body("c1", std::vector<std::uint8_t>(27, 1))},
      {"28 bytes, not this key", with_body("c1", std::vector<std::uint8_t>(28, 1))},
      {"empty", ""},
  };
  for (const auto& row : rows) {
    auto opened = open_agent_token(key, kCursorPrefix, row.token);
    ASSERT_FALSE(opened) << row.name;
    EXPECT_EQ(opened.error(), stale_token_error(kCursorPrefix)) << row.name;
    EXPECT_EQ(opened.error().message, kStaleHandleMessage);
  }
  // 28 bytes under the right key open to an empty plaintext, which is no payload.
  EXPECT_EQ(open_agent_token(key, kCursorPrefix, *sealed_empty), "");
  EXPECT_EQ(decode_cursor_value(key, *sealed_empty).error().code, "stale_cursor");
}

TEST(SealedToken, AnyChangedByteFailsAuthentication) {
  const auto key = test_key();
  auto token = seal_agent_token(key, kCursorPrefix, R"({"a":1})");
  ASSERT_TRUE(token);
  auto body = base64url_decode(std::string_view(*token).substr(3));
  ASSERT_TRUE(body);
  for (std::size_t i = 0; i < body->size(); ++i) {
    auto changed = *body;
    changed[i] ^= 0x01;
    EXPECT_FALSE(open_agent_token(key, kCursorPrefix, with_body("c1", changed))) << "byte " << i;
  }
}

TEST(SealedToken, KindsCannotBeSwapped) {
  const auto key = test_key();
  auto cursor = seal_agent_token(key, kCursorPrefix, "{}");
  auto reference = seal_agent_token(key, kEvidencePrefix, "{}");
  ASSERT_TRUE(cursor && reference);
  EXPECT_EQ(open_agent_token(key, kCursorPrefix, *reference).error().code, "stale_cursor");
  EXPECT_EQ(open_agent_token(key, kEvidencePrefix, *cursor).error().code, "stale_ref");
  // The cursor's body behind the evidence prefix: other key, other associated data.
  const std::string moved = "e1." + cursor->substr(3);
  EXPECT_EQ(open_agent_token(key, kEvidencePrefix, moved).error().code, "stale_ref");
}

TEST(SealedToken, ANewEpochMakesEveryTokenStale) {
  auto token = seal_agent_token(test_key(), kCursorPrefix, "{}");
  ASSERT_TRUE(token);
  EXPECT_FALSE(open_agent_token(test_key("fedcba9876543210fedcba9876543210"), kCursorPrefix, *token));
  // The same epoch on another database file is another key as well.
  EXPECT_FALSE(open_agent_token(derive_navigation_key("0123456789abcdef0123456789abcdef", std::string(64, 'b')),
                                kCursorPrefix, *token));
}

TEST(PayloadJson, RefusesDuplicatesTrailingTextAndDeepNesting) {
  EXPECT_TRUE(parse_payload_json(R"(  {"a":1,"b":{"a":2}} )"));
  EXPECT_FALSE(parse_payload_json(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_payload_json(R"({"x":{"a":1,"a":1}})"));
  EXPECT_FALSE(parse_payload_json(R"({"a":1} {})"));
  EXPECT_FALSE(parse_payload_json("{\"a\":\"\xFF\"}"));
  EXPECT_FALSE(parse_payload_json(std::string(65, '[') + std::string(65, ']')));
  EXPECT_TRUE(parse_payload_json(std::string(64, '[') + std::string(64, ']')));
}

}  // namespace
}  // namespace velk::agent
