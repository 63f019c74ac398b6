#include "velk-graph/src/identity/identifier_observation.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

namespace velk::graph {
namespace {

// The columns the recorder and the frequency refresh read and write.
constexpr std::string_view kSchema = R"SQL(
CREATE TABLE source_account (id INTEGER PRIMARY KEY, platform TEXT NOT NULL, external_id TEXT NOT NULL);
CREATE TABLE source_identity (id INTEGER PRIMARY KEY, public_id TEXT NOT NULL UNIQUE,
  account_id INTEGER NOT NULL REFERENCES source_account(id), external_id TEXT NOT NULL,
  strength TEXT NOT NULL DEFAULT 'stable');
CREATE TABLE identifier (id INTEGER PRIMARY KEY, kind TEXT NOT NULL, value_norm TEXT NOT NULL,
  norm_version INTEGER NOT NULL, policy_generic INTEGER NOT NULL DEFAULT 0,
  frequency_generic INTEGER NOT NULL DEFAULT 0, UNIQUE (kind, value_norm));
CREATE TABLE identity_identifier (id INTEGER PRIMARY KEY, identity_id INTEGER NOT NULL, identifier_id INTEGER NOT NULL,
  label TEXT NOT NULL, provenance TEXT NOT NULL, artifact_id TEXT, observed_at INTEGER, valid_to INTEGER,
  display_value TEXT NOT NULL, source_region TEXT, hint_region TEXT, region_origin TEXT,
  hint_parsed INTEGER NOT NULL DEFAULT 0, international_digits INTEGER NOT NULL DEFAULT 0,
  observation_key TEXT NOT NULL, UNIQUE (identity_id, provenance, observation_key));
CREATE TABLE address_book_card (id INTEGER PRIMARY KEY, identity_id INTEGER NOT NULL, dedup_key TEXT);
CREATE TABLE source_change_state (id TEXT PRIMARY KEY, seq INTEGER NOT NULL, covered_seq INTEGER NOT NULL DEFAULT 0,
  last_uncovered_seq INTEGER NOT NULL DEFAULT 0);
INSERT INTO source_change_state(id, seq) VALUES ('default', 5);
INSERT INTO source_account(id, platform, external_id) VALUES (1, 'twitter', 'me');
INSERT INTO source_identity(id, public_id, account_id, external_id) VALUES (1, 'alice', 1, 'user:42');
INSERT INTO source_account(id, platform, external_id) VALUES (2, 'telegram', 'tg'), (3, 'whatsapp', 'wa');
INSERT INTO source_identity(id, public_id, account_id, external_id) VALUES (2, 'bob', 2, '77'), (3, 'carol', 3, 'c');
)SQL";

Connection make_db() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn);
  EXPECT_TRUE(conn->exec(kSchema));
  return std::move(*conn);
}

std::int64_t count(Connection& conn, std::string_view table) {
  return conn.query_int64("SELECT COUNT(*) FROM " + std::string(table)).value_or(-1);
}

IdentifierObservation x_observation(std::string key = "key-1") {
  IdentifierObservation o;
  o.identity_public_id = "alice";
  o.display_value = "http://twitter.com/i/user/42/";
  o.label = "unknown";
  o.provenance = "archive";
  o.observation_key = std::move(key);
  o.artifact_id = "artifact-1";
  o.observed_at = 100;
  o.kind = IdentifierKind::twitter_user_url;
  return o;
}

TEST(IdentifierObservation, RecordsOnceUnderAKeyAndRefusesAContradiction) {
  auto db = make_db();
  auto first = record_identifier_observation(db, x_observation());
  ASSERT_TRUE(first) << first.error().describe();
  ASSERT_TRUE(*first);
  EXPECT_EQ(db.query_text("SELECT kind || ' ' || value_norm || ' ' || norm_version FROM identifier").value(),
            "twitter_user_url https://x.com/i/user/42 2");
  EXPECT_EQ(db.query_text("SELECT display_value || ' ' || label || ' ' || provenance || ' ' || artifact_id || ' ' "
                          "|| observed_at || ' ' || (valid_to IS NULL) FROM identity_identifier")
                .value(),
            "http://twitter.com/i/user/42/ unknown archive artifact-1 100 1");

  // The same report again writes nothing.
  auto again = record_identifier_observation(db, x_observation());
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // A different report under the same key is refused.
  for (const auto& change : std::vector<std::function<void(IdentifierObservation&)>>{
           [](auto& o) { o.display_value = "https://x.com/i/user/43"; },
           [](auto& o) { o.label = "work"; },
           [](auto& o) { o.artifact_id.reset(); },
           [](auto& o) { o.valid_to = 200; },
       }) {
    auto o = x_observation();
    change(o);
    auto refused = record_identifier_observation(db, o);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StoreErrorKind::invalid_selection);
  }
  // Another key observing the same account shares the identifier row.
  auto second = record_identifier_observation(db, x_observation("key-2"));
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, **first);
  EXPECT_EQ(count(db, "identifier"), 1);
  EXPECT_EQ(count(db, "identity_identifier"), 2);
}

TEST(IdentifierObservation, AddressBookPhoneLabelsAreLabels) {
  auto db = make_db();
  int key = 0;
  for (const char* label : {"personal", "work", "other", "unknown", "mobile", "iphone", "home", "main", "custom"}) {
    SCOPED_TRACE(label);
    auto o = x_observation("label-" + std::to_string(++key));
    o.label = label;
    auto recorded = record_identifier_observation(db, o);
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(*recorded);
  }
  EXPECT_EQ(count(db, "identity_identifier"), 9);
}

TEST(IdentifierObservation, PolicyGenericOnlyRises) {
  auto db = make_db();
  auto o = x_observation("k1");
  o.policy_generic = true;
  ASSERT_TRUE(record_identifier_observation(db, o));
  ASSERT_TRUE(record_identifier_observation(db, x_observation("k2")));
  EXPECT_EQ(db.query_int64("SELECT policy_generic FROM identifier").value(), 1);
}

TEST(IdentifierObservation, InvalidInputWritesNothing) {
  const std::vector<std::pair<std::string, std::function<void(IdentifierObservation&)>>> cases = {
      {"empty identity", [](auto& o) { o.identity_public_id.clear(); }},
      {"long identity", [](auto& o) { o.identity_public_id.assign(257, 'a'); }},
      {"unknown identity", [](auto& o) { o.identity_public_id = "nobody"; }},
      {"provenance", [](auto& o) { o.provenance = "import"; }},
      {"label", [](auto& o) { o.label = "fax"; }},
      {"empty key", [](auto& o) { o.observation_key.clear(); }},
      {"long key", [](auto& o) { o.observation_key.assign(513, 'k'); }},
      {"long value", [](auto& o) { o.display_value.assign(513, ' '); }},
      {"ends before it starts", [](auto& o) { o.valid_to = 99; }},
      {"region on an address", [](auto& o) { o.source_region = 3; }},
      {"region out of range", [](auto& o) { o.source_region = 25; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    auto db = make_db();
    auto o = x_observation();
    change(o);
    auto result = record_identifier_observation(db, o);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StoreErrorKind::invalid_selection);
    EXPECT_EQ(count(db, "identifier") + count(db, "identity_identifier"), 0);
  }
}

TEST(IdentifierObservation, UnrecognisedValuesAreSkipped) {
  auto db = make_db();
  auto handle = x_observation();
  handle.display_value = "https://x.com/alice";
  auto skipped = record_identifier_observation(db, handle);
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);
  EXPECT_EQ(count(db, "identifier") + count(db, "identity_identifier"), 0);
}

// A phone is read with the observation's own region; WhatsApp phone ids and
// Telegram's live contacts are full international numbers; a number that
// cannot be placed is kept as its digits, and a short one is generic.
TEST(IdentifierObservation, PhonesWithTheirRegionsAndInternationalSources) {
  struct Case {
    const char* name;
    const char* identity;
    const char* provenance;
    const char* key;
    const char* raw;
    std::optional<std::uint8_t> region;
    std::optional<std::string> stored;  // kind value | policy_generic | international_digits
  };
  const std::vector<Case> cases = {
      {"international text", "alice", "archive", "k", "+7 916 123-45-67", std::nullopt, "+79161234567|0|0"},
      {"national text with its region", "alice", "archive", "k", "8 (916) 123 45 67", 0, "+79161234567|0|0"},
      {"national text without a region", "alice", "archive", "k", "9161234567", std::nullopt,
       "unparsed:9161234567|0|0"},
      {"a short number", "alice", "archive", "k", "112", std::nullopt, "unparsed:112|1|0"},
      {"not a number", "alice", "archive", "k", "call me", std::nullopt, std::nullopt},
      {"a live Telegram contact", "bob", "live", "k", "79161234567", std::nullopt, "+79161234567|0|1"},
      {"an archived Telegram number", "bob", "archive", "k", "79161234567", std::nullopt,
       "unparsed:79161234567|0|0"},
      {"a WhatsApp phone id", "carol", "archive", "whatsapp:jid-phone:1", "79161234567", std::nullopt,
       "+79161234567|0|1"},
      {"another WhatsApp key", "carol", "archive", "whatsapp:other", "79161234567", std::nullopt,
       "unparsed:79161234567|0|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = make_db();
    auto o = x_observation(c.key);
    o.identity_public_id = c.identity;
    o.provenance = c.provenance;
    o.kind = IdentifierKind::phone;
    o.display_value = c.raw;
    o.source_region = c.region;
    auto id = record_identifier_observation(db, o);
    ASSERT_TRUE(id);
    ASSERT_EQ(id->has_value(), c.stored.has_value());
    if (!c.stored) continue;
    EXPECT_EQ(db.query_text("SELECT value.value_norm || '|' || value.policy_generic || '|' || "
                            "observed.international_digits FROM identity_identifier observed "
                            "JOIN identifier value ON value.id = observed.identifier_id")
                  .value()
                  .value_or(""),
              *c.stored);
    // The same report again is recognised as the stored one.
    auto again = record_identifier_observation(db, o);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
  }
}

// The other kinds are stored in the shared normal form; a role address is
// generic by policy even when the caller did not say so.
TEST(IdentifierObservation, OtherKindsUseTheSharedNormalForms) {
  struct Case {
    IdentifierKind kind;
    std::string raw;
    std::string stored;
    std::int64_t policy_generic;
  };
  const std::vector<Case> cases = {
      {IdentifierKind::email, "Alice@Example.COM", "alice@example.com", 0},
      {IdentifierKind::telegram_username, "@Alice_B", "alice_b", 0},
      {IdentifierKind::telegram_user, "00123", "123", 0},
      {IdentifierKind::email, "support@example.com", "support@example.com", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    auto db = make_db();
    auto o = x_observation();
    o.kind = c.kind;
    o.display_value = c.raw;
    auto id = record_identifier_observation(db, o);
    ASSERT_TRUE(id);
    ASSERT_TRUE(*id);
    EXPECT_EQ(db.query_text("SELECT value_norm FROM identifier WHERE id = ?1", **id).value().value_or(""), c.stored);
    EXPECT_EQ(db.query_int64("SELECT policy_generic FROM identifier WHERE id = ?1", **id).value_or(-1),
              c.policy_generic);
  }
}

struct Observer {
  std::string platform;
  std::string external_id;
  std::string strength;
  std::optional<std::string> dedup_key;
  bool closed;
};

Observer ob(std::string platform, std::string external_id, std::string strength = "stable",
            std::optional<std::string> dedup_key = std::nullopt, bool closed = false) {
  return {std::move(platform), std::move(external_id), std::move(strength), std::move(dedup_key), closed};
}

struct FrequencyCase {
  std::string name;
  std::vector<Observer> observers;
  int generic;
};

TEST(IdentifierFrequency, GenericWhenDistinctPeopleOfOneKindShareIt) {
  const std::vector<FrequencyCase> cases = {
      {"one identity", {ob("twitter", "user:1")}, 0},
      {"two X accounts", {ob("twitter", "user:1"), ob("twitter", "user:2")}, 1},
      {"one account seen in two archives", {ob("twitter", "user:1"), ob("twitter", "user:1")}, 0},
      {"one per platform", {ob("twitter", "user:1"), ob("telegram", "77"), ob("linkedin", "in/a")}, 0},
      {"two Telegram users", {ob("telegram", "77"), ob("telegram", "78")}, 1},
      {"one closed", {ob("twitter", "user:1"), ob("twitter", "user:2", "stable", std::nullopt, true)}, 0},
      {"handles do not count", {ob("twitter", "user:1"), ob("twitter", "bob", "handle")}, 0},
      {"manual entries do not count", {ob("manual", "a"), ob("manual", "b")}, 0},
      {"cards of one contact",
       {ob("address_book", "c1", "scoped", "same"), ob("address_book", "c2", "scoped", "same")},
       0},
      {"cards of two contacts",
       {ob("address_book", "c1", "scoped", "k1"), ob("address_book", "c2", "scoped", "k2")},
       1},
      {"cards without dedup key", {ob("address_book", "c1", "scoped"), ob("address_book", "c2", "scoped")}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = make_db();
    ASSERT_TRUE(db.exec("DELETE FROM source_identity; DELETE FROM source_account;"
                        "INSERT INTO identifier(id, kind, value_norm, norm_version, frequency_generic) "
                        "VALUES (9, 'twitter_user_url', 'v', 2, 1 - " + std::to_string(c.generic) + ")"));
    int n = 0;
    for (const auto& o : c.observers) {
      ++n;
      ASSERT_TRUE(db.execute("INSERT INTO source_account(id, platform, external_id) VALUES (?1, ?2, 'acct')", n,
                             o.platform));
      ASSERT_TRUE(db.execute("INSERT INTO source_identity(id, public_id, account_id, external_id, strength) "
                             "VALUES (?1, 'p' || ?1, ?1, ?2, ?3)",
                             n, o.external_id, o.strength));
      if (o.platform == "address_book") {
        ASSERT_TRUE(
            db.execute("INSERT INTO address_book_card(identity_id, dedup_key) VALUES (?1, ?2)", n, o.dedup_key));
      }
      ASSERT_TRUE(db.execute("INSERT INTO identity_identifier(identity_id, identifier_id, label, provenance, valid_to, "
                             "display_value, observation_key) VALUES (?1, 9, 'unknown', 'archive', ?2, 'v', 'k')",
                             n, o.closed ? std::optional<std::int64_t>(10) : std::nullopt));
    }
    ASSERT_TRUE(refresh_identifier_frequency(db, {9}));
    EXPECT_EQ(db.query_int64("SELECT frequency_generic FROM identifier WHERE id = 9").value(), c.generic);
    // One covered advance of the change sequence for the whole set.
    EXPECT_EQ(db.query_text("SELECT seq || ' ' || covered_seq FROM source_change_state").value(), "6 6");
  }
}

TEST(IdentifierFrequency, AnEmptySetChangesNothing) {
  auto db = make_db();
  ASSERT_TRUE(refresh_identifier_frequency(db, {}));
  EXPECT_EQ(db.query_text("SELECT seq || ' ' || covered_seq FROM source_change_state").value(), "5 0");
}

}  // namespace
}  // namespace velk::graph

namespace velk::graph {
namespace {

// Region context and origin: which combinations are accepted, and what a
// hint region lets the recorder read.
TEST(IdentifierObservation, RegionContextAndOrigin) {
  auto phone = [](std::string key) {
    auto o = x_observation(std::move(key));
    o.identity_public_id = "bob";
    o.kind = IdentifierKind::phone;
    o.display_value = "8 912 345-67-89";
    o.provenance = "archive";
    return o;
  };
  constexpr std::uint8_t kRu = 0, kUs = 3;
  struct Case {
    const char* name;
    std::optional<std::uint8_t> source;
    std::optional<PhoneRegionContext> context;
    std::optional<std::string_view> origin;
    bool ok;
  };
  const Case cases[] = {
      {"hint with owner_home", std::nullopt, PhoneRegionContext{false, std::nullopt, kRu}, "owner_home", true},
      {"hint with locale", std::nullopt, PhoneRegionContext{false, std::nullopt, kRu}, "locale", true},
      {"hint with postal", std::nullopt, PhoneRegionContext{false, std::nullopt, kRu}, "postal", false},
      {"hint without origin", std::nullopt, PhoneRegionContext{false, std::nullopt, kRu}, std::nullopt, false},
      {"owner_home without hint", std::nullopt, PhoneRegionContext{}, "owner_home", false},
      {"postal with source", kRu, PhoneRegionContext{false, kRu, std::nullopt}, "postal", true},
      {"postal without source", std::nullopt, PhoneRegionContext{}, "postal", false},
      {"other origin", kRu, PhoneRegionContext{false, kRu, std::nullopt}, "gps", false},
      {"context region differs", kRu, PhoneRegionContext{false, kUs, std::nullopt}, std::nullopt, false},
      {"no context", kRu, std::nullopt, std::nullopt, true},
  };
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = make_db();
    auto o = phone("k" + std::to_string(++key));
    o.source_region = c.source;
    auto r = record_identifier_observation(db, o, c.context, c.origin);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().kind, StoreErrorKind::invalid_selection);
      EXPECT_EQ(count(db, "identity_identifier"), 0);
    }
  }

  // A hint lets a national number be read; the row keeps the hint, its origin
  // and that it was needed, and a repeat must carry the same context.
  auto db = make_db();
  const PhoneRegionContext hint{false, std::nullopt, kRu};
  auto hinted = record_identifier_observation(db, phone("h"), hint, "locale");
  ASSERT_TRUE(hinted && *hinted);
  EXPECT_EQ(db.query_text("SELECT value_norm||'|'||hint_region||'|'||region_origin||'|'||hint_parsed FROM identifier "
                          "JOIN identity_identifier ON identity_identifier.identifier_id=identifier.id")
                .value()
                .value_or(""),
            "+79123456789|RU|locale|1");
  auto same = record_identifier_observation(db, phone("h"), hint, "locale");
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  auto other = record_identifier_observation(db, phone("h"), hint, "owner_home");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, StoreErrorKind::invalid_selection);

  // Kinds other than phone take no context at all.
  auto address = x_observation("x");
  EXPECT_FALSE(record_identifier_observation(db, address, PhoneRegionContext{true, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace velk::graph
