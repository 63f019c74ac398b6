#include "velk-graph/src/agent_reads/person_annotations.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "velk-graph/src/person/person_records.h"
#include "velk-graph/tests/support/merge_workspace.h"

namespace velk::graph {
namespace {

class PersonRefResolution : public ::testing::Test {
 protected:
  StoreResult<std::optional<PersonRow>> resolve(std::string_view reference) {
    auto conn = ws_.store().connection();
    EXPECT_TRUE(conn);
    return resolve_person_ref(**conn, reference);
  }

  // Marks `from` merged into `to` with a redirect.
  void merge(std::int64_t from, std::int64_t to) {
    ws_.exec("UPDATE person SET status='merged', merged_into=?2 WHERE id=?1", from, to);
    ws_.exec("INSERT OR REPLACE INTO person_redirect(from_person_id,to_person_id,created_at) VALUES(?1,?2,1)", from,
             to);
  }

  std::string identity_public_id(std::int64_t identity) {
    return ws_.query_text("SELECT public_id FROM source_identity WHERE id=?1", identity);
  }

  test::MergeWorkspace ws_;
};

TEST_F(PersonRefResolution, ReferenceForms) {
  const std::int64_t alice = ws_.add_person();
  const std::int64_t alice_identity = ws_.add_identity(alice);
  const std::int64_t bob = ws_.add_person();
  ws_.add_identity(bob);
  const std::string alice_id = ws_.person_public_id(alice);
  const std::string alice_identity_id = identity_public_id(alice_identity);
  // A person whose public id equals Alice's identity's public id: the bare
  // form finds the person first.
  const std::int64_t twin =
      ws_.exec("INSERT INTO person(public_id,kind,status,created_at,updated_at) VALUES(?1,'contact','active',1,1)",
               "twin-of-identity");
  ws_.add_identity(twin);
  const std::int64_t dana = ws_.add_person();
  const std::int64_t dana_identity = ws_.add_identity(dana);
  ws_.exec("UPDATE source_identity SET public_id='twin-of-identity' WHERE id=?1", dana_identity);

  struct Case {
    std::string reference;
    std::optional<std::int64_t> person;
  };
  const Case cases[] = {
      {"person:" + alice_id, alice},
      {"identity:" + alice_identity_id, alice},
      {alice_id, alice},
      {alice_identity_id, alice},
      {"twin-of-identity", twin},
      {"identity:twin-of-identity", dana},
      {"person:" + alice_identity_id, std::nullopt},
      {"identity:" + alice_id, std::nullopt},
      {"person:", std::nullopt},
      {"identity:", std::nullopt},
      {"", std::nullopt},
      {"Person:" + alice_id, std::nullopt},
      {" " + alice_id, std::nullopt},
      {"nobody", std::nullopt},
  };
  for (const Case& c : cases) {
    auto resolved = resolve(c.reference);
    ASSERT_TRUE(resolved) << c.reference << ": " << resolved.error().describe();
    ASSERT_EQ(resolved->has_value(), c.person.has_value()) << c.reference;
    if (c.person) {
      EXPECT_EQ((*resolved)->id, *c.person) << c.reference;
    }
  }
  auto row = resolve("person:" + alice_id);
  ASSERT_TRUE(row);
  ASSERT_TRUE(*row);
  EXPECT_EQ(**row, (PersonRow{alice, alice_id, "contact"}));
}

TEST_F(PersonRefResolution, RedirectsAndBrokenGraphs) {
  // A chain of `hops` redirects ending at an active person; the reference
  // names the start.
  auto chain = [&](int hops) {
    std::vector<std::int64_t> people;
    for (int i = 0; i <= hops; ++i) {
      people.push_back(ws_.add_person());
      ws_.add_identity(people.back());
    }
    for (int i = hops - 1; i >= 0; --i) merge(people[i], people[i + 1]);
    return people;
  };

  const auto sixteen = chain(16);
  auto resolved = resolve(ws_.person_public_id(sixteen.front()));
  ASSERT_TRUE(resolved) << resolved.error().describe();
  ASSERT_TRUE(*resolved);
  EXPECT_EQ((*resolved)->id, sixteen.back());

  const auto seventeen = chain(17);
  auto too_long = resolve(ws_.person_public_id(seventeen.front()));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().kind, StoreErrorKind::schema_error);

  struct Broken {
    const char* name;
    std::int64_t start;
  };
  // A cycle: a -> b -> a.
  const std::int64_t a = ws_.add_person();
  ws_.add_identity(a);
  const std::int64_t b = ws_.add_person();
  ws_.add_identity(b);
  merge(a, b);
  merge(b, a);
  // A chain that ends at a merged person without a redirect.
  const std::int64_t c = ws_.add_person();
  ws_.add_identity(c);
  const std::int64_t d = ws_.add_person();
  ws_.add_identity(d);
  const std::int64_t e = ws_.add_person();
  merge(c, d);
  ws_.exec("UPDATE person SET status='merged', merged_into=?2 WHERE id=?1", d, e);
  // An active person without identities.
  const std::int64_t lonely = ws_.add_person();
  const Broken broken[] = {{"cycle", a}, {"ends at a merged person", c}, {"no identities", lonely}};
  for (const Broken& x : broken) {
    auto r = resolve("person:" + ws_.person_public_id(x.start));
    ASSERT_FALSE(r) << x.name;
    EXPECT_EQ(r.error().kind, StoreErrorKind::schema_error) << x.name;
  }
}

TEST_F(PersonRefResolution, AnnotationsByReference) {
  const std::int64_t alice = ws_.add_person();
  ws_.add_identity(alice);
  const std::int64_t old = ws_.add_person();
  ws_.add_identity(old);
  merge(old, alice);

  std::vector<std::int64_t> loaded;
  PersonAnnotationServices services;
  services.load_person_annotations = [&](Connection&, std::int64_t person_id) -> StoreResult<nlohmann::json> {
    loaded.push_back(person_id);
    return nlohmann::json{{"person", person_id}};
  };
  services.shape_annotation_view = [](const Store&, const nlohmann::json& a) -> StoreResult<nlohmann::json> {
    return nlohmann::json{{"view", a}};
  };

  auto view = person_annotations_by_ref(ws_.store(), ws_.person_public_id(old), services);
  ASSERT_TRUE(view) << view.error().describe();
  ASSERT_TRUE(*view);
  EXPECT_EQ(**view, (nlohmann::json{{"view", {{"person", alice}}}}));

  auto none = person_annotations_by_ref(ws_.store(), "person:nobody", services);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(loaded, std::vector<std::int64_t>{alice}) << "nothing is loaded for an unknown person";

  services.load_person_annotations = [](Connection&, std::int64_t) -> StoreResult<nlohmann::json> {
    return fail(StoreErrorKind::schema_error);
  };
  auto failed = person_annotations_by_ref(ws_.store(), ws_.person_public_id(alice), services);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, StoreErrorKind::schema_error);

  auto unwired = person_annotations_by_ref(ws_.store(), ws_.person_public_id(alice), PersonAnnotationServices{});
  ASSERT_FALSE(unwired);
  EXPECT_EQ(unwired.error().kind, StoreErrorKind::internal_error);
}

}  // namespace
}  // namespace velk::graph
