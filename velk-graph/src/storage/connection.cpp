#include "velk-graph/src/storage/connection.h"

#include <sqlite3.h>

#include <string>
#include <unordered_map>

namespace velk::graph {

// ---- Statement ----

Statement::~Statement() { release(); }

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), in_use_(other.in_use_) {
  other.stmt_ = nullptr;
  other.in_use_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = other.stmt_;
    in_use_ = other.in_use_;
    other.stmt_ = nullptr;
    other.in_use_ = nullptr;
  }
  return *this;
}

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (in_use_ != nullptr) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *in_use_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  in_use_ = nullptr;
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

StoreError Statement::last_error() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  return StoreError::from_engine(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

StoreStatus Statement::parameter_count_mismatch() const {
  return fail(StoreError::from_engine(SQLITE_RANGE, "bound value count differs from the statement's parameters"));
}

static StoreStatus bind_result(const Statement& s, int rc, sqlite3_stmt* stmt) {
  (void)s;
  if (rc == SQLITE_OK) return {};
  sqlite3* db = sqlite3_db_handle(stmt);
  return fail(StoreError::from_engine(sqlite3_extended_errcode(db), sqlite3_errmsg(db)));
}

StoreStatus Statement::bind_null(int index) { return bind_result(*this, sqlite3_bind_null(stmt_, index), stmt_); }
StoreStatus Statement::bind_int64(int index, std::int64_t value) {
  return bind_result(*this, sqlite3_bind_int64(stmt_, index, value), stmt_);
}
StoreStatus Statement::bind_double(int index, double value) {
  return bind_result(*this, sqlite3_bind_double(stmt_, index, value), stmt_);
}
StoreStatus Statement::bind_text(int index, std::string_view value) {
  return bind_result(*this,
                     sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                     stmt_);
}
StoreStatus Statement::bind_blob(int index, BlobView value) {
  // A zero-length blob must still bind as a blob, not as NULL.
  static const std::uint8_t kEmpty = 0;
  const void* data = value.empty() ? &kEmpty : value.data();
  return bind_result(*this, sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT), stmt_);
}

StoreResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // sqlite3_step returns the extended code with extended result codes on.
  sqlite3* db = sqlite3_db_handle(stmt_);
  auto error = StoreError::from_engine(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  sqlite3_reset(stmt_);
  return fail(std::move(error));
}

StoreStatus Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) return {};
  }
}

StoreStatus Statement::reset() {
  sqlite3_reset(stmt_);
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }
bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }
double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::optional<std::string> Statement::column_text(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  if (text == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

std::string Statement::column_text_or_empty(int index) const { return column_text(index).value_or(std::string()); }

std::vector<std::uint8_t> Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  if (data == nullptr) return {};
  return {data, data + size};
}

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

// ---- Connection ----

struct Connection::Cache {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  std::unordered_map<std::string, Entry> entries;
};

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<Cache>()) {
  sqlite3_extended_result_codes(db_, 1);
}

Connection::Connection() = default;

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
  other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
  }
  return *this;
}

Connection Connection::adopt(sqlite3* db) { return Connection(db); }

StoreResult<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(StoreError::from_engine(extended, std::move(message)));
  }
  return Connection(db);
}

void Connection::close() {
  if (db_ == nullptr) return;
  if (cache_) {
    for (auto& [sql, entry] : cache_->entries) sqlite3_finalize(entry.stmt);
    cache_->entries.clear();
  }
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

StoreError Connection::last_error() const {
  return StoreError::from_engine(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

std::unexpected<StoreError> Connection::no_row() {
  return fail(StoreError::from_engine(SQLITE_DONE, "query returned no row"));
}

StoreStatus Connection::exec(std::string_view batch) {
  std::string text(batch);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string what = message ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(StoreError::from_engine(sqlite3_extended_errcode(db_), std::move(what)));
}

StoreResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(last_error());
  if (stmt == nullptr) return fail(StoreError::from_engine(SQLITE_MISUSE, "empty statement"));
  return Statement(stmt, nullptr);
}

StoreResult<Statement> Connection::cached(std::string_view sql) {
  auto [it, inserted] = cache_->entries.try_emplace(std::string(sql));
  auto& entry = it->second;
  if (!inserted && entry.in_use) return prepare(sql);  // nested use of the same text
  if (entry.stmt == nullptr) {
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &entry.stmt, nullptr);
    if (rc != SQLITE_OK || entry.stmt == nullptr) {
      auto error = rc != SQLITE_OK ? last_error() : StoreError::from_engine(SQLITE_MISUSE, "empty statement");
      cache_->entries.erase(it);
      return fail(std::move(error));
    }
  }
  entry.in_use = true;
  return Statement(entry.stmt, &entry.in_use);
}

void Connection::flush_statement_cache() {
  if (!cache_) return;
  for (auto it = cache_->entries.begin(); it != cache_->entries.end();) {
    if (it->second.in_use) {
      ++it;
      continue;
    }
    sqlite3_finalize(it->second.stmt);
    it = cache_->entries.erase(it);
  }
}

std::size_t Connection::cached_statement_count() const { return cache_ ? cache_->entries.size() : 0; }

bool Connection::has_running_statement() const {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db_, nullptr); s != nullptr; s = sqlite3_next_stmt(db_, s)) {
    if (sqlite3_stmt_busy(s)) return true;
  }
  return false;
}

bool Connection::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

StoreStatus Connection::set_busy_timeout_ms(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(last_error());
  return {};
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }
std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace velk::graph
