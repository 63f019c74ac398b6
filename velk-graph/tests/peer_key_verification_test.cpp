#include "velk-graph/src/mesh/peer_key_verification.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test-support/src/temp_dir.h"
#include "velk-graph/src/mesh/mesh_digests.h"
#include "velk-graph/src/mesh/pin_snapshot.h"
#include "velk-graph/tests/support/current_workspace.h"

namespace velk::graph {
namespace {

std::string bytes_text(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// A peer device with a real Ed25519 signing key made from a fixed seed.
struct PeerDevice {
  explicit PeerDevice(std::uint8_t seed_byte, std::string account = "6f1d2c3b-4a59-4867-9a8b-7c6d5e4f3a21",
                      std::string device = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d")
      : account_id(std::move(account)), device_id(std::move(device)) {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(seed_byte);
    key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    std::size_t len = signing_public.size();
    EVP_PKEY_get_raw_public_key(key.get(), signing_public.data(), &len);
    ik_pub.fill(static_cast<std::uint8_t>(seed_byte + 1));
  }

  std::string sign(const std::string& message) const {
    std::array<std::uint8_t, 64> signature{};
    std::size_t len = signature.size();
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(ctx.get(), signature.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    return base64url_unpadded(bytes_text(signature.data(), len));
  }

  // The connection record the relay lists for this peer.
  nlohmann::json snapshot(std::int64_t version = 1, std::int64_t created_at = 100) const {
    PeerIdentity identity;
    identity.account_id = account_id;
    identity.device_id = device_id;
    identity.ik_pub = ik_pub;
    identity.bundle_version = static_cast<std::uint32_t>(version);
    identity.bundle_created_at = created_at;
    const std::string binding = bundle_binding_message(identity);
    return {{"connection_id", "c1"},
            {"epoch", 3},
            {"created_at", 1},
            {"peer",
             {{"account_id", account_id},
              {"display_name", "Pat"},
              {"device",
               {{"device_id", device_id},
                {"device_public_key", base64url_unpadded(bytes_text(signing_public.data(), 32))},
                {"bundle",
                 {{"ik_pub", base64url_unpadded(bytes_text(ik_pub.data(), 32))},
                  {"bundle_version", version},
                  {"created_at", created_at},
                  {"signature", sign(binding)}}}}}}},
            {"i_muted", false},
            {"welcome_available", false},
            {"scope", "personal"},
            {"community_id", nullptr}};
  }

  SafetyNumberParty party() const {
    return SafetyNumberParty{signing_public, ik_pub, *parse_uuid_text(account_id)};
  }

  std::string account_id;
  std::string device_id;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  std::array<std::uint8_t, 32> signing_public{};
  std::array<std::uint8_t, 32> ik_pub{};
};

TEST(PinSnapshot, DecodesOnlyWellFormedSignedKeys) {
  const PeerDevice peer(7);
  const nlohmann::json good = peer.snapshot();
  auto identity = decode_pin_snapshot(good.dump());
  ASSERT_TRUE(identity) << identity.error().describe();
  EXPECT_EQ(identity->account_id, peer.account_id);
  EXPECT_EQ(identity->device_ed25519, peer.signing_public);
  EXPECT_EQ(identity->ik_pub, peer.ik_pub);
  EXPECT_EQ(identity->bundle_version, 1u);
  EXPECT_EQ(safety_party_of(*identity), peer.party());

  auto changed = [&](auto edit) {
    nlohmann::json doc = good;
    edit(doc);
    return doc.dump();
  };
  const std::string other_key = base64url_unpadded(std::string(32, '\x42'));
  struct Case {
    const char* name;
    std::string text;
    StoreErrorKind error;
  };
  const std::vector<Case> cases = {
      {"identity key swapped after signing",
       changed([&](nlohmann::json& d) { d["peer"]["device"]["bundle"]["ik_pub"] = other_key; }),
       StoreErrorKind::invalid_selection},
      {"signed by another device", changed([](nlohmann::json& d) { d["peer"]["device"]["device_public_key"] = PeerDevice(8).snapshot()["peer"]["device"]["device_public_key"]; }), StoreErrorKind::invalid_selection},
      {"no device", changed([](nlohmann::json& d) { d["peer"].erase("device"); }), StoreErrorKind::invalid_selection},
      {"null device", changed([](nlohmann::json& d) { d["peer"]["device"] = nullptr; }),
       StoreErrorKind::invalid_selection},
      {"no bundle", changed([](nlohmann::json& d) { d["peer"]["device"].erase("bundle"); }),
       StoreErrorKind::invalid_selection},
      {"bundle version 0", PeerDevice(7).snapshot(0).dump(), StoreErrorKind::invalid_selection},
      {"bundle version 2^31", PeerDevice(7).snapshot(2147483648LL).dump(), StoreErrorKind::invalid_selection},
      {"bundle made before the epoch", PeerDevice(7).snapshot(1, -1).dump(), StoreErrorKind::invalid_selection},
      {"signing key of 31 bytes",
       changed([](nlohmann::json& d) {
         d["peer"]["device"]["device_public_key"] = base64url_unpadded(std::string(31, '\x01'));
       }),
       StoreErrorKind::malformed_json},
      {"padded key", changed([](nlohmann::json& d) {
         std::string padded = d["peer"]["device"]["bundle"]["ik_pub"].get<std::string>() + "=";
         d["peer"]["device"]["bundle"]["ik_pub"] = padded;
       }),
       StoreErrorKind::malformed_json},
      {"key with stray trailing bits", changed([](nlohmann::json& d) {
         std::string key = d["peer"]["device"]["bundle"]["ik_pub"].get<std::string>();
         key.back() = key.back() == 'B' ? 'C' : 'B';  // the last character carries 2 unused bits
         d["peer"]["device"]["bundle"]["ik_pub"] = key;
       }),
       StoreErrorKind::malformed_json},
      {"account id not a UUID", changed([](nlohmann::json& d) { d["peer"]["account_id"] = "pat"; }),
       StoreErrorKind::malformed_json},
      {"no peer", changed([](nlohmann::json& d) { d.erase("peer"); }), StoreErrorKind::malformed_json},
      // A binding over a nil id cannot be built, even when it is signed.
      {"nil account id, signed",
       PeerDevice(7, "00000000-0000-0000-0000-000000000000").snapshot().dump(), StoreErrorKind::invalid_selection},
      {"nil device id, signed",
       PeerDevice(7, "6f1d2c3b-4a59-4867-9a8b-7c6d5e4f3a21", "00000000-0000-0000-0000-000000000000").snapshot().dump(),
       StoreErrorKind::invalid_selection},
      {"not JSON", "{\"peer\":", StoreErrorKind::malformed_json},
  };
  for (const Case& c : cases) {
    auto decoded = decode_pin_snapshot(c.text);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().kind, c.error) << c.name;
  }

  // Upper-case ids read as their canonical form, which is what was signed.
  const PeerDevice upper(9, "6F1D2C3B-4A59-4867-9A8B-7C6D5E4F3A21");
  nlohmann::json doc = PeerDevice(9).snapshot();
  doc["peer"]["account_id"] = upper.account_id;
  auto canonical = decode_pin_snapshot(doc.dump());
  ASSERT_TRUE(canonical) << canonical.error().describe();
  EXPECT_EQ(canonical->account_id, "6f1d2c3b-4a59-4867-9a8b-7c6d5e4f3a21");

  auto pin = encode_pin_record(*identity);
  ASSERT_TRUE(pin);
  const auto parsed = nlohmann::ordered_json::parse(*pin);
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "device_id", "device_ed25519", "bundle_version", "ik_pub"}));
  EXPECT_EQ(parsed["ik_pub"].size(), 32u);
  EXPECT_EQ(parsed["ik_pub"][0], 8);
  EXPECT_EQ(parsed["bundle_version"], 1);
}

class PeerKeyVerificationStore : public ::testing::Test {
 protected:
  void SetUp() override {
    insert_connection("c1", peer_.snapshot().dump(), std::nullopt, false);
  }

  void run(const std::string& sql) {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->exec(sql)) << sql;
  }

  void insert_connection(const std::string& id, std::optional<std::string> snapshot,
                         std::optional<std::string> pending, bool key_change_pending, const char* state = "active") {
    auto conn = store_.connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->execute(
        "INSERT INTO mesh_projection_connection(account_id,device_id,workspace_generation,connection_id,"
        "peer_account_id,connection_epoch,state,pending_snapshot_json,snapshot_json,updated_at,scope,community_id) "
        "VALUES('acct','dev','gen',?1,?2,3,?3,?4,?5,10,'personal',NULL)",
        id, peer_.account_id, state, pending, snapshot));
    ASSERT_TRUE((*conn)->execute(
        "INSERT INTO mesh_projection_pin(account_id,device_id,workspace_generation,connection_id,accepted_pin,"
        "trust_state,key_change_pending,updated_at) VALUES('acct','dev','gen',?1,NULL,'unverified',?2,10)",
        id, key_change_pending));
  }

  std::optional<ProjectionConnectionRow> row(const std::string& id = "c1") {
    auto conn = store_.connection();
    EXPECT_TRUE(conn);
    auto r = load_projection_connection(**conn, scope_, id);
    EXPECT_TRUE(r) << r.error().describe();
    return r.value_or(std::nullopt);
  }

  // The code as the peer reads it out: groups of five, a line break
  // halfway.
  std::string spoken_code(const PeerDevice& peer) const {
    const std::string digits = safety_number(own_, peer.party());
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 5) {
      if (i > 0) out += i == 30 ? "\n" : " ";
      out += digits.substr(i, 5);
    }
    return out;
  }

  velk::testing::TempDir dir_;
  Store store_ = test::make_current_workspace(dir_);
  const MeshScope scope_{"acct", "dev", "gen"};
  const PeerDevice peer_{7};
  const SafetyNumberParty own_ = PeerDevice(21, "01234567-89ab-4cde-8f01-23456789abcd").party();
  SecondsClock clock_ = [] { return std::int64_t{5000}; };
};

TEST_F(PeerKeyVerificationStore, ReadsAndTheTrustedSnapshot) {
  auto loaded = row();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->connection_epoch, 3);
  EXPECT_EQ(loaded->trust_state, "unverified");
  EXPECT_EQ(loaded->scope, "personal");
  EXPECT_FALSE(loaded->community_id);
  EXPECT_EQ(row("c-missing"), std::nullopt);

  auto conn = store_.connection();
  ASSERT_TRUE(conn);
  auto bad_scope = load_projection_connection(**conn, MeshScope{"acct", "dev", std::string(129, 'g')}, "c1");
  ASSERT_FALSE(bad_scope);
  EXPECT_EQ(bad_scope.error().kind, StoreErrorKind::invalid_selection);

  ProjectionConnectionRow r;
  r.snapshot_json = "current";
  r.pending_snapshot_json = "pending";
  EXPECT_EQ(current_pin_snapshot_text(r).value_or(""), "current");
  r.key_change_pending = true;
  EXPECT_EQ(current_pin_snapshot_text(r).value_or(""), "pending");
  r.pending_snapshot_json.reset();
  ASSERT_FALSE(current_pin_snapshot_text(r));
  EXPECT_EQ(current_pin_snapshot_text(r).error().kind, StoreErrorKind::invalid_selection);
}

TEST_F(PeerKeyVerificationStore, MatchingCodePinsTheKeysAsVerified) {
  auto verified = confirm_safety_number(store_, scope_, "c1", 3, spoken_code(peer_), clock_, own_);
  ASSERT_TRUE(verified) << verified.error().describe();
  EXPECT_EQ(verified->trust_state, "verified");
  EXPECT_FALSE(verified->key_change_pending);
  auto identity = decode_pin_snapshot(peer_.snapshot().dump());
  ASSERT_TRUE(identity);
  EXPECT_EQ(verified->accepted_pin, encode_pin_record(*identity).value_or(""));
  EXPECT_EQ(*verified, *row());
  auto conn = store_.connection();
  ASSERT_TRUE(conn);
  EXPECT_EQ((*conn)->query_int64("SELECT updated_at FROM mesh_projection_pin WHERE connection_id='c1'").value_or(0),
            5000);
}

TEST_F(PeerKeyVerificationStore, PendingKeyChangeIsComparedAndPromoted) {
  const PeerDevice renewed(11);
  const std::string old_text = peer_.snapshot().dump();
  const std::string new_text = renewed.snapshot().dump();
  insert_connection("c2", old_text, new_text, true);

  // The code of the old keys no longer matches once a change is pending.
  auto old_code = confirm_safety_number(store_, scope_, "c2", 3, spoken_code(peer_), clock_, own_);
  ASSERT_FALSE(old_code);
  EXPECT_EQ(old_code.error().kind, StoreErrorKind::invalid_selection);

  auto verified = confirm_safety_number(store_, scope_, "c2", 3, spoken_code(renewed), clock_, own_);
  ASSERT_TRUE(verified) << verified.error().describe();
  EXPECT_EQ(verified->snapshot_json, std::optional<std::string>(new_text));
  EXPECT_FALSE(verified->pending_snapshot_json);
  EXPECT_FALSE(verified->key_change_pending);
  EXPECT_EQ(verified->trust_state, "verified");
  EXPECT_EQ(verified->updated_at, 5000);
}

TEST_F(PeerKeyVerificationStore, RefusalsLeaveBothRowsAsTheyWere) {
  insert_connection("c-closed", peer_.snapshot().dump(), std::nullopt, false, "closed");
  insert_connection("c-garbled", "{\"peer\":", std::nullopt, false);
  insert_connection("c-empty", std::nullopt, std::nullopt, false);
  const std::string code = spoken_code(peer_);
  std::string one_off = code;
  one_off[7] = one_off[7] == '0' ? '1' : '0';
  const std::string digits_only = safety_number(own_, peer_.party());

  struct Case {
    const char* name;
    MeshScope scope;
    std::string connection;
    std::int64_t epoch;
    std::string typed;
    StoreErrorKind error;
  };
  const std::vector<Case> cases = {
      {"one digit off", scope_, "c1", 3, one_off, StoreErrorKind::invalid_selection},
      {"59 digits", scope_, "c1", 3, digits_only.substr(0, 59), StoreErrorKind::invalid_selection},
      {"61 digits", scope_, "c1", 3, digits_only + "1", StoreErrorKind::invalid_selection},
      {"a hyphen", scope_, "c1", 3, digits_only.substr(0, 30) + "-" + digits_only.substr(30),
       StoreErrorKind::invalid_selection},
      {"a tab", scope_, "c1", 3, digits_only.substr(0, 30) + "\t" + digits_only.substr(30),
       StoreErrorKind::invalid_selection},
      {"a carriage return", scope_, "c1", 3, digits_only.substr(0, 30) + "\r\n" + digits_only.substr(30),
       StoreErrorKind::invalid_selection},
      {"negative epoch", scope_, "c1", -1, code, StoreErrorKind::invalid_selection},
      {"another epoch", scope_, "c1", 4, code, StoreErrorKind::invalid_selection},
      {"scope with a control byte", MeshScope{"acct", "dev\x01", "gen"}, "c1", 3, code,
       StoreErrorKind::invalid_selection},
      {"connection id of 257 bytes", scope_, std::string(257, 'c'), 3, code, StoreErrorKind::invalid_selection},
      {"unknown connection", scope_, "c-none", 3, code, StoreErrorKind::invalid_selection},
      {"connection not active", scope_, "c-closed", 3, code, StoreErrorKind::invalid_selection},
      {"no trusted snapshot", scope_, "c-empty", 3, code, StoreErrorKind::invalid_selection},
      {"snapshot not a record", scope_, "c-garbled", 3, code, StoreErrorKind::malformed_json},
      {"other workspace generation", MeshScope{"acct", "dev", "gen2"}, "c1", 3, code,
       StoreErrorKind::invalid_selection},
  };
  for (const Case& c : cases) {
    auto result = confirm_safety_number(store_, c.scope, c.connection, c.epoch, c.typed, clock_, own_);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, c.error) << c.name;
  }
  const SecondsClock before_epoch = [] { return std::int64_t{-1}; };
  auto clock_refused = confirm_safety_number(store_, scope_, "c1", 3, code, before_epoch, own_);
  ASSERT_FALSE(clock_refused);
  EXPECT_EQ(clock_refused.error().kind, StoreErrorKind::invalid_selection);
  EXPECT_EQ(row()->trust_state, "unverified");
  EXPECT_FALSE(row()->accepted_pin);
}

TEST_F(PeerKeyVerificationStore, SnapshotChangedBeforeTheWriteIsRefusedAndRolledBack) {
  // A projection sync lands between the comparison and the write.
  const std::string renewed = PeerDevice(11).snapshot().dump();
  PeerKeyVerificationWrite raced = [&](Connection& conn, const PeerKeyVerification& v)
      -> StoreResult<ProjectionConnectionRow> {
    if (auto s = conn.execute("UPDATE mesh_projection_connection SET snapshot_json=?1 WHERE connection_id='c1'",
                              renewed);
        !s)
      return fail(s.error());
    return write_peer_key_verification(conn, v);
  };
  auto result = confirm_safety_number(store_, scope_, "c1", 3, spoken_code(peer_), clock_, own_, raced);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, StoreErrorKind::invalid_selection);
  auto after = row();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->snapshot_json, std::optional<std::string>(peer_.snapshot().dump())) << "rolled back";
  EXPECT_EQ(after->trust_state, "unverified");
}

TEST_F(PeerKeyVerificationStore, DeadlineWriteWithTheWriterHeldIsBusyWithoutAStatement) {
  bool wrote = false;
  PeerKeyVerificationWrite recording = [&](Connection& conn, const PeerKeyVerification& v) {
    wrote = true;
    return write_peer_key_verification(conn, v);
  };
  const Store deadline = store_.with_writer_wait(WriterWaitMode::deadline);
  {
    auto held = store_.writer_lock().lock();
    ASSERT_TRUE(held);
    const auto begin = std::chrono::steady_clock::now();
    auto result = confirm_safety_number(deadline, scope_, "c1", 3, spoken_code(peer_), clock_, own_, recording);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, StoreErrorKind::busy);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  }
  EXPECT_FALSE(wrote);
  EXPECT_EQ(row()->trust_state, "unverified");
  auto retried = confirm_safety_number(deadline, scope_, "c1", 3, spoken_code(peer_), clock_, own_, recording);
  ASSERT_TRUE(retried) << retried.error().describe();
  EXPECT_TRUE(wrote);
}

}  // namespace
}  // namespace velk::graph
