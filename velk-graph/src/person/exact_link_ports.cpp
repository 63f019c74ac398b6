#include "velk-graph/src/person/exact_link_ports.h"

#include <atomic>

namespace velk::graph {
namespace {

std::atomic<ExactIdentifierLink> email_link{nullptr};
std::atomic<ExactIdentifierLink> owner_identifier_link{nullptr};

StoreResult<std::int64_t> run_link(const std::atomic<ExactIdentifierLink>& installed, Connection& connection,
                                   std::int64_t person_id) {
  const auto link = installed.load();
  if (link == nullptr) return std::int64_t{0};
  return link(connection, person_id);
}

}  // namespace

void set_exact_email_link(ExactIdentifierLink link) { email_link.store(link); }
void set_owner_exact_identifier_link(ExactIdentifierLink link) { owner_identifier_link.store(link); }

StoreResult<std::int64_t> link_exact_email_identifiers(Connection& connection, std::int64_t person_id) {
  return run_link(email_link, connection, person_id);
}

StoreResult<std::int64_t> link_owner_exact_identifiers(Connection& connection, std::int64_t person_id) {
  return run_link(owner_identifier_link, connection, person_id);
}

}  // namespace velk::graph
