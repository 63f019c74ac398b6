#include "velk-graph/src/identity/frequency_generic.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

struct FrequencyGraph {
  test::PersonGraph g;
  int serial = 0;

  std::int64_t identifier(const std::string& value, bool policy_generic = false, bool frequency_generic = false) {
    g.exec("INSERT INTO identifier(kind,value_norm,norm_version,policy_generic,frequency_generic) "
           "VALUES('email',?1,2,?2,?3)",
           value, policy_generic ? 1 : 0, frequency_generic ? 1 : 0);
    return g.conn().last_insert_rowid();
  }
  std::int64_t identity(std::string_view platform, const std::string& external_id, const char* strength = "stable") {
    return g.identity(g.person(), g.account(platform, std::string(platform) + "-acc"), external_id, strength);
  }
  void card(std::int64_t identity_id, const std::string& dedup_key) {
    g.exec("INSERT INTO address_book_card(account_id,stable_key,identity_id,dedup_key,observation_state) "
           "VALUES((SELECT account_id FROM source_identity WHERE id=?1),?2,?1,?3,'current')",
           identity_id, "card-" + std::to_string(++serial), dedup_key);
  }
  void observe(std::int64_t identity_id, std::int64_t identifier_id, bool ended = false) {
    g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key,valid_to) "
           "VALUES(?1,?2,'archive','x',?3,?4)",
           identity_id, identifier_id, "obs-" + std::to_string(++serial), ended ? std::optional<std::int64_t>(5)
                                                                              : std::optional<std::int64_t>());
  }
  void refresh() {
    g.exec("BEGIN IMMEDIATE");
    auto s = refresh_frequency_generic(g.conn());
    ASSERT_TRUE(s) << s.error().describe();
    g.exec("COMMIT");
  }
  std::int64_t flag(std::int64_t id) { return g.query("SELECT COALESCE((SELECT frequency_generic FROM identifier WHERE id=?1),-1)", id); }
};

TEST(FrequencyGeneric, SharedByWhomDecidesAndOrphansGo) {
  struct Case {
    const char* what;
    std::function<std::int64_t(FrequencyGraph&)> build;  // returns the identifier to check
    std::int64_t expected;                               // -1: the row is gone
  };
  const Case cases[] = {
      {"two contacts' cards",
       [](FrequencyGraph& f) {
         const auto id = f.identifier("a@x.example");
         for (const char* key : {"k1", "k2"}) {
           const auto card_identity = f.identity("address_book", std::string("ab:") + key);
           f.card(card_identity, key);
           f.observe(card_identity, id);
         }
         return id;
       },
       1},
      {"two cards with one dedup key",
       [](FrequencyGraph& f) {
         const auto id = f.identifier("a@x.example");
         for (const char* external : {"ab:1", "ab:2"}) {
           const auto card_identity = f.identity("address_book", external);
           f.card(card_identity, "same");
           f.observe(card_identity, id);
         }
         return id;
       },
       0},
      {"two stable Telegram accounts",
       [](FrequencyGraph& f) {
         const auto id = f.identifier("a@x.example");
         f.observe(f.identity("telegram", "101"), id);
         f.observe(f.identity("telegram", "102"), id);
         return id;
       },
       1},
      {"one stable and one handle",
       [](FrequencyGraph& f) {
         const auto id = f.identifier("a@x.example");
         f.observe(f.identity("telegram", "101"), id);
         f.observe(f.identity("telegram", "username:x", "handle"), id);
         return id;
       },
       0},
      {"only ended observations, flag reset",
       [](FrequencyGraph& f) {
         const auto id = f.identifier("a@x.example", false, true);
         f.observe(f.identity("telegram", "101"), id, true);
         f.observe(f.identity("telegram", "102"), id, true);
         return id;
       },
       0},
      {"unobserved identifier", [](FrequencyGraph& f) { return f.identifier("gone@x.example"); }, -1},
      {"unobserved role mailbox", [](FrequencyGraph& f) { return f.identifier("info@x.example", true); }, 0},
  };
  for (const auto& c : cases) {
    FrequencyGraph f;
    const std::int64_t id = c.build(f);
    f.refresh();
    EXPECT_EQ(f.flag(id), c.expected) << c.what;
    EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM pragma_foreign_key_check"), 0) << c.what;
  }
}

TEST(FrequencyGeneric, AnUnchangedFlagIsNotRewritten) {
  FrequencyGraph f;
  const auto id = f.identifier("a@x.example", false, true);
  f.observe(f.identity("telegram", "101"), id);
  f.observe(f.identity("telegram", "102"), id);
  f.g.exec("INSERT INTO identity_change_watch(id,token) VALUES('default',7)");
  f.refresh();
  EXPECT_EQ(f.flag(id), 1);
  EXPECT_EQ(f.g.query("SELECT COUNT(*) FROM identity_change_journal WHERE identifier_id=?1", id), 0);
  // A real change is journalled.
  f.g.exec("UPDATE identity_identifier SET valid_to=5");
  const std::int64_t before = f.g.query("SELECT COUNT(*) FROM identity_change_journal");
  f.refresh();
  EXPECT_EQ(f.flag(id), 0);
  EXPECT_GT(f.g.query("SELECT COUNT(*) FROM identity_change_journal"), before);
}

}  // namespace
}  // namespace velk::graph
