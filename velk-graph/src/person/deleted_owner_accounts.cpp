#include "velk-graph/src/person/deleted_owner_accounts.h"

#include <algorithm>
#include <tuple>
#include <vector>

#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

void append_framed(std::string& out, std::string_view text) {
  const auto size = static_cast<std::uint64_t>(text.size());
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xff));
  out.append(text);
}

}  // namespace

bool is_owner_account_platform(std::string_view platform, std::string_view account_external_id,
                               std::string_view /*identity_external_id*/) {
  constexpr std::string_view kPlatforms[] = {"gmail", "twitter", "telegram", "whatsapp", "linkedin", "facebook"};
  if (std::find(std::begin(kPlatforms), std::end(kPlatforms), platform) != std::end(kPlatforms)) return true;
  return platform == "address_book" &&
         (account_external_id.starts_with("address_book:") || account_external_id.starts_with("abcd:"));
}

std::string deleted_owner_account_digest(const Blake3Key& key, std::string_view platform,
                                         std::string_view account_external_id, std::string_view identity_external_id) {
  std::string framed;
  for (const std::string_view text : {platform, account_external_id, identity_external_id}) append_framed(framed, text);
  return blake3_out_hex(blake3_keyed_hash(key, framed));
}

StoreStatus record_deleted_owner_account(const DeletedOwnerRecording& recording, Connection& connection,
                                         std::int64_t account_id) {
  if (!recording.record) return {};
  std::vector<std::tuple<std::string, std::string, std::string>> owned;
  if (auto s = for_each_row(
          connection,
          "SELECT account.platform, account.external_id, identity.external_id FROM source_account account "
          "JOIN source_identity identity ON identity.account_id = account.id WHERE account.id = ?1 "
          "AND identity.is_owner = 1",
          [&](const Statement& row) {
            owned.emplace_back(row.column_text_or_empty(0), row.column_text_or_empty(1), row.column_text_or_empty(2));
          },
          account_id);
      !s) {
    return s;
  }
  for (const auto& [platform, account, identity] : owned) {
    if (!is_owner_account_platform(platform, account, identity)) continue;
    if (auto s = connection.execute("INSERT OR IGNORE INTO deleted_owner_account(digest) VALUES (?1)",
                                    deleted_owner_account_digest(recording.key, platform, account, identity));
        !s) {
      return s;
    }
  }
  return {};
}

StoreStatus invalidate_changed_label_frames(Connection& connection, std::int64_t now) {
  return connection.execute(
      "UPDATE labeling_selected_slot SET invalidated_at=max(selected_at,?1),invalidation_reason='frame_changed' "
      "WHERE invalidated_at IS NULL AND session_id IN (SELECT s.session_id FROM labeling_selected_slot s "
      "WHERE NOT EXISTS(SELECT 1 FROM labeling_exposure e WHERE e.selected_slot_id=s.id))",
      std::max<std::int64_t>(now, 0));
}

}  // namespace velk::graph
