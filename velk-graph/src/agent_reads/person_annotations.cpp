#include "velk-graph/src/agent_reads/person_annotations.h"

#include "velk-graph/src/person/person_records.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

StoreResult<std::optional<nlohmann::json>> person_annotations_by_ref(const Store& store, std::string_view person_ref,
                                                                    const PersonAnnotationServices& services) {
  if (!services.load_person_annotations || !services.shape_annotation_view) {
    return fail(StoreErrorKind::internal_error);
  }
  nlohmann::json annotations;
  {
    // The connection goes back to the pool before the view is shaped, which
    // may take one of its own.
    auto connection = store.connection();
    if (!connection) return fail(connection.error());
    auto person = resolve_person_ref(**connection, person_ref);
    if (!person) return fail(person.error());
    if (!*person) return std::optional<nlohmann::json>();
    auto loaded = services.load_person_annotations(**connection, (*person)->id);
    if (!loaded) return fail(loaded.error());
    annotations = std::move(*loaded);
  }
  auto view = services.shape_annotation_view(store, annotations);
  if (!view) return fail(view.error());
  return std::optional<nlohmann::json>(std::move(*view));
}

}  // namespace velk::graph
