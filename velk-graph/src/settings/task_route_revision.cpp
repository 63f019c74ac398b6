#include "velk-graph/src/settings/task_route_revision.h"

#include <openssl/evp.h>

#include <string>

#include "velk-graph/src/storage/row_readers.h"

namespace velk::graph {
namespace {

constexpr std::string_view kRouteRows =
    "SELECT task_kind,engine,model_id,editable FROM settings_task_route "
    "WHERE task_kind NOT IN (?1,?2,?3,?4,?5) ORDER BY task_kind LIMIT 65";

void append_u64_le(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void append_framed(std::string& out, std::string_view text) {
  append_u64_le(out, text.size());
  out.append(text);
}

StoreError digest_failure() {
  return StoreError::with_detail(StoreErrorKind::internal_error, "RouteDigestFailed",
                                 "the route revision digest could not be computed");
}

}  // namespace

StoreResult<std::uint64_t> task_route_revision(Connection& connection) {
  const auto& excluded = kRevisionExcludedTaskKinds;
  auto stmt = connection.cached(kRouteRows);
  if (!stmt) return fail(stmt.error());
  if (auto b = stmt->bind_all(excluded[0], excluded[1], excluded[2], excluded[3], excluded[4]); !b) {
    return fail(b.error());
  }
  std::string framed;
  std::size_t rows = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (++rows > kMaxRevisionRouteRows) {
      return fail(StoreError::with_detail(StoreErrorKind::ai_policy_error, "TooManyTaskRoutes",
                                          "more task routes than a revision covers"));
    }
    for (int column = 0; column < 3; ++column) {
      auto text = row_columns::text(*stmt, column);
      if (!text) return fail(text.error());
      append_framed(framed, *text);
    }
    auto editable = row_columns::int64(*stmt, 3);
    if (!editable) return fail(editable.error());
    append_u64_le(framed, static_cast<std::uint64_t>(*editable));
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_Digest(framed.data(), framed.size(), digest, &digest_length, EVP_sha256(), nullptr) != 1 ||
      digest_length < 8) {
    return fail(digest_failure());
  }
  std::uint64_t revision = 0;
  for (int i = 7; i >= 0; --i) revision = (revision << 8) | digest[i];
  // The interface echoes the revision as a JSON number and accepts 1 to
  // 2^53 - 1: keep 53 bits (0 read as 1) so it survives the round trip.
  revision &= (std::uint64_t{1} << 53) - 1;
  return revision == 0 ? 1 : revision;
}

}  // namespace velk::graph
