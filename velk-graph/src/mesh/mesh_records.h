#pragma once
// Store tasks of the peer network: the de-duplication lookup of processed
// mesh messages, the pending namespace clean-ups, the keychain mark of a
// question's reply keys and the checks in front of the owner's reply draft.
// Every operation that takes a scope checks it before any statement runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/mesh/mesh_write_fronts.h"
#include "velk-graph/src/storage/mesh_scope.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {

struct ProcessedMessageKey {
  MeshScope scope;
  std::string ticket_id;
  std::string kind;
  std::string message_id;
};

// The digest recorded for an already processed message; none when the
// message was not processed yet.
StoreResult<std::optional<std::string>> load_processed_message_digest(const Store& store,
                                                                      const ProcessedMessageKey& key);

struct NamespaceCleanupRow {
  std::string account_id;
  std::string device_id;
  std::string reason;
  std::string state;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> completed_at;

  bool operator==(const NamespaceCleanupRow&) const = default;
};

inline constexpr std::int64_t kPendingNamespaceCleanupLimit = 100;

// At most 100 pending clean-ups, least recently updated first.
StoreResult<std::vector<NamespaceCleanupRow>> list_pending_namespace_cleanups(const Store& store);

// Records that the reply keys of a question are in the keychain: a mesh key
// operation of kind "reply" at stage "keychain_committed", timed now.
StoreStatus mark_reply_keychain_committed(const Store& store, const MeshScope& scope, std::string_view operation_id,
                                          std::string_view key_ref, std::string_view public_fields_json,
                                          const MeshKeyOperationWrite& write);

inline constexpr std::size_t kReplyOwnTextMaxBytes = 16384;

// The owner's reply draft to a trusted contact's question.
struct ReplyDraft {
  std::string ticket_id;
  std::int64_t expected_revision = 0;
  std::int64_t draft_revision = 0;
  std::string editor_mode;    // "text", "no_match" or "declined"
  std::string reply_origin;   // "manual" or "search"
  std::string own_text;
  std::optional<std::string> selected_person_ref;
  std::string selected_field_mask = "[]";
  std::string status = "editing";
  std::optional<std::string> bound_source_revision;
};

// The reply rules of the trusted-contact store the draft check relies on.
struct ReplyDraftRules {
  // True when the text decodes as a search revision record.
  std::function<bool(std::optional<std::string_view>)> decodes_as_search_revision;
  // True for the untouched prepared draft.
  std::function<bool(std::string_view editor_mode, std::string_view reply_origin,
                     std::optional<std::string_view> bound_source_revision,
                     std::optional<std::string_view> selected_person_ref, std::string_view selected_field_mask)>
      is_pristine_prepared_draft;
};

// "invalid_selection" for a bad scope, ticket id, revision, text size,
// status, origin or editor mode; "merge_conflict" for a draft whose parts
// contradict each other or its search.
StoreStatus check_reply_draft(const MeshScope& scope, const ReplyDraft& draft, const ReplyDraftRules& rules);

// Checks the draft, then saves it with `write(Connection&, scope, draft)` (the
// reply-draft write of the incoming-questions store) in one write and gives
// its result.
template <class Write>
auto save_reply_draft(const Store& store, const MeshScope& scope, const ReplyDraft& draft, const ReplyDraftRules& rules,
                      Write&& write)
    -> std::invoke_result_t<Write&, Connection&, const MeshScope&, const ReplyDraft&> {
  using Result = std::invoke_result_t<Write&, Connection&, const MeshScope&, const ReplyDraft&>;
  if (auto ok = check_reply_draft(scope, draft, rules); !ok) return Result(fail(ok.error()));
  return store_write(store, WriteOptions{}, [&](Connection& conn) { return write(conn, scope, draft); });
}

}  // namespace velk::graph
