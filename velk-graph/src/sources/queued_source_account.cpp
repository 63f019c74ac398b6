#include "velk-graph/src/sources/queued_source_account.h"

#include <fmt/format.h>

#include "velk-graph/src/storage/blake3_helper.h"

namespace velk::graph {

std::string queued_source_account_key(std::string_view source, std::string_view external_id) {
  const auto context = fmt::format("quorve:queued-source-account:{}:v1", source);
  const auto key = blake3_derive_key(context, external_id);
  return blake3_out_hex(key);
}

}  // namespace velk::graph
