#include "velk-graph/src/identity/attribute_observation.h"

#include <gtest/gtest.h>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

class Attributes : public ::testing::Test {
 protected:
  test::PersonGraph g;
  std::int64_t person = g.person();
  std::int64_t identity = g.identity(person, g.telegram(), "42");
  std::string public_id = g.text("SELECT public_id FROM source_identity WHERE id=?1", identity);

  AttributeObservation observation(std::string field, std::string value, std::string key = "k1") {
    return AttributeObservation{10, public_id, std::move(field), std::move(value), "archive", std::move(key),
                                std::nullopt, 20};
  }
};

TEST_F(Attributes, InputChecks) {
  struct Case {
    AttributeObservation o;
    bool ok;
  };
  auto with = [&](auto change) {
    auto o = observation("given_name", "Ann");
    change(o);
    return o;
  };
  const Case cases[] = {
      {observation("given_name", std::string(16384, 'a'), "long"), true},
      {observation("given_name", std::string(16385, 'a'), "too-long"), false},
      {observation("given_name", " \t ", "blank"), false},
      {observation("given_name", "\xE2\x80\x83", "em-space"), false},
      {observation("bio", "text", "bio"), false},
      {observation("note", "text", "note"), false},
      {observation("Given_name", "Ann", "case"), false},
      {with([](auto& o) { o.provenance = "Archive"; }), false},
      {with([](auto& o) { o.observation_key = ""; }), false},
      {with([](auto& o) { o.observation_key = std::string(513, 'k'); }), false},
      {with([](auto& o) { o.identity_public_id = "unknown"; }), false},
      {with([](auto& o) { o.identity_public_id = std::string(257, 'p'); }), false},
  };
  for (const Case& c : cases) {
    auto r = record_attribute_observations(g.conn(), c.o);
    EXPECT_EQ(r.has_value(), c.ok) << c.o.field << " " << c.o.observation_key;
    if (!r) {
      EXPECT_EQ(r.error().kind, StoreErrorKind::invalid_selection);
    }
  }
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM identity_attribute_observation"), 1);
}

TEST_F(Attributes, KeysAreWrittenOnce) {
  // The stored value is the one received, untrimmed.
  EXPECT_EQ(record_attribute_observations(g.conn(), observation("job_title", " Chef ")), true);
  EXPECT_EQ(record_attribute_observations(g.conn(), observation("job_title", " Chef ")), false);
  EXPECT_EQ(g.text("SELECT value FROM identity_attribute_observation"), " Chef ");
  for (auto change : {+[](AttributeObservation& o) { o.value = "Cook"; },
                      +[](AttributeObservation& o) { o.as_of.reset(); },
                      +[](AttributeObservation& o) { o.recorded_at = 21; },
                      +[](AttributeObservation& o) { o.field = "headline"; }}) {
    auto o = observation("job_title", " Chef ");
    change(o);
    auto r = record_attribute_observations(g.conn(), o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreErrorKind::invalid_selection);
  }
}

TEST_F(Attributes, OwnerEditsWriteOnlyChanges) {
  auto edit = [&](std::optional<std::string> value) {
    return apply_owner_card_attribute_edits(g.conn(), identity,
                                            {OwnerAttributeEdit{"organization", std::move(value)}, {}, {}, {}});
  };
  auto owner_rows = [&] {
    return g.query("SELECT COUNT(*) FROM identity_attribute_observation WHERE provenance='owner'");
  };
  EXPECT_EQ(edit(""), false);  // never set: clearing writes nothing
  EXPECT_EQ(owner_rows(), 0);
  EXPECT_EQ(edit(std::nullopt), false);
  EXPECT_EQ(edit("  Acme  "), true);
  EXPECT_EQ(g.text("SELECT value||'|'||substr(observation_key,1,6) FROM identity_attribute_observation "
                   "WHERE provenance='owner' ORDER BY id DESC LIMIT 1"),
            "Acme|owner:");
  EXPECT_EQ(edit("Acme"), false);
  EXPECT_EQ(edit(" "), true);
  EXPECT_EQ(g.text("SELECT '['||value||']'||substr(observation_key,1,12) FROM identity_attribute_observation "
                   "WHERE provenance='owner' ORDER BY id DESC LIMIT 1"),
            "[]owner_clear:");
  EXPECT_EQ(owner_rows(), 2);
  auto found = find_owner_attribute_observation(g.conn(), public_id, person, "organization", "Acme");
  ASSERT_TRUE(found && *found);
  EXPECT_FALSE(*find_owner_attribute_observation(g.conn(), public_id, person + 1000, "organization", "Acme"));
  // An edit of a field outside the recorder's list fails the call.
  auto refused = apply_owner_card_attribute_edits(g.conn(), identity, {OwnerAttributeEdit{"note", "x"}, {}, {}, {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  // A slot without a field ends the walk.
  EXPECT_EQ(apply_owner_card_attribute_edits(g.conn(), identity,
                                             {OwnerAttributeEdit{}, OwnerAttributeEdit{"headline", "x"}, {}, {}}),
            false);
}

TEST_F(Attributes, ArchiveBioAndAddedOn) {
  const std::int64_t account = g.telegram();
  g.exec("INSERT INTO artifact_blob(id,byte_size,state,created_at) VALUES('cap',0,'capturing',5)");
  g.exec("INSERT INTO artifact_blob(id,content_hash,byte_size,state,created_at) VALUES('art','hash1',0,'ready',7)");
  EXPECT_EQ(record_archive_bio(g.conn(), account, "42", "hello", "cap"), false);
  EXPECT_EQ(record_archive_bio(g.conn(), account, "42", "hello", "art"), true);
  EXPECT_EQ(record_archive_bio(g.conn(), account, "42", "hello", "art"), false);
  EXPECT_EQ(record_archive_bio(g.conn(), account, "42", "other", "art"), false);
  EXPECT_EQ(g.text("SELECT scope||'|'||value||'|'||as_of||'|'||recorded_at FROM account_observation WHERE field='bio'"),
            "archive:hash1|hello|7|7");

  EXPECT_EQ(record_address_book_added_on(g.conn(), identity, -86400, "art"), true);
  EXPECT_EQ(record_address_book_added_on(g.conn(), identity, -86400, "art"), false);
  EXPECT_EQ(record_address_book_added_on(g.conn(), identity, 5, "missing"), false);
  EXPECT_EQ(g.text("SELECT value||'|'||observation_key||'|'||as_of FROM identity_attribute_observation "
                   "WHERE field='address_book_added_on'"),
            "-86400|address_book_added_on:hash1|7");
}

}  // namespace
}  // namespace velk::graph
