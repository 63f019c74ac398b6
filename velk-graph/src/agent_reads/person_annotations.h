#pragma once
// The owner's annotations of one referenced person, as the ask-agent
// commands return them. The annotation record and its view belong to the
// owner-annotation store; this read resolves the reference and hands over.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/store_error.h"

namespace velk::graph {

class Connection;
class Store;

struct PersonAnnotationServices {
  // The owner's annotations of the person (public id, notes with revisions,
  // owner state, ratings, tags, model observations), on the read's
  // connection.
  std::function<StoreResult<nlohmann::json>(Connection&, std::int64_t person_id)> load_person_annotations;
  // The annotation view the ask-agent commands return.
  std::function<StoreResult<nlohmann::json>(const Store&, const nlohmann::json& annotations)> shape_annotation_view;
};

// Absent when the reference names no active person (merged persons are
// followed to the person they were merged into). Resolution, load and
// shaping errors pass through; a missing service is "internal_error".
StoreResult<std::optional<nlohmann::json>> person_annotations_by_ref(const Store& store, std::string_view person_ref,
                                                                    const PersonAnnotationServices& services);

}  // namespace velk::graph
