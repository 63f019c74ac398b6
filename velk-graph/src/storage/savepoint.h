#pragma once
// A named savepoint inside the caller's transaction. Operations that run in
// their caller's transaction never roll it back themselves; a caller that
// wants to go on after one of them refused (a held-back merge among many)
// wraps the call in a savepoint: `release` keeps the work, and a savepoint
// dropped without `release` rolls back to where it began and is released, so
// the refused call leaves nothing behind while the transaction stays open.
#include <string>
#include <string_view>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;

class Savepoint {
 public:
  // Opens the savepoint. The name is code, not input: 1 to 64 bytes of ASCII
  // letters, digits and "_", starting with a letter; anything else aborts.
  static StoreResult<Savepoint> begin(Connection& connection, std::string_view name);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Keeps everything done since `begin` as part of the enclosing transaction.
  StoreStatus release();
  // Undoes everything done since `begin` and ends the savepoint.
  StoreStatus rollback();

 private:
  Savepoint(Connection& connection, std::string name) : connection_(&connection), name_(std::move(name)) {}
  Connection* connection_ = nullptr;
  std::string name_;
};

}  // namespace velk::graph
