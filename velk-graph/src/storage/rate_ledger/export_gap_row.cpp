#include "velk-graph/src/storage/rate_ledger/export_gap_row.h"

#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {

StoreResult<ExportGap> read_export_gap_row(const Statement& row) {
  ExportGap gap;
  auto chat = row_columns::text(row, 0);
  if (!chat) return fail(chat.error());
  gap.chat_external_id = std::move(*chat);
  for (auto [column, out] : {std::pair{1, &gap.gap_after}, std::pair{2, &gap.gap_before}, std::pair{3, &gap.next_before}}) {
    auto value = row_columns::int64(row, column);
    if (!value) return fail(value.error());
    *out = *value;
  }
  auto pages = row_columns::count(row, 4);
  if (!pages) return fail(pages.error());
  gap.pages_read = *pages;
  auto channel = row_columns::flag(row, 5);
  if (!channel) return fail(channel.error());
  gap.is_channel = *channel;

  auto peer_kind = row_columns::optional_text(row, 6);
  if (!peer_kind) return fail(peer_kind.error());
  auto peer_id = row_columns::optional_int64(row, 7);
  if (!peer_id) return fail(peer_id.error());
  auto chat_kind = row_columns::optional_text(row, 9);
  if (!chat_kind) return fail(chat_kind.error());
  if (*peer_kind && *peer_id && *chat_kind) {
    // Read only for a whole peer; a missing hash then reads as 0.
    auto access_hash = row_columns::optional_int64(row, 8);
    if (!access_hash) return fail(access_hash.error());
    gap.peer = ExportGapPeer{std::move(**peer_kind), **peer_id, access_hash->value_or(0), std::move(**chat_kind)};
  }
  return gap;
}

}  // namespace velk::graph
