#pragma once
// Opening one keyed engine connection on a workspace file with the fixed
// connection profile every query of the system assumes.
#include <filesystem>
#include <memory>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/key_material.h"
#include "velk-graph/src/storage/owned_snapshot.h"

namespace velk::graph {

inline constexpr int kBusyTimeoutMs = 10000;
inline constexpr std::int64_t kJournalSizeLimit = 268435456;

struct OpenTarget {
  const std::filesystem::path& path;
  KeyRecord& key;
  const std::shared_ptr<OwnedSnapshot>& snapshot;  // may be null
  bool read_only = false;
};

// Opens, keys, proves the key and applies the connection profile.
// A new file is keyed by the engine from the configured text (it picks the
// salt); an existing encrypted file is keyed with the raw key derived once per
// salt. Errors never carry key material.
StoreResult<Connection> open_encrypted_connection(const OpenTarget& target);

// Reads the first 16 bytes of `path`: the salt of an encrypted file. Nothing
// when the file is missing, short, or a plaintext database.
std::optional<Salt> read_file_salt(const std::filesystem::path& path);

}  // namespace velk::graph
