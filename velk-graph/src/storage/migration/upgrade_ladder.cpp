#include "velk-graph/src/storage/migration/upgrade_ladder.h"

#include <openssl/evp.h>

#include <memory>
#include <mutex>
#include <set>

#include "velk-graph/src/storage/keychain_error.h"
#include "velk-graph/src/storage/migration/circle_draft_repair.h"
#include "velk-graph/src/storage/migration/legacy_owner_partition.h"
#include "velk-graph/src/storage/migration/retired_route_rewrite.h"
#include "velk-graph/src/storage/migration/schema_description.h"
#include "velk-graph/src/storage/migration/schema_runner.h"
#include "velk-graph/src/storage/migration/upgrade_ladder_digests.h"
#include "velk-graph/src/storage/migration/version_steps_250_254.h"
#include "velk-graph/src/storage/migration/version_steps_255_269.h"
#include "velk-graph/src/storage/migration/version_steps_271_272.h"

namespace velk::graph {
namespace {

std::string hex_of(const unsigned char* digest, unsigned int length) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

StoreError migration_failed() { return StoreError::make(StoreErrorKind::workspace_migration_failed); }

// The description line of the optional claim-run index.
std::string claim_run_index_line() {
  return "[\"index\",\"intelligence_claim_run\",\"intelligence_claim\",\"" +
         normalize_sql_whitespace(kClaimRunIndexSql) + "\"]\n";
}

std::size_t count_lines_equal(std::string_view text, std::string_view line, std::size_t* first) {
  std::size_t count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    auto next = end == std::string_view::npos ? text.size() : end + 1;
    if (text.substr(at, next - at) == line) {
      if (count == 0 && first) *first = at;
      ++count;
    }
    at = next;
  }
  return count;
}

struct LadderStep {
  std::int64_t from;
  UpgradeStep run;
};

// One step per version from 251 to 271. The step from 251 first withdraws the
// retired cloud routes from the rows that the schema change of 252 would
// refuse; the step from 261 replays the legacy merge history into the new
// owner-join ledger; the step from 269 binds orphaned agent drafts to their
// proposals again. Each rewrite is a function the owning stores can reuse.
const std::array<LadderStep, 21> kSteps = {{
    {251, &schema::upgrade_step_251},
    {252, &schema::step_to_253},
    {253, &schema::step_to_254},
    {254, &schema::step_to_255},
    {255, &schema::step_to_256},
    {256, &schema::step_to_257},
    {257, &schema::step_to_258},
    {258, &schema::step_to_259},
    {259, &schema::step_to_260},
    {260, &schema::step_to_261},
    {261, &schema::upgrade_step_261},
    {262, &schema::step_to_263},
    {263, &schema::step_to_264},
    {264, &schema::step_to_265},
    {265, &schema::step_to_266},
    {266, &schema::step_to_267},
    {267, &schema::step_to_268},
    {268, &schema::step_to_269},
    {269, &schema::upgrade_step_269},
    {270, &schema::step_to_271},
    {271, &schema::step_to_272},
}};

StoreStatus rollback_with(Connection& connection, StoreError error) {
  if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
  return fail(std::move(error));
}

}  // namespace

DescriptionDigests digest_description(std::string_view description) {
  DescriptionDigests out;
  out.full_sha256 = sha256_hex(description);
  out.keyless_sha256 = sha256_hex(description_without_key_sets(description).value_or(""));
  std::size_t first = 0;
  auto line = claim_run_index_line();
  out.claim_run_index_lines = static_cast<int>(count_lines_equal(description, line, &first));
  if (out.claim_run_index_lines == 1) {
    std::string without(description);
    without.erase(first, line.size());
    out.without_index_full_sha256 = sha256_hex(without);
    out.without_index_keyless_sha256 = sha256_hex(description_without_key_sets(without).value_or(""));
  }
  return out;
}

DescriptionDigests digests_of(const StoredDescription& stored) {
  return DescriptionDigests{std::string(stored.full_sha256), std::string(stored.keyless_sha256),
                            stored.claim_run_index_lines, std::string(stored.without_index_full_sha256),
                            std::string(stored.without_index_keyless_sha256)};
}

StoreResult<std::string> describe_created_schema(std::int64_t version) {
  auto reference = build_version_reference(version);
  if (!reference) return fail(reference.error());
  return describe_schema(*reference);
}

const StoredDescription* stored_description(std::int64_t version) {
  for (const auto& stored : kStoredDescriptions) {
    if (stored.version == version) return &stored;
  }
  return nullptr;
}

DescriptionMatch compare_with_stored(std::string_view live_description, const StoredDescription& stored,
                                     bool drop_claim_run_index) {
  std::string_view full = stored.full_sha256;
  std::string_view keyless = stored.keyless_sha256;
  if (drop_claim_run_index) {
    if (stored.claim_run_index_lines != 1) return DescriptionMatch::mismatch;
    full = stored.without_index_full_sha256;
    keyless = stored.without_index_keyless_sha256;
  }
  if (sha256_hex(live_description) == full) return DescriptionMatch::exact;
  auto live_keyless = description_without_key_sets(live_description);
  if (live_keyless && sha256_hex(*live_keyless) == keyless) return DescriptionMatch::key_sets_differ;
  return DescriptionMatch::mismatch;
}

UpgradeStep upgrade_step_from(std::int64_t version) {
  for (const auto& step : kSteps) {
    if (step.from == version) return step.run;
  }
  return nullptr;
}

namespace {

// Compares the live schema with the stored description of `version`.
StoreResult<DescriptionMatch> match_live(Connection& connection, const StoredDescription& stored,
                                         bool drop_claim_run_index) {
  auto live = describe_schema(connection);
  if (!live) return fail(live.error());
  return compare_with_stored(*live, stored, drop_claim_run_index);
}

}  // namespace

StoreResult<std::string> catalogue_sha256(Connection& connection) {
  auto stmt = connection.prepare(
      "SELECT type,name,tbl_name,sql FROM main.sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY type,name");
  if (!stmt) return fail(stmt.error());
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return fail(StoreError::with_detail(StoreErrorKind::internal_error, "DigestUnavailable", "SHA-256 unavailable"));
  }
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    for (int column = 0; column < 4; ++column) {
      // A NULL text and an empty one are told apart, and every field is
      // length-prefixed, so no two catalogues share the digested bytes.
      auto text = stmt->column_text(column);
      const std::string field = text ? std::to_string(text->size()) + ":" + *text : std::string("-");
      EVP_DigestUpdate(context.get(), field.data(), field.size());
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex_of(digest, length);
}

namespace {

// The catalogue digests whose description this process has already found to
// be exactly the stored current one. Describing the schema costs tens of
// milliseconds at every opening; a file whose catalogue is unchanged since it
// was last verified needs only the catalogue read.
class VerifiedCatalogues {
 public:
  bool contains(const std::string& digest) {
    std::lock_guard lock(mutex_);
    return digests_.contains(digest);
  }
  void add(std::string digest) {
    std::lock_guard lock(mutex_);
    if (digests_.size() < kMaxKept) digests_.insert(std::move(digest));
  }

 private:
  static constexpr std::size_t kMaxKept = 64;
  std::mutex mutex_;
  std::set<std::string> digests_;
};

VerifiedCatalogues& verified_current_catalogues() {
  static VerifiedCatalogues* catalogues = new VerifiedCatalogues;
  return *catalogues;
}

bool accept(DescriptionMatch match, const KeySetDriftHook& hook) {
  if (match == DescriptionMatch::key_sets_differ && hook) hook();
  return match != DescriptionMatch::mismatch;
}

}  // namespace

StoreStatus verify_starting_schema(Connection& connection, std::int64_t version, const KeySetDriftHook& hook) {
  const auto* stored = stored_description(version);
  if (!stored) return fail(migration_failed());
  auto live = describe_schema(connection);
  if (!live) return fail(live.error());
  if (accept(compare_with_stored(*live, *stored, false), hook)) return {};
  auto index = claim_run_index_state(connection);
  if (!index) return fail(index.error());
  if (*index) return fail(migration_failed());
  // A file that lacks only the optional index is accepted; the ladder
  // creates it before the first step.
  if (accept(compare_with_stored(*live, *stored, true), hook)) return {};
  return fail(migration_failed());
}

StoreStatus run_upgrade_ladder(Connection& connection, std::uint64_t& steps_applied, const KeySetDriftHook& hook) {
  if (auto s = connection.exec("PRAGMA foreign_keys = OFF"); !s) return s;
  StoreStatus result = [&]() -> StoreStatus {
    for (;;) {
      if (auto s = connection.exec("BEGIN IMMEDIATE"); !s) return rollback_with(connection, s.error());
      auto version = read_user_version(connection);
      if (!version) return rollback_with(connection, version.error());
      if (*version == kLadderTargetVersion) {
        (void)connection.exec("ROLLBACK");
        return {};
      }
      auto step = upgrade_step_from(*version);
      if (!step) return rollback_with(connection, migration_failed());
      auto index = claim_run_index_state(connection);
      if (!index) return rollback_with(connection, index.error());
      if (!*index) {
        if (auto s = connection.exec(kClaimRunIndexSql); !s) return rollback_with(connection, s.error());
      }
      if (auto s = step(connection); !s) return rollback_with(connection, s.error());
      auto violations = connection.query_int64("SELECT COUNT(*) FROM pragma_foreign_key_check");
      if (!violations) return rollback_with(connection, violations.error());
      if (*violations != 0) return rollback_with(connection, migration_failed());
      const auto* next = stored_description(*version + 1);
      if (!next) return rollback_with(connection, migration_failed());
      auto match = match_live(connection, *next, false);
      if (!match) return rollback_with(connection, match.error());
      if (!accept(*match, hook)) return rollback_with(connection, migration_failed());
      // An integer from the file plus one, never outside text.
      if (auto s = connection.exec("PRAGMA user_version = " + std::to_string(*version + 1)); !s) {
        return rollback_with(connection, s.error());
      }
      if (auto s = connection.exec("COMMIT"); !s) return rollback_with(connection, s.error());
      ++steps_applied;
    }
  }();
  if (auto s = connection.exec("PRAGMA foreign_keys = ON"); !s) return s;
  return result;
}

StoreStatus verify_target_schema(Connection& connection, const KeySetDriftHook& hook) {
  auto version = read_user_version(connection);
  if (!version) return fail(version.error());
  if (*version != kLadderTargetVersion) return {};
  const auto* stored = stored_description(kLadderTargetVersion);
  if (!stored) return fail(StoreErrorKind::workspace_schema_mismatch);
  auto catalogue = catalogue_sha256(connection);
  if (!catalogue) return fail(catalogue.error());
  // A file whose catalogue is exactly the one creation builds has the stored
  // description (the ladder test holds both to what creation builds).
  if (*catalogue == kCreatedCurrentCatalogueSha256 || verified_current_catalogues().contains(*catalogue)) return {};
  auto match = match_live(connection, *stored, false);
  if (!match) return fail(match.error());
  if (!accept(*match, hook)) return fail(StoreErrorKind::workspace_schema_mismatch);
  // Only an exact match is remembered: a file whose key sets drift is
  // described and reported at every opening.
  if (*match == DescriptionMatch::exact) verified_current_catalogues().add(std::move(*catalogue));
  return {};
}

StoreError classify_upgrade_error(const StoreError& error) {
  switch (error.kind) {
    case StoreErrorKind::busy:
    case StoreErrorKind::import_busy:
    case StoreErrorKind::io_error:
    case StoreErrorKind::insufficient_disk_space:
      return error;
    default:
      break;
  }
  if (error.source && error.source->type == ErrorSource::Type::engine) {
    // Environment classes: busy, locked, permission denied, read-only, I/O
    // failure, disk full, cannot open, out of memory.
    switch (error.source->primary_code) {
      case 5: case 6: case 3: case 8: case 10: case 13: case 14: case 7:
        return error;
      default:
        break;
    }
  }
  // A keychain that cannot be reached is the environment; a corrupt entry is not.
  if (auto keychain = keychain_error_of(error); keychain && *keychain != KeychainErrorKind::keychain_corrupt) {
    return error;
  }
  return migration_failed();
}

}  // namespace velk::graph
