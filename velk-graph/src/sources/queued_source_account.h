#pragma once
// The key that ties a queued import to the source account that made the
// export, before anything is imported: the importer derives the same key
// from the owner it reads, so a queued job and the account it creates match.
#include <string>
#include <string_view>

namespace velk::graph {

// Lowercase hexadecimal BLAKE3 key derivation over the owner's external id,
// with context "quorve:queued-source-account:<source>:v1".
std::string queued_source_account_key(std::string_view source, std::string_view external_id);

}  // namespace velk::graph
