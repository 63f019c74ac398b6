#include "agent-mcp/src/token/evidence_reference.h"

#include <gtest/gtest.h>

namespace velk::agent {
namespace {

const NavigationKey& key() {
  static const NavigationKey k = derive_navigation_key("0123456789abcdef0123456789abcdef", std::string(64, 'e'));
  return k;
}

const std::string kHex64 = std::string(32, 'a') + std::string(32, '7');

std::string topic_id_with_key(std::size_t key_chars) {
  std::string id(key_chars, 'k');
  id.append("~").append(32, 'f');
  return id;
}

TEST(EvidenceReference, ValidationRules) {
  using K = EvidenceRefKind;
  struct Row {
    std::string name;
    EvidenceReference reference;
    bool valid;
  };
  const std::string topic_id = "k~" + std::string(32, 'f');
  const std::vector<Row> rows = {
      {"message with leading zeros", {K::message, "00012", kHex64}, true},
      {"hexadecimal id", {K::person_fact, "12a-B", kHex64}, true},
      {"empty id", {K::message, "", kHex64}, false},
      {"129 characters", {K::message, std::string(129, '1'), kHex64}, false},
      {"128 characters", {K::message, std::string(128, '1'), kHex64}, true},
      {"underscore outside topic", {K::message, "1_2", kHex64}, false},
      {"revision 63", {K::person_fact, "1", kHex64.substr(1)}, false},
      {"revision 65", {K::person_fact, "1", kHex64 + "a"}, false},
      {"revision with g", {K::person_fact, "1", "g" + kHex64.substr(1)}, false},
      {"s1 prefix outside topic", {K::person_fact, "1", "s1." + kHex64}, false},
      {"topic plain revision", {K::topic, topic_id, kHex64}, true},
      {"topic snapshot revision", {K::topic, topic_id, "s1." + kHex64}, true},
      {"topic other prefix", {K::topic, topic_id, "s2." + kHex64}, false},
      {"topic 31 digits", {K::topic, "k~" + std::string(31, 'f'), kHex64}, false},
      {"topic key of 95", {K::topic, topic_id_with_key(95), kHex64}, true},
      {"topic key of 96", {K::topic, topic_id_with_key(96), kHex64}, false},
      {"topic empty key", {K::topic, "~" + std::string(32, 'f'), kHex64}, false},
      {"topic without tilde", {K::topic, std::string(34, 'f'), kHex64}, false},
      {"topic key with dot", {K::topic, "a.b~" + std::string(32, 'f'), kHex64}, false},
      {"topic key of allowed marks", {K::topic, "a-b:c_D9~" + std::string(32, 'f'), kHex64}, true},
  };
  for (const auto& row : rows) {
    auto valid = validate_evidence_reference(row.reference);
    EXPECT_EQ(valid.has_value(), row.valid) << row.name;
    if (!valid) {
      EXPECT_EQ(valid.error(), new_tool_error(tool_code::invalid_argument, "Invalid evidence reference."));
    }
    // The builder refuses what validation refuses.
    EXPECT_EQ(encode_evidence_ref(row.reference, key()).has_value(), row.valid) << row.name;
  }
}

TEST(EvidenceReference, RoundTripsEveryKind) {
  for (int k = 0; k < kEvidenceRefKindCount; ++k) {
    const auto kind = static_cast<EvidenceRefKind>(k);
    EXPECT_EQ(evidence_kind_from_text(evidence_kind_text(kind)), kind);
    const EvidenceReference reference{kind, kind == EvidenceRefKind::topic ? "t~" + std::string(32, '0') : "42",
                                      kHex64};
    auto a = encode_evidence_ref(reference, key());
    auto b = encode_evidence_ref(reference, key());
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(decode_evidence_ref(key(), *a), reference);
    EXPECT_EQ(decode_evidence_ref(key(), *b), reference);
  }
}

TEST(EvidenceReference, StrictReaderTellsUnreadableFromInvalid) {
  struct Row {
    std::string name;
    std::string json;
    std::string_view code;
  };
  const std::vector<Row> rows = {
      {"array form", R"(["mail","7",")" + kHex64 + R"("])", ""},
      {"fourth member", R"({"kind":"mail","id":"7","revision":")" + kHex64 + R"(","x":1})", "stale_ref"},
      {"kind twice", R"({"kind":"mail","kind":"mail","id":"7","revision":")" + kHex64 + R"("})", "stale_ref"},
      {"missing revision", R"({"kind":"mail","id":"7"})", "stale_ref"},
      {"unknown kind", R"({"kind":"letter","id":"7","revision":")" + kHex64 + R"("})", "stale_ref"},
      {"id as number", R"({"kind":"mail","id":7,"revision":")" + kHex64 + R"("})", "stale_ref"},
      {"short array", R"(["mail","7"])", "stale_ref"},
      {"readable but invalid", R"({"kind":"mail","id":"7_","revision":")" + kHex64 + R"("})", "invalid_argument"},
  };
  for (const auto& row : rows) {
    auto token = seal_agent_token(key(), kEvidencePrefix, row.json);
    ASSERT_TRUE(token);
    auto decoded = decode_evidence_ref(key(), *token);
    if (row.code.empty()) {
      EXPECT_TRUE(decoded) << row.name;
    } else {
      ASSERT_FALSE(decoded) << row.name;
      EXPECT_EQ(decoded.error().code, row.code) << row.name;
    }
  }
  auto cursor = seal_agent_token(key(), kCursorPrefix, R"({"kind":"mail","id":"7","revision":")" + kHex64 + R"("})");
  ASSERT_TRUE(cursor);
  EXPECT_EQ(decode_evidence_ref(key(), *cursor).error().code, "stale_ref");
}

TEST(EvidenceReference, RowIdParser) {
  struct Row {
    std::string_view id;
    std::optional<std::int64_t> value;
  };
  const Row rows[] = {
      {"00012", 12},
      {"+5", 5},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"12a", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1-2", std::nullopt},
  };
  for (const auto& row : rows) {
    auto parsed = parse_evidence_row_id(row.id);
    if (row.value) {
      EXPECT_EQ(parsed, *row.value) << row.id;
    } else {
      ASSERT_FALSE(parsed) << row.id;
      EXPECT_EQ(parsed.error().code, "invalid_argument");
    }
  }
}

TEST(EvidenceReference, MessageBuilderSealsOnlyCurrentVisibleRevisions) {
  graph::QueryContext query;
  std::vector<std::int64_t> asked;
  bool visible = true;
  const MessageEvidenceCheck check = [&](std::int64_t id, std::string_view) -> graph::StoreResult<bool> {
    asked.push_back(id);
    return visible;
  };
  const EvidenceReference message{EvidenceRefKind::message, "0012", kHex64};
  auto sealed = seal_message_evidence_ref(query, check, key(), message);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(decode_evidence_ref(key(), *sealed), message);
  EXPECT_EQ(asked, std::vector<std::int64_t>{12});

  visible = false;
  EXPECT_EQ(seal_message_evidence_ref(query, check, key(), message).error(),
            new_tool_error(tool_code::stale_ref, "The message evidence is no longer current."));
  // An id the issuer could not have meant is its own fault.
  EXPECT_EQ(seal_message_evidence_ref(query, check, key(), {EvidenceRefKind::message, "ab", kHex64}).error(),
            internal_tool_error());
  // Other kinds are sealed without the check.
  asked.clear();
  EXPECT_TRUE(seal_message_evidence_ref(query, check, key(), {EvidenceRefKind::outcome, "ab", kHex64}));
  EXPECT_TRUE(asked.empty());

  auto cancelled = std::make_shared<std::atomic<bool>>(true);
  query.cancellation_tokens.push_back(cancelled);
  visible = true;
  EXPECT_EQ(seal_message_evidence_ref(query, check, key(), message).error().code, "cancelled");

  const graph::QueryContext fresh;
  const MessageEvidenceCheck failing = [](std::int64_t, std::string_view) -> graph::StoreResult<bool> {
    return graph::fail(graph::StoreErrorKind::busy);
  };
  EXPECT_EQ(seal_message_evidence_ref(fresh, failing, key(), message).error().code, "busy");

  auto mail = seal_mail_evidence_ref(key(), -3, kHex64);
  ASSERT_TRUE(mail);
  EXPECT_EQ(decode_evidence_ref(key(), *mail), (EvidenceReference{EvidenceRefKind::mail, "-3", kHex64}));
}

}  // namespace
}  // namespace velk::agent
