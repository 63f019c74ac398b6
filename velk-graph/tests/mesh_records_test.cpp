// Mesh records and the checks in front of circle and mesh writes, on a
// workspace with the current schema. The write closures here are small
// stand-ins for the feature stores' closures: what matters is that a refused
// input never starts a write and an accepted one reaches the closure inside
// the write frame with the right values.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>
#include <vector>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/mesh/circle_owner_action.h"
#include "velk-graph/src/mesh/mesh_records.h"
#include "velk-graph/src/mesh/mesh_write_fronts.h"
#include "velk-graph/src/mesh/reply_send.h"
#include "velk-graph/tests/support/current_workspace.h"
#include "velk-graph/tests/support/query_rows.h"
#include "velk-graph/tests/support/store_fixture.h"

namespace velk::graph {
namespace {

const MeshScope kScope{"acct-1", "device-1", "gen-1"};

Uuid128 uuid_of(std::uint8_t first, std::uint8_t last) {
  Uuid128 id{};
  id[0] = first;
  id[15] = last;
  return id;
}

CircleCancelRequest good_cancel() {
  CircleCancelRequest request;
  request.operation_id = uuid_of(0x10, 1);
  request.task_id = uuid_of(0x20, 2);
  request.intent_id = uuid_of(0x30, 3);
  request.actor = CircleActor::owner;
  request.owner_confirmed = true;
  request.created_at = 1'700'000'000;
  request.grant_revision = 4;
  return request;
}

// Inserts the non-root operation and its intent; an existing operation must
// carry the same digest.
StoreResult<bool> enqueue_cancel(Connection& conn, const CircleCancelWrite& w) {
  if (auto s = conn.execute("INSERT INTO circle_v2_runtime(scope) VALUES(?1) ON CONFLICT(scope) DO NOTHING",
                            w.scope_key);
      !s) {
    return fail(s.error());
  }
  const auto op = format_uuid(w.request.operation_id);
  auto existing = conn.query_int64("SELECT COUNT(*) FROM circle_v2_operation WHERE scope=?1 AND operation_id=?2",
                                   w.scope_key, op);
  if (!existing) return fail(existing.error());
  if (*existing > 0) {
    auto same = conn.query_int64(
        "SELECT COUNT(*) FROM circle_v2_operation WHERE scope=?1 AND operation_id=?2 AND digest=?3", w.scope_key, op,
        w.digest);
    if (!same) return fail(same.error());
    if (*same == 0) return fail(StoreErrorKind::invalid_selection);
    return false;
  }
  if (auto s = conn.execute(
          "INSERT INTO circle_v2_operation(scope,operation_id,digest,actor,is_root,authority,grant_revision,epoch,"
          "state,created_at) VALUES(?1,?2,?3,?4,0,?5,?6,0,'queued',?7)",
          w.scope_key, op, w.digest, circle_actor_text(w.request.actor), w.authority, w.request.grant_revision,
          w.request.created_at);
      !s) {
    return fail(s.error());
  }
  if (auto s = conn.execute(
          "INSERT INTO circle_v2_network_intent(scope,intent_id,operation_id,digest,intent_json,state) "
          "VALUES(?1,?2,?3,?4,?5,'queued')",
          w.scope_key, format_uuid(w.request.intent_id), op, w.digest, w.payload_json);
      !s) {
    return fail(s.error());
  }
  return true;
}

StoreStatus write_key_operation(Connection& conn, const MeshKeyOperation& op) {
  return conn.execute(
      "INSERT INTO mesh_key_operation(account_id,device_id,workspace_generation,operation_id,kind,key_ref,"
      "public_fields_json,stage,updated_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9) "
      "ON CONFLICT(account_id,device_id,workspace_generation,operation_id) DO UPDATE SET stage=excluded.stage,"
      "updated_at=excluded.updated_at",
      op.scope.account_id, op.scope.device_id, op.scope.workspace_generation, op.operation_id, op.kind, op.key_ref,
      op.public_fields_json, mesh_key_stage_text(op.stage), op.updated_at);
}

std::string rows(const Store& store, const std::string& sql) {
  auto conn = store.connection();
  EXPECT_TRUE(conn);
  if (!conn) return "";
  return test::query_rows(conn->get(), sql);
}

class MeshRecordsTest : public ::testing::Test {
 protected:
  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
};

TEST_F(MeshRecordsTest, CircleCancelChecksWriteNothingWhenRefused) {
  struct Case {
    const char* name;
    void (*change)(CircleCancelRequest&);
  };
  const std::vector<Case> refused = {
      {"negative time", [](CircleCancelRequest& r) { r.created_at = -1; }},
      {"negative grant revision", [](CircleCancelRequest& r) { r.grant_revision = -1; }},
      {"nil operation", [](CircleCancelRequest& r) { r.operation_id = {}; }},
      {"nil task", [](CircleCancelRequest& r) { r.task_id = {}; }},
      {"nil intent", [](CircleCancelRequest& r) { r.intent_id = {}; }},
      {"owner unconfirmed", [](CircleCancelRequest& r) { r.owner_confirmed = false; }},
      {"nil origin", [](CircleCancelRequest& r) { r.origin_operation_id = Uuid128{}; }},
      {"origin is the operation", [](CircleCancelRequest& r) { r.origin_operation_id = r.operation_id; }},
  };
  int calls = 0;
  const CircleCancelEnqueue counting = [&](Connection& conn, const CircleCancelWrite& w) {
    ++calls;
    return enqueue_cancel(conn, w);
  };
  for (const auto& c : refused) {
    auto request = good_cancel();
    c.change(request);
    auto result = queue_circle_cancel(store_, kScope, request, counting);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, StoreErrorKind::invalid_selection) << c.name;
  }
  auto bad_scope = queue_circle_cancel(store_, {"a", "d\t", "g"}, good_cancel(), counting);
  ASSERT_FALSE(bad_scope);
  EXPECT_EQ(bad_scope.error().kind, StoreErrorKind::invalid_selection);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(rows(store_, "SELECT COUNT(*) FROM circle_v2_operation"), "0;");
}

TEST_F(MeshRecordsTest, CircleCancelStoresTheDigestUnderTheScopeKey) {
  struct Case {
    const char* name;
    CircleActor actor;
    bool confirmed;
    bool with_origin;
    const char* authority;
  };
  const std::vector<Case> accepted = {
      {"owner confirmed", CircleActor::owner, true, true, "owner"},
      {"in-app without origin", CircleActor::in_app, false, false, "auto"},
      {"external confirmed", CircleActor::external_mcp, true, false, "owner"},
  };
  std::uint8_t n = 0;
  for (const auto& c : accepted) {
    auto request = good_cancel();
    request.operation_id = uuid_of(0x40, ++n);
    request.intent_id = uuid_of(0x41, n);
    request.actor = c.actor;
    request.owner_confirmed = c.confirmed;
    if (c.with_origin) request.origin_operation_id = uuid_of(0x50, n);
    auto inserted = queue_circle_cancel(store_, kScope, request, enqueue_cancel);
    ASSERT_TRUE(inserted) << c.name << ": " << inserted.error().describe();
    EXPECT_TRUE(*inserted) << c.name;
    const auto op = format_uuid(request.operation_id);
    EXPECT_EQ(rows(store_, "SELECT scope,digest,actor,authority FROM circle_v2_operation WHERE operation_id='" + op + "'"),
              circle_scope_key(kScope).value() + "|" + circle_cancel_digest(request).value() + "|" +
                  std::string(circle_actor_text(c.actor)) + "|" + c.authority + ";")
        << c.name;
    EXPECT_EQ(rows(store_, "SELECT json_extract(intent_json,'$.origin_operation_id') FROM circle_v2_network_intent "
                           "WHERE operation_id='" + op + "'"),
              (c.with_origin ? format_uuid(*request.origin_operation_id) : std::string("<null>")) + ";");
    // Queued again with the same content, nothing new is written.
    auto again = queue_circle_cancel(store_, kScope, request, enqueue_cancel);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
  EXPECT_EQ(rows(store_, "SELECT COUNT(*) FROM circle_v2_operation"), "3;");

  // A failing closure rolls back everything it wrote.
  auto request = good_cancel();
  request.operation_id = uuid_of(0x60, 1);
  request.intent_id = uuid_of(0x61, 1);
  auto failed = queue_circle_cancel(store_, kScope, request, [](Connection& conn, const CircleCancelWrite& w) -> StoreResult<bool> {
    if (auto r = enqueue_cancel(conn, w); !r) return r;
    return fail(StoreErrorKind::merge_conflict);
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreErrorKind::merge_conflict);
  EXPECT_EQ(rows(store_, "SELECT COUNT(*) FROM circle_v2_operation"), "3;");
}

TEST_F(MeshRecordsTest, MeshKeyOperationChecksAndStageWrite) {
  const auto clock = [] { return std::int64_t{1234}; };
  struct Case {
    const char* name;
    MeshScope scope;
    std::string operation_id, kind, key_ref, public_fields, stage;
  };
  const std::string ok_id = "op-1";
  const std::vector<Case> refused = {
      {"scope of 129 bytes", {std::string(129, 'a'), "d", "g"}, ok_id, "reply", "ref", "{}", "pending"},
      {"scope with a tab", {"a", "d", "g\t"}, ok_id, "reply", "ref", "{}", "pending"},
      {"empty operation id", kScope, "", "reply", "ref", "{}", "pending"},
      {"operation id of 257 bytes", kScope, std::string(257, 'o'), "reply", "ref", "{}", "pending"},
      {"kind with a newline", kScope, ok_id, "re\nply", "ref", "{}", "pending"},
      {"key ref with DEL", kScope, ok_id, "reply", "r\x7f", "{}", "pending"},
      {"capitalised stage", kScope, ok_id, "reply", "ref", "{}", "Keychain_committed"},
      {"unknown stage", kScope, ok_id, "reply", "ref", "{}", "done"},
      {"non-ASCII letter", kScope, ok_id, "reply", "ref", "{\"n\":\"\xc3\xa9\"}", "pending"},
      {"public fields too long", kScope, ok_id, "reply", "ref", std::string(16385, 'x'), "pending"},
  };
  int calls = 0;
  const MeshKeyOperationWrite counting = [&](Connection& conn, const MeshKeyOperation& op) {
    ++calls;
    return write_key_operation(conn, op);
  };
  for (const auto& c : refused) {
    auto s = save_mesh_key_operation(store_, c.scope, c.operation_id, c.kind, c.key_ref, c.public_fields, c.stage,
                                     clock, counting);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().kind, StoreErrorKind::invalid_selection) << c.name;
  }
  EXPECT_EQ(calls, 0);

  ASSERT_TRUE(save_mesh_key_operation(store_, kScope, std::string(256, 'o'), "reply", "ref",
                                      std::string(16384, 'x'), "pending", clock, counting));
  ASSERT_TRUE(save_mesh_key_operation(store_, kScope, "op-2", "bundle", "ref-2", "{\"k\":1}", "retry", clock, counting));
  ASSERT_TRUE(mark_reply_keychain_committed(store_, kScope, "op-2", "ref-2", "{\"k\":1}", counting));
  EXPECT_EQ(calls, 3);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto conn = store_.connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ(test::query_rows(conn->get(), "SELECT stage FROM mesh_key_operation WHERE operation_id='op-2'"),
            "keychain_committed;");
  auto updated = (*conn)->query_int64("SELECT updated_at FROM mesh_key_operation WHERE operation_id='op-2'");
  ASSERT_TRUE(updated);
  EXPECT_NEAR(static_cast<double>(*updated), static_cast<double>(now), 600.0);
}

TEST_F(MeshRecordsTest, ProcessedMessagesAreLookedUpByTheFullKey) {
  {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(
        "INSERT INTO mesh_processed_message VALUES('acct-1','device-1','gen-1','t1','request','m1','dg-1',1,2,0);"
        "INSERT INTO mesh_processed_message VALUES('acct-1','device-1','gen-1','t1','answer','m1','dg-2',1,2,0);"
        "INSERT INTO mesh_processed_message VALUES('acct-1','device-1','gen-2','t1','request','m1','dg-3',1,2,0);"));
    EXPECT_EQ(count_processed_request(conn->get(), kScope, "t1", "m1").value(), 1);
    EXPECT_EQ(count_processed_request(conn->get(), kScope, "t1", "m2").value(), 0);
    EXPECT_EQ(count_processed_request(conn->get(), {"acct-1", "device-1", "gen-2"}, "t1", "m1").value(), 1);
    EXPECT_EQ(count_processed_request(conn->get(), {"acct-1", "", "gen-1"}, "t1", "m1").error().kind,
              StoreErrorKind::invalid_selection);
  }
  struct Case {
    ProcessedMessageKey key;
    std::optional<std::string> digest;
  };
  const std::vector<Case> cases = {
      {{kScope, "t1", "request", "m1"}, "dg-1"},
      {{kScope, "t1", "answer", "m1"}, "dg-2"},
      {{{"acct-1", "device-1", "gen-2"}, "t1", "request", "m1"}, "dg-3"},
      {{kScope, "t1", "request", "m9"}, std::nullopt},
      {{kScope, "t2", "request", "m1"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto digest = load_processed_message_digest(store_, c.key);
    ASSERT_TRUE(digest) << c.key.kind;
    EXPECT_EQ(*digest, c.digest) << c.key.kind << c.key.message_id;
  }
}

TEST(MeshRecordsScopeTest, BadScopeFailsBeforeAnyStatement) {
  // A file without the mesh tables: any statement that ran would fail with
  // "database_error".
  velk::testing::TempDir dir;
  Store store = test::make_store(dir.file("empty.db"), test::kRawKey);
  for (const MeshScope& bad : {MeshScope{std::string(129, 'a'), "d", "g"}, MeshScope{"a", "d\tx", "g"}}) {
    auto digest = load_processed_message_digest(store, {bad, "t", "request", "m"});
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().kind, StoreErrorKind::invalid_selection);
  }
  auto digest = load_processed_message_digest(store, {kScope, "t", "request", "m"});
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().kind, StoreErrorKind::database_error);
}

TEST_F(MeshRecordsTest, PendingCleanupsAreCappedAndOldestFirst) {
  {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec("BEGIN"));
    for (int i = 0; i < 130; ++i) {
      // Update times run backwards, so insertion order differs from the read order.
      ASSERT_TRUE((*conn)->execute(
          "INSERT INTO mesh_namespace_cleanup VALUES(?1,?2,'account_deleted',?3,10,?4,?5)", "acct-" + std::to_string(i % 7),
          "dev-" + std::to_string(i), i % 10 == 0 ? "completed" : "pending", 1000 - i / 2,
          i % 10 == 0 ? std::optional<std::int64_t>(5) : std::nullopt));
    }
    ASSERT_TRUE((*conn)->exec("COMMIT"));
  }
  auto listed = list_pending_namespace_cleanups(store_);
  ASSERT_TRUE(listed) << listed.error().describe();
  ASSERT_EQ(listed->size(), 100u);
  for (std::size_t i = 1; i < listed->size(); ++i) {
    const auto& a = (*listed)[i - 1];
    const auto& b = (*listed)[i];
    EXPECT_TRUE(std::tie(a.updated_at, a.account_id, a.device_id) < std::tie(b.updated_at, b.account_id, b.device_id));
  }
  for (const auto& row : *listed) {
    EXPECT_EQ(row.state, "pending");
    EXPECT_EQ(row.completed_at, std::nullopt);
  }
  EXPECT_EQ(listed->front().updated_at, 1000 - 129 / 2);
}

ReplyDraftRules test_rules() {
  ReplyDraftRules rules;
  rules.decodes_as_search_revision = [](std::optional<std::string_view> text) {
    return text && text->starts_with("{\"workspace_generation\"");
  };
  rules.is_pristine_prepared_draft = [](std::string_view mode, std::string_view origin,
                                        std::optional<std::string_view> bound, std::optional<std::string_view> person,
                                        std::string_view mask) {
    return mode == "text" && origin == "search" && bound == "circle_prepared_v1" && !person && mask == "[]";
  };
  return rules;
}

TEST(ReplyDraftCheckTest, RefusesMalformedAndContradictoryDrafts) {
  const ReplyDraft base{.ticket_id = "ticket-1", .expected_revision = 0, .draft_revision = 1, .editor_mode = "text",
                        .reply_origin = "manual", .own_text = "hello", .selected_person_ref = std::nullopt,
                        .selected_field_mask = "[]", .status = "editing", .bound_source_revision = std::nullopt};
  const std::string search_revision = R"({"workspace_generation":"g"})";
  struct Case {
    const char* name;
    void (*change)(ReplyDraft&);
    std::optional<StoreErrorKind> expected;
  };
  const std::vector<Case> cases = {
      {"plain text draft", [](ReplyDraft&) {}, std::nullopt},
      {"ticket of 256 bytes", [](ReplyDraft& d) { d.ticket_id = std::string(256, 't'); }, std::nullopt},
      {"ticket of 257 bytes", [](ReplyDraft& d) { d.ticket_id = std::string(257, 't'); }, StoreErrorKind::invalid_selection},
      {"ticket with a tab", [](ReplyDraft& d) { d.ticket_id = "t\t1"; }, StoreErrorKind::invalid_selection},
      {"own text at the limit", [](ReplyDraft& d) { d.own_text = std::string(16384, 'x'); }, std::nullopt},
      {"own text one byte over", [](ReplyDraft& d) { d.own_text = std::string(16385, 'x'); }, StoreErrorKind::invalid_selection},
      {"negative expected revision", [](ReplyDraft& d) { d.expected_revision = -1; }, StoreErrorKind::invalid_selection},
      {"zero draft revision", [](ReplyDraft& d) { d.draft_revision = 0; }, StoreErrorKind::invalid_selection},
      {"submitted status", [](ReplyDraft& d) { d.status = "submitted"; }, StoreErrorKind::invalid_selection},
      {"unknown origin", [](ReplyDraft& d) { d.reply_origin = "agent"; }, StoreErrorKind::invalid_selection},
      {"contact mode", [](ReplyDraft& d) { d.editor_mode = "contact"; }, StoreErrorKind::invalid_selection},
      {"selected person", [](ReplyDraft& d) { d.selected_person_ref = "p-1"; }, StoreErrorKind::merge_conflict},
      {"selected fields", [](ReplyDraft& d) { d.selected_field_mask = "[\"name\"]"; }, StoreErrorKind::merge_conflict},
      {"no match from manual", [](ReplyDraft& d) { d.editor_mode = "no_match"; }, StoreErrorKind::merge_conflict},
      {"no match without revision",
       [](ReplyDraft& d) {
         d.editor_mode = "no_match";
         d.reply_origin = "search";
       },
       StoreErrorKind::merge_conflict},
      {"no match with search revision",
       [](ReplyDraft& d) {
         d.editor_mode = "no_match";
         d.reply_origin = "search";
         d.bound_source_revision = R"({"workspace_generation":"g"})";
       },
       std::nullopt},
      {"declined without bound revision", [](ReplyDraft& d) { d.editor_mode = "declined"; }, std::nullopt},
      {"declined with bound revision",
       [](ReplyDraft& d) {
         d.editor_mode = "declined";
         d.reply_origin = "search";
         d.bound_source_revision = "circle_prepared_v1";
       },
       StoreErrorKind::merge_conflict},
      {"pristine prepared text",
       [](ReplyDraft& d) {
         d.reply_origin = "search";
         d.bound_source_revision = "circle_prepared_v1";
       },
       std::nullopt},
      {"edited text with bound revision",
       [](ReplyDraft& d) { d.bound_source_revision = "circle_prepared_v1"; }, StoreErrorKind::merge_conflict},
  };
  for (const auto& c : cases) {
    ReplyDraft draft = base;
    c.change(draft);
    auto checked = check_reply_draft(kScope, draft, test_rules());
    if (!c.expected) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().describe();
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().kind, *c.expected) << c.name;
    }
  }
  EXPECT_EQ(check_reply_draft({"a", std::string(129, 'd'), "g"}, base, test_rules()).error().kind,
            StoreErrorKind::invalid_selection);
}

TEST_F(MeshRecordsTest, ReplyDraftIsSavedOnlyAfterItsChecks) {
  ReplyDraft draft{.ticket_id = "ticket-1", .expected_revision = 0, .draft_revision = 1, .editor_mode = "declined",
                   .reply_origin = "manual", .own_text = "", .selected_person_ref = std::nullopt,
                   .selected_field_mask = "[]", .status = "editing", .bound_source_revision = std::nullopt};
  const auto write = [](Connection& conn, const MeshScope& scope, const ReplyDraft& d) -> StoreResult<std::int64_t> {
    if (auto s = conn.execute(
            "INSERT INTO mesh_reply_draft(account_id,device_id,workspace_generation,ticket_id,draft_revision,editor_mode,"
            "reply_origin,own_text,selected_person_ref,selected_field_mask,bound_source_revision,status,updated_at) "
            "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,0)",
            scope.account_id, scope.device_id, scope.workspace_generation, d.ticket_id, d.draft_revision, d.editor_mode,
            d.reply_origin, d.own_text, d.selected_person_ref, d.selected_field_mask, d.bound_source_revision, d.status);
        !s) {
      return fail(s.error());
    }
    return d.draft_revision;
  };
  draft.bound_source_revision = "circle_prepared_v1";
  auto refused = save_reply_draft(store_, kScope, draft, test_rules(), write);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::merge_conflict);
  EXPECT_EQ(rows(store_, "SELECT COUNT(*) FROM mesh_reply_draft"), "0;");

  draft.bound_source_revision.reset();
  auto saved = save_reply_draft(store_, kScope, draft, test_rules(), write);
  ASSERT_TRUE(saved) << saved.error().describe();
  EXPECT_EQ(*saved, 1);
  EXPECT_EQ(rows(store_, "SELECT ticket_id,editor_mode,status FROM mesh_reply_draft"), "ticket-1|declined|editing;");
}

TEST(CircleWriteClockTest, GuardFirstThenWholeSeconds) {
  using namespace std::chrono;
  int guard_calls = 0;
  const auto at = [](system_clock::duration since) { return [since] { return system_clock::time_point(since); }; };
  CircleWriteGuardAndClock ok{[&]() -> StoreStatus { ++guard_calls; return {}; }, at(milliseconds(1'700'000'000'999))};
  EXPECT_EQ(circle_write_clock(ok).value(), 1'700'000'000);
  EXPECT_EQ(guard_calls, 1);

  bool clock_read = false;
  CircleWriteGuardAndClock refused{[] { return StoreStatus(fail(StoreErrorKind::import_busy)); },
                                   [&] { clock_read = true; return system_clock::time_point(seconds(5)); }};
  EXPECT_EQ(circle_write_clock(refused).error().kind, StoreErrorKind::import_busy);
  EXPECT_FALSE(clock_read);

  CircleWriteGuardAndClock before_epoch{[] { return StoreStatus(); }, at(-milliseconds(1))};
  EXPECT_EQ(circle_write_clock(before_epoch).error().kind, StoreErrorKind::ai_execution_stale);
  CircleWriteGuardAndClock at_epoch{[] { return StoreStatus(); }, at(milliseconds(0))};
  EXPECT_EQ(circle_write_clock(at_epoch).value(), 0);
}

struct ReplyPortLog {
  std::vector<std::string> approvals;  // "ticket|revision|mode|search"
  std::vector<std::string> submissions;
};

ReplySendPorts reply_ports(ReplyPortLog& log) {
  ReplySendPorts ports;
  ports.approve_closed_reply = [&log](const MeshScope&, std::string_view ticket, std::int64_t revision,
                                      std::string_view mode, std::optional<std::string_view> search) -> StoreStatus {
    log.approvals.push_back(std::string(ticket) + "|" + std::to_string(revision) + "|" + std::string(mode) + "|" +
                            std::string(search.value_or("<none>")));
    return {};
  };
  ports.decode_approved_answer = [](std::string_view text) -> StoreResult<Answer> {
    if (text == "anonymous") return Answer{.outcome = AnswerOutcome::answer_anonymous, .text = "ask Bo"};
    if (text == "linked") return Answer{.outcome = AnswerOutcome::answer_anonymous, .text = "see http://x.org"};
    if (text == "contact") {
      return Answer{.outcome = AnswerOutcome::answer_contact, .contact = {.name = "Ann"}, .note = "met in 2020"};
    }
    return fail(StoreErrorKind::invalid_selection);
  };
  ports.submit_reply_draft = [&log](Connection& conn, const MeshScope&, const ReplySubmission& s) -> StoreStatus {
    // Runs inside the write frame.
    if (conn.autocommit()) return fail(StoreErrorKind::internal_error);
    log.submissions.push_back(s.ticket_id + "|" + s.intent_id + "|" + s.message_id + "|" +
                              std::to_string(s.expected_revision) + "|" + s.answer_document + "|" +
                              s.question_search_state.value_or("<none>"));
    return {};
  };
  return ports;
}

TEST_F(MeshRecordsTest, ReplySendTakesTheClosedOrTheApprovedPath) {
  const ReplySendRequest base{.ticket_id = "t1", .intent_id = "i1", .message_id = "m1", .expected_revision = 3,
                              .kind = ReplyAnswerKind::approved, .approved_answer = "anonymous",
                              .search = ReplySearchInfo::none, .search_revision = "",
                              .question_search_state = "state-1"};
  struct Case {
    const char* name;
    void (*change)(ReplySendRequest&);
    std::optional<StoreErrorKind> error;
    std::string approval;    // empty: none
    std::string submission;  // empty: none
  };
  const std::vector<Case> cases = {
      {"no match with its search revision",
       [](ReplySendRequest& r) {
         r.kind = ReplyAnswerKind::no_match;
         r.search = ReplySearchInfo::present;
         r.search_revision = "rev-9";
       },
       std::nullopt, "t1|3|no_match|rev-9", ""},
      {"no match whose search is unavailable",
       [](ReplySendRequest& r) {
         r.kind = ReplyAnswerKind::no_match;
         r.search = ReplySearchInfo::unavailable;
       },
       StoreErrorKind::stale_cursor, "", ""},
      {"no match without search information", [](ReplySendRequest& r) { r.kind = ReplyAnswerKind::no_match; },
       std::nullopt, "t1|3|no_match|<none>", ""},
      {"declined", [](ReplySendRequest& r) { r.kind = ReplyAnswerKind::declined; }, std::nullopt,
       "t1|3|declined|<none>", ""},
      {"approved anonymous answer", [](ReplySendRequest&) {}, std::nullopt, "",
       R"(t1|i1|m1|3|{"outcome":"answer_anonymous","text":"ask Bo"}|state-1)"},
      {"approved contact answer", [](ReplySendRequest& r) { r.approved_answer = "contact"; }, std::nullopt, "",
       R"(t1|i1|m1|3|{"outcome":"answer_contact","contact":{"name":"Ann"},"note":"met in 2020"}|state-1)"},
      {"answer with a link", [](ReplySendRequest& r) { r.approved_answer = "linked"; },
       StoreErrorKind::invalid_selection, "", ""},
      {"answer that does not parse", [](ReplySendRequest& r) { r.approved_answer = "{"; },
       StoreErrorKind::malformed_json, "", ""},
      {"zero revision", [](ReplySendRequest& r) { r.expected_revision = 0; }, StoreErrorKind::invalid_selection, "", ""},
      {"intent id of 257 bytes", [](ReplySendRequest& r) { r.intent_id = std::string(257, 'i'); },
       StoreErrorKind::invalid_selection, "", ""},
      {"message id with a control byte", [](ReplySendRequest& r) { r.message_id = "m\x01"; },
       StoreErrorKind::invalid_selection, "", ""},
  };
  for (const auto& c : cases) {
    ReplyPortLog log;
    ReplySendRequest request = base;
    c.change(request);
    auto sent = send_reply(store_, kScope, request, reply_ports(log));
    if (c.error) {
      ASSERT_FALSE(sent) << c.name;
      EXPECT_EQ(sent.error().kind, *c.error) << c.name;
    } else {
      EXPECT_TRUE(sent) << c.name << ": " << sent.error().describe();
    }
    EXPECT_EQ(log.approvals, c.approval.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.approval})
        << c.name;
    EXPECT_EQ(log.submissions,
              c.submission.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.submission})
        << c.name;
  }
  ReplyPortLog log;
  auto bad_scope = send_reply(store_, {"a", "d", std::string(129, 'g')}, base, reply_ports(log));
  EXPECT_EQ(bad_scope.error().kind, StoreErrorKind::invalid_selection);
  EXPECT_TRUE(log.submissions.empty());
}

TEST(CircleOwnerActionTest, StaleChecksComeFirstAndFailuresAreClassified) {
  using Failure = CircleOwnerDecisionFailure;
  struct Case {
    const char* name;
    CircleOwnerActionView view;
    std::optional<StoreErrorKind> load_error;
    std::optional<StoreErrorKind> write_error;
    std::string digest;
    std::expected<std::optional<std::string>, Failure> expected;
    int controls, consents;
  };
  const CircleOwnerActionView control{"d1", {"7", "fp"}, {"7", "fp"}, CircleTaskControl{"cancel", 7}, false};
  const CircleOwnerActionView consent{"d1", {"7", "fp", "ev"}, {"7", "fp", "ev"}, std::nullopt, true};
  CircleOwnerActionView moved = consent;
  moved.current_state[0] = "8";
  CircleOwnerActionView nothing = consent;
  nothing.consent_requested = false;
  const std::vector<Case> cases = {
      {"task control", control, {}, {}, "d1", std::optional<std::string>(), 1, 0},
      {"consent", consent, {}, {}, "d1", std::optional<std::string>("consent_recorded"), 0, 1},
      {"other digest", consent, {}, {}, "d2", std::unexpected(Failure::stale), 0, 0},
      {"state moved on", moved, {}, {}, "d1", std::unexpected(Failure::stale), 0, 0},
      {"nothing to decide", nothing, {}, {}, "d1", std::unexpected(Failure::nothing_to_decide), 0, 0},
      {"busy write", consent, {}, StoreErrorKind::busy, "d1", std::unexpected(Failure::busy), 0, 1},
      {"import busy control", control, {}, StoreErrorKind::import_busy, "d1", std::unexpected(Failure::import_busy), 1, 0},
      {"other store failure", consent, {}, StoreErrorKind::database_error, "d1", std::unexpected(Failure::stale), 0, 1},
      {"busy read", consent, StoreErrorKind::busy, {}, "d1", std::unexpected(Failure::busy), 0, 0},
  };
  for (const auto& c : cases) {
    int controls = 0, consents = 0;
    CircleOwnerActionPorts ports;
    ports.load = [&](std::string_view op, std::string_view ref) -> StoreResult<CircleOwnerActionView> {
      EXPECT_EQ(op, "op-1");
      EXPECT_EQ(ref, "ref-1");
      if (c.load_error) return fail(*c.load_error);
      return c.view;
    };
    ports.control_task = [&](std::string_view, const CircleTaskControl& t) -> StoreStatus {
      ++controls;
      EXPECT_EQ(t.command, "cancel");
      EXPECT_EQ(t.expected_revision, 7);
      if (c.write_error) return fail(*c.write_error);
      return {};
    };
    ports.record_consent = [&](std::string_view, std::string_view) -> StoreStatus {
      ++consents;
      if (c.write_error) return fail(*c.write_error);
      return {};
    };
    EXPECT_EQ(decide_circle_owner_action("op-1", "ref-1", c.digest, ports), c.expected) << c.name;
    EXPECT_EQ(controls, c.controls) << c.name;
    EXPECT_EQ(consents, c.consents) << c.name;
  }
}

}  // namespace
}  // namespace velk::graph
