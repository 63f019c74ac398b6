#include "apps/desktop/src/tool_modes/cards_llm_tool.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

#include "native/src/process_directories.h"
#include "native/src/utf8_text.h"

namespace velk::desktop {
namespace {

constexpr std::array<std::string_view, 22> kCardsLlmCodes = {
    "cards_llm_invalid_arguments",       "cards_llm_unsafe_directory",      "cards_llm_synced_directory_refused",
    "cards_llm_directory_not_empty",     "cards_llm_app_running",           "cards_llm_app_guard_unavailable",
    "cards_llm_workspace_missing",       "cards_llm_recovery_interrupted",  "cards_llm_workspace_schema_obsolete",
    "cards_llm_database_key_error",      "cards_llm_workspace_open_error",  "cards_llm_workspace_without_owner",
    "cards_llm_cards_not_built",         "cards_llm_manifest_invalid",      "cards_llm_workspace_mismatch",
    "cards_llm_packs_digest_mismatch",   "cards_llm_answers_invalid",       "cards_llm_answer_digest_mismatch",
    "cards_llm_prompt_version_mismatch", "cards_llm_duplicate_answer",      "cards_llm_io_error",
    "cards_llm_internal_error",
};

constexpr auto kInvalid = CardsLlmError::invalid_arguments;

std::optional<std::string> take(ToolOptionMap& options, std::string_view name) {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  std::string value = std::move(it->second);
  options.erase(it);
  return value;
}

// A whole decimal number, at most one leading "+", within [min, max].
template <class T>
CardsLlmResult<T> parse_unsigned(std::string_view text, T min, T max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::unexpected(kInvalid);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return std::unexpected(kInvalid);
  }
  return value;
}

template <class T>
CardsLlmResult<T> optional_number(ToolOptionMap& options, std::string_view name, T fallback, T min, T max) {
  auto text = take(options, name);
  if (!text) return fallback;
  return parse_unsigned<T>(*text, min, max);
}

CardsLlmResult<double> parse_score(std::string_view text) {
  if (text.empty() || text.front() == '+' || std::isspace(static_cast<unsigned char>(text.front()))) {
    return std::unexpected(kInvalid);
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::unexpected(kInvalid);
  if (value < 0 || value > 1) return std::unexpected(kInvalid);  // minus zero compares equal to 0
  return value;
}

bool valid_prompt_version(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

CardsLlmResult<std::string> prompt_version(ToolOptionMap& options, std::optional<std::string_view> fallback) {
  auto text = take(options, "--prompt-version");
  if (!text) {
    if (!fallback) return std::unexpected(kInvalid);
    return std::string(*fallback);
  }
  if (!valid_prompt_version(*text)) return std::unexpected(kInvalid);
  return *text;
}

CardsLlmResult<std::filesystem::path> required_out(ToolOptionMap& options) {
  auto text = take(options, "--out");
  if (!text) return std::unexpected(kInvalid);
  return std::filesystem::path(*text);
}

// Chains the steps of one option table; the first failure wins.
struct Reader {
  bool failed = false;
  template <class T>
  T get(CardsLlmResult<T> result) {
    if (!result) {
      failed = true;
      return T{};
    }
    return std::move(*result);
  }
};

template <class T>
CardsLlmResult<T> finish(const Reader& reader, T value) {
  if (reader.failed) return std::unexpected(kInvalid);
  return value;
}

}  // namespace

std::string_view code_text(CardsLlmError error) { return kCardsLlmCodes[static_cast<std::size_t>(error)]; }

CardsLlmResult<CardsExport> parse_cards_export_options(ToolOptionMap& options) {
  Reader r;
  CardsExport e;
  e.out = r.get(required_out(options));
  e.prompt_version = r.get(prompt_version(options, std::nullopt));
  e.min_direct_messages = r.get(optional_number<std::uint64_t>(options, "--min-direct-messages", 10, 1,
                                                               std::numeric_limits<std::uint64_t>::max()));
  e.limit = r.get(optional_number<std::uint32_t>(options, "--limit", 5000, 1, 50000));
  if (auto budget = take(options, "--token-budget")) e.token_budget = r.get(parse_unsigned<std::uint32_t>(*budget, 1, 64000));
  if (auto scope = take(options, "--scope")) {
    if (*scope == "hosted") {
      e.scope = CardsScope::hosted;
    } else if (*scope != "local") {
      r.failed = true;
    }
  }
  return finish(r, std::move(e));
}

CardsLlmResult<MergeExport> parse_merge_export_options(ToolOptionMap& options) {
  Reader r;
  MergeExport e;
  e.out = r.get(required_out(options));
  e.prompt_version = r.get(prompt_version(options, std::nullopt));
  e.limit = r.get(optional_number<std::uint32_t>(options, "--limit", 2000, 1, 5000));
  if (auto score = take(options, "--min-score")) e.min_score = r.get(parse_score(*score));
  return finish(r, std::move(e));
}

CardsLlmResult<BriefExport> parse_brief_export_options(ToolOptionMap& options) {
  Reader r;
  BriefExport e;
  e.out = r.get(required_out(options));
  e.prompt_version = r.get(prompt_version(options, "t5_v3"));
  e.min_direct_messages = r.get(optional_number<std::uint64_t>(options, "--min-direct-messages", 3, 1,
                                                               std::numeric_limits<std::uint64_t>::max()));
  e.limit = r.get(optional_number<std::uint32_t>(options, "--limit", 500, 1, 20000));
  e.token_budget = r.get(optional_number<std::uint32_t>(options, "--token-budget", 8000, 200, 32000));
  return finish(r, std::move(e));
}

CardsLlmResult<CardsLlmCommand> parse_cards_llm_arguments(std::span<const std::string> args) {
  if (args.size() < 3) return std::unexpected(kInvalid);
  for (const auto& arg : args.subspan(1)) {
    if (!native::is_valid_utf8(arg)) return std::unexpected(kInvalid);
  }
  const std::string& action = args[2];
  ToolOptionMap options;
  bool dry_run = false;
  for (std::size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--dry-run") {
      dry_run = true;
      continue;
    }
    if (i + 1 >= args.size()) return std::unexpected(kInvalid);
    if (!options.emplace(args[i], args[i + 1]).second) return std::unexpected(kInvalid);
    ++i;
  }

  CardsLlmTaskKind kind = CardsLlmTaskKind::cards;
  if (auto task = take(options, "--task")) {
    if (*task == "merge") {
      kind = CardsLlmTaskKind::merge;
    } else if (*task == "brief") {
      kind = CardsLlmTaskKind::brief;
    } else if (*task != "cards") {
      return std::unexpected(kInvalid);
    }
  }

  if (action == "import") {
    auto input = take(options, "--in");
    if (!input || !options.empty()) return std::unexpected(kInvalid);
    return CardsLlmImport{kind, std::move(*input), dry_run};
  }
  if (action != "export" || dry_run) return std::unexpected(kInvalid);
  CardsLlmResult<CardsLlmExport> command = std::unexpected(kInvalid);
  switch (kind) {
    case CardsLlmTaskKind::cards:
      command = parse_cards_export_options(options);
      break;
    case CardsLlmTaskKind::merge:
      command = parse_merge_export_options(options);
      break;
    case CardsLlmTaskKind::brief:
      command = parse_brief_export_options(options);
      break;
  }
  if (!command || !options.empty()) return std::unexpected(kInvalid);
  return std::move(*command);
}

CardsLlmBatch unimplemented_cards_llm_batch() {
  return [](const CardsLlmCommand&, const CardsLlmWorkspace&) -> std::expected<nlohmann::json, std::string> {
    return std::unexpected(std::string("not_implemented"));
  };
}

int run_cards_llm_tool(const ModeCall& call, const CardsLlmBatch& batch, std::ostream& out, std::ostream& err) {
  const auto directories = native::resolve_process_directories(call.env, call.bundle_id);
  if (!directories) {
    err << "velk: workspace_path_unavailable\n";
    return 1;
  }
  auto command = parse_cards_llm_arguments(call.args);
  if (!command) {
    err << "velk: " << code_text(command.error()) << '\n';
    return 1;
  }
  auto report = batch(*command, CardsLlmWorkspace{directories->data_dir / "workspace.db"});
  if (!report) {
    err << "velk: " << report.error() << '\n';
    return 1;
  }
  std::string line;
  try {
    line = report->dump();
  } catch (const nlohmann::json::exception&) {
    err << "velk: " << code_text(CardsLlmError::internal_error) << '\n';
    return 1;
  }
  out << line << '\n';
  return 0;
}

}  // namespace velk::desktop
