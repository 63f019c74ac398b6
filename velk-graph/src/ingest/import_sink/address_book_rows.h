#pragma once
// Address-book rows of a Telegram export as source identities. A row has no
// key of its own and the same person may be listed twice with identical
// fields, so each row is named by a digest of its content plus how many
// identical rows came before it in this export: two identical rows become
// two identities, and importing the same export again (or resuming an
// interrupted import) names the same two again. Also the owner's own phone
// number. Everything runs inside the caller's write transaction.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk-graph/src/ingest/import_sink/export_owner.h"
#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {
class Connection;
}

namespace velk::graph::import_sink {

using RowDigest = std::array<std::uint8_t, 32>;

struct AddressBookRowKey {
  std::string display_name;
  std::map<std::string, std::string> phones;  // phone key -> the text as written; first text wins
  RowDigest digest{};
};

// The name as the digest sees it: ё/Ё folded to е/Е, compatibility
// decomposition, lower case, everything neither alphabetic nor numeric a
// space, runs of white space one space, no space at either end.
std::string address_book_digest_name(std::string_view display_name);

// None when no phone text of the row is a phone number.
std::optional<AddressBookRowKey> address_book_row_key(const ContactRow& row);

// The occurrence of a digest within one run, from the run's scratch table
// `address_book_import_seen`: 0 the first time, then 1, 2, ...
StoreResult<std::int64_t> next_seen_occurrence(Connection& connection, const RowDigest& digest);

// "ab:" + hex digest of the row digest and its occurrence.
std::string address_book_identity_external_id(const RowDigest& digest, std::int64_t occurrence);

inline constexpr std::string_view kCreateSeenTable =
    "CREATE TABLE address_book_import_seen(\n"
    "       row_digest BLOB PRIMARY KEY,\n"
    "       next_occurrence INTEGER NOT NULL\n"
    "     ) WITHOUT ROWID";

// Writes the row as an identity of the address-book account, with its phone
// and name observations. In pending mode identical rows are counted per
// artifact in `import_contact_counter` (kept between the slices of one
// attempt), else in the run's scratch table. Answers the identifiers that
// gained an observation, in the order written.
StoreResult<std::vector<std::int64_t>> import_address_book_row(Connection& connection, bool pending_mode,
                                                               std::int64_t address_book_account_id,
                                                               std::string_view artifact_id,
                                                               std::int64_t observed_at, const ContactRow& row);

// The owner's phone from an export as an identifier observation of the
// owner's identity; the identifier when a new observation was written.
StoreResult<std::optional<std::int64_t>> record_export_owner_phone(Connection& connection,
                                                                   std::int64_t owner_identity_id,
                                                                   std::string_view artifact_id,
                                                                   std::int64_t observed_at, std::string_view phone);

}  // namespace velk::graph::import_sink
