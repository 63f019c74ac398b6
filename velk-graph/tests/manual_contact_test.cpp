#include "velk-graph/src/person/manual_contact.h"

#include <gtest/gtest.h>

#include <string>

#include "velk-graph/src/person/exact_link_ports.h"
#include "velk-graph/tests/support/person_graph.h"

namespace velk::graph {
namespace {

ContactCardRequest ada_request() {
  ContactCardRequest request;
  request.display_name = "Ada Byron";
  request.organization = "Analytical Engines";
  request.job_title = "";
  request.identifiers.values[0] = {"+44 20 7946 0018", "+44 20 7946 0018"};
  request.identifiers.values[1] = {"ada@example.org", "ada.work@example.org"};
  request.identifiers.labels = {IdentifierLabelEntry{1, 5, true}};
  return request;
}

TEST(ManualContact, WritesTheCardAndRepliesWithItsAttributes) {
  test::PersonGraph g;
  auto reply = create_manual_contact(g.store(), ada_request());
  ASSERT_TRUE(reply) << reply.error().error.describe();
  const std::int64_t person = g.query("SELECT id FROM person WHERE public_id = ?1", reply->person_public_id);
  EXPECT_EQ(g.text("SELECT kind FROM person WHERE id = ?1", person), "contact");
  // The empty job title writes nothing; the reply is the card's two values.
  ASSERT_EQ(reply->attributes.size(), 2u);
  EXPECT_EQ(reply->attributes[0].field, "display_name");
  EXPECT_EQ(reply->attributes[0].value, "Ada Byron");
  EXPECT_EQ(reply->attributes[0].platform, "manual");
  EXPECT_EQ(reply->attributes[0].provenance, "owner");
  EXPECT_EQ(reply->attributes[1].field, "organization");
  // The repeated phone is recorded once; only the labelled address is work.
  EXPECT_EQ(g.query("SELECT count(*) FROM identity_identifier observed JOIN source_identity card ON card.id = "
                    "observed.identity_id WHERE card.person_id = ?1 AND observed.provenance = 'owner'",
                    person),
            3);
  EXPECT_EQ(g.text("SELECT group_concat(entry, ',') FROM (SELECT observed.display_value || '=' || observed.label AS entry "
                   "FROM identity_identifier observed JOIN identifier value ON value.id = observed.identifier_id "
                   "WHERE value.kind = 'email' ORDER BY observed.id)"),
            "ada@example.org=personal,ada.work@example.org=work");
}

TEST(ManualContact, RefusedRequestsWriteNothing) {
  struct Case {
    const char* name;
    void (*shape)(ContactCardRequest&);
    StoreErrorKind kind;
    std::optional<ContactCardErrorCode> card;
  };
  const Case cases[] = {
      {"nothing typed",
       [](ContactCardRequest& r) {
         r = ContactCardRequest{};
         r.display_name = " ";
       },
       StoreErrorKind::invalid_selection, ContactCardErrorCode::empty},
      {"bad e-mail", [](ContactCardRequest& r) { r.identifiers.values[1] = {"not an address"}; },
       StoreErrorKind::invalid_selection, ContactCardErrorCode::invalid_email},
      {"too many identifiers",
       [](ContactCardRequest& r) {
         r.identifiers.values[1].clear();
         for (std::size_t i = 0; i <= kMaxCardIdentifiers; ++i) {
           r.identifiers.values[1].push_back("p" + std::to_string(i) + "@example.org");
         }
       },
       StoreErrorKind::record_limit, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::PersonGraph g;
    ContactCardRequest request = ada_request();
    c.shape(request);
    auto reply = create_manual_contact(g.store(), request);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().error.kind, c.kind);
    EXPECT_EQ(reply.error().card.has_value(), c.card.has_value());
    if (c.card && reply.error().card) {
      EXPECT_EQ(reply.error().card->code, *c.card);
    }
    EXPECT_EQ(g.query("SELECT count(*) FROM person"), 0);
  }
}

StoreResult<std::int64_t> failing_link(Connection&, std::int64_t) { return fail(StoreErrorKind::database_error); }

TEST(ManualContact, AFailingExactLinkLeavesNoPersonBehind) {
  test::PersonGraph g;
  set_owner_exact_identifier_link(&failing_link);
  auto reply = create_manual_contact(g.store(), ada_request());
  set_owner_exact_identifier_link(nullptr);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().error.kind, StoreErrorKind::database_error);
  EXPECT_EQ(g.query("SELECT count(*) FROM person"), 0);
  EXPECT_EQ(g.query("SELECT count(*) FROM source_identity"), 0);
}

TEST(ManualContact, MergesTheContactThatHoldsATypedXAccount) {
  test::PersonGraph g;
  const std::int64_t other = g.person();
  const std::int64_t identity = g.identity(other, g.account("twitter", "x-acct"), "user:123");
  g.exec("INSERT INTO identifier(kind,value_norm,norm_version) VALUES('twitter_user_url','https://x.com/i/user/123',1)");
  const std::int64_t identifier = g.conn().last_insert_rowid();
  g.exec("INSERT INTO identity_identifier(identity_id,identifier_id,provenance,display_value,observation_key,"
         "observed_at) VALUES(?1,?2,'archive','x','obs-1',1)",
         identity, identifier);
  ContactCardRequest request = ada_request();
  request.identifiers.values[2] = {"https://x.com/i/user/123"};
  auto reply = create_manual_contact(g.store(), request);
  ASSERT_TRUE(reply) << reply.error().error.describe();
  EXPECT_EQ(g.text("SELECT status FROM person WHERE id = ?1", other), "merged");
  EXPECT_EQ(g.text("SELECT person.public_id FROM source_identity JOIN person ON person.id = "
                   "source_identity.person_id WHERE source_identity.id = ?1",
                   identity),
            reply->person_public_id);
}

}  // namespace
}  // namespace velk::graph
