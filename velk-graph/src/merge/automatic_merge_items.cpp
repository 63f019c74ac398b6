#include "velk-graph/src/merge/automatic_merge_items.h"

#include <algorithm>
#include <limits>

#include <sqlite3.h>

#include "velk-graph/src/merge/merge_run_undo.h"
#include "velk-graph/src/storage/merge_run_writes.h"
#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

constexpr std::string_view kItemsPage =
    "SELECT item.merge_event_id,survivor.public_id,absorbed.public_id,item.probability_bps,item.undone_event_id,"
    "COALESCE(json_extract(event.payload_json,'$.ruleAnchors[0]'),json_extract(event.payload_json,'$.modelAnchors[0]')),"
    "COALESCE(json_extract(event.payload_json,'$.ruleAnchors[1]'),json_extract(event.payload_json,'$.modelAnchors[1]'))"
    " FROM model_merge_item item"
    " JOIN model_merge_run run ON run.id=item.run_id"
    " JOIN merge_event event ON event.id=item.merge_event_id"
    " LEFT JOIN person survivor ON survivor.id=event.survivor_person_id"
    " LEFT JOIN person absorbed ON absorbed.id=json_extract(event.payload_json,'$.absorbedPersonId')"
    " WHERE run.public_id=?1 AND item.merge_event_id<?2"
    " ORDER BY item.merge_event_id DESC LIMIT ?3";

// Labels that would show an address or a number give no label.
bool label_looks_like_contact_detail(std::string_view label) {
  if (label.find('@') != std::string_view::npos) return true;
  auto digits = std::count_if(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
  return digits > 6;
}

// An anchor is an identity id only when the payload holds an integer there.
std::optional<std::int64_t> anchor_id(const Statement& row, int index) {
  if (row.column_type(index) != SQLITE_INTEGER) return std::nullopt;
  return row.column_int64(index);
}

struct RawItem {
  AutomaticMergeItem item;
  std::optional<std::int64_t> anchor_a;
  std::optional<std::int64_t> anchor_b;
};

StoreResult<std::vector<RawItem>> read_page(Connection& conn, std::string_view public_id, std::int64_t before) {
  auto stmt = conn.cached(kItemsPage);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(public_id, before, kAutomaticMergePage + 1); !b) return fail(b.error());
  std::vector<RawItem> rows;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return rows;
    RawItem raw;
    auto event_id = row_columns::int64(*stmt, 0);
    if (!event_id) return fail(event_id.error());
    auto survivor = row_columns::optional_text(*stmt, 1);
    if (!survivor) return fail(survivor.error());
    auto absorbed = row_columns::optional_text(*stmt, 2);
    if (!absorbed) return fail(absorbed.error());
    auto bps = row_columns::optional_int64(*stmt, 3);
    if (!bps) return fail(bps.error());
    auto undone = row_columns::optional_int64(*stmt, 4);
    if (!undone) return fail(undone.error());
    raw.item.merge_event_id = *event_id;
    raw.item.merge_event_id_text = std::to_string(*event_id);
    raw.item.survivor_public_id = std::move(*survivor);
    raw.item.absorbed_public_id = std::move(*absorbed);
    raw.item.probability_bps = *bps;
    raw.item.undone_event_id = *undone;
    raw.anchor_a = anchor_id(*stmt, 5);
    raw.anchor_b = anchor_id(*stmt, 6);
    rows.push_back(std::move(raw));
  }
}

StoreResult<AutomaticMergePage> read_items(Connection& conn, std::string_view public_id, std::int64_t before) {
  auto run = lookup_merge_run(conn, public_id);
  if (!run) return fail(run.error());
  if (!*run) return fail(StoreErrorKind::not_found);
  auto rows = read_page(conn, public_id, before);
  if (!rows) return fail(rows.error());
  AutomaticMergePage page;
  if (rows->size() > static_cast<std::size_t>(kAutomaticMergePage)) {
    rows->resize(kAutomaticMergePage);
    page.next_cursor = rows->back().item.merge_event_id;
  }
  for (auto& raw : *rows) {
    if (raw.anchor_a) {
      auto label = anchor_identity_label(conn, *raw.anchor_a);
      if (!label) return fail(label.error());
      raw.item.anchor_a_label = std::move(*label);
    }
    if (raw.anchor_b) {
      auto label = anchor_identity_label(conn, *raw.anchor_b);
      if (!label) return fail(label.error());
      raw.item.anchor_b_label = std::move(*label);
    }
    page.items.push_back(std::move(raw.item));
  }
  return page;
}

}  // namespace

StoreResult<std::optional<std::string>> anchor_identity_label(Connection& conn, std::int64_t identity_id) {
  std::optional<std::string> label;
  {
    auto stmt = conn.cached("SELECT label FROM source_identity WHERE id=?1");
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(identity_id); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>();
    auto text = row_columns::optional_text(*stmt, 0);
    if (!text) return fail(text.error());
    label = std::move(*text);
  }
  if (!label || label_looks_like_contact_detail(*label)) return std::optional<std::string>();
  auto shows_identifier = conn.query_bool(
      "SELECT EXISTS(SELECT 1 FROM identity_identifier link JOIN identifier value ON value.id=link.identifier_id"
      " WHERE link.identity_id=?1 AND length(value.value_norm)>0 AND instr(?2,value.value_norm)>0)",
      identity_id, *label);
  if (!shows_identifier) return fail(shows_identifier.error());
  if (*shows_identifier) return std::optional<std::string>();
  return label;
}

StoreResult<AutomaticMergePage> list_automatic_merge_items(const Store& store, std::string_view run_public_id,
                                                           std::optional<std::int64_t> before_event_id) {
  auto conn = store.connection();
  if (!conn) return fail(conn.error());
  Connection& db = **conn;
  {
    // An unknown run is "not_found" whatever the cursor says: the caller must
    // learn that the run is gone, not that its cursor is wrong.
    auto run = lookup_merge_run(db, run_public_id);
    if (!run) return fail(run.error());
    if (!*run) return fail(StoreErrorKind::not_found);
    if (!is_automatic_merge_run((*run)->kind)) return fail(StoreErrorKind::invalid_selection);
  }
  if (before_event_id && *before_event_id <= 0) return fail(StoreErrorKind::invalid_selection);
  if (auto begun = db.exec("BEGIN DEFERRED"); !begun) {
    if (!db.autocommit()) (void)db.exec("ROLLBACK");
    return fail(begun.error());
  }
  auto page = read_items(db, run_public_id, before_event_id.value_or(std::numeric_limits<std::int64_t>::max()));
  if (page) {
    if (auto committed = db.exec("COMMIT"); !committed) page = fail(committed.error());
  }
  if (!db.autocommit()) (void)db.exec("ROLLBACK");
  return page;
}

}  // namespace velk::graph
