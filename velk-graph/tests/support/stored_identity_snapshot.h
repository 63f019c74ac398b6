#pragma once
// A generated identity graph in two forms: the snapshot the resolver should
// see, and the rows that store it. Every value is chosen so that the loader
// gives the snapshot back field for field (labels and observed names follow
// the display-name rule, Telegram ids sit where the loader confirms them).
// Shared by the loader's round-trip test and the load benchmark.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "identity-resolution/src/normalize/phone.h"
#include "identity-resolution/src/resolver/resolution_types.h"
#include "velk-graph/src/merge_candidate/stored_reasons.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/migration/schema_runner.h"

namespace velk::graph::test {

class StoredSnapshotGenerator {
 public:
  identity::IdentitySnapshot generate(std::size_t identity_count) {
    using namespace velk::identity;
    s_ = IdentitySnapshot{};
    s_.now = 1'750'000'000;
    s_.revision = 42;
    s_.policy = ResolutionPolicy{true, false};
    for (std::size_t h = 0; s_.identities.size() < identity_count; ++h) add_human(h, identity_count);
    if (s_.persons.size() >= 8) {
      MergeCandidate pending;
      pending.key = CandidateKey{CandidateSide{CandidateSide::Kind::person, s_.identities[2].person_id},
                                 CandidateSide{CandidateSide::Kind::person, s_.identities[7].person_id},
                                 s_.identities[2].id, s_.identities[7].id, RuleId::name_only_v2};
      if (pending.key.side_a.id < pending.key.side_b.id) {
        pending.review_rank = 4000;
        pending.reasons = {ReasonCode::exact_name};
        s_.existing_candidates.pending.push_back(pending);
      }
    }
    auto& pinned = s_.owner_pinned_identities;
    std::sort(pinned.begin(), pinned.end());
    pinned.erase(std::unique(pinned.begin(), pinned.end()), pinned.end());
    std::sort(s_.owner_person_facts.begin(), s_.owner_person_facts.end(), [](const auto& a, const auto& b) {
      return std::tie(a.person_id, a.identity_id, a.field) < std::tie(b.person_id, b.identity_id, b.field);
    });
    return s_;
  }

 private:
  std::int64_t add_person() {
    s_.persons.push_back(identity::SnapshotPerson{next_person_, identity::PersonKind::contact,
                                                  identity::PersonStatus::active, std::nullopt});
    return next_person_++;
  }

  std::int64_t add_identifier(identity::IdentifierKind kind, std::string value) {
    identity::SnapshotIdentifier identifier;
    identifier.id = next_identifier_;
    identifier.kind = kind;
    if (kind == identity::IdentifierKind::phone) {
      const auto phone = identity::normalize_phone(value, std::nullopt);
      value = identity::format_phone_key(phone);
      identifier.nsn_key = identity::phone_nsn_key(phone);
      identifier.unparsed = value.starts_with(identity::kUnparsedPhonePrefix);
    }
    const auto key = std::pair{static_cast<int>(kind), value};
    if (auto found = identifier_ids_.find(key); found != identifier_ids_.end()) return found->second;
    identifier_ids_.emplace(key, identifier.id);
    identifier.value_norm = std::move(value);
    identifier.policy_generic = identifier.value_norm.starts_with("info@");
    s_.identifiers.push_back(identifier);
    return next_identifier_++;
  }

  std::int64_t add_identity(std::int64_t person_id, std::string platform, std::int64_t account_id,
                            std::string external_id, identity::IdentityStrength strength,
                            std::optional<std::string> label, identity::LinkActor actor) {
    identity::SnapshotIdentity identity;
    identity.id = next_identity_++;
    identity.person_id = person_id;
    identity.platform = std::move(platform);
    identity.account_id = account_id;
    identity.account_external_id = "acc-" + std::to_string(account_id);
    identity.external_id = std::move(external_id);
    identity.strength = strength;
    identity.label = std::move(label);
    s_.identities.push_back(identity);
    identity::SnapshotCurrentLink link;
    link.id = next_link_++;
    link.identity_id = identity.id;
    link.person_id = person_id;
    link.actor = actor;
    link.rule_id = actor == identity::LinkActor::system ? std::optional<std::string>("R1.same_platform_id.v1")
                                                        : std::optional<std::string>("owner.manual_link.v1");
    link.valid_from = 1'600'000'000 + identity.id;
    if (identity.id % 11 == 0) link.evidence_ids = {identity.id, identity.id + 1};
    s_.current_links.push_back(link);
    for (auto& person : s_.persons) {
      if (person.id == person_id && !person.oldest_link_identity_id) person.oldest_link_identity_id = identity.id;
    }
    if (actor == identity::LinkActor::owner) s_.owner_pinned_identities.push_back(identity.id);
    return identity.id;
  }

  identity::SnapshotObservation& observe(std::int64_t identity_id, std::int64_t identifier_id,
                                         identity::Provenance provenance, std::optional<std::int64_t> observed_at) {
    identity::SnapshotObservation o;
    o.id = next_observation_++;
    o.identity_id = identity_id;
    o.identifier_id = identifier_id;
    o.provenance = provenance;
    o.observed_at = observed_at;
    s_.observations.push_back(o);
    return s_.observations.back();
  }

  void add_human(std::size_t h, std::size_t limit) {
    using namespace velk::identity;
    static constexpr std::array<std::string_view, 8> kGiven = {"Ivan",  "Maria", "Elena", "Dmitry",
                                                               "Olga", "Peter", "Anna",  "Иван"};
    const std::string tag = std::to_string(h);
    const std::string name = std::string(kGiven[h % kGiven.size()]) + " Family" + std::to_string(h % 37);
    const std::int64_t base = 1'650'000'000 + static_cast<std::int64_t>(h) * 97;
    // Every seventh person shares the e-mail address of the one before.
    const std::string mail = "p" + std::to_string(h % 7 == 3 ? h - 1 : h) + "@mail.example";
    const std::int64_t email = add_identifier(IdentifierKind::email, h % 50 == 9 ? "info@" + tag + ".example" : mail);
    const std::int64_t phone = add_identifier(IdentifierKind::phone, "+7916" + std::to_string(1'000'000 + h));
    const std::string user_id = std::to_string(500'000 + h);
    const std::int64_t tg_user = add_identifier(IdentifierKind::telegram_user, user_id);
    const std::string username = "user_" + tag;
    const std::int64_t tg_name = add_identifier(IdentifierKind::telegram_username, username);
    const bool one_person = h % 6 == 0;
    const std::int64_t shared = one_person ? add_person() : 0;
    auto person_for = [&] { return one_person ? shared : add_person(); };
    std::vector<std::int64_t> made;
    for (std::size_t k = 0; k < 1 + h % 4 && s_.identities.size() < limit; ++k) {
      const std::size_t kind = (h + k) % 5;
      std::int64_t id = 0;
      if (kind == 0) {  // a Telegram account that confirms its own user id
        id = add_identity(person_for(), "telegram", 10, "user" + user_id, IdentityStrength::stable, name,
                          LinkActor::system);
        observe(id, tg_user, Provenance::live, base).own_user_id = user_id;
        observe(id, tg_name, Provenance::live, base + 5);
      } else if (kind == 1) {  // a username handle, last confirmed by an observation
        id = add_identity(person_for(), "telegram", 10, "username:" + username, IdentityStrength::handle,
                          std::nullopt, LinkActor::system);
        observe(id, tg_name, Provenance::live, base + 50);
        s_.identities.back().seen_at = base + 50;
      } else if (kind == 2) {  // a mail correspondent whose archived name replaced an older label
        id = add_identity(person_for(), "gmail", 30, "p" + tag + "." + std::to_string(k), IdentityStrength::stable,
                          name, LinkActor::system);
        s_.identities.back().display_names = {"Old " + tag, name};
        auto& o = observe(id, email, Provenance::archive, base);
        if (h % 10 == 4) o.valid_to = base + 1000;
      } else if (kind == 3) {  // WhatsApp, the number written internationally
        id = add_identity(person_for(), "whatsapp", 40, tag + "." + std::to_string(k) + "@wa",
                          IdentityStrength::stable, name, LinkActor::system);
        observe(id, phone, Provenance::live, base).international = true;
      } else {  // a contact the owner typed, named and placed by the owner
        id = add_identity(person_for(), "manual", 60, "m" + tag + "." + std::to_string(k), IdentityStrength::stable,
                          name, LinkActor::owner);
        s_.identities.back().display_names = {name};
        observe(id, phone, Provenance::owner, base).international = true;
        const std::int64_t person = s_.identities.back().person_id;
        s_.owner_person_facts.push_back(OwnerPersonFact{person, id, OwnerFactField::display_name, name});
        s_.owner_person_facts.push_back(OwnerPersonFact{person, id, OwnerFactField::organization, "Org " + tag});
      }
      made.push_back(id);
    }
    if (made.size() >= 2 && h % 13 == 5) s_.cannot_link.push_back(identity::CannotLinkPair{made[0], made[1]});
    if (made.size() >= 2 && h % 17 == 7) {
      // An owner decision the owner later undid.
      identity::SnapshotClosedLink closed;
      closed.id = next_link_++;
      closed.identity_id = made[1];
      closed.person_id = s_.identities[static_cast<std::size_t>(made[0] - 1)].person_id;
      closed.owner_made = true;
      s_.closed_links.push_back(closed);
      s_.owner_pinned_identities.push_back(made[1]);
    }
  }

  identity::IdentitySnapshot s_;
  std::map<std::pair<int, std::string>, std::int64_t> identifier_ids_;
  std::int64_t next_person_ = 1;
  std::int64_t next_identity_ = 1;
  std::int64_t next_identifier_ = 1;
  std::int64_t next_observation_ = 1;
  std::int64_t next_link_ = 1;
};

inline identity::IdentitySnapshot generate_stored_snapshot(std::size_t identity_count) {
  return StoredSnapshotGenerator{}.generate(identity_count);
}

// Writes the snapshot's rows into an empty identity graph in one
// transaction. Returns the first failure.
inline StoreStatus write_identity_snapshot(Connection& c, const identity::IdentitySnapshot& s) {
  using namespace velk::identity;
  auto run = [&](std::string_view sql, const auto&... args) -> StoreStatus { return c.execute(sql, args...); };
  if (auto st = c.exec("BEGIN IMMEDIATE"); !st) return st;
  auto body = [&]() -> StoreStatus {
    if (auto st = run("UPDATE identity_resolution_state SET revision=?1 WHERE id='default'", s.revision); !st) return st;
    if (auto st = run("UPDATE identity_resolution_policy SET r10_enabled=?1, r11_enabled=?2 WHERE id='default'",
                      s.policy.r10_enabled ? 1 : 0, s.policy.r11_enabled ? 1 : 0);
        !st) {
      return st;
    }
    for (const auto& p : s.persons) {
      if (auto st = run("INSERT INTO person(id,public_id,kind,status,created_at,updated_at) VALUES(?1,?2,?3,'active',1,1)",
                        p.id, "person-" + std::to_string(p.id), p.kind == PersonKind::owner ? "owner" : "contact");
          !st) {
        return st;
      }
    }
    std::set<std::int64_t> accounts;
    for (const auto& i : s.identities) {
      if (accounts.insert(i.account_id).second) {
        if (auto st = run("INSERT INTO source_account(id,platform,external_id,owner_label,created_at) "
                          "VALUES(?1,?2,?3,'me',1)",
                          i.account_id, i.platform, i.account_external_id);
            !st) {
          return st;
        }
      }
      auto st = i.label ? run("INSERT INTO source_identity(id,public_id,account_id,external_id,label,is_owner,strength,"
                              "person_id) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
                              i.id, "identity-" + std::to_string(i.id), i.account_id, i.external_id, *i.label,
                              i.is_owner ? 1 : 0, identity_strength_text(i.strength), i.person_id)
                        : run("INSERT INTO source_identity(id,public_id,account_id,external_id,is_owner,strength,"
                              "person_id) VALUES(?1,?2,?3,?4,?5,?6,?7)",
                              i.id, "identity-" + std::to_string(i.id), i.account_id, i.external_id,
                              i.is_owner ? 1 : 0, identity_strength_text(i.strength), i.person_id);
      if (!st) return st;
      // Observed names: all but the last are archived, the last was typed by
      // the owner on a manual contact; the label rule then gives back the
      // last as the label and the stored label among the names.
      std::int64_t serial = 0;
      for (const auto& name : i.display_names) {
        const bool owner = i.platform == "manual";
        if (owner && name == *i.label) continue;  // written with the owner facts below
        if (auto w = run("INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,"
                         "observation_key) VALUES(?1,'display_name',?2,'archive',1,?3)",
                         i.id, name, "name-" + std::to_string(++serial));
            !w) {
          return w;
        }
      }
    }
    for (const auto& f : s.owner_person_facts) {
      if (auto st = run("INSERT INTO identity_attribute_observation(identity_id,field,value,provenance,recorded_at,"
                        "observation_key) VALUES(?1,?2,?3,'owner',1,?4)",
                        f.identity_id, f.field == OwnerFactField::display_name ? "display_name" : "organization",
                        f.value, "owner-" + std::to_string(static_cast<int>(f.field)));
          !st) {
        return st;
      }
    }
    for (const auto& i : s.identifiers) {
      if (auto st = run("INSERT INTO identifier(id,kind,value_norm,norm_version,policy_generic,frequency_generic) "
                        "VALUES(?1,?2,?3,?4,?5,?6)",
                        i.id, identifier_kind_text(i.kind), i.value_norm, i.norm_version, i.policy_generic ? 1 : 0,
                        i.frequency_generic ? 1 : 0);
          !st) {
        return st;
      }
    }
    for (const auto& o : s.observations) {
      const auto& identifier = s.identifiers[static_cast<std::size_t>(o.identifier_id - 1)];
      const std::string display = o.international ? identifier.value_norm : "x" + identifier.value_norm;
      if (auto st = run("INSERT INTO identity_identifier(id,identity_id,identifier_id,provenance,observed_at,valid_to,"
                        "display_value,observation_key) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
                        o.id, o.identity_id, o.identifier_id, provenance_text(o.provenance), o.observed_at,
                        o.valid_to, display, "obs-" + std::to_string(o.id));
          !st) {
        return st;
      }
    }
    for (const auto& l : s.current_links) {
      nlohmann::json evidence = {{"evidenceIds", l.evidence_ids}};
      if (auto st = run("INSERT INTO person_identity_link(id,identity_id,person_id,method,rule_id,evidence_strength,"
                        "actor,evidence_json,valid_from) VALUES(?1,?2,?3,?4,?5,1.0,?6,?7,?8)",
                        l.id, l.identity_id, l.person_id, l.actor == LinkActor::owner ? "manual" : "same_platform_id",
                        l.rule_id, l.actor == LinkActor::owner ? "owner" : "system", evidence.dump(), l.valid_from);
          !st) {
        return st;
      }
    }
    for (const auto& l : s.closed_links) {
      if (auto st = run("INSERT INTO person_identity_link(id,identity_id,person_id,method,rule_id,evidence_strength,"
                        "actor,valid_from,valid_to) VALUES(?1,?2,?3,'manual','owner.manual_link.v1',1.0,"
                        "?4,1,2)",
                        l.id, l.identity_id, l.person_id, l.owner_made ? "owner" : "system");
          !st) {
        return st;
      }
    }
    for (const auto& p : s.cannot_link) {
      if (auto st = run("INSERT INTO cannot_link(identity_a,identity_b,created_at) VALUES(?1,?2,1)", p.identity_a,
                        p.identity_b);
          !st) {
        return st;
      }
    }
    auto candidate = [&](const CandidateKey& key, const char* state, std::uint16_t rank,
                         const StoredReasons& reasons) {
      return run("INSERT INTO merge_candidate(person_a,person_b,anchor_a,anchor_b,rule_id,review_rank,reasons_json,"
                 "state,resolver_version,created_at) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,1)",
                 key.side_a.id, key.side_b.id, key.anchor_a, key.anchor_b, rule_id_text(key.rule_id),
                 static_cast<double>(rank) / 10000.0, write_stored_reasons(reasons), state,
                 static_cast<std::int64_t>(kResolverVersion));
    };
    for (const auto& m : s.existing_candidates.pending) {
      StoredReasons reasons;
      reasons.reasons = m.reasons;
      reasons.evidence_ids = m.evidence_ids;
      if (auto st = candidate(m.key, "pending", m.review_rank, reasons); !st) return st;
    }
    for (const auto& key : s.existing_candidates.rejected) {
      if (auto st = candidate(key, "rejected", 0, StoredReasons{}); !st) return st;
    }
    return {};
  };
  auto status = body();
  if (status) status = c.exec("COMMIT");
  if (!c.autocommit()) (void)c.exec("ROLLBACK");
  return status;
}

// A new workspace file at the current schema (write-ahead log on) holding a
// generated graph of `identity_count` identities; for benchmarks and
// process-level tests.
inline StoreStatus fill_generated_workspace(Connection& c, std::size_t identity_count) {
  if (auto st = initialize_empty_workspace(c, kCurrentSchemaVersion); !st) return st;
  if (auto st = c.exec("PRAGMA journal_mode=WAL"); !st) return st;
  return write_identity_snapshot(c, generate_stored_snapshot(identity_count));
}

}  // namespace velk::graph::test
