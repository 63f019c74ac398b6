#include "velk-graph/src/storage/migration/base_schema.h"

#include <array>

namespace velk::graph::schema {

StoreStatus run_base_schema(Connection& connection) {
  const std::array<std::string_view, 6> families = {kBaseIdentityCore,    kBaseConversations,  kBasePlanning,
                                                    kBaseProfilesDerived, kBaseSettingsBudget, kBaseLiveClient};
  for (auto text : families) {
    if (auto s = connection.exec(text); !s) return s;
  }
  return {};
}

}  // namespace velk::graph::schema
