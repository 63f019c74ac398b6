#include "apps/desktop/src/setup/workspace_key.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include <openssl/rand.h>
#include <unicode/utf8.h>

namespace velk::desktop {
namespace {

using graph::StoreError;
using graph::StoreErrorKind;

bool is_utf8_text(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(data, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// Engine primary codes whose failures are the machine's: permission (3),
// busy (5), locked (6), out of memory (7), read-only (8), input/output (10),
// disk full (13), cannot open (14).
bool is_environment_engine_code(int primary) {
  switch (primary) {
    case 3: case 5: case 6: case 7: case 8: case 10: case 13: case 14:
      return true;
    default:
      return false;
  }
}

// Absent and empty files make a new key; any other metadata failure is the
// machine's and must not lead to a second key for an existing workspace.
enum class DatabaseState { absent_or_empty, has_content, unreadable };

DatabaseState database_state(const std::filesystem::path& database, int& error_number) {
  struct stat info {};
  if (::stat(database.c_str(), &info) != 0) {
    error_number = errno;
    return error_number == ENOENT ? DatabaseState::absent_or_empty : DatabaseState::unreadable;
  }
  return info.st_size > 0 ? DatabaseState::has_content : DatabaseState::absent_or_empty;
}

}  // namespace

std::string workspace_key_service(std::string_view bundle_identifier) {
  return std::string(bundle_identifier) + ".workspace.release";
}

OpenFailure OpenFailure::from_keychain(native::KeychainErrorKind kind) {
  return OpenFailure{StoreError::make(StoreErrorKind::database_key_error), kind};
}

bool is_environment_failure(const OpenFailure& failure) {
  if (failure.keychain) return *failure.keychain != native::KeychainErrorKind::keychain_corrupt;
  const StoreError& error = failure.error;
  switch (error.kind) {
    case StoreErrorKind::busy:
    case StoreErrorKind::import_busy:
    case StoreErrorKind::io_error:
    case StoreErrorKind::insufficient_disk_space:
      return true;
    default:
      break;
  }
  return error.source && error.source->type == graph::ErrorSource::Type::engine &&
         is_environment_engine_code(error.source->primary_code & 0xff);
}

OpenFailureCodes open_failure_codes(const OpenFailure& failure) {
  const bool key_kind = failure.error.kind == StoreErrorKind::database_key_error;
  OpenFailureCodes codes{key_kind ? "database_key_error" : "workspace_open_error",
                         key_kind ? "startup.database_key_error.message" : "startup.workspace_open_error.message",
                         "workspace_open_failed"};
  if (failure.keychain == native::KeychainErrorKind::entitlement_missing) {
    codes.code = "keychain_entitlement_missing";
  } else if (is_environment_failure(failure)) {
    codes.code = "workspace_open_environment_failed";
  } else {
    switch (failure.error.kind) {
      case StoreErrorKind::database_key_error: codes.code = "workspace_open_key_failed"; break;
      case StoreErrorKind::schema_error: codes.code = "workspace_open_schema_failed"; break;
      case StoreErrorKind::workspace_migration_failed: codes.code = "workspace_open_migration_failed"; break;
      case StoreErrorKind::workspace_schema_mismatch: codes.code = "workspace_open_schema_mismatch"; break;
      default: break;
    }
  }
  return codes;
}

graph::SecretString new_workspace_key_text() {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
  // Version 4 and the RFC variant in each of the two UUIDs.
  for (std::size_t base : {std::size_t{0}, std::size_t{16}}) {
    bytes[base + 6] = static_cast<unsigned char>((bytes[base + 6] & 0x0f) | 0x40);
    bytes[base + 8] = static_cast<unsigned char>((bytes[base + 8] & 0x3f) | 0x80);
  }
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0f]);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return graph::SecretString(std::move(text));
}

std::expected<std::shared_ptr<graph::KeyRecord>, OpenFailure> read_workspace_key(native::SecretStore& keychain,
                                                                                   std::string_view service) {
  std::shared_ptr<graph::KeyRecord> record;
  const auto found = keychain.get_secret(service, kWorkspaceKeyAccount);
  if (!found) return std::unexpected(OpenFailure::from_keychain(found.error()));
  if (*found) {
    const std::string_view secret = (*found)->view();
    if (!is_utf8_text(secret)) {
      return std::unexpected(OpenFailure::from_keychain(native::KeychainErrorKind::keychain_corrupt));
    }
    if (secret.size() >= kMinimumWorkspaceKeyBytes) {
      record = std::make_shared<graph::KeyRecord>(graph::SecretString(std::string(secret)));
    }
  }
  if (*found && !record) return std::unexpected(OpenFailure::from_store(StoreError::make(StoreErrorKind::database_key_error)));
  return record;
}

std::expected<std::shared_ptr<graph::KeyRecord>, OpenFailure> read_or_make_workspace_key(
    native::SecretStore& keychain, std::string_view service, const std::filesystem::path& database) {
  auto stored = read_workspace_key(keychain, service);
  if (!stored || *stored) return stored;
  int error_number = 0;
  switch (database_state(database, error_number)) {
    case DatabaseState::has_content:
      return std::unexpected(OpenFailure::from_store(StoreError::make(StoreErrorKind::database_key_error)));
    case DatabaseState::unreadable:
      return std::unexpected(OpenFailure::from_store(StoreError::io(error_number, "workspace database metadata")));
    case DatabaseState::absent_or_empty:
      break;
  }
  graph::SecretString text = new_workspace_key_text();
  if (text.empty()) return std::unexpected(OpenFailure::from_store(StoreError::make(StoreErrorKind::io_error)));
  if (auto written = keychain.set_secret(service, kWorkspaceKeyAccount, text.view()); !written) {
    text.wipe();
    return std::unexpected(OpenFailure::from_keychain(written.error()));
  }
  return std::make_shared<graph::KeyRecord>(std::move(text));
}

}  // namespace velk::desktop
