#include "velk-graph/src/settings/redaction_settings.h"

#include <array>

#include "velk-graph/src/mesh/untrusted_json.h"
#include "velk-graph/src/storage/clock.h"
#include "velk-graph/src/storage/write_helper.h"

namespace velk::graph {
namespace {

constexpr std::array<std::string_view, kPlaceholderCategoryCount> kCategoryTexts = {
    "private_person", "private_address", "private_email",  "private_phone",
    "private_url",    "private_date",    "account_number", "secret"};

// The stored JSON is at most 256 bytes by the table's check.
constexpr std::size_t kMaxStoredJsonBytes = 256;
constexpr int kRevokeBatch = 128;

constexpr std::string_view kLoadSettings =
    "SELECT model_redaction_json,model_redaction_revision,mcp_redaction_json,mcp_redaction_revision,"
    "redaction_updated_at,model_redaction_loosening_epoch FROM ai_budget_policy WHERE id='default'";
constexpr std::string_view kUpdateMcp =
    "UPDATE ai_budget_policy SET mcp_redaction_json=?1,mcp_redaction_revision=mcp_redaction_revision+1,"
    "redaction_updated_at=?2 WHERE id='default' AND mcp_redaction_revision=?3";
constexpr std::string_view kUpdateModel =
    "UPDATE ai_budget_policy SET model_redaction_json=?1,model_redaction_revision=model_redaction_revision+1,"
    "redaction_updated_at=?2,model_redaction_loosening_epoch=model_redaction_loosening_epoch+?3 "
    "WHERE id='default' AND model_redaction_revision=?4";

constexpr std::string_view kOpenApprovals =
    "SELECT id,preview_id FROM ai_execution_approval WHERE state IN('active','paused') ORDER BY id LIMIT 128";
constexpr std::string_view kCancelPreviewStages =
    "UPDATE ai_execution_stage SET stage_state='cancelled' WHERE preview_id=?1 "
    "AND stage_state NOT IN('completed','skipped')";
constexpr std::string_view kRevokeApproval =
    "UPDATE ai_execution_approval SET state='revoked',unallocated_microusd=0 WHERE id=?1";
constexpr std::string_view kExpireUnapprovedPreviews =
    "UPDATE ai_execution_preview SET expires_at=min(expires_at,?1),approved=1 WHERE approved=0";

std::unexpected<StoreError> policy_error() { return fail(StoreErrorKind::ai_policy_error); }

// The stored text: null is the default set, an array of known categories
// its mask; anything else is unreadable.
std::optional<std::uint8_t> mask_of_stored(std::string_view text) {
  auto value = parse_untrusted_json(text, kMaxStoredJsonBytes);
  if (!value) return std::nullopt;
  if (value->is_null()) return kDefaultRedactionMask;
  if (!value->is_array()) return std::nullopt;
  std::uint8_t mask = kSecretCategoryBit;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    auto index = placeholder_category_from_text(item.get<std::string>());
    if (!index) return std::nullopt;
    mask = static_cast<std::uint8_t>(mask | (1u << *index));
  }
  return mask;
}

bool revision_in_range(std::int64_t value) { return value >= 0 && value <= kMaxRedactionRevision; }

struct PlannedWrite {
  std::uint8_t new_mask = 0;
  bool unchanged = false;
};

// The checks every write makes before it writes, in their fixed order.
StoreResult<PlannedWrite> plan_write(const RedactionSettings& current, RedactionTarget target,
                                     std::int64_t expected_revision, std::span<const std::string> categories) {
  const std::int64_t revision = target == RedactionTarget::mcp ? current.mcp_revision : current.model_revision;
  if (expected_revision != revision) return fail(StoreErrorKind::ai_execution_stale);
  auto mask = redaction_mask_of(categories);
  if (!mask) return policy_error();
  const std::uint8_t current_mask = target == RedactionTarget::mcp ? current.mcp_mask : current.model_mask;
  if (*mask == current_mask) return PlannedWrite{*mask, true};
  if (expected_revision == kMaxRedactionRevision) return policy_error();
  return PlannedWrite{*mask, false};
}

bool arguments_in_range(std::int64_t expected_revision, std::span<const std::string> categories) {
  return categories.size() <= kMaxRedactionCategories && revision_in_range(expected_revision);
}

// The conditional update changed exactly the one row, or the set moved.
StoreStatus expect_one_row(Connection& conn) {
  if (conn.changes() != 1) return fail(StoreErrorKind::ai_execution_stale);
  return {};
}

}  // namespace

std::string_view placeholder_category_text(int index) {
  return kCategoryTexts[static_cast<std::size_t>(index) % kCategoryTexts.size()];
}

std::optional<int> placeholder_category_from_text(std::string_view text) {
  for (std::size_t i = 0; i < kCategoryTexts.size(); ++i) {
    if (kCategoryTexts[i] == text) return static_cast<int>(i);
  }
  return std::nullopt;
}

std::optional<std::uint8_t> redaction_mask_of(std::span<const std::string> categories) {
  std::uint8_t mask = kSecretCategoryBit;
  for (const auto& text : categories) {
    auto index = placeholder_category_from_text(text);
    if (!index) return std::nullopt;
    mask = static_cast<std::uint8_t>(mask | (1u << *index));
  }
  return mask;
}

std::vector<std::string> redaction_list_of(std::uint8_t mask) {
  std::vector<std::string> out;
  for (int i = 0; i < kPlaceholderCategoryCount; ++i) {
    if ((mask & (1u << i)) != 0) out.emplace_back(kCategoryTexts[static_cast<std::size_t>(i)]);
  }
  return out;
}

std::string redaction_json_of(std::uint8_t mask) { return nlohmann::json(redaction_list_of(mask)).dump(); }

nlohmann::ordered_json redaction_settings_json(const RedactionSettings& settings) {
  const auto set = [](std::int64_t revision, std::uint8_t mask) {
    nlohmann::ordered_json out;
    out["revision"] = revision;
    out["redacted"] = redaction_list_of(mask);
    return out;
  };
  nlohmann::ordered_json out;
  out["model"] = set(settings.model_revision, settings.model_mask);
  out["mcp"] = set(settings.mcp_revision, settings.mcp_mask);
  out["updatedAt"] = settings.updated_at;
  return out;
}

StoreResult<RedactionSettings> load_redaction_settings(Connection& conn) {
  auto row = conn.query_row(kLoadSettings);
  if (!row) return fail(row.error());
  RedactionSettings settings;
  auto model = mask_of_stored(row->column_text_or_empty(0));
  auto mcp = mask_of_stored(row->column_text_or_empty(2));
  if (!model || !mcp) return policy_error();
  settings.model_mask = *model;
  settings.mcp_mask = *mcp;
  settings.model_revision = row->column_int64(1);
  settings.mcp_revision = row->column_int64(3);
  settings.updated_at = row->column_int64(4);
  settings.model_loosening_epoch = row->column_int64(5);
  if (!revision_in_range(settings.model_revision) || !revision_in_range(settings.mcp_revision) ||
      !revision_in_range(settings.model_loosening_epoch) || settings.updated_at < 0) {
    return policy_error();
  }
  return settings;
}

std::optional<RedactionTarget> redaction_target_from_text(std::string_view text) {
  if (text == "model") return RedactionTarget::model;
  if (text == "mcp") return RedactionTarget::mcp;
  return std::nullopt;
}

StoreStatus revoke_approvals_on_loosening(Connection& conn, std::int64_t now) {
  for (;;) {
    std::vector<std::pair<std::string, std::string>> batch;
    {
      auto stmt = conn.prepare(kOpenApprovals);
      if (!stmt) return fail(stmt.error());
      for (;;) {
        auto step = stmt->step();
        if (!step) return fail(step.error());
        if (!*step) break;
        batch.emplace_back(stmt->column_text_or_empty(0), stmt->column_text_or_empty(1));
      }
    }
    for (const auto& [approval_id, preview_id] : batch) {
      if (auto s = conn.execute(kCancelPreviewStages, preview_id); !s) return s;
      if (auto s = conn.execute(kRevokeApproval, approval_id); !s) return s;
    }
    if (batch.size() < static_cast<std::size_t>(kRevokeBatch)) break;
  }
  return conn.execute(kExpireUnapprovedPreviews, now);
}

StoreResult<RedactionWrite> write_mcp_redaction(Connection& conn, std::int64_t expected_revision,
                                                std::span<const std::string> categories, std::int64_t now) {
  if (!arguments_in_range(expected_revision, categories)) return policy_error();
  auto current = load_redaction_settings(conn);
  if (!current) return fail(current.error());
  auto plan = plan_write(*current, RedactionTarget::mcp, expected_revision, categories);
  if (!plan) return fail(plan.error());
  if (plan->unchanged) return RedactionWrite::unchanged;
  if (auto s = conn.execute(kUpdateMcp, redaction_json_of(plan->new_mask), now, expected_revision); !s) {
    return fail(s.error());
  }
  if (auto s = expect_one_row(conn); !s) return fail(s.error());
  return RedactionWrite::changed;
}

StoreResult<RedactionSettings> update_redaction_set(const Store& store, RedactionTarget target,
                                                    std::int64_t expected_revision,
                                                    std::span<const std::string> categories) {
  const std::int64_t now = unix_now_secs();
  if (!arguments_in_range(expected_revision, categories)) return policy_error();
  WriteOptions options;
  options.change_signal = target == RedactionTarget::mcp ? kMcpRedactionChangeSignal : kModelRedactionChangeSignal;
  std::optional<RedactionSettings> answer;
  auto written = store_write(store, options, [&](Connection& conn) -> StoreResult<bool> {
    auto current = load_redaction_settings(conn);
    if (!current) return fail(current.error());
    auto plan = plan_write(*current, target, expected_revision, categories);
    if (!plan) return fail(plan.error());
    if (plan->unchanged) {
      answer = *current;
      return false;
    }
    const std::string json = redaction_json_of(plan->new_mask);
    if (target == RedactionTarget::mcp) {
      if (auto s = conn.execute(kUpdateMcp, json, now, expected_revision); !s) return fail(s.error());
    } else {
      // Loosening: the current model set redacts something the new one does not.
      const bool loosens = (current->model_mask & ~plan->new_mask) != 0;
      if (loosens) {
        if (auto s = revoke_approvals_on_loosening(conn, now); !s) return fail(s.error());
      }
      if (auto s = conn.execute(kUpdateModel, json, now, loosens ? 1 : 0, expected_revision); !s) {
        return fail(s.error());
      }
    }
    if (auto s = expect_one_row(conn); !s) return fail(s.error());
    auto after = load_redaction_settings(conn);
    if (!after) return fail(after.error());
    answer = *after;
    return true;
  });
  if (!written) return fail(written.error());
  return *answer;
}

}  // namespace velk::graph
