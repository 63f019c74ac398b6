#pragma once
// The base schema text: the first piece of every schema creation. Six
// families, run in this order as one text.
#include <string_view>

#include "velk-graph/src/storage/connection.h"

namespace velk::graph::schema {

// Artifacts, accounts, persons, identities and merges.
extern const std::string_view kBaseIdentityCore;
// Chats, messages and interaction aggregates.
extern const std::string_view kBaseConversations;
// Embeddings, projects, goals and strategy.
extern const std::string_view kBasePlanning;
// Profiles, relationships and derived layers.
extern const std::string_view kBaseProfilesDerived;
// Settings, AI budget, tokens and access policy.
extern const std::string_view kBaseSettingsBudget;
// Live client state.
extern const std::string_view kBaseLiveClient;

// Runs the six families in order inside the caller's transaction.
StoreStatus run_base_schema(Connection& connection);

}  // namespace velk::graph::schema
