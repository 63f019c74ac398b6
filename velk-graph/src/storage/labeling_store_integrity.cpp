#include "velk-graph/src/storage/labeling_store_integrity.h"

#include <array>
#include <string_view>

namespace velk::graph {
namespace {

// Each query answers 1 when some row breaks the labeling design.
constexpr std::array<std::string_view, 4> kViolations = {
    // A slot's card must be a manual contact card.
    "SELECT EXISTS(SELECT 1 FROM labeling_selected_slot s WHERE s.card_identity_id IS NOT NULL AND NOT EXISTS("
    "SELECT 1 FROM source_identity i JOIN source_account a ON a.id=i.account_id "
    "WHERE i.id=s.card_identity_id AND a.platform='manual' AND i.is_owner=0))",
    // An exposure that names a slot must match it.
    "SELECT EXISTS(SELECT 1 FROM labeling_exposure e WHERE e.selected_slot_id IS NOT NULL AND NOT EXISTS("
    "SELECT 1 FROM labeling_selected_slot s WHERE s.id=e.selected_slot_id AND s.card_identity_id=e.card_identity_id "
    "AND s.session_id=e.session_id AND s.stratum=e.stratum AND s.cell=e.cell "
    "AND s.inclusion_probability=e.inclusion_probability AND s.selected_at<=e.shown_at "
    "AND s.design_version=e.queue_version))",
    // Answers given through an exposure come from labeling, for the exposure's
    // card, after it was shown.
    "SELECT EXISTS(SELECT 1 FROM owner_label_event v WHERE v.labeling_exposure_id IS NOT NULL AND "
    "(v.origin IS NOT 'labeling' OR NOT EXISTS(SELECT 1 FROM labeling_exposure e WHERE e.id=v.labeling_exposure_id "
    "AND e.card_identity_id=v.card_identity_id AND e.shown_at<=v.created_at)))",
    "SELECT EXISTS(SELECT 1 FROM owner_rating_event v WHERE v.labeling_exposure_id IS NOT NULL AND "
    "(v.origin IS NOT 'labeling' OR NOT EXISTS(SELECT 1 FROM labeling_exposure e WHERE e.id=v.labeling_exposure_id "
    "AND e.card_identity_id=v.card_identity_id AND e.shown_at<=v.created_at)))",
};

}  // namespace

StoreStatus check_labeling_store_integrity(Connection& connection) {
  auto present = connection.query_bool(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='labeling_selected_slot')");
  if (!present) return fail(present.error());
  if (!*present) return {};

  auto slots = connection.query_int64("SELECT COUNT(*) FROM labeling_selected_slot");
  if (!slots) return fail(slots.error());
  if (*slots > kLabelingSlotLimit) return fail(StoreErrorKind::invalid_selection);

  for (auto sql : kViolations) {
    auto broken = connection.query_bool(sql);
    if (!broken) return fail(broken.error());
    if (*broken) return fail(StoreErrorKind::invalid_selection);
  }
  return {};
}

}  // namespace velk::graph
