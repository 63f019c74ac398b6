#include "velk-graph/src/storage/open_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include "velk-graph/src/storage/sql_functions.h"

namespace velk::graph {
namespace {

constexpr char kPlainHeader[kSaltBytes] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                            'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

StoreError key_error() { return StoreError::make(StoreErrorKind::database_key_error); }

bool valid_key_text(std::string_view text) {
  return !text.empty() && text.find('\0') == std::string_view::npos &&
         text.size() <= static_cast<std::size_t>(INT32_MAX);
}

StoreStatus apply_key(Connection& conn, std::string_view key_text) {
  int rc = sqlite3_key_v2(conn.handle(), "main", key_text.data(), static_cast<int>(key_text.size()));
  if (rc != SQLITE_OK) return fail(key_error());
  return {};
}

// Runs the key proof. Gives the engine's extended code on failure, 0 on success.
int prove_key(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_master");
  if (!stmt) return stmt.error().source ? stmt.error().source->extended_code : SQLITE_ERROR;
  auto row = stmt->step();
  if (!row) return row.error().source ? row.error().source->extended_code : SQLITE_ERROR;
  return *row ? 0 : SQLITE_ERROR;
}

StoreStatus apply_profile(Connection& conn, bool read_only) {
  if (auto s = conn.exec("PRAGMA foreign_keys = ON;"); !s) return s;
  if (auto s = conn.exec("PRAGMA journal_size_limit = 268435456;"); !s) return s;
  if (read_only) {
    if (auto s = conn.exec("PRAGMA query_only = ON;"); !s) return s;
  }
  if (auto s = register_application_functions(conn.handle()); !s) return s;
  if (auto s = conn.set_busy_timeout_ms(kBusyTimeoutMs); !s) return s;
  if (read_only) {
    if (auto s = conn.exec("PRAGMA query_only = ON;"); !s) return s;
  }
  return {};
}

StoreResult<Connection> configured_key_path(const OpenTarget& target) {
  int flags = target.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  auto conn = Connection::open(target.path.string(), flags);
  if (!conn) return fail(conn.error());
  if (auto s = apply_key(*conn, target.key.key_text.view()); !s) return fail(s.error());
  if (prove_key(*conn) != 0) return fail(key_error());
  if (auto s = apply_profile(*conn, target.read_only); !s) return fail(s.error());
  return conn;
}

// Nothing means: fall back to the configured-key path.
std::optional<StoreResult<Connection>> derived_key_path(const OpenTarget& target, const Salt& salt) {
  auto raw = target.key.cache.get_or_derive(salt, target.key.key_text.view());
  if (!raw) return std::nullopt;
  int flags = target.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  auto conn = Connection::open(target.path.string(), flags);
  if (!conn) {
    const auto& src = conn.error().source;
    if (src && (src->extended_code & 0xff) == SQLITE_CANTOPEN) return std::nullopt;
    return StoreResult<Connection>(fail(conn.error()));
  }
  {
    SecretString form = raw_key_form(*raw);
    if (auto s = apply_key(*conn, form.view()); !s) return StoreResult<Connection>(fail(s.error()));
  }  // the raw key text is zeroed here, as soon as the engine has taken it
  int proof = prove_key(*conn);
  if (proof != 0) {
    if ((proof & 0xff) == SQLITE_NOTADB) {
      // A stale raw key for this salt: drop it and let the engine derive.
      target.key.cache.remove(salt);
      return std::nullopt;
    }
    return StoreResult<Connection>(fail(key_error()));
  }
  auto pages = conn->query_int64("PRAGMA page_count");
  if (!pages) return StoreResult<Connection>(fail(pages.error()));
  if (*pages < 1) return std::nullopt;
  if (auto s = apply_profile(*conn, target.read_only); !s) return StoreResult<Connection>(fail(s.error()));
  return StoreResult<Connection>(std::move(*conn));
}

StoreResult<Connection> snapshot_path(const OpenTarget& target) {
  const auto& snapshot = target.snapshot;
  if (!snapshot->check()) return fail(StoreErrorKind::invalid_selection);
  auto conn = Connection::open(snapshot->path().string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(StoreErrorKind::invalid_selection);  // engine detail dropped on purpose
  if (!register_owned_snapshot_lifetime(conn->handle(), std::static_pointer_cast<void>(snapshot))) {
    return fail(StoreErrorKind::invalid_selection);
  }
  if (auto s = apply_key(*conn, target.key.key_text.view()); !s) return fail(s.error());
  if (auto s = conn->exec("PRAGMA temp_store = MEMORY;"); !s) return fail(s.error());
  if (prove_key(*conn) != 0) return fail(key_error());
  if (auto s = apply_profile(*conn, target.read_only); !s) return fail(s.error());
  return conn;
}

}  // namespace

std::optional<Salt> read_file_salt(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Salt salt{};
  std::size_t got = 0;
  while (got < salt.size()) {
    ssize_t n = ::read(fd, salt.data() + got, salt.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < salt.size()) return std::nullopt;
  if (std::memcmp(salt.data(), kPlainHeader, kSaltBytes) == 0) return std::nullopt;
  return salt;
}

StoreResult<Connection> open_encrypted_connection(const OpenTarget& target) {
  // Checked before any file is touched, so bad input leaves files as they were.
  if (!valid_key_text(target.key.key_text.view())) return fail(key_error());
  if (target.snapshot) return snapshot_path(target);
  if (is_raw_key_text(target.key.key_text.view())) return configured_key_path(target);
  auto salt = read_file_salt(target.path);
  if (!salt) return configured_key_path(target);
  if (auto result = derived_key_path(target, *salt)) return std::move(*result);
  return configured_key_path(target);
}

}  // namespace velk::graph
