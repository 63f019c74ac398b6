#include "velk-graph/src/storage/migration/inner_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk-graph/src/storage/migration/backup_history_codec.h"
#include "velk-graph/src/storage/migration/contact_projection_membership.h"
#include "velk-graph/src/storage/migration/ensure_ai_execution.h"
#include "velk-graph/src/storage/migration/ensure_apple_sources.h"
#include "velk-graph/src/storage/migration/ensure_owner_gmail.h"
#include "velk-graph/src/storage/migration/ensure_task_routes.h"
#include "velk-graph/src/storage/migration/inner_chain_mesh_agent.h"
#include "velk-graph/src/storage/migration/inner_chain_owner_identity.h"
#include "velk-graph/tests/support/creation_through_touch_steps.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

using namespace schema;
using test::query_rows;

using Run = StoreStatus (*)(Connection&);

// The chain as it must run: the members that only change something for an
// older file sit between the ones that build on them, so a member out of
// place breaks new files or makes them differ from upgraded ones.
struct Expected {
  int position;
  Run run;
  bool also_at_open;
};

const Expected kExpectedOrder[] = {
    {1, &without_change_report<&ensure_hosted_analysis_tables>, true},
    {2, &ensure_ai_execution_schema, true},
    {3, &without_change_report<&ensure_harness_provider_tables>, true},
    {4, &ensure_contact_projection_membership, true},
    {5, &create_owner_annotation_tables, false},
    {6, &create_circle_invite_tables, false},
    {7, &widen_checks_and_create_apple_source_tables, false},
    {8, &check_identity_identifier_regions, false},
    {9, &add_address_book_columns_and_owner_notes, false},
    {10, &ensure_backup_history_codec, true},
    {11, &ensure_contact_projection_tables, true},
    {12, &without_change_report<&ensure_apple_call_source>, true},
    {13, &without_change_report<&ensure_apple_chat_tables>, true},
    {14, &add_owner_phone_region, false},
    {15, &without_change_report<&ensure_apple_calendar_source>, true},
    {16, &create_strategy_outcome_triggers, false},
    {17, &create_import_bookkeeping_tables, false},
    {18, &without_change_report<&ensure_owner_affiliation_tables>, true},
    {19, &ensure_connection_map_tables, true},
    {20, &ensure_agent_threads, true},
    {21, &check_mesh_request_question_id, false},
    {22, &check_agent_engine_lists, false},
    {23, &create_mesh_coverage_tables, false},
    {24, &widen_person_channel_kinds, false},
    {25, &without_change_report<&ensure_gmail_classification>, true},
    {26, &add_mesh_community_scope, false},
    {27, &create_owner_verdict_events, false},
    {28, &add_agent_consent_share_flags, false},
    {29, &create_person_importance_tables, false},
    {30, &create_commitment_tables, false},
    {31, &create_mail_evidence_assessments, false},
    {32, &create_goal_classifier_requests, false},
    {33, &create_classifier_checks, false},
    {34, &create_connection_map_projection_state, false},
    {35, &create_analytics_activity_slots, false},
    {36, &create_mesh_search_coverage, false},
    {37, &create_context_units, false},
    {38, &create_message_profile_unit_stale_trigger, false},
    {39, &create_relationship_threads, false},
};

TEST(InnerChain, HoldsEveryMemberOnceInChainOrder) {
  const auto members = inner_chain_members();
  ASSERT_EQ(members.size(), std::size(kExpectedOrder));
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE("position " + std::to_string(kExpectedOrder[i].position));
    EXPECT_EQ(members[i].position, kExpectedOrder[i].position);
    EXPECT_EQ(members[i].run, kExpectedOrder[i].run);
    EXPECT_EQ(members[i].also_at_open, kExpectedOrder[i].also_at_open);
    EXPECT_FALSE(members[i].name.empty());
  }
}

// Fake members that record the order they ran in; "fails" stops the chain.
std::vector<int> g_ran;
template <int N>
StoreStatus record(Connection&) {
  g_ran.push_back(N);
  return {};
}
StoreStatus fails(Connection&) {
  g_ran.push_back(-1);
  return fail(StoreError::with_detail(StoreErrorKind::schema_error, "TestMember", "member failed"));
}

TEST(InnerChain, RunsMembersInTheGivenOrderAndStopsAtTheFirstFailure) {
  Connection db = test::open_memory_database();
  struct Case {
    const char* what;
    std::vector<InnerChainMember> members;
    std::vector<int> ran;
    bool ok;
  };
  const Case cases[] = {
      {"all succeed, in table order (not position order)",
       {{3, "c", false, &record<3>}, {1, "a", false, &record<1>}, {2, "b", false, &record<2>}},
       {3, 1, 2},
       true},
      {"the first failure ends the chain",
       {{1, "a", false, &record<1>}, {2, "x", false, &fails}, {3, "c", false, &record<3>}},
       {1, -1},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_ran.clear();
    auto ran = run_inner_chain_members(db, c.members);
    EXPECT_EQ(ran.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(ran.error().kind, StoreErrorKind::schema_error);
    }
    EXPECT_EQ(g_ran, c.ran);
  }
}

// The chain ran once inside the touch-event step; a second run finds every
// member's work done and changes neither schema nor rows.
TEST(InnerChain, SecondRunOnABuiltSchemaChangesNothing) {
  Connection db = test::open_through_backup_and_touch_steps();
  // Rows a member could duplicate, rewrite or drop on a second run.
  ASSERT_TRUE(db.exec(R"SQL(
    INSERT INTO person_touch_event(id, person_public_id, anchor_identity_public_id, identifier_id, medium, author_id, occurred_at, created_at)
      VALUES ('t1', 'p1', 'a1', 1, 'imessage', 'owner:workspace', 10, 11);
    UPDATE mesh_search_coverage_state SET revision = 5;
  )SQL"));
  const std::string schema_before = query_rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY 1, 2");
  const std::string rows_before = test::every_row(db);

  auto again = run_inner_chain(db);
  ASSERT_TRUE(again.has_value()) << again.error().describe();
  EXPECT_EQ(query_rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY 1, 2"), schema_before);
  EXPECT_EQ(test::every_row(db), rows_before);
  EXPECT_EQ(db.query_int64("PRAGMA legacy_alter_table").value_or(-1), 0);
  EXPECT_EQ(db.query_int64("PRAGMA foreign_keys").value_or(-1), 0);
}

}  // namespace
}  // namespace velk::graph
