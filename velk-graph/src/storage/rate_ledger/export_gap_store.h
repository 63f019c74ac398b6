#pragma once
// The gaps in the exported history of one Telegram account's chats: the
// back-fill lists the open gaps, reads them page by page, records what each
// run read, and remembers the chat peers the latest dialog listing reported.
// The store is bound to the account by its Telegram external id; every
// operation first finds the account's row ("invalid_selection" when none).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/storage/rate_ledger/export_gap_row.h"
#include "velk-graph/src/storage/rate_ledger/live_store_error.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

// One chat's peer as a dialog listing reported it.
struct ListedPeer {
  std::string chat_external_id;
  std::string peer_kind;  // "self", "user", "chat" or "channel"
  std::string chat_kind;
  std::int64_t peer_id = 0;
  std::int64_t access_hash = 0;
};

bool is_export_gap_peer_kind(std::string_view kind);

// Which gap: the chat and the stretch.
struct ExportGapKey {
  std::string chat_external_id;
  std::int64_t gap_after = 0;
  std::int64_t gap_before = 0;
};

class ExportGapStore {
 public:
  virtual ~ExportGapStore() = default;
  // 0: the open gaps, by chat, the latest stretch of a chat first.
  virtual LiveResult<std::vector<ExportGap>> list_open_export_gaps() = 0;
  // 1: one more page read of an open gap by `run_id`. Still open: the gap
  // continues at `next_before`, which must lie above gap_after and at most at
  // gap_before ("invalid_selection" otherwise, nothing written); closed: the
  // gap ends (next_before becomes gap_after + 1). True when the gap was open
  // and changed.
  virtual LiveResult<bool> advance_export_gap(const ExportGapKey& gap, bool still_open, std::int64_t next_before,
                                              std::string_view run_id) = 0;
  // 2: the chat's open gaps become unreachable.
  virtual LiveStatus mark_export_gaps_unreachable(std::string_view chat_external_id) = 0;
  // 3: the peer of the chat's open gaps is forgotten.
  virtual LiveStatus clear_export_gap_peer(std::string_view chat_external_id) = 0;
  // 4: the pages read by a run over the account's gaps it read last; 0 when none.
  virtual LiveResult<std::int64_t> sum_run_pages(std::string_view run_id) = 0;
  // 5: stores the listed peers on their chats' open gaps and the listing time
  // on every gap of the account, all or nothing. "invalid_selection" for an
  // unknown peer kind, before the store is touched.
  virtual LiveStatus record_dialog_listing(std::span<const ListedPeer> peers, std::int64_t listed_at) = 0;
  // 6: when the account's dialogs were last listed; none when never.
  virtual LiveResult<std::optional<std::int64_t>> latest_dialog_listing() = 0;
};

// Wall-clock Unix seconds for `updated_at`; `unix_now_secs` outside tests.
using UnixSecsClock = std::function<std::int64_t()>;

class PersistentExportGapStore final : public ExportGapStore {
 public:
  PersistentExportGapStore(Store store, std::string telegram_account_external_id, UnixSecsClock clock = {});

  LiveResult<std::vector<ExportGap>> list_open_export_gaps() override;
  LiveResult<bool> advance_export_gap(const ExportGapKey& gap, bool still_open, std::int64_t next_before,
                                      std::string_view run_id) override;
  LiveStatus mark_export_gaps_unreachable(std::string_view chat_external_id) override;
  LiveStatus clear_export_gap_peer(std::string_view chat_external_id) override;
  LiveResult<std::int64_t> sum_run_pages(std::string_view run_id) override;
  LiveStatus record_dialog_listing(std::span<const ListedPeer> peers, std::int64_t listed_at) override;
  LiveResult<std::optional<std::int64_t>> latest_dialog_listing() override;

  const std::string& account_external_id() const { return account_external_id_; }

 private:
  // A write of the account's gaps: under the writer lock in one immediate
  // transaction, after the account lookup.
  LiveStatus write(const std::function<StoreStatus(Connection&, std::int64_t account_id)>& body);

  Store store_;
  std::string account_external_id_;
  UnixSecsClock clock_;
};

}  // namespace velk::graph
