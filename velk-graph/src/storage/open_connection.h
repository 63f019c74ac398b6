#pragma once
// Opening one keyed engine connection on a workspace file with the fixed
// connection profile every query of the system assumes, and the one keyed
// open of a database file that every other copy, check and snapshot uses.
#include <filesystem>
#include <functional>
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

// How `open_keyed_connection` opens a file.
struct KeyedOpenOptions {
  // The engine's open flags. The raw-key attempt drops the create flag: only
  // the configured key text may key a new file (the engine picks its salt).
  int flags = 0;
  // Set before the key proof, so a lock another connection holds briefly is
  // waited for instead of failing the proof at once.
  int busy_timeout_ms = kBusyTimeoutMs;
  // Applied once the key is proven; its failure is the result.
  std::function<StoreStatus(Connection&)> profile;
};

// The one keyed open of a database file: with the raw key derived once per
// file salt (shared through the key record's cache) when the key text is a
// passphrase and the file carries a salt, else with the key text as
// configured. A cached raw key the file refuses is dropped and the
// configured text tried. An empty key text, one with a zero byte or one the
// engine refuses: "database_key_error". Opening failures are the engine's
// ("busy" or "database_error"); key-proof failures as `key_proof_error`.
StoreResult<Connection> open_keyed_connection(const std::filesystem::path& path, KeyRecord& key,
                                              const KeyedOpenOptions& options);

// What a failed key proof means. Only the engine's "not a database" after
// keying is a wrong key ("database_key_error"); a busy or locked file is
// "busy"; a full disk "insufficient_disk_space"; permission, read-only, I/O
// and cannot-open failures "io_error"; anything else the engine's own
// conversion ("database_error", "busy" for the busy-snapshot code). The
// engine error stays as the source.
StoreError key_proof_error(StoreError engine_error);

// A key text the engine can take: 1 to 2,147,483,647 bytes without a zero
// byte. Anything else is refused ("database_key_error") before a file is
// touched.
bool is_valid_key_text(std::string_view text);

// Reads the first 16 bytes of `path`: the salt of an encrypted file. Nothing
// when the file is missing, short, or a plaintext database.
std::optional<Salt> read_file_salt(const std::filesystem::path& path);

}  // namespace velk::graph
