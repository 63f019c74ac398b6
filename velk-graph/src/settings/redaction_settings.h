#pragma once
// The owner's two redaction sets: the model set (what private values are
// replaced before text goes to a model) and the agent server set (what
// outside agents are shown). Both live in the redaction columns of the
// single 'default' row of `ai_budget_policy`, each with its own revision;
// updates are optimistic against the revision the caller last saw.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk-graph/src/storage/connection.h"
#include "velk-graph/src/storage/store.h"

namespace velk::graph {

inline constexpr int kPlaceholderCategoryCount = 8;
// "secret" is in every set and can never be removed.
inline constexpr std::uint8_t kSecretCategoryBit = 0x80;
// Every category but "private_date".
inline constexpr std::uint8_t kDefaultRedactionMask = 0xDF;
inline constexpr std::int64_t kMaxRedactionRevision = 9007199254740991;  // 2^53 - 1
inline constexpr std::size_t kMaxRedactionCategories = 8;

// Change bits the updates attach to their write.
inline constexpr std::uint32_t kMcpRedactionChangeSignal = 1024;
inline constexpr std::uint32_t kModelRedactionChangeSignal = 9216;

// "private_person", "private_address", "private_email", "private_phone",
// "private_url", "private_date", "account_number", "secret" by index.
std::string_view placeholder_category_text(int index);
std::optional<int> placeholder_category_from_text(std::string_view text);

// The mask of a list of category texts (duplicates are harmless, "secret"
// is always added); nothing when a text is not a category.
std::optional<std::uint8_t> redaction_mask_of(std::span<const std::string> categories);
// The categories of a mask, in index order.
std::vector<std::string> redaction_list_of(std::uint8_t mask);
// The stored JSON form: a compact array of the mask's categories.
std::string redaction_json_of(std::uint8_t mask);

struct RedactionSettings {
  std::uint8_t model_mask = kDefaultRedactionMask;
  std::int64_t model_revision = 0;
  std::uint8_t mcp_mask = kDefaultRedactionMask;
  std::int64_t mcp_revision = 0;
  std::int64_t updated_at = 0;
  std::int64_t model_loosening_epoch = 0;
  bool operator==(const RedactionSettings&) const = default;
};

// What the interface receives: {"model":{"revision","redacted"},
// "mcp":{...},"updatedAt"}.
nlohmann::ordered_json redaction_settings_json(const RedactionSettings& settings);

// Reads both sets on `conn` (inside the caller's transaction, if any).
// "ai_policy_error" for a stored value out of range or a JSON text that is
// neither null nor an array of known categories.
StoreResult<RedactionSettings> load_redaction_settings(Connection& conn);

enum class RedactionTarget : std::uint8_t { model, mcp };
std::optional<RedactionTarget> redaction_target_from_text(std::string_view text);

// The revision-checked update of one set, in its own immediate transaction
// under the store's writer. "ai_execution_stale" when the set's revision is
// not `expected_revision`; a list equal to the current set writes nothing.
// Removing a category from the model set revokes the open AI execution
// approvals and moves the loosening epoch in the same transaction.
StoreResult<RedactionSettings> update_redaction_set(const Store& store, RedactionTarget target,
                                                    std::int64_t expected_revision,
                                                    std::span<const std::string> categories);

enum class RedactionWrite : std::uint8_t { changed, unchanged };
// The agent server set's revision-checked write inside the caller's open
// transaction; writes nothing on any refusal.
StoreResult<RedactionWrite> write_mcp_redaction(Connection& conn, std::int64_t expected_revision,
                                                std::span<const std::string> categories, std::int64_t now);

// Inside the caller's transaction: every "active" or "paused" approval is
// revoked with no budget left, the unfinished stages of its preview are
// cancelled, and every preview not yet approved expires now and can no
// longer be approved.
StoreStatus revoke_approvals_on_loosening(Connection& conn, std::int64_t now);

}  // namespace velk::graph
