#include "velk-graph/src/person/manual_contact.h"

#include <array>
#include <atomic>
#include <memory>
#include <span>

#include "velk-graph/src/identity/attribute_observation.h"
#include "velk-graph/src/identity/source_identity_upsert.h"
#include "velk-graph/src/layers/group_tier_layers.h"
#include "velk-graph/src/person/exact_identifier_links.h"
#include "velk-graph/src/person/exact_link_ports.h"
#include "velk-graph/src/person/manual_identifiers.h"
#include "velk-graph/src/person/merge_checks.h"
#include "velk-graph/src/person/owner_card.h"
#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/person/row_loop.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"
#include "velk-graph/src/storage/store_writer.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

struct CreatedContact {
  PersonIdentityAttributes reply;
  std::int64_t merges = 0;
};

StoreResult<CreatedContact> write_manual_contact(Connection& connection, const ContactCardRequest& request) {
  auto person = create_person(connection, "contact");
  if (!person) return fail(person.error());
  auto card = ensure_owner_hiding_card(connection, *person);
  if (!card) return fail(card.error());
  const std::array<OwnerAttributeEdit, 4> edits = {
      OwnerAttributeEdit{"display_name", request.display_name},
      OwnerAttributeEdit{"organization", request.organization},
      OwnerAttributeEdit{"job_title", request.job_title},
      OwnerAttributeEdit{"headline", request.headline},
  };
  if (auto s = apply_owner_card_attribute_edits(connection, *card, edits); !s) return fail(s.error());
  if (auto s = add_manual_identifiers(connection, *card, request.identifiers); !s) return fail(s.error());
  CreatedContact created;
  for (const auto link : {&link_exact_email_identifiers, &link_exact_twitter_user_ids, &link_exact_facebook_user_ids,
                          &link_owner_exact_identifiers}) {
    auto merges = link(connection, *person);
    if (!merges) return fail(merges.error());
    created.merges += *merges;
  }
  if (auto s = reset_person_after_identity_move(connection, *person); !s) return fail(s.error());
  if (auto s = bump_source_change_seq(connection); !s) return fail(s.error());
  auto reply = load_person_identity_attributes(connection, *person);
  if (!reply) return fail(reply.error());
  created.reply = std::move(*reply);
  return created;
}

// The layers only lag behind when this fails; they are rebuilt at the next
// open, so the failure is not the owner's concern.
void rebuild_layers_after_links(const Store& store) {
  auto guard = lock_store_writer(store);
  if (!guard) return;
  const CancellationToken run = std::make_shared<std::atomic<bool>>(false);
  (void)rebuild_group_tier_layers(store, unix_now_secs(), std::span<const CancellationToken>(&run, 1));
}

}  // namespace

StoreResult<PersonIdentityAttributes> load_person_identity_attributes(Connection& connection,
                                                                      std::int64_t person_id) {
  auto public_id = connection.query_text("SELECT public_id FROM person WHERE id = ?1", person_id);
  if (!public_id) return fail(public_id.error());
  if (!*public_id) return fail(StoreErrorKind::person_not_found);
  PersonIdentityAttributes reply{**public_id, {}};
  if (auto s = for_each_row(
          connection,
          "SELECT identity.public_id, account.platform, observed.field, observed.value, observed.provenance "
          "FROM source_identity identity JOIN source_account account ON account.id = identity.account_id "
          "JOIN identity_attribute_observation observed ON observed.identity_id = identity.id "
          "WHERE identity.person_id = ?1 AND observed.value <> '' ORDER BY identity.id, observed.id",
          [&](const Statement& row) {
            reply.attributes.push_back(PersonIdentityAttribute{row.column_text_or_empty(0),
                                                               row.column_text_or_empty(1),
                                                               row.column_text_or_empty(2),
                                                               row.column_text_or_empty(3),
                                                               row.column_text_or_empty(4)});
          },
          person_id);
      !s) {
    return fail(s.error());
  }
  return reply;
}

std::expected<PersonIdentityAttributes, CreateContactError> create_manual_contact(const Store& store,
                                                                                 const ContactCardRequest& request) {
  if (auto fault = validate_contact_card(request)) {
    if (fault->code == ContactCardErrorCode::identifier_limit) {
      return std::unexpected(CreateContactError{StoreError::make(StoreErrorKind::record_limit), std::nullopt});
    }
    StoreError error{StoreErrorKind::invalid_selection,
                     ErrorSource{ErrorSource::Type::detail, 0, 0, std::string(contact_card_error_text(fault->code)),
                                 "ContactCardError"}};
    return std::unexpected(CreateContactError{std::move(error), *fault});
  }
  auto created = store_write(store, WriteOptions{},
                             [&](Connection& connection) { return write_manual_contact(connection, request); });
  if (!created) return std::unexpected(CreateContactError{created.error(), std::nullopt});
  if (created->merges > 0) rebuild_layers_after_links(store);
  return std::move(created->reply);
}

}  // namespace velk::graph
