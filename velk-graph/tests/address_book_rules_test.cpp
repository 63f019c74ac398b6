#include "velk-graph/src/person/address_book_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

// Two contacts on different platforms, each observed with one e-mail address.
struct EmailPair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t identity_a = 0;
  std::int64_t identity_b = 0;
  std::int64_t identifier = 0;
  std::int64_t observed_a = 0;
  std::int64_t observed_b = 0;
};

std::int64_t observe(test::PersonGraph& g, std::int64_t identity, std::int64_t identifier, const std::string& key) {
  g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key,"
         "observed_at) VALUES(?1,?2,'archive','ann@example.org',?3,1)",
         identity, identifier, key);
  return g.conn().last_insert_rowid();
}

EmailPair email_pair(test::PersonGraph& g, const char* second_platform = "linkedin") {
  EmailPair p;
  p.a = g.person();
  p.identity_a = g.identity(p.a, g.telegram(), "100");
  p.b = g.person();
  p.identity_b = g.identity(p.b, g.account(second_platform, "second"), "200");
  g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('email','ann@example.org',1)");
  p.identifier = g.conn().last_insert_rowid();
  p.observed_a = observe(g, p.identity_a, p.identifier, "obs-a");
  p.observed_b = observe(g, p.identity_b, p.identifier, "obs-b");
  return p;
}

EmailNameKey names(std::string first, std::string second, std::int64_t first_identity) {
  return [=](Connection&, std::int64_t identity) -> StoreResult<std::optional<std::string>> {
    const std::string& name = identity == first_identity ? first : second;
    if (name.empty()) return std::optional<std::string>();
    return std::optional<std::string>(name);
  };
}

void manual_name(test::PersonGraph& g, std::int64_t person, const std::string& card, const std::string& name) {
  const std::int64_t identity = g.identity(person, g.account("manual", "cards"), card);
  g.exec("INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,observation_key) "
         "VALUES(?1,'display_name',?2,'owner',1,?3)",
         identity, name, "typed-" + card);
}

TEST(AddressBookRules, EmailNameMergeNeedsEveryPieceOfEvidence) {
  struct Case {
    const char* name;
    std::function<void(test::PersonGraph&, const EmailPair&)> change;
    std::string first_name;
    std::string second_name;
    bool merges;
  };
  const Case cases[] = {
      {"same name", [](auto&, const EmailPair&) {}, "ann lee", "ann lee", true},
      {"different names", [](auto&, const EmailPair&) {}, "ann lee", "ann leo", false},
      {"no name key", [](auto&, const EmailPair&) {}, "", "ann lee", false},
      {"rule switched off",
       [](test::PersonGraph& g, const EmailPair&) {
         g.exec("UPDATE identity_resolution_policy SET r11_enabled=0 WHERE id='default'");
       },
       "ann lee", "ann lee", false},
      {"generic address",
       [](test::PersonGraph& g, const EmailPair& p) {
         g.exec("UPDATE identifier SET policy_generic=1 WHERE id=?1", p.identifier);
       },
       "ann lee", "ann lee", false},
      {"owner typed other names",
       [](test::PersonGraph& g, const EmailPair& p) {
         manual_name(g, p.a, "card-a", "Ann  Lee");
         manual_name(g, p.b, "card-b", "Bob Stone");
       },
       "ann lee", "ann lee", false},
      {"owner typed the same name differently spaced",
       [](test::PersonGraph& g, const EmailPair& p) {
         manual_name(g, p.a, "card-a", "Ann  Lee");
         manual_name(g, p.b, "card-b", "ann lee");
       },
       "ann lee", "ann lee", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const EmailPair p = email_pair(g);
    c.change(g, p);
    const std::int64_t ids[] = {p.identifier, p.observed_a, p.observed_b};
    auto merged = merge_by_email_name(g.conn(), p.a, p.b, MergeBasis::of(MergeBasisKind::resolver_rule), ids,
                                      names(c.first_name, c.second_name, p.identity_a));
    if (c.merges) {
      ASSERT_TRUE(merged) << merged.error().describe();
      EXPECT_EQ(merged->id, p.b);
      EXPECT_EQ(g.text("SELECT rule_id FROM merge_event ORDER BY id DESC LIMIT 1"), "R11.email_name.v1");
    } else {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().kind, StoreErrorKind::merge_conflict) << merged.error().describe();
      EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event"), 0);
    }
  }
}

TEST(AddressBookRules, EmailNameRefusesOneAccountPlatformAndBadInput) {
  test::PersonGraph g;
  const EmailPair p = email_pair(g, "telegram");
  const std::int64_t ids[] = {p.identifier, p.observed_a, p.observed_b};
  auto same_platform = merge_by_email_name(g.conn(), p.a, p.b, MergeBasis::of(MergeBasisKind::resolver_rule), ids,
                                           names("ann lee", "ann lee", p.identity_a));
  ASSERT_FALSE(same_platform);
  EXPECT_EQ(same_platform.error().kind, StoreErrorKind::merge_conflict);
  auto wrong_basis = merge_by_email_name(g.conn(), p.a, p.b, MergeBasis::of(MergeBasisKind::owner_decision), ids,
                                         names("ann lee", "ann lee", p.identity_a));
  ASSERT_FALSE(wrong_basis);
  EXPECT_EQ(wrong_basis.error().kind, StoreErrorKind::invalid_selection);
}

TEST(AddressBookRules, CardEvidenceMustStillHold) {
  test::PersonGraph g;
  const EmailPair p = email_pair(g);
  const std::int64_t none[] = {p.observed_a};
  // No current card carries the observation.
  auto merged = merge_by_address_book_card(g.conn(), p.a, p.b, MergeBasis::of(MergeBasisKind::resolver_rule), none);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().kind, StoreErrorKind::merge_conflict);
  auto empty = check_address_book_card_evidence(g.conn(), p.a, p.b, {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, StoreErrorKind::invalid_selection);
}

// An address-book card on b's card identity that lists the phone a is
// reached on; the evidence is the card's observation of that phone.
struct CardPair {
  std::int64_t a = 0;
  std::int64_t b = 0;
  std::int64_t card = 0;
  std::int64_t card_identity = 0;
  std::int64_t evidence = 0;
};

int card_serial = 0;

std::int64_t address_book_card(test::PersonGraph& g, std::int64_t identity, const char* dedup_key) {
  const std::string key = "card-" + std::to_string(++card_serial);
  g.exec("INSERT INTO address_book_card(account_id,stable_key,identity_id,dedup_key,observation_state) "
         "VALUES(?1,?2,?3,?4,'current')",
         g.account("address_book", "address_book:ab"), key, identity, dedup_key);
  const std::int64_t card = g.conn().last_insert_rowid();
  g.exec("INSERT INTO address_book_card_revision(card_id,raw_digest,fields_json,observed_at) VALUES(?1,?2,'{}',1)",
         card, std::string(64, 'a' + static_cast<char>(card_serial % 26)));
  g.exec("UPDATE address_book_card SET current_revision_id = ?1 WHERE id = ?2", g.conn().last_insert_rowid(), card);
  return card;
}

CardPair card_pair(test::PersonGraph& g) {
  CardPair p;
  p.a = g.person();
  const std::int64_t reached = g.identity(p.a, g.telegram(), "100");
  p.b = g.person();
  p.card_identity = g.identity(p.b, g.account("address_book", "address_book:ab"), "ab-1");
  p.card = address_book_card(g, p.card_identity, "dedup-1");
  g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('phone','+442079460018',1)");
  const std::int64_t phone = g.conn().last_insert_rowid();
  p.evidence = observe(g, p.card_identity, phone, "card-phone");
  observe(g, reached, phone, "tg-phone");
  return p;
}

TEST(AddressBookRules, CardMergeTakesOneCurrentHumanCard) {
  struct Case {
    const char* name;
    void (*change)(test::PersonGraph&, const CardPair&);
    bool merges;
  };
  const Case cases[] = {
      {"the card as it is", [](test::PersonGraph&, const CardPair&) {}, true},
      {"a second card of another contact",
       [](test::PersonGraph& g, const CardPair& p) {
         address_book_card(g, g.identity(p.a, g.account("address_book", "address_book:ab"), "ab-2"), "dedup-2");
       },
       false},
      {"a company card",
       [](test::PersonGraph& g, const CardPair& p) {
         g.exec("UPDATE address_book_card SET is_company = 1 WHERE id = ?1", p.card);
       },
       false},
      {"the owner's own card",
       [](test::PersonGraph& g, const CardPair& p) { g.exec("UPDATE address_book_card SET is_me = 1 WHERE id = ?1", p.card); },
       false},
      {"a card no longer in the address book",
       [](test::PersonGraph& g, const CardPair& p) {
         g.exec("UPDATE address_book_card SET observation_state = 'not_observed' WHERE id = ?1", p.card);
       },
       false},
      {"a card without a current revision",
       [](test::PersonGraph& g, const CardPair& p) {
         g.exec("UPDATE address_book_card SET current_revision_id = NULL WHERE id = ?1", p.card);
       },
       false},
      {"the observation closed",
       [](test::PersonGraph& g, const CardPair& p) {
         g.exec("UPDATE identity_identifier SET valid_to = 2 WHERE id = ?1", p.evidence);
       },
       false},
      {"the owner typed different names",
       [](test::PersonGraph& g, const CardPair& p) {
         manual_name(g, p.a, "manual-a", "Ann");
         manual_name(g, p.b, "manual-b", "Bea");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    const CardPair p = card_pair(g);
    c.change(g, p);
    const std::int64_t evidence[] = {p.evidence};
    auto checked = check_address_book_card_evidence(g.conn(), p.a, p.b, evidence);
    EXPECT_EQ(checked.has_value(), c.merges) << (checked ? "" : checked.error().describe());
    auto merged =
        merge_by_address_book_card(g.conn(), p.a, p.b, MergeBasis::of(MergeBasisKind::resolver_rule), evidence);
    if (!c.merges) {
      ASSERT_FALSE(merged);
      EXPECT_EQ(merged.error().kind, StoreErrorKind::merge_conflict) << merged.error().describe();
      EXPECT_EQ(g.query("SELECT COUNT(*) FROM merge_event"), 0);
      continue;
    }
    ASSERT_TRUE(merged) << merged.error().describe();
    EXPECT_EQ(merged->id, p.b);
    EXPECT_EQ(g.text("SELECT status FROM person WHERE id = ?1", p.a), "merged");
    EXPECT_EQ(g.text("SELECT rule_id FROM merge_event ORDER BY id DESC LIMIT 1"), "R10.address_book_card.v1");
  }
}

TEST(AddressBookRules, RecheckWithdrawsCardLinksWithoutEvidence) {
  test::PersonGraph g;
  const std::int64_t a = g.person();
  g.identity(a, g.telegram(), "100");
  g.exec("INSERT INTO source_identity(public_id,account_id,external_id,is_owner,strength,person_id) "
         "VALUES('pid-card',?1,'200',0,'stable',?2)",
         g.account("linkedin", "li"), a);
  const std::int64_t carded = g.conn().last_insert_rowid();
  g.exec("INSERT INTO person_identity_link(identity_id,person_id,method,rule_id,evidence_strength,actor,evidence_json,"
         "valid_from) VALUES(?1,?2,'identifier','R10.address_book_card.v1',1.0,'system','{\"evidenceIds\":[7]}',1)",
         carded, a);
  ASSERT_TRUE(recheck_address_book_links(g.conn(), a, {}));
  EXPECT_EQ(g.text("SELECT method||'|'||rule_id||'|'||evidence_json FROM person_identity_link WHERE identity_id=?1 "
                   "AND valid_to IS NULL",
                   carded),
            "bootstrap|evidence_withdrawn|{}");
  // With the rule switched off nothing is touched.
  g.exec("UPDATE identity_resolution_policy SET r10_enabled=0 WHERE id='default'");
  const std::int64_t links = g.query("SELECT COUNT(*) FROM person_identity_link");
  ASSERT_TRUE(recheck_address_book_links(g.conn(), a, {}));
  EXPECT_EQ(g.query("SELECT COUNT(*) FROM person_identity_link"), links);
}

}  // namespace
}  // namespace velk::graph
