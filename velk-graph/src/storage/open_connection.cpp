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

StoreStatus apply_key(Connection& conn, std::string_view key_text) {
  int rc = sqlite3_key_v2(conn.handle(), "main", key_text.data(), static_cast<int>(key_text.size()));
  if (rc != SQLITE_OK) return fail(key_error());
  return {};
}

// Reads the one row of "SELECT COUNT(*) FROM sqlite_master". The engine's
// error as it came, unclassified: the callers decide what it means.
StoreStatus run_key_proof(Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_master");
  if (!stmt) return fail(stmt.error());
  auto row = stmt->step();
  if (!row) return fail(row.error());
  if (!*row) return fail(StoreError::from_engine(SQLITE_ERROR, "the key proof read no row"));
  return {};
}

bool says_not_a_database(const StoreError& error) {
  return error.source && error.source->type == ErrorSource::Type::engine &&
         error.source->primary_code == SQLITE_NOTADB;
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

StoreResult<Connection> finish_open(Connection conn, const KeyedOpenOptions& options) {
  if (options.profile) {
    if (auto s = options.profile(conn); !s) return fail(s.error());
  }
  return conn;
}

StoreResult<Connection> configured_key_path(const std::filesystem::path& path, KeyRecord& key,
                                            const KeyedOpenOptions& options) {
  auto conn = Connection::open(path.string(), options.flags);
  if (!conn) return fail(conn.error());
  if (auto s = conn->set_busy_timeout_ms(options.busy_timeout_ms); !s) return fail(s.error());
  if (auto s = apply_key(*conn, key.key_text.view()); !s) return fail(s.error());
  if (auto s = run_key_proof(*conn); !s) return fail(key_proof_error(s.error()));
  return finish_open(std::move(*conn), options);
}

// Nothing means: fall back to the configured-key path.
std::optional<StoreResult<Connection>> derived_key_path(const std::filesystem::path& path, KeyRecord& key,
                                                        const KeyedOpenOptions& options, const Salt& salt) {
  auto raw = key.cache.get_or_derive(salt, key.key_text.view());
  if (!raw) return std::nullopt;
  auto conn = Connection::open(path.string(), options.flags & ~SQLITE_OPEN_CREATE);
  if (!conn) {
    const auto& src = conn.error().source;
    if (src && (src->extended_code & 0xff) == SQLITE_CANTOPEN) return std::nullopt;
    return StoreResult<Connection>(fail(conn.error()));
  }
  if (auto s = conn->set_busy_timeout_ms(options.busy_timeout_ms); !s) {
    return StoreResult<Connection>(fail(s.error()));
  }
  {
    SecretString form = raw_key_form(*raw);
    if (auto s = apply_key(*conn, form.view()); !s) return StoreResult<Connection>(fail(s.error()));
  }  // the raw key text is zeroed here, as soon as the engine has taken it
  if (auto proof = run_key_proof(*conn); !proof) {
    if (says_not_a_database(proof.error())) {
      // A stale raw key for this salt: drop it and let the engine derive.
      key.cache.remove(salt);
      return std::nullopt;
    }
    return StoreResult<Connection>(fail(key_proof_error(proof.error())));
  }
  auto pages = conn->query_int64("PRAGMA page_count");
  if (!pages) return StoreResult<Connection>(fail(pages.error()));
  if (*pages < 1) return std::nullopt;
  return finish_open(std::move(*conn), options);
}

StoreResult<Connection> snapshot_path(const OpenTarget& target) {
  const auto& snapshot = target.snapshot;
  if (!snapshot->check()) return fail(StoreErrorKind::invalid_selection);
  auto conn = Connection::open(snapshot->path().string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(StoreErrorKind::invalid_selection);  // engine detail dropped on purpose
  if (!register_owned_snapshot_lifetime(conn->handle(), std::static_pointer_cast<void>(snapshot))) {
    return fail(StoreErrorKind::invalid_selection);
  }
  if (auto s = conn->set_busy_timeout_ms(kBusyTimeoutMs); !s) return fail(s.error());
  if (auto s = apply_key(*conn, target.key.key_text.view()); !s) return fail(s.error());
  if (auto s = conn->exec("PRAGMA temp_store = MEMORY;"); !s) return fail(s.error());
  if (auto s = run_key_proof(*conn); !s) return fail(key_proof_error(s.error()));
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

bool is_valid_key_text(std::string_view text) {
  return !text.empty() && text.find('\0') == std::string_view::npos &&
         text.size() <= static_cast<std::size_t>(INT32_MAX);
}

StoreError key_proof_error(StoreError engine_error) {
  if (!engine_error.source || engine_error.source->type != ErrorSource::Type::engine) return engine_error;
  switch (engine_error.source->primary_code) {
    case SQLITE_NOTADB:
      engine_error.kind = StoreErrorKind::database_key_error;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      engine_error.kind = StoreErrorKind::busy;
      break;
    case SQLITE_FULL:
      engine_error.kind = StoreErrorKind::insufficient_disk_space;
      break;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      engine_error.kind = StoreErrorKind::io_error;
      break;
    default:
      break;  // the engine's own conversion stands
  }
  return engine_error;
}

StoreResult<Connection> open_keyed_connection(const std::filesystem::path& path, KeyRecord& key,
                                              const KeyedOpenOptions& options) {
  // Checked before any file is touched, so bad input leaves files as they were.
  if (!is_valid_key_text(key.key_text.view())) return fail(key_error());
  if (!is_raw_key_text(key.key_text.view())) {
    if (auto salt = read_file_salt(path)) {
      if (auto result = derived_key_path(path, key, options, *salt)) return std::move(*result);
    }
  }
  return configured_key_path(path, key, options);
}

StoreResult<Connection> open_encrypted_connection(const OpenTarget& target) {
  if (!is_valid_key_text(target.key.key_text.view())) return fail(key_error());
  if (target.snapshot) return snapshot_path(target);
  const bool read_only = target.read_only;
  KeyedOpenOptions options;
  options.flags = read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  options.busy_timeout_ms = kBusyTimeoutMs;
  options.profile = [read_only](Connection& conn) { return apply_profile(conn, read_only); };
  return open_keyed_connection(target.path, target.key, options);
}

}  // namespace velk::graph
