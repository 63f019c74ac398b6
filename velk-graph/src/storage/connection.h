#pragma once
// A thin RAII layer over the engine's C interface: one `Connection` owns one
// engine connection with its prepared-statement cache; a `Statement` binds
// typed values and reads typed columns. Every outside value is bound, never
// spliced into SQL text.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velk-graph/src/storage/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velk::graph {

using BlobView = std::span<const std::uint8_t>;

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* handle() const { return stmt_; }
  int parameter_count() const;

  StoreStatus bind_null(int index);
  StoreStatus bind_int64(int index, std::int64_t value);
  StoreStatus bind_double(int index, double value);
  StoreStatus bind_text(int index, std::string_view value);
  StoreStatus bind_blob(int index, BlobView value);

  // Binds values to ?1..?n; the count must equal the statement's parameter
  // count (a mismatch is "database_error", as an engine range error would be).
  template <class... Args>
  StoreStatus bind_all(const Args&... args) {
    if (static_cast<int>(sizeof...(Args)) != parameter_count()) return parameter_count_mismatch();
    int index = 0;
    StoreStatus status;
    ((status ? (status = bind_value(++index, args), void()) : void()), ...);
    return status;
  }

  // One step: true when a row is ready, false when the statement is done.
  StoreResult<bool> step();
  // Steps until done, ignoring rows.
  StoreStatus run();
  StoreStatus reset();

  int column_count() const;
  int column_type(int index) const;  // engine storage class (1 int, 2 real, 3 text, 4 blob, 5 null)
  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::optional<std::string> column_text(int index) const;  // NULL gives nothing
  std::string column_text_or_empty(int index) const;
  std::vector<std::uint8_t> column_blob(int index) const;
  std::string column_name(int index) const;

  template <class T>
  StoreStatus bind_value(int index, const T& value) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t>) {
      return bind_null(index);
    } else if constexpr (std::is_same_v<U, bool>) {
      return bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<U>) {
      return bind_int64(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<U>) {
      return bind_double(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      return bind_text(index, std::string_view(value));
    } else if constexpr (std::is_convertible_v<const U&, BlobView>) {
      return bind_blob(index, BlobView(value));
    } else {
      // std::optional<X>
      if (!value) return bind_null(index);
      return bind_value(index, *value);
    }
  }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, bool* in_use) : stmt_(stmt), in_use_(in_use) {}
  void release();
  StoreStatus parameter_count_mismatch() const;
  StoreError last_error() const;

  sqlite3_stmt* stmt_ = nullptr;
  bool* in_use_ = nullptr;  // set when borrowed from a connection's cache
};

class Connection {
 public:
  Connection();
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens `path` with the engine's open flags. On failure the engine's error
  // comes back converted (extended code kept in the source).
  static StoreResult<Connection> open(const std::string& path, int flags);
  // Takes ownership of an engine handle opened elsewhere.
  static Connection adopt(sqlite3* db);

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  void close();

  // Runs a batch of statements (no bound values).
  StoreStatus exec(std::string_view batch);
  // A statement of its own, finalized when dropped.
  StoreResult<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache; reset and unbound when dropped.
  StoreResult<Statement> cached(std::string_view sql);
  void flush_statement_cache();
  std::size_t cached_statement_count() const;
  // True while any statement of this connection is mid-step.
  bool has_running_statement() const;
  bool autocommit() const;
  StoreStatus set_busy_timeout_ms(int milliseconds);
  // The store error of the engine's most recent failure on this connection.
  StoreError last_error() const;

  // The statement stepped onto its first row. No row is "database_error".
  template <class... Args>
  StoreResult<Statement> query_row(std::string_view sql, const Args&... args) {
    auto stmt = cached(sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return fail(b.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return no_row();
    return std::move(*stmt);
  }
  // One row, column 0, as an integer. No row is "database_error".
  template <class... Args>
  StoreResult<std::int64_t> query_int64(std::string_view sql, const Args&... args) {
    auto stmt = query_row(sql, args...);
    if (!stmt) return fail(stmt.error());
    return stmt->column_int64(0);
  }
  template <class... Args>
  StoreResult<bool> query_bool(std::string_view sql, const Args&... args) {
    auto v = query_int64(sql, args...);
    if (!v) return fail(v.error());
    return *v != 0;
  }
  // One row, column 0, as optional text (NULL gives nothing). No row is "database_error".
  template <class... Args>
  StoreResult<std::optional<std::string>> query_text(std::string_view sql, const Args&... args) {
    auto stmt = query_row(sql, args...);
    if (!stmt) return fail(stmt.error());
    return stmt->column_text(0);
  }
  // Runs one statement with bound values to completion.
  template <class... Args>
  StoreStatus execute(std::string_view sql, const Args&... args) {
    auto stmt = cached(sql);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind_all(args...); !b) return b;
    return stmt->run();
  }
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;

 private:
  struct Cache;
  explicit Connection(sqlite3* db);
  static std::unexpected<StoreError> no_row();

  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
};

// Quotes an SQL identifier: wrapped in double quotes, embedded quotes doubled.
std::string quote_identifier(std::string_view name);

}  // namespace velk::graph
