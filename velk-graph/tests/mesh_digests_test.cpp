// The digests and encodings below are compared byte for byte with stored rows
// and the owner's confirmations, so every expected value is computed here
// from the documented input text with OpenSSL directly.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "velk-graph/src/mesh/mesh_digests.h"
#include "velk-graph/src/mesh/reply_answer.h"
#include "velk-graph/src/storage/mesh_scope.h"

namespace velk::graph {
namespace {

std::string expected_sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr), 1);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::string expected_token(std::string_view listed) {
  std::string hashed("mesh-clear-completed-v1", 23);
  hashed.push_back('\0');
  hashed += listed;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(hashed.data(), hashed.size(), digest, &length, EVP_sha256(), nullptr), 1);
  unsigned char encoded[64] = {};
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  std::string out(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

Uuid128 uuid_of(std::uint8_t first, std::uint8_t last) {
  Uuid128 id{};
  id[0] = first;
  id[15] = last;
  return id;
}

TEST(MeshDigestsTest, CircleScopeKeyHashesTheCompactArray) {
  struct Case {
    MeshScope scope;
    std::string hashed;
  };
  const std::vector<Case> cases = {
      {{"acc", "dev", "gen-1"}, R"(["acc","dev","gen-1"])"},
      // Quotes and backslashes are escaped the JSON way.
      {{"a\"b", "c\\d", "e f"}, R"(["a\"b","c\\d","e f"])"},
      {{std::string(128, 'x'), "d", "g"}, "[\"" + std::string(128, 'x') + "\",\"d\",\"g\"]"},
  };
  for (const auto& c : cases) {
    auto key = circle_scope_key(c.scope);
    ASSERT_TRUE(key) << c.hashed;
    EXPECT_EQ(*key, expected_sha256_hex(c.hashed)) << c.hashed;
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(optional_circle_scope_key(c.scope), *key);
  }
  EXPECT_EQ(optional_circle_scope_key(std::nullopt), std::nullopt);
}

TEST(MeshDigestsTest, BadScopesAreInvalidSelection) {
  const std::string ok = "part";
  const std::vector<std::string> bad_parts = {"", std::string(129, 'a'), "tab\there", "del\x7f", "nl\n", std::string(1, '\0')};
  for (const auto& bad : bad_parts) {
    for (int position = 0; position < 3; ++position) {
      MeshScope scope{ok, ok, ok};
      (position == 0 ? scope.account_id : position == 1 ? scope.device_id : scope.workspace_generation) = bad;
      ASSERT_FALSE(validate_mesh_scope(scope)) << position;
      EXPECT_EQ(validate_mesh_scope(scope).error().kind, StoreErrorKind::invalid_selection);
      auto key = circle_scope_key(scope);
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error().kind, StoreErrorKind::invalid_selection);
      EXPECT_EQ(optional_circle_scope_key(scope), std::nullopt);
    }
  }
  EXPECT_TRUE(validate_mesh_scope({std::string(128, '~'), " ", "\xc3\xa9"}));
}

TEST(MeshDigestsTest, QuestionDraftFieldsKeepMemberOrderAndSizeLimit) {
  QuestionDraftFields minimal{.type = "intro", .purpose = "hiring"};
  EXPECT_EQ(encode_question_draft_fields(minimal).value(), R"({"type":"intro","purpose":"hiring"})");

  QuestionDraftFields full{.type = "t", .company = "c", .role = "r", .region = "g", .topic = "o", .purpose = "p",
                           .note = "n\"q"};
  EXPECT_EQ(encode_question_draft_fields(full).value(),
            R"({"type":"t","company":"c","role":"r","region":"g","topic":"o","purpose":"p","note":"n\"q"})");
  QuestionDraftFields some{.type = "t", .region = "g", .purpose = "p"};
  EXPECT_EQ(encode_question_draft_fields(some).value(), R"({"type":"t","region":"g","purpose":"p"})");

  // {"type":"","purpose":"…"} has 24 bytes around the purpose.
  QuestionDraftFields at_limit{.type = "", .purpose = std::string(65536 - 24, 'p')};
  ASSERT_TRUE(encode_question_draft_fields(at_limit));
  EXPECT_EQ(encode_question_draft_fields(at_limit)->size(), 65536u);
  QuestionDraftFields over{.type = "", .purpose = std::string(65537 - 24, 'p')};
  EXPECT_EQ(encode_question_draft_fields(over).error().kind, StoreErrorKind::record_limit);

  QuestionDraftFields not_utf8{.type = "t", .purpose = "\xff"};
  EXPECT_EQ(encode_question_draft_fields(not_utf8).error().kind, StoreErrorKind::invalid_selection);
}

TEST(MeshDigestsTest, ParseTextListAcceptsOnlyArraysOfStrings) {
  EXPECT_EQ(parse_text_list("[]").value(), std::vector<std::string>{});
  EXPECT_EQ(parse_text_list(R"(["a", "b\u00e9"])").value(), (std::vector<std::string>{"a", "b\xc3\xa9"}));
  const std::vector<std::string> bad = {"", "{}", R"("a")", R"(["a",1])", R"([["a"]])", "[null]", R"(["a")",
                                        std::string(100, '[') + std::string(100, ']')};
  for (const auto& text : bad) {
    auto parsed = parse_text_list(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().kind, StoreErrorKind::invalid_selection) << text;
  }
}

TEST(MeshDigestsTest, ClearCompletedTokenBindsKeysAndSignatures) {
  auto empty = clear_completed_token({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, expected_token("[]"));
  EXPECT_EQ(empty->size(), 43u);

  std::vector<ClearCompletedItem> items = {
      {{"incoming", "t-1"}, "incoming|t-1|answered|3"},
      {{"outgoing", "r\"2"}, "outgoing|r\"2|done"},
  };
  auto token = clear_completed_token(items);
  ASSERT_TRUE(token);
  EXPECT_EQ(*token,
            expected_token(R"([[{"kind":"incoming","id":"t-1"},"incoming|t-1|answered|3"],)"
                           R"([{"kind":"outgoing","id":"r\"2"},"outgoing|r\"2|done"]])"));
  EXPECT_EQ(token->find_first_of("+/="), std::string::npos);

  // Order and each signature are bound.
  std::swap(items[0], items[1]);
  EXPECT_NE(clear_completed_token(items).value(), *token);
  std::swap(items[0], items[1]);
  items[1].state_signature += "x";
  EXPECT_NE(clear_completed_token(items).value(), *token);

  items[0].state_signature = "\xc3";
  EXPECT_EQ(clear_completed_token(items).error().kind, StoreErrorKind::malformed_json);
}

TEST(MeshDigestsTest, CircleCancelDigestHashesTagIdAndPayload) {
  CircleCancelRequest request;
  request.operation_id = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
  request.task_id = uuid_of(0xaa, 0x01);
  request.intent_id = uuid_of(0xbb, 0x02);
  EXPECT_EQ(format_uuid(request.operation_id), "01234567-89ab-cdef-fedc-ba9876543210");

  const std::string op = "01234567-89ab-cdef-fedc-ba9876543210";
  const std::string task = "aa000000-0000-0000-0000-000000000001";
  const std::string intent = "bb000000-0000-0000-0000-000000000002";
  EXPECT_EQ(circle_cancel_digest(request).value(),
            expected_sha256_hex(R"(["circle-cancel-v2",")" + op + R"(",{"kind":"cancel_task","task_id":")" + task +
                                R"(","intent_id":")" + intent + R"(","origin_operation_id":null}])"));

  request.origin_operation_id = uuid_of(0xcc, 0x03);
  const std::string origin = "cc000000-0000-0000-0000-000000000003";
  EXPECT_EQ(cancel_task_payload_json(request), R"({"kind":"cancel_task","task_id":")" + task + R"(","intent_id":")" +
                                                   intent + R"(","origin_operation_id":")" + origin + R"("})");
  EXPECT_EQ(circle_cancel_digest(request).value(),
            expected_sha256_hex(R"(["circle-cancel-v2",")" + op + R"(",)" + cancel_task_payload_json(request) + "]"));

  // Actor and confirmation are stored beside the digest, not inside it.
  auto before = circle_cancel_digest(request).value();
  request.actor = CircleActor::in_app;
  request.owner_confirmed = true;
  EXPECT_EQ(circle_cancel_digest(request).value(), before);
  EXPECT_EQ(circle_cancel_authority(request), "owner");
  request.owner_confirmed = false;
  EXPECT_EQ(circle_cancel_authority(request), "auto");
}

TEST(MeshDigestsTest, OfferDecisionDigestUsesSortedMembers) {
  const OwnerDecisionCheck accept = [](const OfferDecision&) { return true; };
  OfferDecision decision{.offer_id = "offer-1", .text = "Happy to help \xc3\xa9", .next_step = "call", .third_party_consent = true};
  EXPECT_EQ(offer_decision_digest(decision, accept).value(),
            expected_sha256_hex("{\"kind\":\"offer\",\"next_step\":\"call\",\"offer_id\":\"offer-1\","
                                "\"text\":\"Happy to help \xc3\xa9\",\"third_party_consent\":\"owner_recorded\"}"));
  decision.third_party_consent = false;
  EXPECT_EQ(offer_decision_digest(decision, accept).value(),
            expected_sha256_hex("{\"kind\":\"offer\",\"next_step\":\"call\",\"offer_id\":\"offer-1\","
                                "\"text\":\"Happy to help \xc3\xa9\",\"third_party_consent\":\"not_requested\"}"));

  const OwnerDecisionCheck refuse = [](const OfferDecision&) { return false; };
  EXPECT_EQ(offer_decision_digest(decision, refuse).error().kind, StoreErrorKind::invalid_selection);
  EXPECT_EQ(offer_decision_digest(decision, OwnerDecisionCheck{}).error().kind, StoreErrorKind::invalid_selection);
}

TEST(MeshDigestsTest, MeshKeyStagesParseExactly) {
  const std::vector<std::pair<std::string, int>> known = {
      {"pending", 0}, {"retry", 1}, {"keychain_committed", 2}, {"committed", 3}, {"deleted", 4}};
  for (const auto& [text, code] : known) {
    auto stage = parse_mesh_key_stage(text);
    ASSERT_TRUE(stage) << text;
    EXPECT_EQ(static_cast<int>(*stage), code);
    EXPECT_EQ(mesh_key_stage_text(*stage), text);
  }
  for (const std::string text : {"Keychain_committed", "", "committed ", "PENDING", "unknown"}) {
    auto stage = parse_mesh_key_stage(text);
    ASSERT_FALSE(stage) << text;
    EXPECT_EQ(stage.error().kind, StoreErrorKind::invalid_selection);
  }
}

TEST(ReplyAnswerTest, OptionalTextRefusesLongTextsAndLinks) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool accepted;
  };
  std::string accented_600;
  for (int i = 0; i < 600; ++i) accented_600 += "\xc3\xa9";  // 600 characters, 1,200 bytes
  const std::vector<Case> cases = {
      {"absent", std::nullopt, true},
      {"empty", "", true},
      {"600 characters of two bytes", accented_600, true},
      {"601 characters", accented_600 + "a", false},
      {"scheme link", "see https://example.com", false},
      {"fullwidth colon and slashes", "see https\xef\xbc\x9a\xef\xbc\x8f\xef\xbc\x8f" "example.com", false},
      {"upper-case www", "visit WWW.example.com", false},
      {"plain sentence with a colon", "time: 10/11", true},
      {"ill-formed bytes", "bad \xff", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_optional_text(c.text).has_value(), c.accepted) << c.name;
  }
  EXPECT_EQ(protocol_error_code(ProtocolError::invalid_request), "invalid_request");
}

TEST(ReplyAnswerTest, AnswerDocumentsAreCompactAndTaggedFirst) {
  Answer anonymous{.outcome = AnswerOutcome::answer_anonymous, .text = "Ask \"Bo\"", .contact = {}, .note = "ignored"};
  EXPECT_EQ(write_reply_answer_document(anonymous).value(), R"({"outcome":"answer_anonymous","text":"Ask \"Bo\""})");
  EXPECT_EQ(write_reply_answer_document(Answer{.outcome = AnswerOutcome::no_match}).value(), R"({"outcome":"no_match"})");
  EXPECT_EQ(write_reply_answer_document(Answer{.outcome = AnswerOutcome::declined}).value(), R"({"outcome":"declined"})");

  Answer contact{.outcome = AnswerOutcome::answer_contact,
                 .text = "",
                 .contact = {.name = "Ann", .role = "CTO", .organization = std::nullopt, .telegram = "@ann",
                             .phone = std::nullopt, .email = "a@x.org", .profile_url = "linkedin.com/in/ann"},
                 .note = "met at a fair"};
  EXPECT_EQ(write_reply_answer_document(contact).value(),
            R"({"outcome":"answer_contact","contact":{"name":"Ann","role":"CTO","telegram":"@ann","email":"a@x.org",)"
            R"("profile_url":"linkedin.com/in/ann"},"note":"met at a fair"})");
  contact.note.reset();
  contact.contact = ReplyContact{.name = "Ann"};
  EXPECT_EQ(write_reply_answer_document(contact).value(), R"({"outcome":"answer_contact","contact":{"name":"Ann"}})");
  contact.contact.name = "\xc0";
  EXPECT_EQ(write_reply_answer_document(contact).error().kind, StoreErrorKind::invalid_selection);
}

}  // namespace
}  // namespace velk::graph
