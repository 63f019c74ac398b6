// The side tables of the contact projection, filled by a refresh.
#include "velk-graph/src/contact_projection/side_projections.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/evidence/projection_apply.h"
#include "velk-graph/src/people/people_summaries.h"
#include "velk-graph/tests/support/person_graph.h"
#include "velk-graph/tests/support/query_rows.h"

namespace velk::graph {
namespace {

struct SideGraph {
  test::PersonGraph g;
  std::int64_t ann = g.contact("tg-ann");
  std::int64_t bob = g.contact("tg-bob");
  std::int64_t book = g.account("address_book", "ab-owner");

  // A current card of `person` with the given attributes object.
  std::int64_t card(std::int64_t person, const std::string& key, const std::string& attributes, bool company = false) {
    const std::int64_t identity = g.identity(person, book, key);
    g.exec("INSERT INTO address_book_card(account_id,stable_key,identity_id,is_company,observation_state) "
           "VALUES(?1,?2,?3,?4,'current')",
           book, key,
           identity, company ? 1 : 0);
    const std::int64_t card_id = g.conn().last_insert_rowid();
    g.exec("INSERT INTO address_book_card_revision(card_id,raw_digest,fields_json,observed_at) VALUES(?1,?2,?3,1)",
           card_id, std::string(64, static_cast<char>('a' + card_id % 20)),
           R"({"fields":{"attributes":)" + attributes + "}}");
    g.exec("UPDATE address_book_card SET current_revision_id=?1 WHERE id=?2", g.conn().last_insert_rowid(), card_id);
    return card_id;
  }
  void phone(std::int64_t person, const std::string& e164) {
    const std::int64_t identity = g.identity(person, g.telegram(), "phone-" + e164 + std::to_string(person));
    g.exec("INSERT OR IGNORE INTO identifier(kind,value_norm,norm_version) VALUES('phone',?1,1)", e164);
    g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
           "SELECT ?1,id,'archive',?2,?3 FROM identifier WHERE kind='phone' AND value_norm=?2",
           identity, e164, "k-" + std::to_string(identity));
  }
  void refresh() {
    auto refreshed = refresh_contact_projection(g.store(), {});
    ASSERT_TRUE(refreshed) << refreshed.error().describe();
    EXPECT_EQ(refreshed->status, ProjectionRefreshStatus::applied);
  }
  std::string rows(const std::string& sql) { return test::query_rows(g.conn(), sql); }
};

TEST(SideProjections, PhoneCountriesScopesAliasesAndGroups) {
  SideGraph f;
  f.phone(f.ann, "+14155552671");
  f.phone(f.ann, "+14155552672");  // same region: one row
  f.phone(f.bob, "+999");          // no region
  const std::int64_t ann_card = f.card(
      f.ann, "c-ann",
      R"({"postal_city":["Berlin"],"department":["Sales "],"nickname":["Annie"],"maiden_name":[" "],)"
      R"("phonetic_name":[")" + std::string(20000, 'x') + R"("]})");
  const std::int64_t ann_second = f.card(f.ann, "c-ann-2", R"({"postal_city":["BERLIN"]})");
  f.card(f.bob, "c-bob", R"({"postal_city":["Paris"]})", true);
  f.g.exec("INSERT INTO address_book_group(id,account_id,stable_key,name) VALUES(1,?1,'g-1','Friends')", f.book);
  f.g.exec("INSERT INTO address_book_group_member(group_id,card_id,valid_from) VALUES(1,?1,1),(1,?2,1)", ann_card,
           ann_second);
  f.refresh();
  const std::string ann = std::to_string(f.ann);
  EXPECT_EQ(f.rows("SELECT person_id, country FROM contact_phone_country"), ann + "|US;");
  EXPECT_EQ(f.rows("SELECT person_id, kind, value FROM contact_scope_projection ORDER BY kind, value"),
            ann + "|city|berlin;" + ann + "|group|" + contact_group_key("ab-owner", "g-1") + ";");
  EXPECT_EQ(f.rows("SELECT person_id, name_norm FROM contact_name_alias_projection"), ann + "|annie;");

  // A second refresh after a change writes only what changed.
  f.g.exec("UPDATE address_book_group_member SET valid_to=2");
  f.g.exec("UPDATE contact_projection_revision SET revision = revision + 1 WHERE id = 'default'");
  f.refresh();
  EXPECT_EQ(f.rows("SELECT kind FROM contact_scope_projection"), "city;");
}

TEST(SideProjections, GroupKeyFramesBothTexts) {
  EXPECT_EQ(contact_group_key("acct-0123456789", "k1").size(), 64u);
  EXPECT_NE(contact_group_key("acct-0123456789", "k1"), contact_group_key("k1", "acct-0123456789"));
  EXPECT_NE(contact_group_key("acct-0123456789", "k1"), contact_group_key("acct-012345678", "9k1"));
}

TEST(SideProjections, MachineProjectionLeavesOutServicesAndAppleOnlyPeople) {
  SideGraph f;
  const std::int64_t apple_only = f.g.person();
  f.g.identity(apple_only, f.g.account("apple", "apple-owner"), "+14155550000");
  const std::int64_t service = f.g.person();
  const std::int64_t mail = f.g.account("gmail", "me@example.org");
  const std::int64_t address = f.g.identity(service, mail, "news@example.org");
  f.g.exec("INSERT INTO identifier(id,kind,value_norm,norm_version) VALUES(900,'email','news@example.org',1)");
  f.g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key) "
           "VALUES(?1,900,'archive','news@example.org','k-news')",
           address);
  f.g.exec("INSERT INTO gmail_correspondent_class(account_id,identifier_id,class,reasons_json,signals_json,"
           "classifier_version,computed_at) VALUES(?1,900,'service','[]','[]',1,1)",
           mail);
  f.refresh();
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM machine_contact_projection WHERE person_id=?1", apple_only), 0);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM machine_contact_projection WHERE person_id=?1", service), 0);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM machine_contact_projection WHERE person_id IN (?1,?2)", f.ann, f.bob), 2);
  EXPECT_EQ(f.g.query("SELECT is_service FROM contact_projection WHERE person_id=?1", service), 1);
}

}  // namespace
}  // namespace velk::graph
