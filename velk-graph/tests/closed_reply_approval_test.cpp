#include "velk-graph/src/mesh/closed_reply_approval.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/mesh/answer_record.h"
#include "velk-graph/src/mesh/closed_reply_approval_write.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

std::string nested(int depth) {
  return R"({"outcome":"declined","x":)" + std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']') + "}";
}

TEST(AnswerRecord, DecodeReadsTheTaggedRecordStrictly) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<AnswerOutcome> outcome;  // absent: malformed_json
  };
  const std::vector<Case> cases = {
      {"declined", R"({"outcome":"declined"})", AnswerOutcome::declined},
      {"no match ignores other members", R"({"note":"x","outcome":"no_match","extra":[1]})", AnswerOutcome::no_match},
      {"anonymous, tag last", R"({"text":"hi","outcome":"answer_anonymous"})", AnswerOutcome::answer_anonymous},
      {"anonymous with an undeclared member", R"({"outcome":"answer_anonymous","text":"hi","x":1})", std::nullopt},
      {"anonymous without text", R"({"outcome":"answer_anonymous"})", std::nullopt},
      {"anonymous with a numeric text", R"({"outcome":"answer_anonymous","text":3})", std::nullopt},
      {"contact", R"({"outcome":"answer_contact","contact":{"name":"Ann","email":"a@b.c","role":null},"note":"n"})",
       AnswerOutcome::answer_contact},
      {"contact with an undeclared card member", R"({"outcome":"answer_contact","contact":{"name":"A","x":"y"}})",
       std::nullopt},
      {"contact without a name", R"({"outcome":"answer_contact","contact":{"role":"r"}})", std::nullopt},
      {"contact with a numeric note", R"({"outcome":"answer_contact","contact":{"name":"A"},"note":1})", std::nullopt},
      {"contact without a card", R"({"outcome":"answer_contact"})", std::nullopt},
      {"unknown outcome", R"({"outcome":"maybe"})", std::nullopt},
      {"outcome in capitals", R"({"outcome":"DECLINED"})", std::nullopt},
      {"numeric outcome", R"({"outcome":1})", std::nullopt},
      {"no outcome", "{}", std::nullopt},
      {"an array", R"(["declined"])", std::nullopt},
      {"not JSON", "{outcome", std::nullopt},
      {"empty", "", std::nullopt},
      {"64 levels", nested(63), AnswerOutcome::declined},
      {"65 levels", nested(64), std::nullopt},
      {"too large", R"({"outcome":"declined","pad":")" + std::string(65536, 'p') + "\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    auto answer = decode_approved_answer(c.text);
    if (!c.outcome) {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().kind, StoreErrorKind::malformed_json) << c.name;
      continue;
    }
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->outcome, *c.outcome) << c.name;
  }

  auto contact = decode_approved_answer(
      R"({"note":"met at work","contact":{"profile_url":"u","name":"Ann","phone":null},"outcome":"answer_contact"})");
  ASSERT_TRUE(contact);
  EXPECT_EQ(contact->contact.name, "Ann");
  EXPECT_EQ(contact->contact.profile_url, std::optional<std::string>("u"));
  EXPECT_FALSE(contact->contact.phone);
  EXPECT_EQ(contact->note, std::optional<std::string>("met at work"));
}

TEST(AnswerRecord, EncodedFormPutsTheOutcomeFirstAndDropsWhatItDoesNotCarry) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"({"note":"x","outcome":"declined"})", R"({"outcome":"declined"})"},
      {R"({"outcome":"no_match","search":1})", R"({"outcome":"no_match"})"},
      {R"({"text":"hi there","outcome":"answer_anonymous"})", R"({"outcome":"answer_anonymous","text":"hi there"})"},
      {R"({"contact":{"email":"e","name":"N"},"outcome":"answer_contact"})",
       R"({"outcome":"answer_contact","contact":{"name":"N","email":"e"}})"},
  };
  for (const Case& c : cases) {
    auto answer = decode_approved_answer(c.in);
    ASSERT_TRUE(answer) << c.in;
    auto encoded = encode_answer(*answer);
    ASSERT_TRUE(encoded) << c.in;
    EXPECT_EQ(*encoded, c.out);
    auto again = decode_approved_answer(*encoded);
    ASSERT_TRUE(again) << c.out;
    EXPECT_EQ(encode_answer(*again).value_or(""), *encoded);
  }
}

TEST(AnswerRecord, ProtocolCheck) {
  auto anonymous = [](std::string text) {
    Answer a;
    a.outcome = AnswerOutcome::answer_anonymous;
    a.text = std::move(text);
    return a;
  };
  Answer contact;
  contact.outcome = AnswerOutcome::answer_contact;
  contact.contact.name = "Ann";
  struct Case {
    const char* name;
    Answer answer;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"declined", Answer{AnswerOutcome::declined, "", {}, std::nullopt}, true},
      {"no match", Answer{AnswerOutcome::no_match, "ignored", {}, std::nullopt}, true},
      {"plain text", anonymous("Ask the harbour master."), true},
      {"blank text", anonymous(" \t\n\u3000"), false},
      {"empty text", anonymous(""), false},
      {"600 characters inside blanks", anonymous("  " + std::string(600, 'x') + "\n"), true},
      {"601 characters", anonymous(std::string(601, 'x')), false},
      {"600 two-byte characters", anonymous([] {
         std::string s;
         for (int i = 0; i < 600; ++i) s += "\xc3\xa9";
         return s;
       }()),
       true},
      {"a link", anonymous("see https://example.org"), false},
      {"ill-formed UTF-8", anonymous("ok \xff"), false},
      {"contact answers are not sent", contact, false},
  };
  for (const Case& c : cases) EXPECT_EQ(check_answer(c.answer).has_value(), c.passes) << c.name;
}

TEST(AnswerRecord, ContactFieldValue) {
  ReplyContact card;
  card.name = "Ann";
  card.role = "Pilot";
  card.profile_url = "https://example.org/ann";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"name", "Ann"},           {"role", "Pilot"},   {"organization", std::nullopt},
      {"telegram", std::nullopt}, {"phone", std::nullopt}, {"email", std::nullopt},
      {"profile_url", "https://example.org/ann"}, {"Name", std::nullopt}, {"note", std::nullopt},
  };
  for (const auto& [field, value] : cases) EXPECT_EQ(contact_field_value(card, field), value) << field;
}

class ClosedReplyApprovalStore : public ::testing::Test {
 protected:
  ClosedReplyApprovalWrite recording(StoreStatus result = {}) {
    return [this, result](Connection& conn, const ClosedReplyApproval& approval, const SecondsClock& clock) {
      in_transaction_ = !conn.autocommit();
      written_.push_back(approval);
      clock_reading_ = clock();
      return result;
    };
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
  const MeshScope scope_{"acct", "dev", "gen"};
  SecondsClock clock_ = [] { return std::int64_t{1234}; };
  std::vector<ClosedReplyApproval> written_;
  bool in_transaction_ = false;
  std::int64_t clock_reading_ = 0;
};

TEST_F(ClosedReplyApprovalStore, RefusalsComeInOrderAndWriteNothing) {
  const ClosedReply declined{"in-1", "m-1", R"({"outcome":"declined"})"};
  const ClosedReply no_match{"in-1", "m-1", R"({"outcome":"no_match"})"};
  struct Case {
    const char* name;
    MeshScope scope;
    std::string ticket;
    std::int64_t revision;
    std::string mode;
    ClosedReply reply;
    StoreErrorKind error;
  };
  const std::vector<Case> cases = {
      {"declined mode with a no-match answer", scope_, "t-1", 1, "declined", no_match, StoreErrorKind::merge_conflict},
      {"no-match mode with a declined answer", scope_, "t-1", 1, "no_match", declined, StoreErrorKind::merge_conflict},
      {"an anonymous answer under a closed mode", scope_, "t-1", 1, "declined",
       ClosedReply{"in-1", "m-1", R"({"outcome":"answer_anonymous","text":"hello"})"}, StoreErrorKind::merge_conflict},
      {"a blank anonymous answer fails the check first", scope_, "t-1", 1, "declined",
       ClosedReply{"in-1", "m-1", R"({"outcome":"answer_anonymous","text":"  "})"}, StoreErrorKind::invalid_selection},
      {"a contact answer fails the check", scope_, "t-1", 1, "no_match",
       ClosedReply{"in-1", "m-1", R"({"outcome":"answer_contact","contact":{"name":"A"}})"},
       StoreErrorKind::invalid_selection},
      {"answer not JSON", scope_, "t-1", 1, "declined", ClosedReply{"in-1", "m-1", "{outcome"},
       StoreErrorKind::malformed_json},
      {"answer without outcome", scope_, "t-1", 1, "declined", ClosedReply{"in-1", "m-1", "{}"},
       StoreErrorKind::malformed_json},
      {"text mode", scope_, "t-1", 1, "text", declined, StoreErrorKind::invalid_selection},
      {"negative revision", scope_, "t-1", -1, "declined", declined, StoreErrorKind::invalid_selection},
      {"mode checked before the answer", scope_, "t-1", 1, "contact", ClosedReply{"in-1", "m-1", "{"},
       StoreErrorKind::invalid_selection},
      {"scope part of 129 bytes", MeshScope{std::string(129, 'a'), "dev", "gen"}, "t-1", 1, "declined", declined,
       StoreErrorKind::invalid_selection},
      {"scope with a control byte", MeshScope{"acct", "de\x7fv", "gen"}, "t-1", 1, "declined", declined,
       StoreErrorKind::invalid_selection},
      {"ticket of 257 bytes", scope_, std::string(257, 't'), 1, "declined", declined,
       StoreErrorKind::invalid_selection},
      {"empty intent id", scope_, "t-1", 1, "declined", ClosedReply{"", "m-1", declined.answer_json},
       StoreErrorKind::invalid_selection},
      {"message id with a line feed", scope_, "t-1", 1, "declined", ClosedReply{"in-1", "m\n1", declined.answer_json},
       StoreErrorKind::invalid_selection},
      // Outside text is bounded before it is parsed.
      {"answer nested 65 deep", scope_, "t-1", 1, "declined",
       ClosedReply{"in-1", "m-1", R"({"outcome":"declined","x":)" + std::string(64, '[') + std::string(64, ']') + "}"},
       StoreErrorKind::malformed_json},
      {"answer over the size cap", scope_, "t-1", 1, "declined",
       ClosedReply{"in-1", "m-1", R"({"outcome":"declined","x":")" + std::string(70000, 'a') + "\"}"},
       StoreErrorKind::malformed_json},
  };
  for (const Case& c : cases) {
    auto result = approve_closed_reply(store_, c.scope, c.ticket, c.revision, c.mode, c.reply, clock_, recording());
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.error) << c.name;
  }
  EXPECT_TRUE(written_.empty());
}

TEST_F(ClosedReplyApprovalStore, TheWriteGetsTheEncodedAnswerInsideOneTransaction) {
  const struct {
    const char* mode;
    const char* answer;
    const char* stored;
    std::int64_t revision;
  } cases[] = {
      {"declined", R"({"reason":"busy","outcome":"declined"})", R"({"outcome":"declined"})", 0},
      {"no_match", R"({"outcome":"no_match"})", R"({"outcome":"no_match"})", 7},
  };
  for (const auto& c : cases) {
    written_.clear();
    auto result = approve_closed_reply(store_, scope_, "t-1", c.revision, c.mode, ClosedReply{"in-1", "m-1", c.answer},
                                       clock_, recording());
    ASSERT_TRUE(result) << c.mode << ": " << result.error().describe();
    ASSERT_EQ(written_.size(), 1u);
    const ClosedReplyApproval& a = written_[0];
    EXPECT_EQ(a.scope, scope_);
    EXPECT_EQ(a.ticket_id, "t-1");
    EXPECT_EQ(a.draft_revision, c.revision);
    EXPECT_EQ(a.intent_id, "in-1");
    EXPECT_EQ(a.message_id, "m-1");
    EXPECT_EQ(a.editor_mode, c.mode);
    EXPECT_EQ(a.answer_json, c.stored);
    EXPECT_TRUE(in_transaction_);
    EXPECT_EQ(clock_reading_, 1234);
  }

  // The write's refusal is the result.
  auto refused = approve_closed_reply(store_, scope_, "t-1", 1, "declined",
                                      ClosedReply{"in-1", "m-1", R"({"outcome":"declined"})"}, clock_,
                                      recording(fail(StoreErrorKind::ai_execution_stale)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::ai_execution_stale);
}

TEST_F(ClosedReplyApprovalStore, DeadlineWriteWithTheWriterHeldIsBusyWithoutAStatement) {
  const Store deadline = store_.with_writer_wait(WriterWaitMode::deadline);
  auto held = store_.writer_lock().lock();
  ASSERT_TRUE(held);
  const auto begin = std::chrono::steady_clock::now();
  auto result = approve_closed_reply(deadline, scope_, "t-1", 1, "declined",
                                     ClosedReply{"in-1", "m-1", R"({"outcome":"declined"})"}, clock_, recording());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
  EXPECT_TRUE(written_.empty());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
}

}  // namespace
}  // namespace velk::graph

namespace velk::graph {
namespace {

class ClosedReplyApprovalWriteStore : public ClosedReplyApprovalStore {
 protected:
  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql)) << sql;
  }
  std::string text(const std::string& sql) {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    auto t = (*conn)->query_text(sql);
    EXPECT_TRUE(t) << sql << ": " << (t ? "" : t.error().describe());
    return t && *t ? **t : std::string("<null>");
  }
  void incoming(const std::string& state, const char* search_revision) {
    run(std::string("INSERT INTO mesh_incoming(account_id,device_id,workspace_generation,ticket_id,state,"
                    "search_revision) VALUES('acct','dev','gen','t-1','") +
        state + "'," + (search_revision ? std::string("'") + search_revision + "'" : "NULL") + ")");
  }
  void draft(std::int64_t revision, const std::string& status, const std::string& origin) {
    run("INSERT INTO mesh_reply_draft(account_id,device_id,workspace_generation,ticket_id,draft_revision,editor_mode,"
        "reply_origin,own_text,selected_person_ref,selected_field_mask,bound_source_revision,status,updated_at) "
        "VALUES('acct','dev','gen','t-1'," +
        std::to_string(revision) + ",'text','" + origin + "','my words','person:p1','[\"name\"]','bound-1','" +
        status + "',5)");
  }
  StoreStatus approve(const char* mode, std::int64_t revision, std::optional<std::string_view> search) {
    const std::string answer = std::string(R"({"outcome":")") + mode + "\"}";
    return approve_closed_reply(store_, scope_, "t-1", revision, mode, ClosedReply{"in-1", "m-1", answer}, clock_,
                                write_closed_reply_approval, search);
  }
};

TEST_F(ClosedReplyApprovalWriteStore, DeclineRewritesTheDraftAndRecordsTheIntent) {
  incoming("received", nullptr);
  draft(4, "editing", "search");
  auto done = approve("declined", 4, std::nullopt);
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(text("SELECT draft_revision||'|'||editor_mode||'|'||reply_origin||'|'||own_text||'|'||"
                 "IFNULL(selected_person_ref,'null')||'|'||selected_field_mask||'|'||"
                 "IFNULL(bound_source_revision,'null')||'|'||status||'|'||updated_at FROM mesh_reply_draft"),
            "5|declined|search||null|[]|null|submitted|1234");
  EXPECT_EQ(text("SELECT intent_id||'|'||ticket_id||'|'||draft_revision||'|'||message_id||'|'||reply_origin||'|'||"
                 "IFNULL(source_revision,'null')||'|'||field_mask||'|'||approved_at||'|'||state||'|'||"
                 "IFNULL(first_attempt_at,'null')||'|'||approved_answer_json FROM mesh_reply_intent"),
            R"(in-1|t-1|5|m-1|search|bound-1|[]|1234|approved|null|{"outcome":"declined"})");

  // A second approval of the same ticket meets the active intent.
  auto again = approve("declined", 5, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, StoreErrorKind::stale_cursor);
}

TEST_F(ClosedReplyApprovalWriteStore, WithoutADraftASubmittedOneIsInserted) {
  incoming("search_approved", "rev-9");
  auto done = approve("no_match", 0, std::string_view("rev-9"));
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(text("SELECT draft_revision||'|'||editor_mode||'|'||reply_origin||'|'||bound_source_revision||'|'||status "
                 "FROM mesh_reply_draft"),
            "1|no_match|search|rev-9|submitted");
  EXPECT_EQ(text("SELECT draft_revision||'|'||reply_origin||'|'||source_revision FROM mesh_reply_intent"),
            "1|search|rev-9");
}

// Without search information a "no match" is approved like a decline: not
// bound to a search, whatever state the question's search is in.
TEST_F(ClosedReplyApprovalWriteStore, NoMatchWithoutSearchIsApprovedLikeADecline) {
  incoming("received", nullptr);
  auto done = approve("no_match", 0, std::nullopt);
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(text("SELECT draft_revision||'|'||editor_mode||'|'||reply_origin||'|'||"
                 "IFNULL(bound_source_revision,'null')||'|'||status FROM mesh_reply_draft"),
            "1|no_match|manual|null|submitted");
  EXPECT_EQ(text("SELECT reply_origin||'|'||IFNULL(source_revision,'null')||'|'||approved_answer_json "
                 "FROM mesh_reply_intent"),
            R"(manual|null|{"outcome":"no_match"})");
}

TEST_F(ClosedReplyApprovalWriteStore, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    const char* incoming_state;  // nullptr: no question
    const char* incoming_search;
    std::optional<std::int64_t> draft_revision;  // absent: no draft
    const char* draft_status;
    const char* mode;
    std::int64_t revision;
    std::optional<std::string_view> search;
    const char* existing_intent_state;  // nullptr: none
    StoreErrorKind error;
  };
  const Case cases[] = {
      {"no question", nullptr, nullptr, std::nullopt, "", "declined", 0, std::nullopt, nullptr,
       StoreErrorKind::invalid_selection},
      {"draft moved on", "received", nullptr, 5, "editing", "declined", 4, std::nullopt, nullptr,
       StoreErrorKind::stale_cursor},
      {"draft already submitted", "received", nullptr, 4, "submitted", "declined", 4, std::nullopt, nullptr,
       StoreErrorKind::stale_cursor},
      {"no draft but a revision", "received", nullptr, std::nullopt, "", "declined", 2, std::nullopt, nullptr,
       StoreErrorKind::stale_cursor},
      {"no match for another search", "search_approved", "rev-9", std::nullopt, "", "no_match", 0,
       std::string_view("rev-8"), nullptr, StoreErrorKind::stale_cursor},
      {"no match before the search was approved", "received", "rev-9", std::nullopt, "", "no_match", 0,
       std::string_view("rev-9"), nullptr, StoreErrorKind::stale_cursor},
      {"an active intent", "received", nullptr, std::nullopt, "", "declined", 0, std::nullopt, "attempting",
       StoreErrorKind::stale_cursor},
  };
  for (const Case& c : cases) {
    run("DELETE FROM mesh_incoming; DELETE FROM mesh_reply_draft; DELETE FROM mesh_reply_intent");
    if (c.incoming_state) incoming(c.incoming_state, c.incoming_search);
    if (c.draft_revision) draft(*c.draft_revision, c.draft_status, "manual");
    if (c.existing_intent_state) {
      run(std::string("INSERT INTO mesh_reply_intent(account_id,device_id,workspace_generation,intent_id,ticket_id,"
                      "draft_revision,message_id,reply_origin,field_mask,approved_at,state) VALUES('acct','dev','gen',"
                      "'in-0','t-1',1,'m-0','manual','[]',1,'") +
          c.existing_intent_state + "')");
    }
    const std::string drafts_before = text("SELECT COUNT(*)||'/'||IFNULL(MAX(status),'') FROM mesh_reply_draft");
    auto result = approve(c.mode, c.revision, c.search);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.error) << c.name;
    EXPECT_EQ(text("SELECT COUNT(*)||'/'||IFNULL(MAX(status),'') FROM mesh_reply_draft"), drafts_before) << c.name;
    EXPECT_EQ(text("SELECT COUNT(*) FROM mesh_reply_intent WHERE state='approved'"), "0") << c.name;
  }

  // A cancelled intent does not stand in the way.
  run("DELETE FROM mesh_incoming; DELETE FROM mesh_reply_draft; DELETE FROM mesh_reply_intent");
  incoming("received", nullptr);
  run("INSERT INTO mesh_reply_intent(account_id,device_id,workspace_generation,intent_id,ticket_id,draft_revision,"
      "message_id,reply_origin,field_mask,approved_at,state) VALUES('acct','dev','gen','in-0','t-1',1,'m-0','manual',"
      "'[]',1,'cancelled')");
  auto done = approve("declined", 0, std::nullopt);
  ASSERT_TRUE(done) << done.error().describe();
  EXPECT_EQ(text("SELECT COUNT(*) FROM mesh_reply_intent WHERE state='approved'"), "1");

  // A search revision that is not printable text is refused up front.
  auto bad = approve("no_match", 0, std::string_view("rev\n9"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StoreErrorKind::invalid_selection);
}

}  // namespace
}  // namespace velk::graph
