#pragma once
// Naming a participant: one `source_identity` row per (account, external id)
// with a stable public id, a strength fixed from the form of its external id,
// an owner flag that only rises, and always a person; and the workspace-wide
// source change sequence that every write of source data advances.
//
// Everything runs on the caller's connection inside the caller's write
// transaction.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

struct UpsertedIdentity {
  std::int64_t identity_id = 0;
  bool is_owner = false;
  bool operator==(const UpsertedIdentity&) const = default;
};

// "scoped" for an external id beginning "scoped:", "handle" for "username:"
// and "ab:", "stable" otherwise (case-sensitive).
std::string_view identity_strength_of(std::string_view external_id);

// Inserts the identity (a new version-7 public id, the strength above) or
// keeps the existing row, taking a given label and raising the owner flag;
// an upsert that changes nothing writes nothing. Then makes sure the identity
// has a person and that an owner identity sits on the owner person.
StoreResult<UpsertedIdentity> upsert_source_identity(Connection& connection, std::int64_t account_id,
                                                     std::string_view external_id,
                                                     std::optional<std::string_view> label, bool is_owner);

// An identity without a person gets a new contact person ("bootstrap" link);
// an owner identity not on the owner person moves there ("owner_identity"
// link, the owner person created when missing), and the contact it leaves is
// retired into the owner person when nothing is left on it.
StoreStatus link_identity_to_owner_or_person(Connection& connection, std::int64_t identity_id);
// The name importers use for the same step.
inline StoreStatus ensure_identity_person(Connection& connection, std::int64_t identity_id) {
  return link_identity_to_owner_or_person(connection, identity_id);
}

// Creates or refreshes the owner's own account of `platform` ("address_book"
// or "telegram"; anything else is "invalid_selection", nothing written) and
// the owner's identity on it, whose external id is the account's own.
StoreResult<std::int64_t> ensure_owner_source_account(Connection& connection, std::string_view platform,
                                                      std::string_view account_external_id,
                                                      std::string_view owner_label);

// Records that the identity was seen in the artifact (a pair already stored
// is kept).
StoreStatus record_identity_artifact_seen(Connection& connection, std::int64_t identity_id,
                                          std::string_view artifact_id);

// One import run's memory of the identities it already upserted, keyed by
// (account, external id), so an export naming the same participant thousands
// of times writes it once. Bounded: a miss that finds it full clears it.
class ExportIdentityCache {
 public:
  static constexpr std::size_t kCapacity = 8192;

  struct Entry {
    std::int64_t identity_id = 0;
    bool is_owner = false;
    std::optional<std::string> label;
  };

  const Entry* find(std::int64_t account_id, std::string_view external_id) const;
  void store(std::int64_t account_id, std::string_view external_id, Entry entry);
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::pair<std::int64_t, std::string>, Entry, std::less<>> entries_;
};

// The upsert used while importing an export archive: a cached (account,
// external id) with the same label writes nothing; otherwise the identity
// is upserted (never as the owner's), recorded as seen in `artifact_id` and
// cached. A failing step caches nothing.
StoreResult<UpsertedIdentity> upsert_export_identity(ExportIdentityCache& cache, Connection& connection,
                                                     std::int64_t account_id, std::string_view external_id,
                                                     std::optional<std::string_view> label,
                                                     std::string_view artifact_id);

// Advances the change sequence for a write whose dirty markers were not
// queued with it (the trigger records it as uncovered).
StoreStatus bump_source_change_seq(Connection& connection);
// Advances the change sequence for a write that queued its dirty markers.
StoreStatus bump_covered_source_change_seq(Connection& connection);

}  // namespace velk::graph
