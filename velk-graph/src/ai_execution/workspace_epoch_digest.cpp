#include "velk-graph/src/ai_execution/workspace_epoch_digest.h"

#include <openssl/evp.h>

#include <array>
#include <string>

namespace velk::graph {
namespace {

bool is_lower_hex(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::uint64_t workspace_epoch_value(std::string_view epoch) {
  std::string input(kWorkspaceEpochDomain);
  input.append(epoch);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 of a short in-memory text cannot fail short of memory
  // exhaustion; a failed call leaves the zero digest, which reads as 1.
  EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[static_cast<std::size_t>(i)];
  value &= 0x7fffffffffffffffULL;
  return value <= 1 ? 1 : value;
}

StoreResult<std::uint64_t> workspace_epoch_digest(Connection& connection) {
  auto row = connection.query_row("SELECT epoch FROM workspace_agent_state WHERE id='default'");
  if (!row) return fail(row.error());
  if (row->column_type(0) != 3) return fail(StoreErrorKind::schema_error);
  const auto epoch = row->column_text_or_empty(0);
  if (!is_lower_hex(epoch)) return fail(StoreErrorKind::schema_error);
  return workspace_epoch_value(epoch);
}

}  // namespace velk::graph
