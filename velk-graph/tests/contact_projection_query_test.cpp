#include "velk-graph/src/contact_projection/contact_projection_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/evidence/conversation_filters.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

struct ContactRow {
  std::string label;
  std::int64_t contactability = 0;
  std::string tier;
  std::string legacy_tier;
  std::int64_t shared_groups = 0;
  std::int64_t owner_active_groups = 0;
  std::optional<std::int64_t> last_interaction_at;
};

std::string projection(bool machine_form, std::string_view final_select) {
  const std::array<std::string, 1> nodes{contact_node_expressions_sql(machine_form)};
  return compose_cte_query(nodes, build_contact_projection_sql(machine_form)) + " " + std::string(final_select);
}

std::optional<ContactRow> contact(test::PersonGraph& g, std::int64_t person, bool machine_form = false) {
  auto statement = g.conn().prepare(projection(
      machine_form, "SELECT label, contactability, tier, legacy_tier, shared_group_count, owner_active_group_count, "
                    "last_interaction_at FROM contacts WHERE internal_id=?1"));
  EXPECT_TRUE(statement) << statement.error().describe();
  if (!statement) return std::nullopt;
  EXPECT_TRUE(statement->bind_int64(1, person));
  auto step = statement->step();
  EXPECT_TRUE(step) << step.error().describe();
  if (!step || !*step) return std::nullopt;
  ContactRow row{statement->column_text_or_empty(0), statement->column_int64(1), statement->column_text_or_empty(2),
                 statement->column_text_or_empty(3),  statement->column_int64(4), statement->column_int64(5),
                 std::nullopt};
  if (!statement->column_is_null(6)) row.last_interaction_at = statement->column_int64(6);
  return row;
}

TEST(ContactProjectionQuery, EveryFormPrepares) {
  test::PersonGraph g;
  for (bool machine_form : {false, true}) {
    auto statement = g.conn().prepare(projection(machine_form, "SELECT * FROM contacts"));
    EXPECT_TRUE(statement) << machine_form << ": " << statement.error().describe();
  }
  EXPECT_TRUE(g.conn().prepare(contact_list_sql()));
  const std::array<std::int64_t, 3> ids{3, 17, 5};
  const std::string by_id = contacts_by_id_sql(ids);
  EXPECT_NE(by_id.find("internal_id IN (3,17,5)"), std::string::npos);
  EXPECT_TRUE(g.conn().prepare(by_id));
  const std::array<std::string, 1> plain{"a AS (SELECT 1)"};
  EXPECT_EQ(compose_cte_query(plain, "SELECT * FROM a"), "WITH a AS (SELECT 1) SELECT * FROM a");
  EXPECT_EQ(compose_cte_query(plain, "WITH\nb AS (SELECT 2) SELECT 3"), "WITH a AS (SELECT 1),\nb AS (SELECT 2) SELECT 3");
}

struct ProjectionGraph {
  test::PersonGraph g;
  std::int64_t owner = 0;
  std::int64_t owner_identity = 0;
  std::int64_t artifact_serial = 0;

  ProjectionGraph() {
    g.exec("PRAGMA foreign_keys=0");  // relations and chats name artifacts these cases do not need
    owner = g.person("owner");
    owner_identity = g.identity(owner, g.telegram(), "1", std::nullopt, true);
  }
  std::int64_t chat(std::string_view external_id, std::string_view kind) {
    g.exec("INSERT INTO chat(public_id,account_id,external_id,kind,container_kind) VALUES(?1,?2,?3,?4,'group')",
           "chat-" + std::string(external_id), g.telegram(), external_id, kind);
    return g.conn().last_insert_rowid();
  }
  void group(std::int64_t person, std::string_view chat_external_id, int messages) {
    g.exec("INSERT INTO person_group_aggregate(person_id,platform,chat_external_id,message_count,last_interaction_at) "
           "VALUES(?1,'telegram',?2,?3,?4)",
           person, chat_external_id, messages, messages > 0 ? 1000 : 0);
  }
  void channel(std::int64_t person, std::string_view channel_name, int owner_sent, int peer_sent) {
    g.exec("INSERT INTO person_channel_aggregate(person_id,channel,conversation,message_count,owner_sent_count,"
           "peer_sent_count,interaction_count,last_interaction_at,account_keys) VALUES(?1,?2,'c',?3,?4,?5,?3,2000,'k')",
           person, channel_name, owner_sent + peer_sent, owner_sent, peer_sent);
  }
  std::int64_t manual_contact(std::int64_t person, const std::string& external_id, const std::string& name) {
    const std::int64_t id = g.identity(person, g.account("manual", "manual"), external_id);
    g.exec("INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,observation_key) "
           "VALUES(?1,'display_name',?2,'owner',1,'typed')",
           id, name);
    return g.conn().last_insert_rowid();
  }
};

TEST(ContactProjectionQuery, EdgeCases) {
  ProjectionGraph f;
  auto& g = f.g;
  // A handle-only person with nothing at all is left out; one LinkedIn
  // connection brings it in as merely observed.
  const std::int64_t handle = g.person();
  const std::int64_t handle_identity = g.identity(handle, g.account("twitter", "x-acc"), "username:someone");
  EXPECT_FALSE(contact(g, handle).has_value());
  g.exec("INSERT INTO identity_relation(account_id,from_identity_id,to_identity_id,kind,artifact_id) "
         "VALUES(?1,?2,?3,'connected','a1')",
         g.account("linkedin", "li-acc"), f.owner_identity, handle_identity);
  auto connected = contact(g, handle);
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->contactability, 1);
  EXPECT_EQ(connected->tier, "observed");
  EXPECT_EQ(connected->last_interaction_at, std::nullopt);

  // Two shared Telegram groups, the owner active in one, the contact silent in
  // the other.
  f.chat("g1", "private_group");
  f.chat("g2", "private_supergroup");
  const std::int64_t member = g.contact("501");
  f.group(member, "g1", 3);
  f.group(member, "g2", 0);
  f.group(f.owner, "g1", 5);
  auto grouped = contact(g, member);
  ASSERT_TRUE(grouped);
  EXPECT_EQ(grouped->shared_groups, 2);
  EXPECT_EQ(grouped->owner_active_groups, 1);
  EXPECT_EQ(grouped->legacy_tier, "group_interacted");
  EXPECT_EQ(grouped->tier, "group_co_member");
  EXPECT_EQ(grouped->contactability, 32);

  // Two manual cards naming one person differently need the owner's choice.
  const std::int64_t named = g.person();
  const std::int64_t first_name = f.manual_contact(named, "m1", "A");
  f.manual_contact(named, "m2", "B");
  EXPECT_EQ(contact(g, named)->label, "Имя требует подтверждения");
  g.exec("INSERT INTO person_owner_choice(person_id,field,attribute_observation_id,created_at) "
         "VALUES(?1,'display_name',?2,1)",
         named, first_name);
  EXPECT_EQ(contact(g, named)->label, "A");

  // Apple sources count only in the full form; a one-sided Telegram chat is a
  // conversation, a one-sided mail is not.
  const std::int64_t apple = g.person();
  g.identity(apple, g.account("apple", "apple-acc"), "+15550001");
  f.channel(apple, "apple_direct", 3, 3);  // the most direct messages: first in the list
  f.channel(apple, "apple_call", 1, 0);
  auto full = contact(g, apple);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->contactability & (65536 | 32768), 65536 | 32768);
  EXPECT_EQ(full->tier, "direct");
  EXPECT_FALSE(contact(g, apple, true).has_value());
  const std::int64_t talker = g.contact("601");
  f.channel(talker, "telegram_direct", 2, 0);
  EXPECT_EQ(contact(g, talker)->tier, "direct");
  const std::int64_t mailed = g.contact("602");
  f.channel(mailed, "gmail_direct", 2, 0);
  EXPECT_EQ(contact(g, mailed)->tier, "group_interacted");  // the owner wrote, so the owner interacted
  EXPECT_EQ(contact(g, mailed)->last_interaction_at, 2000);

  // The ranked list leaves out a person the owner hid, and ranks direct
  // activity first.
  auto listed = [&] {
    std::vector<std::int64_t> ids;
    auto statement = g.conn().prepare(contact_list_sql());
    EXPECT_TRUE(statement);
    if (!statement) return ids;
    EXPECT_TRUE(statement->bind_int64(1, 100));
    while (true) {
      auto step = statement->step();
      EXPECT_TRUE(step);
      if (!step || !*step) break;
      ids.push_back(statement->column_int64(0));
    }
    return ids;
  };
  auto before = listed();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.front(), apple);
  g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,hidden_reason,hidden_at,rated_mask,note_count,"
         "caution_count,revision) VALUES(?1,0,1,'other',1,0,0,0,1)",
         apple);
  auto after = listed();
  EXPECT_EQ(after.size() + 1, before.size());
  EXPECT_EQ(std::find(after.begin(), after.end(), apple), after.end());
}

}  // namespace
}  // namespace velk::graph
