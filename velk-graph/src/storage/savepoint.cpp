#include "velk-graph/src/storage/savepoint.h"

#include <cassert>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph {
namespace {

bool is_savepoint_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name.front())) return false;
  for (const char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

}  // namespace

StoreResult<Savepoint> Savepoint::begin(Connection& connection, std::string_view name) {
  assert(is_savepoint_name(name));
  if (!is_savepoint_name(name)) std::abort();
  if (auto s = connection.exec("SAVEPOINT " + std::string(name)); !s) return fail(s.error());
  return Savepoint(connection, std::string(name));
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
  if (connection_ != nullptr) (void)rollback();
}

StoreStatus Savepoint::release() {
  if (connection_ == nullptr) return {};
  Connection* connection = std::exchange(connection_, nullptr);
  return connection->exec("RELEASE " + name_);
}

StoreStatus Savepoint::rollback() {
  if (connection_ == nullptr) return {};
  Connection* connection = std::exchange(connection_, nullptr);
  if (auto s = connection->exec("ROLLBACK TO " + name_); !s) return s;
  return connection->exec("RELEASE " + name_);
}

}  // namespace velk::graph
