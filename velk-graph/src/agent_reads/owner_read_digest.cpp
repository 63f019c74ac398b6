#include "velk-graph/src/agent_reads/owner_read_digest.h"

#include <memory>
#include <string>

#include "velk-graph/src/agent/agent_access_policy.h"
#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

constexpr int kEngineInteger = 1;
constexpr int kEngineReal = 2;
constexpr int kEngineNull = 5;

void feed(EVP_MD_CTX* digest, const void* bytes, std::size_t size) { EVP_DigestUpdate(digest, bytes, size); }
void feed_byte(EVP_MD_CTX* digest, std::uint8_t byte) { feed(digest, &byte, 1); }
void feed_u64(EVP_MD_CTX* digest, std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  feed(digest, bytes.data(), bytes.size());
}

StoreResult<bool> stored_switch(Connection& connection, std::string_view sql) {
  auto value = connection.query_int64(sql);
  if (!value) return fail(value.error());
  return *value != 0;
}

}  // namespace

StoreStatus digest_query_rows(Connection& connection, EVP_MD_CTX* digest, std::string_view sql,
                              std::size_t row_cap) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return fail(stmt.error());
  std::uint64_t rows = 0;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    if (++rows > row_cap) return fail(StoreErrorKind::record_limit);
    feed_byte(digest, 0xFF);
    for (int column = 0; column < stmt->column_count(); ++column) {
      const int type = stmt->column_type(column);
      if (type == kEngineNull) {
        feed_byte(digest, 0);
      } else if (type == kEngineInteger) {
        feed_byte(digest, 1);
        feed_u64(digest, static_cast<std::uint64_t>(stmt->column_int64(column)));
      } else if (type == kEngineReal) {
        return fail(StoreErrorKind::record_limit);
      } else {
        const auto bytes = stmt->column_blob(column);
        if (bytes.size() > kOwnerDigestMaxValueBytes) return fail(StoreErrorKind::record_limit);
        feed_byte(digest, 2);
        feed_u64(digest, bytes.size());
        feed(digest, bytes.data(), bytes.size());
      }
    }
  }
  feed_u64(digest, rows);
  return {};
}

StoreResult<OwnerReadDigest> digest_owner_agent_read(Connection& connection, const QueryContext& limits) {
  if (auto in_time = check_query_deadline(limits); !in_time) return fail(in_time.error());
  auto access = load_agent_access_snapshot(connection);
  if (!access) return fail(access.error());
  auto lock = stored_switch(connection,
                            "SELECT COALESCE((SELECT enhanced_lock_enabled FROM workspace_security WHERE id = 'default'), 0)");
  if (!lock) return fail(lock.error());
  if (*lock || !access->policy.enabled || !access->consent || access->consent->version != 2 ||
      !access->consent->owner_profile) {
    return fail(StoreErrorKind::record_limit);
  }

  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return fail(StoreErrorKind::internal_error);
  }
  constexpr std::string_view kPrefix = "owner-agent-read.v1";
  feed(digest.get(), kPrefix.data(), kPrefix.size());

  auto region = connection.prepare("SELECT owner_phone_region FROM workspace_preferences WHERE id = 'default'");
  if (!region) return fail(region.error());
  auto has_row = region->step();
  if (!has_row) return fail(has_row.error());
  if (*has_row) {
    if (auto text = region->column_text(0)) feed(digest.get(), text->data(), text->size());
  }

  struct Section {
    std::string_view sql;
    std::size_t cap;
  };
  static constexpr Section kSections[] = {
      {"SELECT given_name, family_name, patronymic, job_title, organization FROM owner_card WHERE id = 'default' "
       "LIMIT 2",
       1},
      {"SELECT full_name, role FROM workspace_preferences WHERE id = 'default' LIMIT 2", 1},
      {"SELECT public_id, org_label, role, kind, started_on, ended_on, status, source, proposal_id "
       "FROM owner_affiliation ORDER BY id LIMIT 201",
       200},
      {"SELECT public_id, kind, label, normalized, weight, status, source, proposal_id, expires_at, "
       "CASE WHEN kind = 'ask' AND expires_at IS NOT NULL AND expires_at <= unixepoch() THEN 0 ELSE 1 END "
       "FROM owner_topic ORDER BY id LIMIT 301",
       300},
      {"SELECT telegram_url, linkedin_url, x_url, website_url FROM workspace_preferences WHERE id = 'default' LIMIT 2",
       1},
  };
  for (const auto& section : kSections) {
    if (auto fed = digest_query_rows(connection, digest.get(), section.sql, section.cap); !fed) return fail(fed.error());
  }
  if (access->consent->owner_identifiers) {
    feed_byte(digest.get(), 1);
    if (auto fed = digest_query_rows(connection, digest.get(),
                                     "SELECT kind, normalized_value, display_value, status, source FROM owner_identifier "
                                     "ORDER BY id LIMIT 1025",
                                     1024);
        !fed) {
      return fail(fed.error());
    }
  } else {
    feed_byte(digest.get(), 0);
  }
  // No profile capture of the owner is kept yet: the capture part is "none".
  feed_byte(digest.get(), 0);

  if (auto in_time = check_query_deadline(limits); !in_time) return fail(in_time.error());
  OwnerReadDigest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(digest.get(), out.data(), &length) != 1 || length != out.size()) {
    return fail(StoreErrorKind::internal_error);
  }
  return out;
}

}  // namespace velk::graph
