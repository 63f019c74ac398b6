#pragma once
// What erasing source data leaves behind on purpose: a keyed digest of each
// of the owner's own identities on a deleted account, so that restoring an
// older backup does not bring the account back; and the closing of labeling
// selections whose sampling frame the erase changed.
#include <cstdint>
#include <string>
#include <string_view>

#include "velk-graph/src/storage/blake3_helper.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

// Whether a restore treats the identity as one of the owner's own accounts.
bool is_owner_account_platform(std::string_view platform, std::string_view account_external_id,
                               std::string_view identity_external_id);

// Keyed BLAKE3 over the three texts, each preceded by its length as a
// big-endian 64-bit integer; 64 lowercase hex characters.
std::string deleted_owner_account_digest(const Blake3Key& key, std::string_view platform,
                                         std::string_view account_external_id, std::string_view identity_external_id);

// The caller's choice and its key, derived from the workspace's key material;
// the key is never stored or logged here.
struct DeletedOwnerRecording {
  bool record = false;
  Blake3Key key{};
};

StoreStatus record_deleted_owner_account(const DeletedOwnerRecording& recording, Connection& connection,
                                         std::int64_t account_id);

// Closes every open slot of each labeling session that has a slot never
// shown to the owner; never before the slot's selection time.
StoreStatus invalidate_changed_label_frames(Connection& connection, std::int64_t now);

}  // namespace velk::graph
