#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "velk-graph/src/identity_store/identity_graph_checks.h"
#include "velk-graph/src/merge/merge_run_undo.h"
#include "velk-graph/src/person/merge_checks.h"
#include "velk-graph/src/person/person_merge.h"
#include "velk-graph/src/person/person_split.h"
#include "velk-graph/src/person/person_undo.h"
#include "velk-graph/src/storage/savepoint.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

// Every column of the table, as one quoted text per row.
std::string all_columns(test::PersonGraph& g, const std::string& table) {
  return g.text("SELECT group_concat('quote('||name||')', '||'',''||') FROM pragma_table_info(?1)", table);
}

std::string rows(test::PersonGraph& g, const std::string& columns, const std::string& from) {
  return g.text("SELECT ifnull(group_concat(row_text, char(10)), '') FROM (SELECT " + columns +
                " AS row_text FROM " + from + ")");
}

struct DumpOptions {
  std::int64_t max_person = 0;      // persons above it were born later and are left out
  bool redirect_times = true;       // a revived person's redirect is written anew
  bool denials = true;              // cannot-link pairs and their bindings
};

// What the graph looks like to its readers, leaving out history (closed
// links, retired cohorts, journal rows) and the times undo writes anew.
std::string projection(test::PersonGraph& g, const DumpOptions& options) {
  const std::string max = std::to_string(options.max_person);
  std::string out;
  out += rows(g, "quote(id)||quote(public_id)||kind||status||quote(merged_into)||created_at",
              "person WHERE id <= " + max + " ORDER BY id");
  out += "\n#redirects\n";
  out += rows(g,
              options.redirect_times ? all_columns(g, "person_redirect")
                                     : std::string("from_person_id||'>'||to_person_id"),
              "person_redirect WHERE from_person_id <= " + max + " ORDER BY from_person_id");
  out += "\n#identities\n" + rows(g, all_columns(g, "source_identity"), "source_identity ORDER BY id");
  out += "\n#links\n";
  out += rows(g,
              "identity_id||','||person_id||','||method||','||quote(rule_id)||','||evidence_strength||','||actor||','||"
              "evidence_json||','||quote(merge_event_id)||','||cohort_managed",
              "person_identity_link WHERE valid_to IS NULL ORDER BY identity_id");
  if (options.denials) {
    out += "\n#denials\n" + rows(g, all_columns(g, "cannot_link"), "cannot_link ORDER BY identity_a, identity_b");
    out += "\n" + rows(g,
                       "a_platform||a_account_external_id||a_identity_external_id||b_platform||"
                       "b_account_external_id||b_identity_external_id||model_merge_undo||owner_denied",
                       "owner_cannot_link_binding ORDER BY id");
  }
  out += "\n#cards\n";
  out += rows(g, "card_identity_id||platform||account_external_id||identity_external_id||original_actor",
              "owner_card_binding WHERE removed_at IS NULL ORDER BY card_identity_id, identity_external_id");
  out += "\n#cohorts\n";
  out += rows(g, "cohort.id||cohort.state||':'||member.subject_id||'='||member.active",
              "owner_join_cohort cohort JOIN owner_join_member member ON member.cohort_id = cohort.id "
              "WHERE cohort.state <> 'retired' ORDER BY cohort.id, member.subject_id");
  return out;
}

DumpOptions everything(test::PersonGraph& g) {
  return DumpOptions{g.query("SELECT ifnull(MAX(id),0) FROM person"), true, true};
}

std::int64_t violations(test::PersonGraph& g) {
  auto count = identity_graph_violation_count(g.conn());
  EXPECT_TRUE(count) << count.error().describe();
  return count.value_or(-1);
}

// Redirects always lead straight to an active person.
std::int64_t deep_redirects(test::PersonGraph& g) {
  return g.query(
      "SELECT COUNT(*) FROM person_redirect redirect JOIN person target ON target.id = redirect.to_person_id "
      "WHERE target.status <> 'active'");
}

std::int64_t last_event(test::PersonGraph& g) { return g.query("SELECT MAX(id) FROM merge_event"); }

std::int64_t merge(test::PersonGraph& g, std::int64_t a, std::int64_t b,
                   MergeBasis basis = MergeBasis::of(MergeBasisKind::owner_decision),
                   const char* rule = "owner.candidate.v1") {
  auto survivor = execute_person_merge(g.conn(), a, b, basis, rule, std::nullopt, std::nullopt);
  EXPECT_TRUE(survivor) << survivor.error().describe();
  return survivor ? survivor->id : 0;
}

std::int64_t identity_of(test::PersonGraph& g, std::int64_t account, const char* external_id) {
  return g.query("SELECT id FROM source_identity WHERE account_id=?1 AND external_id=?2", account, external_id);
}

// --- merge + undo -------------------------------------------------------

struct MergeCase {
  const char* name;
  MergeBasisKind kind;
  const char* rule;
  bool anchored;
  // The denials the undo leaves for the pair: "" none, else the
  // cannot_link row's model_merge_undo flag.
  const char* anchor_flag;
};

const MergeCase kMergeCases[] = {
    {"owner decision", MergeBasisKind::owner_decision, "owner.candidate.v1", false, ""},
    {"owner manual merge", MergeBasisKind::owner_manual_merge, "owner.manual_merge.v1", false, ""},
    {"agent proposal", MergeBasisKind::agent_proposal, "owner.manual_merge.v1", false, ""},
    {"model band", MergeBasisKind::model_band, "model.t7_band.v1", true, "1"},
    {"unique name", MergeBasisKind::unique_name_rule, "rule.unique_name.v1", true, "0"},
    {"exact identifier", MergeBasisKind::owner_exact_identifier, "owner.identifier.v1", false, ""},
    {"card binding", MergeBasisKind::owner_card_binding, "owner.card_binding.v1", false, ""},
};

TEST(PersonUndo, MergeThenUndoRestoresTheGraphForEveryBasis) {
  for (const auto& c : kMergeCases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    // D was merged into B before: undo must give the redirect back to B.
    const std::int64_t a = g.person();
    const std::int64_t anchor_a = g.identity(a, g.telegram(), "100");
    g.identity(a, g.account("linkedin", "li"), "li-a");
    // Each person on platforms of its own: two stable accounts on one
    // platform would make the anchored bases refuse.
    const std::int64_t b = g.person();
    const std::int64_t anchor_b = g.identity(b, g.account("twitter", "tw"), "200");
    const std::int64_t d = g.person();
    g.identity(d, g.account("whatsapp", "wa"), "300");
    ASSERT_EQ(merge(g, b, d), b);
    const MergeBasis basis = c.anchored ? MergeBasis::anchored(c.kind, anchor_a, anchor_b) : MergeBasis::of(c.kind);
    // An anchored merge's undo adds the anchor denial; the rest is as before.
    DumpOptions options = everything(g);
    options.denials = *c.anchor_flag == '\0';
    const std::string before = projection(g, options);
    const std::string identities_before = rows(g, all_columns(g, "source_identity"), "source_identity ORDER BY id");
    const std::string redirects_before = rows(g, all_columns(g, "person_redirect"), "person_redirect ORDER BY 1");

    ASSERT_EQ(merge(g, a, b, basis, c.rule), a);
    const std::int64_t event = last_event(g);
    EXPECT_EQ(g.text("SELECT to_person_id FROM person_redirect WHERE from_person_id=?1", d), std::to_string(a));
    auto undone = undo_merge_or_split(g.conn(), a, event);
    ASSERT_TRUE(undone) << undone.error().describe();
    ASSERT_EQ(undone->size(), 2U);
    EXPECT_EQ((*undone)[0].id, a);
    EXPECT_EQ((*undone)[1].id, b);

    EXPECT_EQ(projection(g, options), before);
    if (!options.denials) {
      const auto pair = std::minmax(anchor_a, anchor_b);
      EXPECT_EQ(g.text("SELECT group_concat(identity_a||'-'||identity_b||':'||model_merge_undo) FROM cannot_link"),
                std::to_string(pair.first) + "-" + std::to_string(pair.second) + ":" + c.anchor_flag);
      EXPECT_EQ(g.text("SELECT model_merge_undo||owner_denied FROM owner_cannot_link_binding"),
                std::string(c.anchor_flag) == "1" ? "10" : "01");
    }
    EXPECT_EQ(rows(g, all_columns(g, "source_identity"), "source_identity ORDER BY id"), identities_before);
    EXPECT_EQ(rows(g, all_columns(g, "person_redirect"), "person_redirect ORDER BY 1"), redirects_before);
    EXPECT_EQ(g.text("SELECT kind||actor||rule_id||undoes_event_id||payload_json FROM merge_event WHERE id=?1",
                     last_event(g)),
              "undoownerowner.undo.v1" + std::to_string(event) + "{\"undoneEventId\":" + std::to_string(event) +
                  ",\"version\":1}");
    EXPECT_EQ(violations(g), 0);
  }
}

// --- split kinds + undo ---------------------------------------------------

struct SplitGraph {
  std::int64_t source = 0;
  IdentityGroups groups;
  std::int64_t revived = 0;  // the person the second group should go back to, 0 for a new one
  std::int64_t redirected = 0;  // a person whose redirect should follow the revived one
};

// A(100, li-a) absorbed B(200), which had absorbed D(300) before.
SplitGraph merged_graph(test::PersonGraph& g, MergeBasisKind kind, const char* rule) {
  const std::int64_t a = g.person();
  g.identity(a, g.telegram(), "100");
  g.identity(a, g.account("linkedin", "li"), "li-a");
  const std::int64_t b = g.contact("200");
  const std::int64_t d = g.contact("300");
  EXPECT_EQ(merge(g, b, d, MergeBasis::of(kind), rule), b);
  EXPECT_EQ(merge(g, a, b, MergeBasis::of(kind), rule), a);
  const std::int64_t tg = g.telegram();
  const std::int64_t li = g.account("linkedin", "li");
  return SplitGraph{a,
                    {{identity_of(g, tg, "100"), identity_of(g, li, "li-a")},
                     {identity_of(g, tg, "300"), identity_of(g, tg, "200")}},
                    b,
                    d};
}

// One person holding three identities the importer put together.
SplitGraph bootstrap_graph(test::PersonGraph& g) {
  const std::int64_t a = g.person();
  const std::int64_t x = g.identity(a, g.telegram(), "100");
  const std::int64_t y = g.identity(a, g.account("linkedin", "li"), "li-a");
  const std::int64_t z = g.identity(a, g.telegram(), "200");
  return SplitGraph{a, {{x}, {y, z}}, 0, 0};
}

struct SplitCase {
  const char* name;
  SplitKind kind;
  std::function<SplitGraph(test::PersonGraph&)> build;
  const char* link;  // method|actor|strength|cohort_managed of the moved identities
};

const SplitCase kSplitCases[] = {
    {"owner split", SplitKind::owner_split,
     [](auto& g) { return merged_graph(g, MergeBasisKind::owner_decision, "owner.candidate.v1"); }, "split|owner|1.0|1"},
    {"owner split confirmed", SplitKind::owner_split_confirmed,
     [](auto& g) { return merged_graph(g, MergeBasisKind::owner_decision, "owner.candidate.v1"); }, "split|owner|1.0|1"},
    {"owner detach", SplitKind::owner_detach,
     [](auto& g) { return merged_graph(g, MergeBasisKind::owner_decision, "owner.candidate.v1"); }, "split|owner|1.0|0"},
    {"owner detach guarded", SplitKind::owner_detach_guarded,
     [](auto& g) { return merged_graph(g, MergeBasisKind::owner_exact_identifier, "owner.identifier.v1"); },
     "split|owner|1.0|0"},
    {"system resplit", SplitKind::system_resplit, [](auto& g) { return bootstrap_graph(g); }, "split|system|1.0|0"},
};

TEST(PersonSplit, EveryKindSplitsAndUndoRestoresTheGraph) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const SplitGraph graph = c.build(g);
    DumpOptions options = everything(g);
    options.redirect_times = false;
    const std::string before = projection(g, options);
    const std::string identities_before = rows(g, all_columns(g, "source_identity"), "source_identity ORDER BY id");

    auto persons = execute_person_split(g.conn(), graph.source, graph.groups, std::nullopt, c.kind);
    ASSERT_TRUE(persons) << persons.error().describe();
    ASSERT_EQ(persons->size(), 2U);
    EXPECT_EQ((*persons)[0].id, graph.source);
    const std::int64_t second = (*persons)[1].id;
    if (graph.revived != 0) {
      EXPECT_EQ(second, graph.revived);
      EXPECT_EQ(g.text("SELECT to_person_id FROM person_redirect WHERE from_person_id=?1", graph.redirected),
                std::to_string(graph.revived));
    } else {
      EXPECT_GT(second, options.max_person);
    }
    const std::int64_t event = last_event(g);
    EXPECT_EQ(g.text("SELECT group_concat(DISTINCT method||'|'||actor||'|'||printf('%.1f',evidence_strength)||'|'||"
                     "cohort_managed) FROM person_identity_link WHERE merge_event_id=?1",
                     event),
              c.link);
    EXPECT_EQ(g.text("SELECT json_extract(payload_json,'$.ownerJoinKind') FROM merge_event WHERE id=?1", event),
              c.kind <= SplitKind::owner_split_confirmed ? "partition" : "other");
    EXPECT_EQ(violations(g), 0);
    EXPECT_EQ(deep_redirects(g), 0);
    if (c.kind == SplitKind::owner_split_confirmed) {
      EXPECT_GT(g.query("SELECT COUNT(*) FROM cannot_link"), 0);
    }

    auto undone = undo_merge_or_split(g.conn(), graph.source, event);
    ASSERT_TRUE(undone) << undone.error().describe();
    ASSERT_EQ(undone->size(), 1U);
    EXPECT_EQ(projection(g, options), before);
    EXPECT_EQ(rows(g, all_columns(g, "source_identity"), "source_identity ORDER BY id"), identities_before);
    EXPECT_EQ(g.text("SELECT status||merged_into FROM person WHERE id=?1", second),
              "merged" + std::to_string(graph.source));
    EXPECT_EQ(violations(g), 0);
    EXPECT_EQ(deep_redirects(g), 0);
  }
}

TEST(PersonSplit, RefusesBadPartitionsBeforeWriting) {
  test::PersonGraph g;
  const SplitGraph graph = bootstrap_graph(g);
  const std::int64_t x = graph.groups[0][0];
  const std::int64_t y = graph.groups[1][0];
  const std::int64_t z = graph.groups[1][1];
  struct Case {
    const char* name;
    IdentityGroups groups;
    SplitKind kind;
    StoreErrorKind expected;
  };
  const Case cases[] = {
      {"one group", {{x, y, z}}, SplitKind::owner_split, StoreErrorKind::invalid_selection},
      {"identity left out", {{x}, {y}}, SplitKind::owner_split, StoreErrorKind::invalid_selection},
      {"identity twice", {{x, y}, {y, z}}, SplitKind::owner_split, StoreErrorKind::invalid_selection},
      {"empty group", {{x, y, z}, {}}, SplitKind::owner_split, StoreErrorKind::invalid_selection},
      {"foreign identity", {{x, y}, {z, 9999}}, SplitKind::owner_split, StoreErrorKind::invalid_selection},
  };
  const std::string before = projection(g, everything(g));
  const std::int64_t events = g.query("SELECT COUNT(*) FROM merge_event");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = execute_person_split(g.conn(), graph.source, c.groups, std::nullopt, c.kind);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.expected);
  }
  EXPECT_EQ(projection(g, everything(g)), before);
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event"), events);
}

TEST(PersonSplit, SystemResplitLinksLoneIdentitiesAsBootstrapAndNamesTheWithdrawnRule) {
  test::PersonGraph g;
  const std::int64_t a = g.person();
  const std::int64_t y = g.identity(a, g.account("linkedin", "li"), "li-a");
  const std::int64_t z = g.identity(a, g.telegram(), "200");
  // An identity the address-book rule joined, still linked by it.
  g.exec("INSERT INTO source_identity(public_id,account_id,external_id,is_owner,strength,person_id) "
         "VALUES('pid-r10',?1,'100',0,'stable',?2)",
         g.telegram(), a);
  const std::int64_t x = g.conn().last_insert_rowid();
  g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,rule_id,evidence_strength,actor,valid_from) "
         "VALUES(?1,?2,'identifier','R10.address_book_card.v1',1.0,'system',1)",
         x, a);
  g.exec("UPDATE identity_resolution_policy SET r10_enabled=0, r11_enabled=0 WHERE id='default'");
  auto persons = execute_person_split(g.conn(), a, {{x}, {y}, {z}}, std::nullopt, SplitKind::system_resplit);
  ASSERT_TRUE(persons) << persons.error().describe();
  EXPECT_EQ(g.text("SELECT rule_id FROM merge_event WHERE id=?1", last_event(g)), "owner_undo_r10");
  EXPECT_EQ(g.text("SELECT group_concat(DISTINCT method||printf('%.1f',evidence_strength)) FROM person_identity_link "
                   "WHERE merge_event_id=?1",
                   last_event(g)),
            "bootstrap0.0");
}

TEST(PersonSplit, OwnersOwnIdentityMustStayWithTheOwner) {
  test::PersonGraph g;
  const std::int64_t me = g.person("owner");
  const std::int64_t mine = g.identity(me, g.telegram(), "1", std::nullopt, true);
  const std::int64_t other = g.identity(me, g.account("linkedin", "li"), "li-1");
  auto refused = execute_person_split(g.conn(), me, {{other}, {mine}}, std::nullopt, SplitKind::owner_split);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::owner_merge_requires_confirmation);
  EXPECT_TRUE(execute_person_split(g.conn(), me, {{mine}, {other}}, std::nullopt, SplitKind::owner_split));
}

TEST(PersonSplit, TwoEqualCandidatesReviveNobody) {
  test::PersonGraph g;
  const std::int64_t a = g.contact("100");
  g.identity(a, g.account("linkedin", "li"), "li-a");
  g.identity(a, g.account("linkedin", "li"), "li-b");
  const std::int64_t b = g.contact("200");
  const std::int64_t c = g.contact("300");
  ASSERT_EQ(merge(g, a, b), a);
  ASSERT_EQ(merge(g, a, c), a);
  const std::int64_t tg = g.telegram();
  const std::int64_t li = g.account("linkedin", "li");
  // Both merged persons' identities in one group: neither wins.
  auto persons = execute_person_split(
      g.conn(), a, {{identity_of(g, tg, "100"), identity_of(g, li, "li-a"), identity_of(g, li, "li-b")},
                    {identity_of(g, tg, "200"), identity_of(g, tg, "300")}},
      std::nullopt, SplitKind::owner_split);
  ASSERT_TRUE(persons) << persons.error().describe();
  EXPECT_NE((*persons)[1].id, b);
  EXPECT_NE((*persons)[1].id, c);
}

TEST(PersonSplit, PayloadRoundTripsWithKeysInOrder) {
  SplitPayload payload;
  payload.source_person_id = 7;
  payload.groups = {SplitGroupEvent{7, {3, 1}, false, {}}, SplitGroupEvent{9, {2}, true, {4, 5}}};
  payload.inserted_cannot_links = {{1, 2}};
  payload.prior_links = {{10, 1}, {9, 2}, {100, 3}};
  payload.owner_join_kind = "partition";
  const std::string text = write_split_payload(payload);
  EXPECT_EQ(text,
            "{\"version\":1,\"sourcePersonId\":7,\"groups\":[{\"personId\":7,\"identityIds\":[3,1],\"restored\":false,"
            "\"reassignedRedirects\":[]},{\"personId\":9,\"identityIds\":[2],\"restored\":true,"
            "\"reassignedRedirects\":[4,5]}],\"insertedCannotLinks\":[[1,2]],\"priorLinks\":{\"9\":2,\"10\":1,"
            "\"100\":3},\"ownerJoinKind\":\"partition\"}");
  auto read = read_split_payload(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, payload);
  for (const char* broken : {"", "[]", "{\"version\":1}", "{\"version\":1,\"sourcePersonId\":1,\"groups\":[1]}",
                             "{\"version\":1,\"sourcePersonId\":1,\"groups\":[],\"priorLinks\":{\"x\":1}}"}) {
    SCOPED_TRACE(broken);
    auto bad = read_split_payload(broken);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, StoreErrorKind::schema_error);
  }
}

// --- refusals -----------------------------------------------------------

struct Refusal {
  const char* name;
  // Builds the state and returns (person, event) of the undo to try.
  std::function<std::pair<std::int64_t, std::int64_t>(test::PersonGraph&)> setup;
  StoreErrorKind expected;
};

const Refusal kRefusals[] = {
    {"not the latest",
     [](test::PersonGraph& g) {
       const std::int64_t a = g.contact("100");
       g.identity(a, g.account("linkedin", "li"), "li-a");
       merge(g, a, g.contact("200"));
       const std::int64_t first = last_event(g);
       merge(g, a, g.contact("300"));
       return std::pair{a, first};
     },
     StoreErrorKind::merge_undo_not_latest},
    {"twice",
     [](test::PersonGraph& g) {
       const std::int64_t a = g.contact("100");
       g.identity(a, g.account("linkedin", "li"), "li-a");
       merge(g, a, g.contact("200"));
       const std::int64_t event = last_event(g);
       EXPECT_TRUE(undo_merge_or_split(g.conn(), a, event));
       return std::pair{a, event};
     },
     StoreErrorKind::merge_undo_not_latest},
    {"moved redirect",
     [](test::PersonGraph& g) {
       const SplitGraph graph = merged_graph(g, MergeBasisKind::owner_decision, "owner.candidate.v1");
       const std::int64_t elsewhere = g.contact("900");
       g.exec("UPDATE person_redirect SET to_person_id=?1 WHERE from_person_id=?2", elsewhere, graph.redirected);
       return std::pair{graph.source, last_event(g)};
     },
     StoreErrorKind::merge_undo_not_latest},
    {"absorbed person gained an identity",
     [](test::PersonGraph& g) {
       const std::int64_t a = g.contact("100");
       g.identity(a, g.account("linkedin", "li"), "li-a");
       const std::int64_t b = g.contact("200");
       merge(g, a, b);
       g.identity(b, g.telegram(), "201");
       return std::pair{a, last_event(g)};
     },
     StoreErrorKind::merge_undo_not_latest},
    {"cohort moved",
     [](test::PersonGraph& g) {
       const std::int64_t a = g.contact("100");
       g.identity(a, g.account("linkedin", "li"), "li-a");
       merge(g, a, g.contact("200"));
       const std::int64_t event = last_event(g);
       g.exec("UPDATE owner_join_cohort SET state='held' WHERE id IN (SELECT cohort_id FROM owner_join_delta "
              "WHERE event_id=?1)",
              event);
       return std::pair{a, event};
     },
     StoreErrorKind::merge_undo_not_latest},
    {"rejected group pair",
     [](test::PersonGraph& g) {
       const SplitGraph graph = bootstrap_graph(g);
       auto persons = execute_person_split(g.conn(), graph.source, graph.groups, std::nullopt, SplitKind::owner_split);
       EXPECT_TRUE(persons);
       const std::int64_t other = persons ? (*persons)[1].id : 0;
       g.exec("INSERT INTO merge_candidate(person_a,person_b,rule_id,review_rank,reasons_json,state,resolver_version,"
              "created_at) VALUES(?1,?2,'model.t7_band.v1',0.5,'[]','rejected',1,1)",
              std::min(graph.source, other), std::max(graph.source, other));
       return std::pair{graph.source, last_event(g)};
     },
     StoreErrorKind::merge_undo_not_latest},
};

TEST(PersonUndo, RefusalsWriteNothing) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const auto [person, event] = c.setup(g);
    const std::string before = projection(g, everything(g));
    const std::int64_t events = g.query("SELECT COUNT(*) FROM merge_event");
    auto result = undo_merge_or_split(g.conn(), person, event);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.expected);
    EXPECT_EQ(projection(g, everything(g)), before);
    EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event"), events);
  }
}

// Undo puts the graph back, not every side effect: candidates the merge
// superseded, owner choices it dropped and hiding cards it made stay as
// they are.
TEST(PersonUndo, WhatUndoLeavesAsItIsByDesign) {
  test::PersonGraph g;
  const std::int64_t a = g.contact("100");
  g.identity(a, g.account("linkedin", "li"), "li-a");
  const std::int64_t b = g.contact("200");
  const std::int64_t other = g.contact("300");
  g.exec("INSERT INTO merge_candidate(person_a,person_b,rule_id,review_rank,reasons_json,state,resolver_version,"
         "created_at) VALUES(?1,?2,'model.t7_band.v1',0.5,'{}','pending',1,1)",
         std::min(b, other), std::max(b, other));
  const std::int64_t card = g.identity(a, g.account("manual", "cards"), "card-a");
  g.exec("INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,observation_key) "
         "VALUES(?1,'display_name','Ann','owner',1,'typed-a')",
         card);
  g.exec("INSERT INTO person_owner_choice(person_id,field,attribute_observation_id,created_at) "
         "VALUES(?1,'display_name',last_insert_rowid(),1)",
         a);
  g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,"
         "note_count,caution_count,revision) VALUES(?1,0,1,'other',1,0,0,0,1)",
         b);
  const std::int64_t cards_before = g.query("SELECT COUNT(*) FROM source_identity identity JOIN source_account "
                                            "account ON account.id=identity.account_id WHERE platform='manual'");
  merge(g, a, b);
  const std::int64_t cards_after_merge = g.query("SELECT COUNT(*) FROM source_identity identity JOIN source_account "
                                                 "account ON account.id=identity.account_id WHERE platform='manual'");
  ASSERT_TRUE(undo_merge_or_split(g.conn(), a, last_event(g)));
  EXPECT_EQ(g.text("SELECT state FROM merge_candidate"), "superseded");
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_owner_choice"), 0);
  EXPECT_GT(cards_after_merge, cards_before);  // the hiding went onto a card of its own
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM source_identity identity JOIN source_account account "
                    "ON account.id=identity.account_id WHERE platform='manual'"),
            cards_after_merge);
}

// Merge runs hand the event first and the survivor second; ids that differ
// catch a swap.
TEST(PersonUndo, MergeEventUndoForRunsTakesTheEventFirst) {
  test::PersonGraph g;
  for (int i = 0; i < 5; ++i) g.person();
  const std::int64_t a = g.contact("100");
  g.identity(a, g.account("linkedin", "li"), "li-a");
  merge(g, a, g.contact("200"));
  const std::int64_t event = last_event(g);
  ASSERT_NE(event, a);
  const std::int64_t revision = g.query("SELECT revision FROM identity_resolution_state");
  auto undo = undo_person_merge_event(g.conn(), event, a);
  ASSERT_TRUE(undo) << undo.error().describe();
  EXPECT_EQ(*undo, last_event(g));
  EXPECT_EQ(g.query("SELECT undoes_event_id FROM merge_event WHERE id=?1", *undo), event);
  EXPECT_EQ(g.query("SELECT revision FROM identity_resolution_state"), revision + 1);
}

// The real undo behind a model run: both items undone newest first, the run
// closed as undone, each anchor pair denied as a model undo, and the
// revision raised once per item.
TEST(PersonUndo, ModelRunUndoWithTheRealUndo) {
  test::PersonGraph g;
  const std::string run_id = "00000000-0000-7000-8000-000000000001";
  g.exec("INSERT INTO model_merge_run(public_id,kind,started_at,finished_at,state,merged) "
         "VALUES(?1,'model_auto',10,20,'finished',2)",
         run_id);
  const std::int64_t run = g.conn().last_insert_rowid();
  std::vector<std::pair<std::int64_t, std::int64_t>> anchors;
  for (int i = 0; i < 2; ++i) {
    const std::int64_t a = g.person();
    const std::int64_t anchor_a = g.identity(a, g.telegram(), "tg-" + std::to_string(i));
    const std::int64_t b = g.person();
    const std::int64_t anchor_b = g.identity(b, g.account("linkedin", "li"), "li-" + std::to_string(i));
    ASSERT_EQ(merge(g, a, b, MergeBasis::anchored(MergeBasisKind::model_band, anchor_a, anchor_b), "model.t7_band.v1"),
              a);
    g.exec("INSERT INTO model_merge_item(run_id,kind,candidate_id,merge_event_id,probability_bps) "
           "VALUES(?1,'model_auto',?2,?3,9500)",
           run, 100 + i, last_event(g));
    anchors.emplace_back(anchor_a, anchor_b);
  }
  const std::int64_t revision = g.query("SELECT revision FROM identity_resolution_state");
  auto tally = undo_model_merge_run(g.store(), run_id, g.store().generations(), nullptr, undo_person_merge_event);
  ASSERT_TRUE(tally) << tally.error().describe();
  EXPECT_EQ(tally->undone, 2U);
  EXPECT_EQ(g.text("SELECT state FROM model_merge_run WHERE id=?1", run), "undone");
  for (const auto& [x, y] : anchors) {
    EXPECT_EQ(g.query("SELECT model_merge_undo FROM cannot_link WHERE identity_a=?1 AND identity_b=?2", x, y), 1);
  }
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM owner_cannot_link_binding WHERE model_merge_undo=1 AND owner_denied=0"), 2);
  EXPECT_EQ(g.query("SELECT revision FROM identity_resolution_state"), revision + 2);
  EXPECT_EQ(violations(g), 0);
}

// --- random run -----------------------------------------------------------

TEST(PersonSplitUndo, SeededRandomRunKeepsTheGraphAndUndoesBackToTheStart) {
  test::PersonGraph g;
  std::mt19937 rng(20261218);
  const std::int64_t tg = g.telegram();
  const std::int64_t li = g.account("linkedin", "li");
  for (int i = 0; i < 12; ++i) {
    const std::int64_t p = g.person();
    g.identity(p, tg, "tg-" + std::to_string(i));
    if (i % 3 == 0) g.identity(p, li, "li-" + std::to_string(i));
  }
  DumpOptions options = everything(g);
  options.redirect_times = false;
  const std::string start = projection(g, options);

  std::vector<std::pair<std::int64_t, std::int64_t>> done;  // (person, event), oldest first
  int merges = 0, splits = 0, undos = 0;
  auto active = [&] {
    std::vector<std::int64_t> ids;
    auto stmt = g.conn().cached("SELECT id FROM person WHERE status='active' ORDER BY id");
    while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->column_int64(0));
    return ids;
  };
  for (int step = 0; step < 320; ++step) {
    SCOPED_TRACE(step);
    auto savepoint = Savepoint::begin(g.conn(), "random_step");
    ASSERT_TRUE(savepoint);
    const int choice = static_cast<int>(rng() % 3);
    bool kept = false;
    if (choice == 2 && !done.empty()) {
      const auto [person, event] = done.back();
      auto undone = undo_merge_or_split(g.conn(), person, event);
      ASSERT_TRUE(undone) << undone.error().describe();
      done.pop_back();
      ++undos;
      kept = true;
    } else if (choice == 0) {
      const auto persons = active();
      const std::int64_t a = persons[rng() % persons.size()];
      const std::int64_t b = persons[rng() % persons.size()];
      if (a != b) {
        auto survivor = execute_person_merge(g.conn(), a, b, MergeBasis::of(MergeBasisKind::owner_manual_merge),
                                             "owner.manual_merge.v1", std::nullopt, std::nullopt);
        if (survivor) {
          done.emplace_back(survivor->id, last_event(g));
          ++merges;
          kept = true;
        }
      }
    } else {
      const auto persons = active();
      const std::int64_t p = persons[rng() % persons.size()];
      auto ids = person_identity_ids(g.conn(), p);
      ASSERT_TRUE(ids);
      if (ids->size() >= 2) {
        IdentityGroups groups(2);
        for (const std::int64_t id : *ids) groups[rng() % 2].push_back(id);
        const auto kind = static_cast<SplitKind>(rng() % 3);
        auto result = execute_person_split(g.conn(), p, groups, std::nullopt, kind);
        if (result) {
          done.emplace_back(p, last_event(g));
          ++splits;
          kept = true;
        }
      }
    }
    if (kept) {
      ASSERT_TRUE(savepoint->release());
    } else {
      ASSERT_TRUE(savepoint->rollback());
    }
    ASSERT_EQ(violations(g), 0);
    ASSERT_EQ(deep_redirects(g), 0);
  }
  EXPECT_GT(merges, 30);
  EXPECT_GT(splits, 30);
  EXPECT_GT(undos, 30);
  while (!done.empty()) {
    const auto [person, event] = done.back();
    auto undone = undo_merge_or_split(g.conn(), person, event);
    ASSERT_TRUE(undone) << "event " << event << ": " << undone.error().describe();
    done.pop_back();
    ASSERT_EQ(violations(g), 0);
  }
  EXPECT_EQ(projection(g, options), start);
}

}  // namespace
}  // namespace velk::graph
