#include "velk-graph/src/people_search/contact_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

std::vector<std::string> labels(const ContactListPage& page) {
  std::vector<std::string> out;
  for (const auto& row : page.items) out.push_back(row.label);
  return out;
}

// Three contacts written straight into the projection with chosen strengths:
// Bob and Cy tie on strength and last interaction, so the public id decides.
struct ListedGraph {
  test::PersonGraph g;
  std::int64_t ann = g.contact("tg-ann");
  std::int64_t bob = g.contact("tg-bob");
  std::int64_t cy = g.contact("tg-cy");

  ListedGraph() {
    auto refreshed = refresh_contact_projection(g.store(), {});
    EXPECT_TRUE(refreshed && refreshed->status == ProjectionRefreshStatus::applied);
    const std::vector<std::pair<std::int64_t, std::string>> named{{ann, "Ann"}, {bob, "Bob"}, {cy, "Cy"}};
    for (const auto& [person, label] : named) {
      g.exec("UPDATE contact_projection SET label=?1, strength=?2, last_interaction_at=100 WHERE person_id=?3", label,
             person == ann ? 9.0 : 1.0, person);
    }
    g.exec("UPDATE person SET public_id='z-bob' WHERE id=?1", bob);
    g.exec("UPDATE contact_projection SET public_id='z-bob' WHERE person_id=?1", bob);
    g.exec("UPDATE person SET public_id='a-cy' WHERE id=?1", cy);
    g.exec("UPDATE contact_projection SET public_id='a-cy' WHERE person_id=?1", cy);
  }

  ContactListPage page(std::uint64_t page, std::uint64_t size) {
    auto listed = list_contact_page(g.conn(), page, size);
    EXPECT_TRUE(listed) << listed.error().describe();
    return listed.value_or(ContactListPage{});
  }
};

TEST(ContactList, StrongestFirstWithThePublicIdBreakingTiesAndPagesClamped) {
  ListedGraph f;
  const struct {
    std::uint64_t page, size, used;
    std::vector<std::string> labels;
  } cases[] = {
      {0, 20, 20, {"Ann", "Cy", "Bob"}},
      {0, 0, 1, {"Ann"}},
      {2, 0, 1, {"Bob"}},
      {1, 2, 2, {"Bob"}},
      {0, 500, 100, {"Ann", "Cy", "Bob"}},
      {7, 100, 100, {}},
  };
  for (const auto& c : cases) {
    const auto page = f.page(c.page, c.size);
    EXPECT_EQ(labels(page), c.labels) << c.page << "/" << c.size;
    EXPECT_EQ(page.page_size, c.used);
    EXPECT_EQ(page.page, c.page);
    EXPECT_EQ(page.total, 3u);
  }
}

TEST(ContactList, OffsetsBeyondSixtyFourBitsAreRefused) {
  ListedGraph f;
  for (const std::uint64_t page : {std::uint64_t{1} << 62, ~std::uint64_t{0}}) {
    auto listed = list_contact_page(f.g.conn(), page, 100);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, StoreErrorKind::record_limit);
  }
}

TEST(ContactList, HiddenPeopleAreLeftOutAndABehindProjectionIsReportedStale) {
  ListedGraph f;
  EXPECT_FALSE(f.page(0, 20).stale);
  f.g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision,"
           "hidden_reason,hidden_at) VALUES(?1,0,1,0,0,0,1,'not_relevant',1)",
           f.ann);
  f.g.exec("UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default'");
  const auto page = f.page(0, 20);
  EXPECT_EQ(labels(page), (std::vector<std::string>{"Cy", "Bob"}));
  EXPECT_EQ(page.total, 2u);
  EXPECT_TRUE(page.stale);
}

TEST(ContactList, WindowBoundsAreRecordLimits) {
  ListedGraph f;
  const std::vector<std::string> full(1000, std::string(256, 'x'));
  const struct {
    std::uint64_t rows;
    std::vector<std::string> shown;
    bool accepted;
  } cases[] = {
      {0, {}, false},
      {1001, {}, false},
      {1, std::vector<std::string>(1001, "p"), false},
      {1, {""}, false},
      {1, {std::string(257, 'x')}, false},
      {1000, full, true},
      {1, {}, true},
  };
  for (const auto& c : cases) {
    auto window = list_contact_window(f.g.conn(), c.rows, c.shown);
    EXPECT_EQ(window.has_value(), c.accepted) << c.rows << " rows, " << c.shown.size() << " shown";
    if (!window) {
      EXPECT_EQ(window.error().kind, StoreErrorKind::record_limit);
    }
  }
}

TEST(ContactList, WindowReportsShownPeopleWhoLeftTheListButStayInTheProjection) {
  ListedGraph f;
  const auto ann_public = f.g.public_id(f.ann);
  const std::vector<std::string> shown{ann_public, "a-cy", "nobody"};
  auto before = list_contact_window(f.g.conn(), 2, shown);
  ASSERT_TRUE(before) << before.error().describe();
  EXPECT_EQ(labels(ContactListPage{before->items, 0, 0, 1, false}), (std::vector<std::string>{"Ann", "Cy"}));
  EXPECT_TRUE(before->withdrawn.empty());
  f.g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision,"
           "hidden_reason,hidden_at) VALUES(?1,0,1,0,0,0,1,'not_relevant',1)",
           f.ann);
  auto after = list_contact_window(f.g.conn(), 2, shown);
  ASSERT_TRUE(after) << after.error().describe();
  EXPECT_EQ(after->withdrawn, (std::vector<std::string>{ann_public}));
  EXPECT_EQ(after->total, 2u);
}

}  // namespace
}  // namespace velk::graph
