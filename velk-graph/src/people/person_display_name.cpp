#include "velk-graph/src/people/person_display_name.h"

#include <utility>
#include <vector>

#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {

using velk::identity::DisplayNameAttribute;
using velk::identity::DisplayNameChoice;
using velk::identity::DisplayNameReads;
using velk::identity::IdentityLabel;

namespace {

// Direct messages others sent to the identity plus the messages it wrote.
StoreResult<std::int64_t> identity_message_count(Connection& connection, std::int64_t identity_id) {
  auto count = connection.query_int64(
      "SELECT COALESCE((SELECT SUM(message_count) FROM graph_edge_aggregate "
      "WHERE edge_kind = 'direct' AND target_identity_id = ?1), 0) "
      "+ (SELECT COUNT(*) FROM message WHERE author_identity_id = ?1)",
      identity_id);
  if (!count) return fail(count.error());
  return *count;
}

StoreResult<std::vector<IdentityLabel>> identity_labels(Connection& connection, std::int64_t person_id) {
  auto statement = connection.cached(
      "SELECT identity.id, account.platform, identity.strength, identity.label "
      "FROM source_identity identity JOIN source_account account ON account.id = identity.account_id "
      "WHERE identity.person_id = ?1 AND identity.label IS NOT NULL ORDER BY identity.id");
  if (!statement) return fail(statement.error());
  if (auto b = statement->bind_all(person_id); !b) return fail(b.error());
  std::vector<IdentityLabel> labels;
  for (;;) {
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    IdentityLabel label;
    RowFieldReader read(*statement);
    read(label.identity_id, row_columns::int64, 0);
    read(label.platform, row_columns::text, 1);
    read(label.strength, row_columns::text, 2);
    read(label.label, row_columns::optional_text, 3);
    if (!read.status()) return fail(read.status().error());
    labels.push_back(std::move(label));
  }
  return labels;
}

}  // namespace

StoreResult<std::optional<std::string>> owner_card_label_snapshot(Connection& connection, std::int64_t person_id) {
  // One row always: NULL when no binding qualifies.
  return connection.query_text(
      "SELECT (SELECT binding.label_snapshot FROM owner_card_binding binding "
      "JOIN source_identity card ON card.id = binding.card_identity_id "
      "WHERE binding.removed_at IS NULL AND binding.label_snapshot IS NOT NULL AND card.person_id = ?1 "
      "ORDER BY binding.id DESC LIMIT 1)",
      person_id);
}

StoreResult<DisplayNameChoice> person_display_name(Connection& connection, std::int64_t person_id,
                                                   std::span<const DisplayNameAttribute> attributes,
                                                   const std::map<std::string, std::int64_t>& owner_choices) {
  const DisplayNameReads<StoreError> reads{
      [&](std::int64_t identity_id) { return identity_message_count(connection, identity_id); },
      [&] { return identity_labels(connection, person_id); },
      [&] { return owner_card_label_snapshot(connection, person_id); },
  };
  return velk::identity::person_display_name(attributes, owner_choices, reads);
}

}  // namespace velk::graph
