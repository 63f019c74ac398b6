// Schema text is a file format: later steps find and replace fragments of the
// stored CREATE texts, so change these only together with a migration.
#include "velk-graph/src/storage/migration/contact_projection_membership.h"

#include "velk-graph/src/storage/migration/schema_probes.h"

namespace velk::graph::schema {

const std::string_view kContactProjectionRevisionMembershipColumn =
    "ALTER TABLE contact_projection_revision ADD COLUMN membership_revision INTEGER NOT NULL DEFAULT 0";

const std::string_view kContactProjectionStateMembershipColumn =
    "ALTER TABLE contact_projection_state ADD COLUMN membership_revision INTEGER";

const std::string_view kContactProjectionMembershipTriggers = R"SQL(DROP TRIGGER IF EXISTS contact_projection_membership_link;
CREATE TRIGGER contact_projection_membership_link AFTER UPDATE OF valid_to ON person_identity_link WHEN OLD.valid_to IS NULL AND NEW.valid_to IS NOT NULL
BEGIN
  UPDATE contact_projection_revision SET membership_revision = membership_revision + 1 WHERE id = 'default';
END;
DROP TRIGGER IF EXISTS contact_projection_membership_person;
CREATE TRIGGER contact_projection_membership_person AFTER UPDATE OF status, kind ON person WHEN NEW.status IS NOT OLD.status OR NEW.kind IS NOT OLD.kind
BEGIN
  UPDATE contact_projection_revision SET membership_revision = membership_revision + 1 WHERE id = 'default';
END;
)SQL";

// A state that is stale in any respect keeps NULL: the projection's owner
// rebuilds it and records the membership revision it was built against.
const std::string_view kContactProjectionStateMembershipFill =
    "UPDATE contact_projection_state SET membership_revision = "
    "(SELECT membership_revision FROM contact_projection_revision WHERE id = 'default') "
    "WHERE id = 'default' AND membership_revision IS NULL AND algorithm_version = ?1 "
    "AND revision = (SELECT revision FROM contact_projection_revision WHERE id = 'default') "
    "AND row_count = (SELECT COUNT(*) FROM contact_projection)";

namespace {

StoreStatus add_column_when_missing(Connection& connection, std::string_view table, std::string_view column,
                                    std::string_view alter) {
  auto present = table_has_column(connection, table, column);
  if (!present) return fail(present.error());
  if (*present) return {};
  return connection.exec(alter);
}

}  // namespace

StoreStatus ensure_contact_projection_membership(Connection& connection) {
  if (auto s = add_column_when_missing(connection, "contact_projection_revision", "membership_revision",
                                       kContactProjectionRevisionMembershipColumn);
      !s) {
    return s;
  }
  if (auto s = add_column_when_missing(connection, "contact_projection_state", "membership_revision",
                                       kContactProjectionStateMembershipColumn);
      !s) {
    return s;
  }
  // Dropped and made again only when they differ: a schema change at every
  // opening would make every other connection of the file parse the whole
  // schema again and leave pages to fold back at close.
  auto standing = triggers_stand_as_written(connection, kContactProjectionMembershipTriggers);
  if (!standing) return fail(standing.error());
  if (!*standing) {
    if (auto s = connection.exec(kContactProjectionMembershipTriggers); !s) return s;
  }
  return connection.execute(kContactProjectionStateMembershipFill, kContactProjectionAlgorithmVersion);
}

}  // namespace velk::graph::schema
