#include "velk-graph/src/person/address_book_rules.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "velk-graph/src/ingest/import_sink/export_text.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr std::string_view kR10 = "R10.address_book_card.v1";
constexpr std::string_view kR11 = "R11.email_name.v1";

StoreResult<std::set<std::string>> manual_card_values(Connection& connection, std::int64_t person,
                                                      std::string_view field) {
  auto rows = load_manual_card_values(connection, person, field);
  if (!rows) return fail(rows.error());
  std::set<std::string> values;
  for (const auto& row : *rows) {
    std::string normalised = import_sink::unicode_lower(import_sink::collapse_whitespace(row.value));
    if (!normalised.empty()) values.insert(std::move(normalised));
  }
  return values;
}

StoreStatus refuse_on_conflict(Connection& connection, std::int64_t a, std::int64_t b) {
  auto conflict = manual_card_attributes_conflict(connection, a, b);
  if (!conflict) return fail(conflict.error());
  if (*conflict) return fail(StoreErrorKind::merge_conflict);
  return {};
}

}  // namespace

StoreResult<std::vector<ManualCardValue>> load_manual_card_values(Connection& connection, std::int64_t person_id,
                                                                  std::string_view field) {
  std::vector<ManualCardValue> values;
  if (auto s = for_each_row(
          connection,
          "SELECT identity.id, observation.id, observation.value FROM source_identity identity INDEXED BY "
          "source_identity_by_person JOIN source_account account ON account.id = identity.account_id "
          "AND account.platform = 'manual' JOIN identity_attribute_observation observation ON observation.id = "
          "(SELECT latest.id FROM identity_attribute_observation latest WHERE latest.identity_id = identity.id "
          "AND latest.field = ?2 AND latest.provenance = 'owner' ORDER BY latest.id DESC LIMIT 1) "
          "WHERE identity.person_id = ?1 AND identity.is_owner = 0 AND observation.value <> '' ORDER BY identity.id",
          [&](const Statement& row) {
            values.push_back(ManualCardValue{row.column_int64(0), row.column_int64(1), row.column_text_or_empty(2)});
          },
          person_id, field);
      !s) {
    return fail(s.error());
  }
  return values;
}

StoreResult<bool> manual_card_attributes_conflict(Connection& connection, std::int64_t person_a,
                                                  std::int64_t person_b) {
  for (const std::string_view field : {"display_name", "organization"}) {
    auto mine = manual_card_values(connection, person_a, field);
    if (!mine) return fail(mine.error());
    auto theirs = manual_card_values(connection, person_b, field);
    if (!theirs) return fail(theirs.error());
    if (mine->empty() || theirs->empty()) continue;
    const bool shared = std::any_of(mine->begin(), mine->end(), [&](const auto& v) { return theirs->contains(v); });
    if (!shared) return true;
  }
  return false;
}

StoreResult<std::vector<std::int64_t>> check_address_book_card_evidence(Connection& connection, std::int64_t person_a,
                                                                        std::int64_t person_b,
                                                                        std::span<const std::int64_t> evidence_ids) {
  if (evidence_ids.empty() || evidence_ids.size() > kMaxCardEvidenceIds) {
    return fail(StoreErrorKind::invalid_selection);
  }
  std::optional<std::string> first_key;
  for (const std::int64_t id : evidence_ids) {
    auto key = connection.query_text(
        "SELECT c.dedup_key FROM identity_identifier o JOIN address_book_card c ON c.identity_id=o.identity_id "
        "JOIN address_book_card_revision r ON r.id=c.current_revision_id AND r.card_id=c.id JOIN source_identity i "
        "ON i.id=c.identity_id JOIN identifier value ON value.id=o.identifier_id WHERE o.id=?1 AND o.valid_to IS NULL "
        "AND o.provenance='archive' AND c.observation_state='current' AND c.is_company=0 AND c.is_me=0 "
        "AND i.person_id IN(?2,?3) AND value.policy_generic=0 AND value.kind IN('phone','email') "
        "UNION ALL SELECT NULL LIMIT 1",
        id, person_a, person_b);
    if (!key) return fail(key.error());
    if (!*key) return fail(StoreErrorKind::merge_conflict);
    if (!first_key) first_key = **key;
    if (**key != *first_key) return fail(StoreErrorKind::merge_conflict);
  }
  auto cards = connection.query_int64(
      "SELECT COUNT(DISTINCT c.dedup_key) FROM address_book_card c JOIN source_identity i ON i.id=c.identity_id "
      "WHERE i.person_id IN(?1,?2) AND c.observation_state='current' AND c.is_company=0 AND c.is_me=0",
      person_a, person_b);
  if (!cards) return fail(cards.error());
  if (*cards != 1) return fail(StoreErrorKind::merge_conflict);
  if (auto s = refuse_on_conflict(connection, person_a, person_b); !s) return fail(s.error());
  return std::vector<std::int64_t>(evidence_ids.begin(), evidence_ids.end());
}

StoreResult<PersonRow> merge_by_address_book_card(Connection& connection, std::int64_t person_a, std::int64_t person_b,
                                                  const MergeBasis& basis, std::span<const std::int64_t> evidence_ids) {
  if (basis.kind != MergeBasisKind::resolver_rule) return fail(StoreErrorKind::invalid_selection);
  auto evidence = check_address_book_card_evidence(connection, person_a, person_b, evidence_ids);
  if (!evidence) return fail(evidence.error());
  return execute_person_merge(connection, person_a, person_b, basis, kR10, person_b,
                              MergeEvidence{MergeEvidence::Kind::address_book_card, std::move(*evidence)});
}

StoreResult<PersonRow> merge_by_email_name(Connection& connection, std::int64_t person_a, std::int64_t person_b,
                                           const MergeBasis& basis, std::span<const std::int64_t> evidence_ids,
                                           const EmailNameKey& email_name_key) {
  if (basis.kind != MergeBasisKind::resolver_rule || evidence_ids.size() != 3) {
    return fail(StoreErrorKind::invalid_selection);
  }
  const std::int64_t identifier = evidence_ids[0];
  auto allowed = connection.query_int64(
      "SELECT COALESCE((SELECT r11_enabled FROM identity_resolution_policy WHERE id='default'), 0) AND "
      "COALESCE((SELECT kind='email' AND policy_generic=0 AND frequency_generic=0 FROM identifier WHERE id=?1), 0)",
      identifier);
  if (!allowed) return fail(allowed.error());
  if (*allowed == 0) return fail(StoreErrorKind::merge_conflict);
  struct Side {
    std::int64_t identity = 0;
    std::int64_t person = 0;
    std::string platform;
  };
  Side sides[2];
  for (int i = 0; i < 2; ++i) {
    auto found = with_first_row(
        connection,
        "SELECT i.id, i.person_id, a.platform FROM identity_identifier o JOIN source_identity i ON i.id=o.identity_id "
        "JOIN source_account a ON a.id=i.account_id WHERE o.id=?1 AND o.identifier_id=?2 AND o.valid_to IS NULL "
        "AND i.is_owner=0 AND i.person_id IN(?3,?4)",
        [&](const Statement& row) {
          sides[i] = Side{row.column_int64(0), row.column_int64(1), row.column_text_or_empty(2)};
        },
        evidence_ids[1 + i], identifier, person_a, person_b);
    if (!found) return fail(found.error());
    if (!*found) return fail(StoreErrorKind::merge_conflict);
  }
  if (sides[0].person == sides[1].person || sides[0].platform == sides[1].platform) {
    return fail(StoreErrorKind::merge_conflict);
  }
  if (!email_name_key) return fail(StoreErrorKind::merge_conflict);
  auto first = email_name_key(connection, sides[0].identity);
  if (!first) return fail(first.error());
  if (!*first) return fail(StoreErrorKind::merge_conflict);
  auto second = email_name_key(connection, sides[1].identity);
  if (!second) return fail(second.error());
  if (!*second || **second != **first) return fail(StoreErrorKind::merge_conflict);
  if (auto s = refuse_on_conflict(connection, person_a, person_b); !s) return fail(s.error());
  return execute_person_merge(connection, person_a, person_b, basis, kR11, person_b,
                              MergeEvidence{MergeEvidence::Kind::identifiers,
                                            std::vector<std::int64_t>(evidence_ids.begin(), evidence_ids.end())});
}

StoreStatus recheck_address_book_links(Connection& connection, std::int64_t person_id,
                                       std::span<const std::int64_t> evidence_ids) {
  auto enabled = connection.query_bool("SELECT r10_enabled FROM identity_resolution_policy WHERE id='default'");
  if (!enabled) return fail(enabled.error());
  if (!*enabled) return {};
  for (std::size_t at = 0; at < evidence_ids.size(); at += kMaxCardEvidenceIds) {
    const auto chunk = evidence_ids.subspan(at, std::min(kMaxCardEvidenceIds, evidence_ids.size() - at));
    auto checked = check_address_book_card_evidence(connection, person_id, person_id, chunk);
    if (!checked) return fail(checked.error());
  }
  struct Link {
    std::int64_t id;
    std::int64_t identity;
    std::string evidence;
  };
  std::vector<Link> links;
  if (auto s = for_each_row(
          connection,
          "SELECT id,identity_id,evidence_json FROM person_identity_link WHERE person_id=?1 AND valid_to IS NULL "
          "AND actor='system' AND rule_id=?2",
          [&](const Statement& row) {
            links.push_back(Link{row.column_int64(0), row.column_int64(1), row.column_text_or_empty(2)});
          },
          person_id, kR10);
      !s) {
    return s;
  }
  const std::set<std::int64_t> given(evidence_ids.begin(), evidence_ids.end());
  const std::string fresh_evidence =
      nlohmann::json{{"evidenceIds", std::vector<std::int64_t>(evidence_ids.begin(), evidence_ids.end())}}.dump();
  for (const Link& link : links) {
    const auto evidence = nlohmann::json::parse(link.evidence, nullptr, false);
    if (evidence.is_discarded()) return fail(StoreErrorKind::merge_conflict);
    bool backed = false;
    if (evidence.is_object() && evidence.contains("evidenceIds") && evidence["evidenceIds"].is_array() &&
        !evidence["evidenceIds"].empty()) {
      backed = std::all_of(evidence["evidenceIds"].begin(), evidence["evidenceIds"].end(), [&](const auto& id) {
        return id.is_number_integer() && given.contains(id.template get<std::int64_t>());
      });
    }
    if (backed) continue;
    const std::int64_t now = unix_now_secs();
    if (auto s = connection.execute("UPDATE person_identity_link SET valid_to=?1 WHERE id=?2", now, link.id); !s) {
      return s;
    }
    const bool withdrawn = evidence_ids.empty();
    if (auto s = connection.execute(
            "INSERT INTO person_identity_link(identity_id,person_id,method,rule_id,evidence_strength,actor,"
            "evidence_json,valid_from) VALUES(?1,?2,?3,?4,1.0,'system',?5,?6)",
            link.identity, person_id, withdrawn ? "bootstrap" : "identifier",
            withdrawn ? std::string_view("evidence_withdrawn") : kR10, withdrawn ? std::string("{}") : fresh_evidence,
            now);
        !s) {
      return s;
    }
  }
  return {};
}

}  // namespace velk::graph
