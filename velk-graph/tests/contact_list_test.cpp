#include "velk-graph/src/people_search/contact_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/src/people_search/contact_facets.h"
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

constexpr std::int64_t kNow = 1'800'000'000;

ContactListQuery first_page(std::uint64_t size = 100) {
  ContactListQuery q;
  q.page_size = size;
  return q;
}

std::vector<std::string> listed_labels(Connection& connection, const ContactListQuery& query) {
  auto listed = list_contact_page(connection, query, kNow);
  EXPECT_TRUE(listed) << listed.error().describe();
  return labels(listed.value_or(ContactListPage{}));
}

TEST(ContactListFilters, SearchTextMatchesWildcardsLiterallyAndSignalsAtTheirBoundary) {
  ListedGraph f;
  f.g.exec("UPDATE contact_projection SET label='100% Ann', last_interaction_at=?2 WHERE person_id=?1", f.ann,
           kNow - 2592000);
  f.g.exec("UPDATE contact_projection SET label='B_b', last_interaction_at=?2 WHERE person_id=?1", f.bob,
           kNow - 2592001);
  f.g.exec("UPDATE contact_projection SET label='Cxy', last_interaction_at=NULL WHERE person_id=?1", f.cy);
  const struct {
    std::optional<std::string> text;
    bool names_only;
    std::optional<LastSignalWindow> signal;
    std::vector<std::string> labels;
  } cases[] = {
      {"%", true, {}, {"100% Ann"}},
      {"_", true, {}, {"B_b"}},
      {"_", false, {}, {"B_b"}},
      {"ann", false, {}, {"100% Ann"}},
      {"\\", false, {}, {}},
      {{}, false, LastSignalWindow::within_30d, {"100% Ann"}},
      {{}, false, LastSignalWindow::within_365d, {"100% Ann", "B_b"}},
      {{}, false, LastSignalWindow::older_365d, {}},
      {{}, false, LastSignalWindow::none, {"Cxy"}},
  };
  for (const auto& c : cases) {
    ContactListQuery q = first_page();
    q.text = c.text;
    q.names_only = c.names_only;
    q.last_signal = c.signal;
    EXPECT_EQ(listed_labels(f.g.conn(), q), c.labels) << c.text.value_or("-");
  }
}

TEST(ContactListFilters, QueriesThatNeedTheSideTablesWaitForABuiltProjection) {
  test::PersonGraph g;
  g.contact("tg-ann");
  ContactListQuery plain = first_page();
  ContactListQuery phone = first_page();
  phone.apple = AppleContactFilter{};
  phone.apple->phone_country = "DE";
  ContactListQuery names_only = first_page();
  names_only.text = "ann";
  names_only.names_only = true;
  ContactListQuery full_text = first_page();
  full_text.text = "ann";
  // No projection built yet.
  EXPECT_TRUE(list_contact_page(g.conn(), plain, kNow));
  EXPECT_TRUE(list_contact_page(g.conn(), names_only, kNow));
  EXPECT_TRUE(list_contact_page(g.conn(), full_text, kNow));  // no address-book card
  auto refused = list_contact_page(g.conn(), phone, kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::busy);
  ASSERT_TRUE(refresh_contact_projection(g.store(), {}));
  EXPECT_TRUE(list_contact_page(g.conn(), phone, kNow));
}

TEST(ContactListFilters, UpcomingBirthdaysAddLeapDayOnTheTwentyEighthOfACommonYear) {
  // 2027-02-28 12:00 UTC and 2028-02-28 (a leap year).
  constexpr std::int64_t k2027Feb28 = 1803816000;
  constexpr std::int64_t k2028Feb28 = 1835352000;
  EXPECT_EQ(upcoming_birthday_days(k2027Feb28, 2), (std::vector<std::string>{"02-28", "02-29", "03-01"}));
  EXPECT_EQ(upcoming_birthday_days(k2028Feb28, 2), (std::vector<std::string>{"02-28", "02-29"}));
  EXPECT_EQ(upcoming_birthday_days(k2027Feb28, 1000).size(), 367u);
  EXPECT_TRUE(upcoming_birthday_days(k2027Feb28, 0).empty());
}

TEST(ContactListFilters, KeysetCursorContinuesAfterATieAndRefusesOtherSorts) {
  ListedGraph f;
  auto rows = [&](ContactSort sort, std::optional<std::string> cursor, std::optional<ContactSort> cursor_sort) {
    ContactListQuery q = first_page();
    q.sort = sort;
    ContactRowsRequest request;
    request.limit = 10;
    request.cursor = std::move(cursor);
    request.cursor_sort = cursor_sort;
    request.now = kNow;
    return list_contact_rows(f.g.conn(), q, request);
  };
  auto after_cy = rows(ContactSort::strength, "a-cy", std::nullopt);
  ASSERT_TRUE(after_cy) << after_cy.error().describe();
  ASSERT_EQ(after_cy->items.size(), 1u);
  EXPECT_EQ(after_cy->items[0].label, "Bob");
  auto after_ann_by_name = rows(ContactSort::name, f.g.public_id(f.ann), std::nullopt);
  ASSERT_TRUE(after_ann_by_name);
  EXPECT_EQ(labels(ContactListPage{after_ann_by_name->items, 0, 0, 1, false}),
            (std::vector<std::string>{"Bob", "Cy"}));
  for (const auto& [sort, cursor_sort] : {std::pair{ContactSort::recent, ContactSort::name},
                                          std::pair{ContactSort::closeness, ContactSort::closeness}}) {
    auto refused = rows(sort, "a-cy", cursor_sort);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::record_limit);
  }
}

TEST(ContactListFilters, ComputedSortsPutTheirKeyFirst) {
  ListedGraph f;
  f.g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,closeness,hidden,rated_mask,note_count,"
           "caution_count,revision,r_trust) VALUES(?1,0,'inner',0,0,0,0,1,3)",
           f.bob);
  f.g.exec("UPDATE contact_projection SET last_interaction_at=NULL WHERE person_id=?1", f.ann);
  const struct {
    ContactSort sort;
    std::vector<std::string> labels;
  } cases[] = {
      {ContactSort::recent, {"Cy", "Bob", "Ann"}},
      {ContactSort::name, {"Ann", "Bob", "Cy"}},
      {ContactSort::closeness, {"Bob", "Ann", "Cy"}},
      {ContactSort::trust, {"Bob", "Ann", "Cy"}},
      {ContactSort::importance, {"Ann", "Cy", "Bob"}},
  };
  for (const auto& c : cases) {
    ContactListQuery q = first_page();
    q.sort = c.sort;
    EXPECT_EQ(listed_labels(f.g.conn(), q), c.labels) << static_cast<int>(c.sort);
  }
}

TEST(ContactListFilters, OwnerLabelsChannelsFactsAndSources) {
  ListedGraph f;
  // Ann: family and work, inner, tagged, an investor fact, reachable by mail.
  // Bob: work only, distant. Cy: nothing.
  f.g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,closeness,hidden,rated_mask,note_count,"
           "caution_count,revision) VALUES(?1,5,'inner',0,0,0,0,1),(?2,4,'distant',0,0,0,0,1)",
           f.ann, f.bob);
  f.g.exec("INSERT INTO owner_tag(id,public_id,name,name_norm,created_at) VALUES(1,'tag-1','Poker','poker',1)");
  f.g.exec("INSERT INTO person_owner_tag(person_id,tag_id) VALUES(?1,1)", f.ann);
  f.g.exec("INSERT INTO person_fact(person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,created_at) "
           "VALUES(?1,'role','role','Investor','investor','typed','t@1','confirmed',?2,1)",
           f.ann, std::string(64, 'f'));
  f.g.exec("UPDATE contact_projection SET contactability=1024 WHERE person_id=?1", f.ann);
  f.g.identity(f.bob, f.g.account("linkedin", "li-owner"), "li-bob");
  const struct {
    const char* name;
    std::function<void(ContactListQuery&)> set;
    std::vector<std::string> labels;
  } cases[] = {
      {"spheres any family", [](ContactListQuery& q) { q.spheres_any = 1; }, {"Ann"}},
      {"spheres none family", [](ContactListQuery& q) { q.spheres_none = 1; }, {"Cy", "Bob"}},
      {"spheres mask 0 sets nothing", [](ContactListQuery& q) { q.spheres_any = 0; }, {"Ann", "Cy", "Bob"}},
      {"closeness up to close", [](ContactListQuery& q) { q.closeness_max = Closeness::close; }, {"Ann"}},
      {"closeness up to distant leaves out the unset",
       [](ContactListQuery& q) { q.closeness_max = Closeness::distant; }, {"Ann", "Bob"}},
      {"work only", [](ContactListQuery& q) { q.preset = LabelPreset::work_only; }, {"Bob"}},
      {"work only and no family", [](ContactListQuery& q) {
         q.preset = LabelPreset::work_only;
         q.spheres_none = 3;
       }, {"Bob"}},
      {"unlabeled", [](ContactListQuery& q) { q.preset = LabelPreset::unlabeled; }, {"Cy"}},
      {"tag", [](ContactListQuery& q) { q.tag_ids = {"tag-1"}; }, {"Ann"}},
      {"role", [](ContactListQuery& q) { q.roles_any = {ContactRole::founder, ContactRole::investor}; }, {"Ann"}},
      {"channel gmail", [](ContactListQuery& q) { q.channels_any = {ContactChannel::gmail}; }, {"Ann"}},
      {"source linkedin", [](ContactListQuery& q) { q.sources_any = {ContactSource::linkedin}; }, {"Bob"}},
      {"text finds the tag name", [](ContactListQuery& q) { q.text = "poke"; }, {"Ann"}},
      {"names only does not", [](ContactListQuery& q) {
         q.text = "poke";
         q.names_only = true;
       }, {}},
  };
  for (const auto& c : cases) {
    ContactListQuery q = first_page();
    c.set(q);
    EXPECT_EQ(listed_labels(f.g.conn(), q), c.labels) << c.name;
  }
}

TEST(ContactListFilters, ActivityModeFiltersAndOrdersByActivity) {
  ListedGraph f;
  // Threads of the current algorithm for all three; Ann last active at 500,
  // Bob at 900 (two-way 3 since 800), Cy without episodes.
  for (const auto person : {f.ann, f.bob, f.cy}) {
    f.g.exec("INSERT INTO relationship_thread(person_id,algorithm_version,computed_at,episode_count,contact_initiated,"
             "owner_initiated,shared_groups,group_messages,group_replies_to_others,group_mentions_of_others,"
             "group_replies_from_others) VALUES(?1,2,1,0,0,0,0,0,0,0,0)",
             person);
  }
  f.g.exec("INSERT INTO relationship_thread_episode(person_id,ordinal,channel,started_at,ended_at,contact_messages,"
           "owner_messages) VALUES(?1,0,'telegram',400,500,2,2),(?2,0,'telegram',850,900,3,5),"
           "(?2,1,'gmail',950,990,9,9)",
           f.ann, f.bob);
  f.g.exec("UPDATE machine_contact_projection SET direct_count = CASE person_id WHEN ?1 THEN 7 ELSE 1 END", f.ann);
  auto list = [&](const ContactActivityFilter& filter, std::optional<std::string> cursor = std::nullopt) {
    ContactRowsRequest request;
    request.mode = ContactListMode::activity;
    request.limit = 10;
    request.now = kNow;
    request.activity = &filter;
    request.cursor = std::move(cursor);
    auto rows = list_contact_rows(f.g.conn(), first_page(), request);
    EXPECT_TRUE(rows) << rows.error().describe();
    std::vector<std::string> ids;
    for (const auto& row : rows.value_or(ContactRows{}).items) ids.push_back(row.public_id);
    return ids;
  };
  // The machine projection keeps the persons' own public ids.
  auto machine_id = [&](std::int64_t person) {
    return f.g.text("SELECT public_id FROM machine_contact_projection WHERE person_id=?1", person);
  };
  const std::string ann = machine_id(f.ann);
  const std::string bob = machine_id(f.bob);
  const std::string cy = machine_id(f.cy);
  ContactActivityFilter latest;
  latest.activity = ContactActivityPart{};
  latest.activity->order = ContactActivityOrder::latest_activity;
  EXPECT_EQ(list(latest), (std::vector<std::string>{bob, ann, cy}));
  EXPECT_EQ(list(latest, bob), (std::vector<std::string>{ann, cy}));
  ContactActivityFilter oldest = latest;
  oldest.activity->order = ContactActivityOrder::oldest_activity;
  EXPECT_EQ(list(oldest), (std::vector<std::string>{ann, bob, cy}));
  ContactActivityFilter window = latest;
  window.activity->active_after = 600;
  EXPECT_EQ(list(window), (std::vector<std::string>{bob}));
  ContactActivityFilter two_way = latest;
  two_way.activity->min_two_way = ContactTwoWayMinimum{3, 800};
  EXPECT_EQ(list(two_way), (std::vector<std::string>{bob}));
  two_way.activity->min_two_way = ContactTwoWayMinimum{4, 800};
  EXPECT_TRUE(list(two_way).empty());
  ContactActivityFilter direct;
  direct.activity = ContactActivityPart{};
  direct.activity->min_direct_count = 5;
  direct.activity->order = ContactActivityOrder::direct_count;
  EXPECT_EQ(list(direct), (std::vector<std::string>{ann}));
  ContactActivityFilter platforms;
  platforms.platforms = {"linkedin"};
  EXPECT_TRUE(list(platforms).empty());
  platforms.platforms = {"telegram"};
  EXPECT_EQ(list(platforms).size(), 3u);
}

TEST(ContactFacets, CountsEveryValueOverTheSelectedContacts) {
  ListedGraph f;
  // Ann inner, Bob close, Cy acquaintance: closeness counts are cumulative.
  f.g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,closeness,hidden,rated_mask,note_count,"
           "caution_count,revision) VALUES(?1,1,'inner',0,0,0,0,1),(?2,3,'close',0,0,0,0,1),"
           "(?3,0,'acquaintance',0,0,0,0,1)",
           f.ann, f.bob, f.cy);
  f.g.exec("UPDATE contact_projection SET tier='direct' WHERE person_id=?1", f.ann);
  for (int i = 0; i < 14; ++i) {
    f.g.exec("INSERT INTO owner_tag(id,public_id,name,name_norm,created_at,archived_at) VALUES(?1,?2,?3,?4,1,?5)",
             i + 1, "tag-" + std::string(1, static_cast<char>('a' + i)), "T" + std::to_string(i),
             "t" + std::to_string(i), i == 13 ? std::optional<std::int64_t>(5) : std::nullopt);
    f.g.exec("INSERT INTO person_owner_tag(person_id,tag_id) VALUES(?1,?2)", f.ann, i + 1);
  }
  f.g.exec("INSERT INTO person_owner_tag(person_id,tag_id) VALUES(?1,3),(?2,3),(?1,2)", f.bob, f.cy);
  f.g.exec("INSERT INTO person_fact(person_id,facet,kind,value,normalized,origin,extractor,status,fact_key,created_at) "
           "VALUES(?1,'identity','organization','Acme Inc','acme','typed','t@1','confirmed',?3,1),"
           "(?2,'identity','organization','ACME','acme','typed','t@1','inferred',?4,1),"
           "(?1,'role','role','Investor','investor','typed','t@1','confirmed',?5,1),"
           "(?1,'role','role','Angel','investor','typed','t@1','confirmed',?6,1)",
           f.ann, f.bob, std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'), std::string(64, 'd'));
  auto counts = count_contact_facets(f.g.conn(), first_page(), kNow);
  ASSERT_TRUE(counts) << counts.error().describe();
  EXPECT_EQ(counts->total, 3u);
  auto facet = [&](const std::string& name) {
    std::string text;
    for (const auto& [facet_name, values] : counts->facets) {
      if (facet_name != name) continue;
      for (const auto& v : values) text += v.name + "=" + std::to_string(v.count) + " ";
    }
    return text;
  };
  EXPECT_EQ(facet("closeness"), "inner=1 close=2 acquaintance=3 ");
  EXPECT_EQ(facet("tier"), "direct=1 group_interacted=0 group_co_member=0 observed=2 ");
  EXPECT_EQ(facet("spheres").substr(0, 22), "family=2 friends=1 wor");
  EXPECT_EQ(facet("preset"), "unlabeled=1 work_only=0 no_personal=1 ");
  EXPECT_EQ(facet("roles").substr(0, 11), "investor=1 ");
  EXPECT_EQ(facet("subjects"), "humans=3 companies=0 services=0 all=3 ");
  ASSERT_EQ(counts->tags.size(), 12u);
  EXPECT_EQ(counts->tags[0], (std::pair<std::string, std::uint64_t>{"tag-c", 3}));
  EXPECT_EQ(counts->tags[1], (std::pair<std::string, std::uint64_t>{"tag-b", 2}));
  ASSERT_EQ(counts->organizations.size(), 1u);
  EXPECT_EQ(counts->organizations[0].value, "acme");
  EXPECT_EQ(counts->organizations[0].count, 2u);
  EXPECT_FALSE(counts->stale);

  // The query's own filters select the rows every facet counts.
  ContactListQuery direct = first_page();
  direct.tier = ContactTier::direct;
  auto narrowed = count_contact_facets(f.g.conn(), direct, kNow);
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(narrowed->total, 1u);
}

TEST(ContactFacets, AWorkspaceWithoutContactsCountsZeroAndAnUnbuiltProjectionIsBusy) {
  test::PersonGraph g;
  auto busy = count_contact_facets(g.conn(), first_page(), kNow);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, StoreErrorKind::busy);
  ASSERT_TRUE(refresh_contact_projection(g.store(), {}));
  auto empty = count_contact_facets(g.conn(), first_page(), kNow);
  ASSERT_TRUE(empty) << empty.error().describe();
  EXPECT_EQ(empty->total, 0u);
  EXPECT_EQ(empty->facets.size(), 15u);
  for (const auto& [name, values] : empty->facets) {
    for (const auto& v : values) EXPECT_EQ(v.count, 0u) << name << "." << v.name;
  }
  EXPECT_TRUE(empty->tags.empty());
}

TEST(ContactListFilters, FastCountEqualsCountingEveryRow) {
  ListedGraph f;
  const std::int64_t dee = f.g.contact("tg-dee");
  const std::int64_t eve = f.g.contact("tg-eve");
  const std::int64_t fay = f.g.contact("tg-fay");
  const std::int64_t gus = f.g.contact("tg-gus");
  // Dee hidden, Eve a cold-mail candidate, Fay behind an Apple sender, Gus a
  // company card only.
  f.g.exec("INSERT INTO person_owner_state(person_id,spheres_mask,hidden,rated_mask,note_count,caution_count,revision,"
           "hidden_reason,hidden_at) VALUES(?1,0,1,0,0,0,1,'not_relevant',1)",
           dee);
  f.g.exec("INSERT INTO mail_cold_candidate(person_id,refreshed_at,verified) VALUES(?1,1,1)", eve);
  f.g.exec("DELETE FROM person_identity_link WHERE person_id=?1", fay);
  f.g.exec("DELETE FROM source_identity WHERE person_id=?1", fay);
  f.g.identity(fay, f.g.account("apple", "apple-me"), "sender:shop");
  f.g.exec("DELETE FROM person_identity_link WHERE person_id=?1", gus);
  f.g.exec("DELETE FROM source_identity WHERE person_id=?1", gus);
  const std::int64_t card_identity = f.g.identity(gus, f.g.account("address_book", "ab-me"), "card-1");
  f.g.exec("INSERT INTO address_book_card(account_id,stable_key,identity_id,is_company) "
           "SELECT account_id,'card-1',id,1 FROM source_identity WHERE id=?1",
           card_identity);
  // Last: identity changes make the cold-mail verdicts stale again.
  f.g.exec("INSERT OR REPLACE INTO mail_cold_verdict_state(id,valid_version) VALUES(1,1)");
  auto refreshed = refresh_contact_projection(f.g.store(), {});
  ASSERT_TRUE(refreshed) << refreshed.error().describe();
  f.g.exec("UPDATE contact_projection SET is_service=1 WHERE person_id=?1", f.bob);
  f.g.exec("UPDATE contact_projection SET tier='direct' WHERE person_id IN (?1,?2)", f.ann, dee);
  for (const auto tier : {std::optional<ContactTier>{}, std::optional<ContactTier>{ContactTier::direct}}) {
    for (const auto visibility : {ContactVisibility::visible, ContactVisibility::hidden, ContactVisibility::all}) {
      for (const auto subjects : {ContactSubjects::humans, ContactSubjects::companies, ContactSubjects::services,
                                  ContactSubjects::all}) {
        for (const bool include_service : {false, true}) {
          ContactListQuery q = first_page();
          q.tier = tier;
          q.visibility = visibility;
          q.subjects = subjects;
          q.include_service = include_service;
          const auto built = build_contact_list_conditions(q, {ContactListMode::owner, kNow, true});
          const JoinedConditions joined = join_contact_conditions(built.list);
          auto fast = count_contacts(f.g.conn(), q, built.list, true);
          auto every = query_count(f.g.conn(), "SELECT COUNT(*) FROM contact_projection WHERE " + joined.sql,
                                   joined.params);
          ASSERT_TRUE(fast && every);
          EXPECT_EQ(*fast, *every) << "tier " << tier.has_value() << " visibility " << static_cast<int>(visibility)
                                   << " subjects " << static_cast<int>(subjects) << " service " << include_service;
        }
      }
    }
  }
  // The plain list: only Ann and Cy are visible humans that are not services.
  auto plain = list_contact_page(f.g.conn(), first_page(), kNow);
  ASSERT_TRUE(plain);
  std::vector<std::string> ids;
  for (const auto& row : plain->items) ids.push_back(row.public_id);
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected{f.g.public_id(f.ann), f.g.public_id(f.cy)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(plain->total, 2u);
}

}  // namespace
}  // namespace velk::graph
