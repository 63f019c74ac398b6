#include "velk-graph/src/person/person_merge.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/person/merge_payload.h"
#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/storage/savepoint.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

struct MergeCall {
  std::int64_t first = 0;
  std::int64_t second = 0;
  MergeBasis basis;
  std::string rule_id;
  std::optional<std::int64_t> requested;
  std::optional<MergeEvidence> evidence;
  std::int64_t expected_survivor = 0;
};

StoreResult<PersonRow> run(test::PersonGraph& g, const MergeCall& call) {
  return execute_person_merge(g.conn(), call.first, call.second, call.basis, call.rule_id, call.requested,
                              call.evidence);
}

// Everything a merge may write, as one text.
std::string graph_digest(test::PersonGraph& g) {
  return g.text(
      "SELECT (SELECT group_concat(id||status||ifnull(merged_into,'-'),',') FROM person)||'|'||"
      "(SELECT group_concat(id||':'||person_id||':'||ifnull(valid_to,'-'),',') FROM person_identity_link)||'|'||"
      "(SELECT count(*) FROM merge_event)||(SELECT count(*) FROM person_redirect)||"
      "(SELECT count(*) FROM owner_join_cohort)||(SELECT count(*) FROM owner_join_event)||"
      "(SELECT count(*) FROM cannot_link)||(SELECT count(*) FROM owner_cannot_link_binding)||"
      "(SELECT count(*) FROM person_visibility_event)||(SELECT count(*) FROM source_identity)");
}

struct BasisCase {
  const char* name;
  std::function<MergeCall(test::PersonGraph&)> setup;
  const char* method;
  const char* actor;
  std::int64_t cohort_managed;
  const char* owner_join_kind;
  bool makes_cohort;
};

MergeCall plain(test::PersonGraph& g, MergeBasisKind kind, const char* rule) {
  const std::int64_t a = g.contact("100");
  const std::int64_t b = g.contact("200");
  g.identity(b, g.telegram(), "201");
  return MergeCall{a, b, MergeBasis::of(kind), rule, std::nullopt, std::nullopt, b};
}

MergeCall anchored(test::PersonGraph& g, MergeBasisKind kind, const char* rule) {
  const std::int64_t a = g.person();
  const std::int64_t anchor_a = g.identity(a, g.telegram(), "100");
  const std::int64_t b = g.person();
  const std::int64_t anchor_b = g.identity(b, g.account("linkedin", "li"), "li-1");
  // Equal stable counts: the lower id survives.
  return MergeCall{a, b, MergeBasis::anchored(kind, anchor_a, anchor_b), rule, std::nullopt, std::nullopt, a};
}

const BasisCase kBases[] = {
    {"owner decision", [](auto& g) { return plain(g, MergeBasisKind::owner_decision, "owner.candidate.v1"); },
     "manual", "owner", 1, "whole", true},
    {"owner manual merge",
     [](auto& g) { return plain(g, MergeBasisKind::owner_manual_merge, "owner.manual_merge.v1"); }, "manual", "owner",
     1, "whole", true},
    {"agent proposal", [](auto& g) { return plain(g, MergeBasisKind::agent_proposal, "owner.manual_merge.v1"); },
     "manual", "owner", 1, "whole", true},
    {"model band", [](auto& g) { return anchored(g, MergeBasisKind::model_band, "model.t7_band.v1"); }, "manual",
     "owner", 1, "whole", true},
    {"unique name", [](auto& g) { return anchored(g, MergeBasisKind::unique_name_rule, "rule.unique_name.v1"); },
     "manual", "owner", 1, "whole", true},
    {"exact identifier",
     [](auto& g) { return plain(g, MergeBasisKind::owner_exact_identifier, "owner.identifier.v1"); }, "manual",
     "owner", 0, "other", false},
    {"card binding", [](auto& g) { return plain(g, MergeBasisKind::owner_card_binding, "owner.card_binding.v1"); },
     "manual", "owner", 0, "other", false},
    {"cohort replay",
     [](auto& g) {
       // An owner merge records the cohort; re-resolution then pulls the
       // second identity out onto a person of its own.
       const std::int64_t a = g.contact("100");
       const std::int64_t b = g.contact("200");
       const std::int64_t moved = g.query("SELECT id FROM source_identity WHERE person_id=?1", b);
       const std::int64_t kept = g.query("SELECT id FROM source_identity WHERE person_id=?1", a);
       auto merged = execute_person_merge(g.conn(), a, b, MergeBasis::of(MergeBasisKind::owner_decision),
                                          "owner.candidate.v1", std::nullopt, std::nullopt);
       EXPECT_TRUE(merged) << merged.error().describe();
       const std::int64_t c = g.person();
       g.exec("UPDATE person_identity_link SET valid_to=2 WHERE identity_id=?1 AND valid_to IS NULL", moved);
       g.exec("UPDATE source_identity SET person_id=?1 WHERE id=?2", c, moved);
       g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,evidence_strength,actor,valid_from) "
              "VALUES(?1,?2,'bootstrap',0.0,'system',2)",
              moved, c);
       const std::int64_t cohort = g.query("SELECT MAX(id) FROM owner_join_cohort");
       return MergeCall{a,  c, MergeBasis::replay(cohort, kept, moved), "system.owner_cohort_replay.v1",
                        a,  std::nullopt, a};
     },
     "cohort_replay", "system", 1, "cohort_replay", false},
    {"resolver rule",
     [](auto& g) {
       const std::int64_t a = g.person();
       g.identity(a, g.telegram(), "100");
       g.identity(a, g.account("linkedin", "li"), "li-1");
       const std::int64_t b = g.person();
       g.identity(b, g.account("telegram", "second-phone"), "100");
       return MergeCall{a, b, MergeBasis::of(MergeBasisKind::resolver_rule), "R1.same_platform_id.v1",
                        std::nullopt, std::nullopt, a};
     },
     "same_platform_id", "system", 0, "other", false},
};

TEST(PersonMerge, EveryBasisMovesIdentitiesWithItsOwnLinkValues) {
  for (const auto& c : kBases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const MergeCall call = c.setup(g);
    const std::int64_t absorbed = call.expected_survivor == call.first ? call.second : call.first;
    const std::int64_t cohorts_before = g.query("SELECT COUNT(*) FROM owner_join_cohort");
    auto survivor = run(g, call);
    ASSERT_TRUE(survivor) << survivor.error().describe();
    EXPECT_EQ(survivor->id, call.expected_survivor);
    EXPECT_EQ(g.text("SELECT status||'>'||merged_into FROM person WHERE id=?1", absorbed),
              "merged>" + std::to_string(call.expected_survivor));
    const std::int64_t event = g.query("SELECT MAX(id) FROM merge_event");
    EXPECT_EQ(g.text("SELECT actor||'|'||rule_id||'|'||json_extract(payload_json,'$.ownerJoinKind') FROM merge_event "
                     "WHERE id=?1",
                     event),
              std::string(c.actor) + "|" + call.rule_id + "|" + c.owner_join_kind);
    // Every link the merge wrote carries the basis's values.
    EXPECT_EQ(g.text("SELECT group_concat(DISTINCT method||'|'||actor||'|'||rule_id||'|'||cohort_managed) "
                     "FROM person_identity_link WHERE merge_event_id=?1",
                     event),
              std::string(c.method) + "|" + c.actor + "|" + call.rule_id + "|" + std::to_string(c.cohort_managed));
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_identity_link WHERE merge_event_id=?1", event),
              g.query("SELECT json_array_length(payload_json,'$.movedIdentityIds') FROM merge_event WHERE id=?1", event));
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM owner_join_event WHERE event_id=?1 AND status='recorded'", event), 1);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM owner_join_cohort") - cohorts_before, c.makes_cohort ? 1 : 0);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM source_identity WHERE person_id=?1", absorbed), 0);
    EXPECT_TRUE(count_identity_graph_violations(g.conn()));
  }
}

TEST(PersonMerge, RefusalsLeaveNothingAfterRollback) {
  struct Refusal {
    const char* name;
    std::function<MergeCall(test::PersonGraph&)> setup;
    StoreErrorKind code;
  };
  const auto with = [](MergeCall call, auto change) {
    change(call);
    return call;
  };
  const Refusal refusals[] = {
      {"model band under another rule",
       [&](auto& g) { return with(anchored(g, MergeBasisKind::model_band, "x"), [](auto& c) { c.rule_id = "owner.candidate.v1"; }); },
       StoreErrorKind::invalid_selection},
      {"owner decision under the model rule",
       [&](auto& g) { return plain(g, MergeBasisKind::owner_decision, "model.t7_band.v1"); },
       StoreErrorKind::invalid_selection},
      {"rule id of 97 bytes",
       [&](auto& g) { return with(plain(g, MergeBasisKind::owner_decision, ""), [](auto& c) { c.rule_id = std::string(97, 'r'); }); },
       StoreErrorKind::invalid_selection},
      {"empty rule id", [&](auto& g) { return plain(g, MergeBasisKind::owner_decision, ""); },
       StoreErrorKind::invalid_selection},
      {"rule id with a space", [&](auto& g) { return plain(g, MergeBasisKind::owner_decision, "owner candidate"); },
       StoreErrorKind::invalid_selection},
      {"requested survivor not one of the two",
       [&](auto& g) { return with(plain(g, MergeBasisKind::owner_decision, "owner.candidate.v1"), [](auto& c) { c.requested = 9999; }); },
       StoreErrorKind::invalid_selection},
      {"address-book rule without its card",
       [&](auto& g) { return plain(g, MergeBasisKind::resolver_rule, "R10.address_book_card.v1"); },
       StoreErrorKind::invalid_selection},
      {"missing person",
       [&](auto& g) { return with(plain(g, MergeBasisKind::owner_decision, "owner.candidate.v1"), [](auto& c) { c.second = 9999; }); },
       StoreErrorKind::person_not_found},
      {"same person twice",
       [&](auto& g) { return with(plain(g, MergeBasisKind::owner_decision, "owner.candidate.v1"), [](auto& c) { c.second = c.first; }); },
       StoreErrorKind::merge_conflict},
      {"model band across two Telegram accounts",
       [&](auto& g) {
         const std::int64_t a = g.person();
         const std::int64_t x = g.identity(a, g.telegram(), "100");
         const std::int64_t b = g.person();
         const std::int64_t y = g.identity(b, g.telegram(), "200");
         return MergeCall{a, b, MergeBasis::anchored(MergeBasisKind::model_band, x, y), "model.t7_band.v1", {}, {}, a};
       },
       StoreErrorKind::merge_conflict},
      {"model band with a moved anchor",
       [&](auto& g) {
         return with(anchored(g, MergeBasisKind::model_band, "model.t7_band.v1"), [](auto& c) { std::swap(c.basis.anchor_a, c.basis.anchor_b); });
       },
       StoreErrorKind::merge_conflict},
      {"same-platform rule with a handle on the absorbed person",
       [&](auto& g) {
         const std::int64_t a = g.person();
         g.identity(a, g.telegram(), "100");
         g.identity(a, g.telegram(), "101");
         const std::int64_t b = g.person();
         g.identity(b, g.account("telegram", "second-phone"), "100");
         g.identity(b, g.telegram(), "username:bob");
         return MergeCall{a, b, MergeBasis::of(MergeBasisKind::resolver_rule), "R1.same_platform_id.v1", {}, {}, a};
       },
       StoreErrorKind::merge_conflict},
      {"cohort replay without a cohort",
       [&](auto& g) {
         auto call = plain(g, MergeBasisKind::cohort_replay, "system.owner_cohort_replay.v1");
         call.basis = MergeBasis::replay(77, 1, 2);
         return call;
       },
       StoreErrorKind::merge_conflict},
      {"owner absorbed by request",
       [&](auto& g) {
         const std::int64_t owner = g.person("owner");
         g.identity(owner, g.telegram(), "tg-owner", std::nullopt, true);
         const std::int64_t c = g.contact("100");
         return MergeCall{owner, c, MergeBasis::of(MergeBasisKind::owner_decision), "owner.candidate.v1", c, {}, c};
       },
       StoreErrorKind::owner_merge_requires_confirmation},
      {"model band with the owner",
       [&](auto& g) {
         const std::int64_t owner = g.person("owner");
         const std::int64_t x = g.identity(owner, g.telegram(), "tg-owner", std::nullopt, true);
         const std::int64_t c = g.person();
         const std::int64_t y = g.identity(c, g.account("linkedin", "li"), "li-1");
         return MergeCall{owner, c, MergeBasis::anchored(MergeBasisKind::model_band, x, y), "model.t7_band.v1", {}, {}, owner};
       },
       StoreErrorKind::owner_merge_requires_confirmation},
      {"resolver rule other than R2 into the owner",
       [&](auto& g) {
         const std::int64_t owner = g.person("owner");
         g.identity(owner, g.telegram(), "100", std::nullopt, true);
         const std::int64_t c = g.person();
         g.identity(c, g.account("telegram", "second-phone"), "100");
         return MergeCall{owner, c, MergeBasis::of(MergeBasisKind::resolver_rule), "R1.same_platform_id.v1", {}, {}, owner};
       },
       StoreErrorKind::owner_merge_requires_confirmation},
      {"a cannot-link pair between them",
       [&](auto& g) {
         auto call = plain(g, MergeBasisKind::owner_decision, "owner.candidate.v1");
         g.exec("INSERT INTO cannot_link(identity_a,identity_b,created_at) SELECT a.id,b.id,1 FROM source_identity a, "
                "source_identity b WHERE a.person_id=?1 AND b.person_id=?2 LIMIT 1",
                call.first, call.second);
         return call;
       },
       StoreErrorKind::cannot_link_violation},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    test::PersonGraph g;
    const MergeCall call = r.setup(g);
    const std::string before = graph_digest(g);
    ASSERT_TRUE(g.conn().exec("BEGIN IMMEDIATE"));
    {
      auto savepoint = Savepoint::begin(g.conn(), "merge_attempt");
      ASSERT_TRUE(savepoint);
      auto merged = run(g, call);
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().kind, r.code) << merged.error().describe();
    }
    ASSERT_TRUE(g.conn().exec("COMMIT"));
    EXPECT_EQ(graph_digest(g), before);
  }
}

TEST(PersonMerge, PayloadTextAndFlatRedirects) {
  test::PersonGraph g;
  const std::int64_t a = g.contact("100");
  const std::int64_t b = g.contact("200");
  g.identity(b, g.telegram(), "201");
  const std::int64_t c = g.contact("300");
  g.identity(c, g.telegram(), "301");
  g.identity(c, g.telegram(), "302");
  g.identity(c, g.telegram(), "303");
  const std::int64_t a_identity = g.query("SELECT id FROM source_identity WHERE person_id=?1", a);
  const std::int64_t a_link = g.query("SELECT id FROM person_identity_link WHERE identity_id=?1", a_identity);

  auto first = execute_person_merge(g.conn(), a, b, MergeBasis::of(MergeBasisKind::owner_decision),
                                    "owner.candidate.v1", std::nullopt, std::nullopt);
  ASSERT_TRUE(first) << first.error().describe();
  ASSERT_EQ(first->id, b);
  EXPECT_EQ(g.text("SELECT payload_json FROM merge_event ORDER BY id DESC LIMIT 1"),
            "{\"absorbedPersonId\":" + std::to_string(a) + ",\"movedIdentityIds\":[" + std::to_string(a_identity) +
                "],\"ownerJoinKind\":\"whole\",\"priorLinks\":{\"" + std::to_string(a_identity) +
                "\":" + std::to_string(a_link) + "},\"redirectsBefore\":[],\"survivorPersonId\":" + std::to_string(b) +
                ",\"version\":1}");

  auto second = execute_person_merge(g.conn(), b, c, MergeBasis::of(MergeBasisKind::owner_decision),
                                     "owner.candidate.v1", std::nullopt, std::nullopt);
  ASSERT_TRUE(second) << second.error().describe();
  ASSERT_EQ(second->id, c);
  EXPECT_EQ(g.text("SELECT json_extract(payload_json,'$.redirectsBefore') FROM merge_event ORDER BY id DESC LIMIT 1"),
            "[[" + std::to_string(a) + "," + std::to_string(b) + "]]");
  // A points straight at C now, in the redirect and in its row.
  EXPECT_EQ(g.query("SELECT to_person_id FROM person_redirect WHERE from_person_id=?1", a), c);
  EXPECT_EQ(g.query("SELECT merged_into FROM person WHERE id=?1", a), c);
  auto resolved = resolve_person_ref(g.conn(), g.public_id(a));
  ASSERT_TRUE(resolved && *resolved);
  EXPECT_EQ((*resolved)->id, c);
  auto payload = read_merge_payload(g.text("SELECT payload_json FROM merge_event ORDER BY id DESC LIMIT 1"));
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->survivor_person_id, c);
  EXPECT_EQ(payload->absorbed_person_id, b);
  EXPECT_EQ(payload->moved_identity_ids.size(), 3u);  // B's two and A's one
  EXPECT_EQ(payload->redirects_before, (std::vector<std::pair<std::int64_t, std::int64_t>>{{a, b}}));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_candidate WHERE state='pending'"), 0);
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));
}

TEST(PersonMerge, HiddenAbsorbedPersonStaysHiddenOnACard) {
  test::PersonGraph g;
  const std::int64_t survivor = g.contact("100");
  g.identity(survivor, g.telegram(), "101");
  const std::int64_t hidden = g.contact("200");
  g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,"
         "caution_count,revision) VALUES(?1,0,1,'lost_contact',50,0,0,0,1)",
         hidden);
  auto merged = execute_person_merge(g.conn(), survivor, hidden, MergeBasis::of(MergeBasisKind::owner_decision),
                                     "owner.candidate.v1", std::nullopt, std::nullopt);
  ASSERT_TRUE(merged) << merged.error().describe();
  ASSERT_EQ(merged->id, survivor);
  auto cards = find_person_manual_card(g.conn(), survivor);
  ASSERT_TRUE(cards);
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ(g.text("SELECT state||'|'||reason||'|'||created_at FROM person_visibility_event WHERE card_identity_id=?1 "
                   "ORDER BY created_at DESC, id DESC LIMIT 1",
                   cards->front()),
            "hidden|lost_contact|50");
  // The hiding card moved with its rule kept, and counts as no conflict.
  EXPECT_EQ(g.text("SELECT rule_id||'|'||actor FROM person_identity_link WHERE identity_id=?1 AND valid_to IS NULL",
                   cards->front()),
            "owner.hiding_card.v1|owner");
  // Public ids of visibility events are version 7.
  EXPECT_EQ(g.text("SELECT substr(public_id,15,1) FROM person_visibility_event"), "7");
  EXPECT_TRUE(count_identity_graph_violations(g.conn()));
}

TEST(PersonMerge, OwnerManualMergeLiftsOnlyModelDenials) {
  for (const bool owner_denied : {false, true}) {
    SCOPED_TRACE(owner_denied ? "owner denied too" : "model denial only");
    test::PersonGraph g;
    const std::int64_t a = g.contact("100");
    const std::int64_t b = g.contact("200");
    const std::int64_t x = g.query("SELECT id FROM source_identity WHERE person_id=?1", a);
    const std::int64_t y = g.query("SELECT id FROM source_identity WHERE person_id=?1", b);
    g.exec("INSERT INTO cannot_link(identity_a,identity_b,created_at,model_merge_undo) VALUES(?1,?2,5,1)", x, y);
    g.exec("INSERT INTO owner_cannot_link_binding(a_platform,a_account_external_id,a_identity_external_id,b_platform,"
           "b_account_external_id,b_identity_external_id,created_at,model_merge_undo,owner_denied) "
           "VALUES('telegram','tg-owner','100','telegram','tg-owner','200',5,1,?1)",
           owner_denied ? 1 : 0);
    auto merged = execute_person_merge(g.conn(), a, b, MergeBasis::of(MergeBasisKind::owner_manual_merge),
                                       "owner.manual_merge.v1", std::nullopt, std::nullopt);
    if (owner_denied) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().kind, StoreErrorKind::cannot_link_violation);
      EXPECT_EQ(g.text("SELECT model_merge_undo||owner_denied FROM owner_cannot_link_binding"), "01");
      EXPECT_EQ(g.query("SELECT model_merge_undo FROM cannot_link"), 0);
    } else {
      ASSERT_TRUE(merged) << merged.error().describe();
      EXPECT_EQ(g.text("SELECT json_extract(payload_json,'$.overriddenModelDenials') FROM merge_event"),
                "[[" + std::to_string(x) + "," + std::to_string(y) + "]]");
      EXPECT_EQ(g.query("SELECT COUNT(*) FROM cannot_link") + g.query("SELECT COUNT(*) FROM owner_cannot_link_binding"),
                0);
    }
  }
}

TEST(PersonMerge, ResolverMergeKeepsOwnerLinksAndRecordsAnnotationConflicts) {
  test::PersonGraph g;
  const std::int64_t a = g.person();
  g.identity(a, g.telegram(), "100");
  g.identity(a, g.account("linkedin", "li"), "li-1");
  const std::int64_t b = g.person();
  const std::int64_t owned = g.identity(b, g.account("telegram", "second-phone"), "100");
  g.exec("UPDATE person_identity_link SET valid_to=1 WHERE identity_id=?1", owned);
  g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,rule_id,evidence_strength,actor,evidence_json,"
         "valid_from) VALUES(?1,?2,'manual','owner.identifier.v1',0.5,'owner','{\"k\":1}',1)",
         owned, b);
  // Trust rated 2 and 3; reliability rated by one side only.
  g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,r_trust,r_reliability,note_count,"
         "caution_count,revision) VALUES(?1,0,0,3,2,1,0,0,1),(?2,0,0,1,3,NULL,0,0,1)",
         a, b);
  auto merged = execute_person_merge(g.conn(), a, b, MergeBasis::of(MergeBasisKind::resolver_rule),
                                     "R1.same_platform_id.v1", std::nullopt, std::nullopt);
  ASSERT_TRUE(merged) << merged.error().describe();
  EXPECT_EQ(g.text("SELECT method||'|'||rule_id||'|'||evidence_strength||'|'||actor||'|'||evidence_json FROM "
                   "person_identity_link WHERE identity_id=?1 AND valid_to IS NULL",
                   owned),
            "manual|owner.identifier.v1|0.5|owner|{\"k\":1}");
  EXPECT_EQ(g.text("SELECT json_extract(payload_json,'$.annotationConflicts') FROM merge_event"),
            "[\"rating_trust\"]");
  // The owner linked the moved identity by hand: nothing is carried for cohorts.
  EXPECT_EQ(g.text("SELECT json_extract(payload_json,'$.carriedCohortLinks') FROM merge_event"), "[]");
}

TEST(MergePayloadText, KeysInByteOrderAndReadBack) {
  MergePayload payload;
  payload.survivor_person_id = 2;
  payload.absorbed_person_id = 1;
  payload.moved_identity_ids = {9, 10};
  payload.prior_links = {{9, 90}, {10, 100}};
  payload.rule_anchors = IdentityPair{10, 9};
  MergePayloadExtras extras{"whole", std::vector<std::int64_t>{10}, {AnnotationConflict::hidden}};
  const std::string text = merge_payload_text(payload, extras);
  EXPECT_EQ(text,
            "{\"absorbedPersonId\":1,\"annotationConflicts\":[\"hidden\"],\"carriedCohortLinks\":[10],"
            "\"movedIdentityIds\":[9,10],\"ownerJoinKind\":\"whole\",\"priorLinks\":{\"10\":100,\"9\":90},"
            "\"redirectsBefore\":[],\"ruleAnchors\":[10,9],\"survivorPersonId\":2,\"version\":1}");
  auto read = read_merge_payload(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, payload);
  for (const char* broken : {"{}", "[]", "not json", "{\"version\":1,\"survivorPersonId\":2,\"absorbedPersonId\":1,"
                                                    "\"movedIdentityIds\":[1]}",
                             "{\"version\":1,\"survivorPersonId\":2,\"absorbedPersonId\":1,\"movedIdentityIds\":[\"1\"],"
                             "\"redirectsBefore\":[]}"}) {
    auto r = read_merge_payload(broken);
    ASSERT_FALSE(r) << broken;
    EXPECT_EQ(r.error().kind, StoreErrorKind::schema_error);
  }
}

}  // namespace
}  // namespace velk::graph
