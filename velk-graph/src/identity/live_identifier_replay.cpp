#include "velk-graph/src/identity/live_identifier_replay.h"

#include <limits>
#include <vector>

#include "identity-resolution/src/normalize/text_scan.h"
#include "velk-graph/src/identity/attribute_observation.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/storage/saturating_add.h"

namespace velk::graph {
namespace {

struct ReplayRow {
  std::int64_t id = 0;
  LiveAccountObservation identity;
  std::string field;
  std::string value;
  std::int64_t recorded_at = 0;
  std::optional<std::int64_t> valid_to;
};

StoreResult<std::vector<ReplayRow>> read_page(Connection& connection, std::int64_t after_id) {
  auto stmt = connection.cached(
      "SELECT o.id, i.id, i.public_id, o.field, o.value, o.as_of, o.recorded_at, "
      "(SELECT n.as_of FROM account_observation n WHERE n.account_id = o.account_id AND n.subject = o.subject "
      "AND n.field = o.field AND n.scope = '' AND n.event IN ('observed', 'withdrawn') AND n.id > o.id "
      "ORDER BY n.id LIMIT 1) "
      "FROM account_observation o JOIN source_identity i ON i.account_id = o.account_id AND i.external_id = o.subject "
      "WHERE o.id > ?1 AND o.scope = '' AND o.event = 'observed' "
      "AND o.field IN ('phone', 'username', 'usernames', 'display_name') ORDER BY o.id LIMIT ?2");
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(after_id, kLiveReplayPageRows); !b) return fail(b.error());
  std::vector<ReplayRow> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    ReplayRow r;
    r.id = stmt->column_int64(0);
    r.identity = {stmt->column_int64(1), stmt->column_text_or_empty(2), stmt->column_int64(5)};
    r.field = stmt->column_text_or_empty(3);
    r.value = stmt->column_text_or_empty(4);
    r.recorded_at = stmt->column_int64(6);
    if (!stmt->column_is_null(7)) r.valid_to = stmt->column_int64(7);
    rows.push_back(std::move(r));
  }
  return rows;
}

// The texts of a JSON array of texts; none for anything else.
std::optional<std::vector<std::string>> username_list(const std::string& value) {
  auto parsed = nlohmann::json::parse(value, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& element : parsed) {
    if (!element.is_string()) return std::nullopt;
    names.push_back(element.get<std::string>());
  }
  return names;
}

}  // namespace

StoreResult<std::uint64_t> record_live_identifier_observation(Connection& connection,
                                                              const LiveAccountObservation& observation,
                                                              const LiveIdentifierValue& value,
                                                              std::optional<std::int64_t> valid_to,
                                                              ChangedIdentifiers& changed) {
  std::uint64_t changes = 0;
  {
    auto stmt = connection.cached(
        "SELECT id, identifier_id, valid_to FROM identity_identifier WHERE identity_id = ?1 AND provenance = 'live' "
        "AND observation_key = ?2");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(observation.identity_id, value.observation_key); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (*row) {
      const std::int64_t row_id = stmt->column_int64(0);
      const std::int64_t identifier_id = stmt->column_int64(1);
      const bool open = stmt->column_is_null(2);
      const std::optional<std::int64_t> stored_end =
          open ? std::nullopt : std::optional<std::int64_t>(stmt->column_int64(2));
      stmt = Statement();
      if (open) {
        if (valid_to) {
          if (auto s = connection.execute(
                  "UPDATE identity_identifier SET valid_to = ?2 WHERE id = ?1 AND valid_to IS NULL", row_id, *valid_to);
              !s) {
            return fail(s.error());
          }
          ++changes;
          changed.insert(identifier_id);
        }
      } else if (stored_end != valid_to) {
        // A closed live observation is never reopened or moved.
        return fail(StoreErrorKind::invalid_selection);
      }
    }
  }
  IdentifierObservation record;
  record.observed_at = observation.as_of;
  record.valid_to = valid_to;
  record.identity_public_id = observation.identity_public_id;
  record.display_value = value.display_value;
  record.label = "unknown";
  record.provenance = "live";
  record.observation_key = value.observation_key;
  record.kind = value.kind;
  auto recorded = record_identifier_observation(connection, record);
  if (!recorded) return fail(recorded.error());
  if (*recorded) {
    ++changes;
    changed.insert(**recorded);
  }
  return changes;
}

StoreResult<LiveReplayPage> apply_live_account_observations_page(Connection& connection, std::int64_t after_id,
                                                                 const import_sink::CancelFlags& flags) {
  if (import_sink::any_cancelled(flags)) return fail(StoreErrorKind::cancelled);
  auto rows = read_page(connection, after_id);
  if (!rows) return fail(rows.error());
  LiveReplayPage page;
  ChangedIdentifiers changed;
  bool display_name_inserted = false;
  for (const ReplayRow& row : *rows) {
    if (import_sink::any_cancelled(flags)) return fail(StoreErrorKind::cancelled);
    page.had_rows = true;
    page.last_id = row.id;
    const std::string key = "account_observation:" + std::to_string(row.id);
    auto add = [&](StoreResult<std::uint64_t> changes) -> StoreStatus {
      if (!changes) return fail(changes.error());
      page.changes = saturating_add(page.changes, *changes);
      return {};
    };
    if (row.field == "phone") {
      if (row.value.starts_with("keyed:")) continue;
      if (auto s = add(record_live_identifier_observation(connection, row.identity,
                                                          {key, IdentifierKind::phone, row.value}, row.valid_to,
                                                          changed));
          !s) {
        return fail(s.error());
      }
    } else if (row.field == "username") {
      if (auto s = add(record_live_identifier_observation(
              connection, row.identity, {key, IdentifierKind::telegram_username, row.value}, row.valid_to, changed));
          !s) {
        return fail(s.error());
      }
    } else if (row.field == "usernames") {
      auto names = username_list(row.value);
      if (!names) continue;
      for (std::size_t n = 0; n < names->size(); ++n) {
        if (auto s = add(record_live_identifier_observation(
                connection, row.identity,
                {key + ":" + std::to_string(n), IdentifierKind::telegram_username, (*names)[n]}, row.valid_to,
                changed));
            !s) {
          return fail(s.error());
        }
      }
    } else {
      // A blank live name says nothing; refusing it would stop every later replay.
      if (velk::identity::detail::trim_white_space(row.value).empty()) continue;
      auto inserted = record_attribute_observations(
          connection, AttributeObservation{row.identity.as_of, row.identity.identity_public_id, "display_name",
                                           row.value, "live", key, std::nullopt, row.recorded_at});
      if (!inserted) return fail(inserted.error());
      if (*inserted) {
        display_name_inserted = true;
        page.changes = saturating_add(page.changes, 1);
      }
    }
  }
  if (!changed.empty()) {
    if (auto s = refresh_identifier_frequency(connection, changed); !s) return fail(s.error());
  } else if (display_name_inserted) {
    if (auto s = bump_covered_source_change_seq(connection); !s) return fail(s.error());
  }
  return page;
}

StoreResult<std::uint64_t> apply_all_live_account_observations(Connection& connection,
                                                               const import_sink::CancelFlags& flags) {
  std::uint64_t total = 0;
  std::int64_t after = 0;
  for (;;) {
    auto page = apply_live_account_observations_page(connection, after, flags);
    if (!page) return fail(page.error());
    if (!page->had_rows) return total;
    total = saturating_add(total, page->changes);
    after = page->last_id;
  }
}

}  // namespace velk::graph
